// The clock-driven poll loop: accepting clients, reading incoming frames and
// sending outgoing buffers. Nothing here waits on a client: every socket is
// non-blocking, a partial frame waits in its slot's inbox for a later tick,
// and bytes the kernel did not take wait in the slot's backlog.
//
// Incoming frame: 2 bytes of body length L (little-endian, not counting
// themselves), then L bytes of body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>

#include <sodium.h>

#include "server/Server.h"
#include "wire/Coding.h"
#include "wire/PacketKinds.h"

namespace {

constexpr std::size_t kFrameHeaderSize = packet::kLengthPrefixSize;

// A peer that vanishes without closing (cable pulled, laptop shut) is found
// dead by the kernel after idle + interval * probes = 60 + 10 * 6 seconds: its
// next receive fails and the slot counts as gone. Probes carry no payload.
constexpr int kKeepaliveIdleSeconds = 60;
constexpr int kKeepaliveIntervalSeconds = 10;
constexpr int kKeepaliveProbes = 6;

void TuneClientSocket(int fd) {
  // Small packets go out at once; the login's welcome and game-state packets
  // must not wait for each other. Should an option fail, packets are only
  // delayed (or a dead peer found later), never lost: the client is served
  // all the same.
  const int yes = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepaliveIdleSeconds, sizeof kKeepaliveIdleSeconds);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepaliveIntervalSeconds, sizeof kKeepaliveIntervalSeconds);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepaliveProbes, sizeof kKeepaliveProbes);
}

// "a.b.c.d" of an accepted peer.
std::string PeerAddress(const sockaddr_in& peer) {
  char address[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  return address;
}

// A login or creation body carries a password.
bool CarriesPassword(std::span<const std::uint8_t> body) {
  return body.size() > packet::kLoginMarkOffset && body[packet::kLoginMarkOffset] == 1 &&
         (body[packet::kLoginKindOffset] == 0 || body[packet::kLoginKindOffset] == 1);
}

}  // namespace

// ---- The tick -----------------------------------------------------------------

void Server::OnTick() {
  // Finished background work is reported first; nothing here waits.
  if (mapSave_.running() || characters_.HasOutcomes()) CollectBackgroundWork(false);

  const SteadyTime now = now_();
  for (int i = 0; i <= lastAcceptedSlot_; ++i) {
    const Connection& c = connections_[i];
    if (c.closedByServer) continue;
    if (c.closeAt && now >= *c.closeAt) {
      ShutConnection(i);  // refused: its refusal was reported when it was decided
      continue;
    }
    FlushBacklog(i);
    if (c.pending() > 0 || !c.inbox.empty()) CheckStalls(i);
    if (c.closedByServer) continue;
    // A connection that never sends a login holds its slot for no one.
    if (!slots_[i].HasCharacter() && !c.jobInFlight && !c.closeAt && !c.clientGone &&
        now - c.acceptedAt >= kLoginTimeout) {
      CloseByServer(i, EventKind::kLoginTimeout);
    }
  }

  // One readiness check over the listener and every open slot stands in for
  // checking each in turn for as long as it has found nothing: an idle tick
  // costs one system call instead of eleven. From the first socket with
  // something to do on, everything goes as before: AcceptClient and PollSlot
  // check their sockets afresh, since an accept or a handler (and the 10 ms
  // login pause) can change what the later sockets would report.
  std::array<pollfd, kSlotCount + 1> checks{};
  std::array<short, kSlotCount> slotEvents{};
  std::array<int, kSlotCount + 1> slotOf{};
  nfds_t count = 0;
  const bool mayAccept = lastAcceptedSlot_ < kSlotCount - 1 && listening_;
  if (mayAccept) checks[count++] = {listener_.get(), POLLIN, 0};
  for (int i = 0; i <= lastAcceptedSlot_; ++i) {
    if (!Readable(connections_[i])) continue;
    slotOf[count] = i;
    checks[count++] = {connections_[i].socket.get(), POLLIN | POLLPRI, 0};
  }
  if (count == 0) return;  // nothing to accept from and no slot left to poll
  const int ready = ::poll(checks.data(), count, 0);
  if (ready == 0) return;
  for (nfds_t k = mayAccept ? 1 : 0; k < count; ++k) slotEvents[slotOf[k]] = checks[k].revents;

  bool checkAfresh = ready < 0;  // a failed check tells nothing: look at each socket in turn
  if (checkAfresh || (mayAccept && checks[0].revents != 0)) {
    AcceptClient();
    checkAfresh = true;
  }
  for (int i = 0; i <= lastAcceptedSlot_; ++i) {
    if (!checkAfresh && slotEvents[i] == 0) continue;  // the check found nothing there
    PollSlot(i);
    checkAfresh = true;
  }
}

void Server::AcceptClient() {
  if (lastAcceptedSlot_ >= kSlotCount - 1) return;  // ten slots are all there is
  if (!listening_) return;

  // A connection refused for its address takes no slot, so the one waiting
  // behind it is looked at at once; a bounded number, so that a flood of
  // connections from one address cannot hold the tick.
  for (int refused = 0; refused < kMaxRefusalsPerAccept; ++refused) {
    pollfd check{listener_.get(), POLLIN, 0};
    if (::poll(&check, 1, 0) <= 0 || !(check.revents & POLLIN)) return;

    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    UniqueFd socket(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength,
                              SOCK_NONBLOCK | SOCK_CLOEXEC));
    const int acceptError = errno;
    if (socket.valid() && maxPerAddress_ > 0 && LiveSlotsFrom(peer.sin_addr.s_addr) >= maxPerAddress_) {
      socket.Reset();  // the client sees its connection end
      NoteRefusal(peer.sin_addr.s_addr);
      continue;
    }

    const int i = ++lastAcceptedSlot_;
    Connection& c = connections_[i];
    c = Connection{};
    c.socket = std::move(socket);
    Status status;
    if (c.socket.valid()) {
      TuneClientSocket(c.socket.get());
    } else {
      // The slot is used up all the same; it has no connection to serve.
      status = Status::Error(Status::Step::kAccept, "listener", acceptError);
      c.closedByServer = true;
    }
    c.acceptedAt = now_();
    std::string peerText;
    if (c.socket.valid()) {
      c.peerAddress = PeerAddress(peer);
      peerText = c.peerAddress + ":" + std::to_string(ntohs(peer.sin_port));
    }
    Report(ServerEvent(EventKind::kAccepted, i, status, std::move(peerText)));
    if (i == kSlotCount - 1) Report(ServerEvent(EventKind::kSlotsFull, i));
    return;
  }
}

int Server::LiveSlotsFrom(std::uint32_t address) const {
  int count = 0;
  for (int i = 0; i <= lastAcceptedSlot_; ++i) {
    if (slotState(i) != SlotState::kConnected) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(connections_[i].socket.get(), reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && peer.sin_addr.s_addr == address)
      ++count;
  }
  return count;
}

void Server::NoteRefusal(std::uint32_t address) {
  const SteadyTime now = now_();
  auto entry = std::find_if(refusals_.begin(), refusals_.end(),
                            [address](const AddressRefusals& r) { return r.address == address; });
  bool report = false;
  std::uint64_t count = 1;
  if (entry == refusals_.end()) {
    refusals_.push_back({address, now, 0});
    report = true;
  } else if (now - entry->lastReport >= kRefusalReportInterval) {
    count = entry->unreported + 1;
    *entry = {address, now, 0};
    report = true;
  } else {
    ++entry->unreported;
  }
  // Addresses not refused for an interval are forgotten; each entry stands
  // for an address that held live slots within it, so the table stays small.
  std::erase_if(refusals_, [&](const AddressRefusals& r) {
    return r.address != address && now - r.lastReport >= kRefusalReportInterval;
  });
  if (!report) return;
  char text[INET_ADDRSTRLEN] = "?";
  in_addr in{};
  in.s_addr = address;
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  ServerEvent event(EventKind::kAcceptRefused, -1, Status::Ok(), text);
  event.bytes = count;
  Report(event);
}

void Server::PollSlot(int i) {
  Connection& c = connections_[i];
  if (!Readable(c)) return;

  pollfd check{c.socket.get(), POLLIN | POLLPRI, 0};
  if (::poll(&check, 1, 0) <= 0) return;
  if (check.revents & POLLPRI) {
    // Urgent data is no part of the game's protocol.
    CloseByServer(i, EventKind::kUrgentData);
    return;
  }
  if (!(check.revents & POLLIN)) return;

  // Read only what the current frame still lacks, so that later frames stay
  // in the connection for later ticks.
  std::vector<std::uint8_t>& inbox = c.inbox;
  while (true) {
    std::size_t want;
    if (inbox.size() < kFrameHeaderSize) {
      want = kFrameHeaderSize - inbox.size();
    } else {
      const std::size_t length = IncomingBodyLength(inbox.data());
      want = kFrameHeaderSize + length - inbox.size();
      if (want == 0) break;  // the frame is complete
    }
    const std::size_t had = inbox.size();
    inbox.resize(had + want);
    const std::ptrdiff_t n = ReceiveBytes(i, inbox.data() + had, want);
    if (n == kReceiveWouldBlock) {
      inbox.resize(had);
      return;  // the rest comes on a later tick
    }
    if (n == kReceiveClosed || n == kReceiveFailed) {
      inbox.clear();  // the frame is dropped; ReceiveBytes set the status text
      return;
    }
    inbox.resize(had + static_cast<std::size_t>(n));
    if (had == 0) c.frameStarted = now_();
  }

  // Dispatch the body, then make room for the next frame. The inbox is
  // swapped out first so that a handler can never see or change it.
  std::vector<std::uint8_t> frame;
  frame.swap(inbox);
  ++traffic_.framesReceived;
  const std::span<const std::uint8_t> body = std::span<const std::uint8_t>(frame).subspan(kFrameHeaderSize);
  const bool secret = CarriesPassword(body);
  DispatchPacket(i, body);
  // No password stays in memory after its frame: the worker has its own
  // copy, which it wipes too.
  if (secret) sodium_memzero(frame.data(), frame.size());
  frame.clear();
  if (connections_[i].inbox.empty()) connections_[i].inbox.swap(frame);  // keep the capacity
}

std::ptrdiff_t Server::ReceiveBytes(int i, std::uint8_t* buffer, std::size_t count) {
  Connection& c = connections_[i];
  // The departure is a fact once; the slot is read again on every later tick
  // (the consoles show the text each time), so later reports are marked.
  auto departed = [&](EventKind kind, Status status) {
    ServerEvent event(kind, i, std::move(status));
    event.repeated = c.clientGone;
    c.clientGone = true;
    Report(event);
  };
  while (true) {
    const ssize_t n = ::recv(c.socket.get(), buffer, count, MSG_DONTWAIT);
    if (n > 0) {
      traffic_.bytesReceived += static_cast<std::uint64_t>(n);
      return n;
    }
    if (n == 0) {
      departed(EventKind::kClientClosed, Status::Ok());
      return kReceiveClosed;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kReceiveWouldBlock;
    departed(EventKind::kReceiveFailed, Status::Error(Status::Step::kReceive, "client " + std::to_string(i + 1), errno));
    return kReceiveFailed;
  }
}

// ---- Sending --------------------------------------------------------------------

void Server::SendToSlot(int i) {
  if (lastAcceptedSlot_ < 0) return;
  if (i < 0 || i > lastAcceptedSlot_) return;
  Connection& c = connections_[i];
  if (c.closedByServer) return;
  const PacketString& out = outgoing_[i];
  if (out.empty()) return;
  ++traffic_.framesSent;

  if (c.pending() > 0) {
    // Older bytes still wait: these go behind them.
    c.backlog.insert(c.backlog.end(), out.data(), out.data() + out.size());
    FlushBacklog(i);
  } else {
    std::size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::send(c.socket.get(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        traffic_.bytesSent += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return;  // the client has gone: the packet is lost with it, the server goes on
    }
    if (sent == out.size()) return;
    c.backlog.assign(out.data() + sent, out.data() + out.size());
    c.backlogSent = 0;
    c.lastSendProgress = now_();
  }
  if (c.pending() > kMaxSendBacklog) {
    CloseByServer(i, EventKind::kBacklogOverflow);
  }
}

void Server::FlushBacklog(int i) {
  Connection& c = connections_[i];
  while (c.pending() > 0) {
    const ssize_t n = ::send(c.socket.get(), c.backlog.data() + c.backlogSent, c.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.backlogSent += static_cast<std::size_t>(n);
      traffic_.bytesSent += static_cast<std::uint64_t>(n);
      c.lastSendProgress = now_();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The client has gone; what waited for it can never be delivered.
    c.backlog.clear();
    c.backlogSent = 0;
    return;
  }
  if (c.pending() == 0) {
    c.backlog.clear();
    c.backlogSent = 0;
  } else if (c.backlogSent > c.backlog.size() / 2) {
    c.backlog.erase(c.backlog.begin(), c.backlog.begin() + static_cast<std::ptrdiff_t>(c.backlogSent));
    c.backlogSent = 0;
  }
}

void Server::CheckStalls(int i) {
  const Connection& c = connections_[i];
  const SteadyTime now = now_();
  if (!c.inbox.empty() && now - c.frameStarted > kPartialFrameTimeout) {
    CloseByServer(i, EventKind::kFrameStalled);
  } else if (c.pending() > 0 && now - c.lastSendProgress > kSendStallTimeout) {
    CloseByServer(i, EventKind::kSendStalled);
  }
}

Status Server::KickSlot(int i) {
  if (i < 0 || i >= kSlotCount || slotState(i) != SlotState::kConnected)
    return Status::Error(Status::Step::kNoClient, "slot " + std::to_string(i), 0);
  // Through the same door as every give-up, so that polling and sending pass
  // the slot over from now on.
  CloseByServer(i, EventKind::kKicked, Status::Ok(), slots_[i].HasCharacter() ? slots_[i].name : std::string());
  return Status::Ok();
}

void Server::CloseByServer(int i, EventKind why, Status status, std::string text) {
  ShutConnection(i);
  Report(ServerEvent(why, i, std::move(status), std::move(text)));
}

void Server::ShutConnection(int i) {
  Connection& c = connections_[i];
  c.closeAt.reset();
  c.socket.Reset();
  c.closedByServer = true;
  c.inbox.clear();
  c.inbox.shrink_to_fit();
  c.backlog.clear();
  c.backlog.shrink_to_fit();
  c.backlogSent = 0;
}
