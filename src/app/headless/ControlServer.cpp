#include "app/headless/ControlServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "app/headless/ControlAnswer.h"

namespace {

// Connections taken per pass: a burst of connects cannot hold the loop.
constexpr int kAcceptsPerPass = 16;
// Bytes read per client per pass: a little more than one longest line.
constexpr std::size_t kReadChunk = kMaxControlLine;
// A client's inbox: a first line without its end (less than kMaxControlLine)
// plus one read.
constexpr std::size_t kInboxCapacity = kMaxControlLine + kReadChunk;

bool FillAddress(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The refusal of a line that is too long, as the client reads it.
const std::string kLineTooLong = "line longer than " + std::to_string(kMaxControlLine) + " bytes";

bool HasCompleteLine(const std::string& inbox) { return inbox.find('\n') != std::string::npos; }

// True when the first line of `inbox` is longer than a line may be, or
// cannot end within the limit any more: nothing longer is ever kept.
bool FirstLineTooLong(std::string_view inbox) {
  const std::size_t end = inbox.find('\n');
  if (end == std::string_view::npos) return inbox.size() >= kMaxControlLine;
  return end + 1 > kMaxControlLine;
}

// True when something accepts connections at `address` now. A socket file
// whose server has gone refuses them (ECONNREFUSED); a live one with a full
// queue answers EAGAIN to a non-blocking connect and counts as live.
Status ProbeSocket(const sockaddr_un& address, const std::string& path, bool* live) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return Status::Error(Status::Step::kSocket, path, errno);
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN) {
    *live = true;
    return Status::Ok();
  }
  if (errno == ECONNREFUSED) {
    *live = false;
    return Status::Ok();
  }
  return Status::Error(Status::Step::kConnect, path, errno);
}

// Makes way at `path` for a new socket: nothing there, or a socket file
// that no process listens on any more (left by a run that crashed), which
// is removed and `*replaced` set. Anything else is left alone and refused.
Status ClearStaleSocket(const sockaddr_un& address, const std::string& path, bool* replaced, std::string* why) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Status::Ok();
    *why = "the path cannot be examined";
    return Status::Error(Status::Step::kStat, path, errno);
  }
  if (!S_ISSOCK(info.st_mode)) {
    *why = "something that is no socket is in the way; it is left alone";
    return Status::Error(Status::Step::kBind, path, EEXIST);
  }
  bool live = false;
  const Status probed = ProbeSocket(address, path, &live);
  if (!probed.ok()) {
    *why = "the socket in the way cannot be tried";
    return probed;
  }
  if (live) {
    *why = "another server answers on this socket; it is left alone";
    return Status::Error(Status::Step::kBind, path, EADDRINUSE);
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    *why = "the stale socket cannot be removed";
    return Status::Error(Status::Step::kUnlink, path, errno);
  }
  *replaced = true;
  return Status::Ok();
}

// A listening socket bound at `path` with mode 0660; `*info` is the socket
// file as made. On failure the file made, if any, is removed again.
Status ListenAt(const sockaddr_un& address, const std::string& path, UniqueFd* listener, struct stat* info,
                std::string* why) {
  UniqueFd made(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!made.valid()) {
    *why = "no socket";
    return Status::Error(Status::Step::kSocket, path, errno);
  }
  if (::bind(made.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *why = "the socket cannot be made at this path";
    return Status::Error(Status::Step::kBind, path, errno);
  }
  // The mode is set before listen: until then every connect is refused, so
  // nobody gets in while the file still has the umask's permissions.
  const bool modeSet = ::chmod(path.c_str(), 0660) == 0;
  if (!modeSet || ::lstat(path.c_str(), info) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    *why = "the socket's permissions cannot be set";
    return Status::Error(modeSet ? Status::Step::kStat : Status::Step::kChmod, path, error);
  }
  if (::listen(made.get(), 16) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    *why = "the socket cannot listen";
    return Status::Error(Status::Step::kListen, path, error);
  }
  *listener = std::move(made);
  return Status::Ok();
}

}  // namespace

ControlServer::~ControlServer() { Close(); }

Status ControlServer::Open(const std::string& path, std::string* why) {
  why->clear();
  sockaddr_un address;
  if (!FillAddress(path, &address)) {
    *why = "the path is empty or longer than a socket's address can hold (107 bytes)";
    return Status::Error(Status::Step::kAddress, path, ENAMETOOLONG);
  }
  bool replacedStale = false;
  const Status cleared = ClearStaleSocket(address, path, &replacedStale, why);
  if (!cleared.ok()) return cleared;
  UniqueFd listener;
  struct stat info{};
  const Status listening = ListenAt(address, path, &listener, &info, why);
  if (!listening.ok()) return listening;
  path_ = path;
  listener_ = std::move(listener);
  socketDevice_ = info.st_dev;
  socketInode_ = info.st_ino;
  if (replacedStale) *why = "replaced a stale socket that no server listened on";
  return Status::Ok();
}

void ControlServer::Attach(EventLoop& loop) {
  loop_ = &loop;
  loopIds_.push_back(loop.AddPrepare([this] { return PrepareTurn(); }));
  // On every turn, also when nothing was ready: the time-outs run here.
  loopIds_.push_back(loop.AddCheck([this] { RunPass(polled_); }));
}

std::optional<ControlServer::SteadyTime> ControlServer::PrepareTurn() {
  for (const EventLoop::Id id : watchIds_) loop_->Unwatch(id);
  watchIds_.clear();
  polled_.clear();
  AddPollFds(polled_);
  for (std::size_t i = 0; i < polled_.size(); ++i) {
    watchIds_.push_back(
        loop_->WatchFd(polled_[i].fd, polled_[i].events, [this, i](short revents) { polled_[i].revents = revents; }));
  }
  const int untilWork = MillisecondsUntilWork();
  if (untilWork < 0) return std::nullopt;
  return Now() + std::chrono::milliseconds(untilWork);
}

void ControlServer::Detach() {
  if (loop_ == nullptr) return;
  for (const EventLoop::Id id : watchIds_) loop_->Unwatch(id);
  for (const EventLoop::Id id : loopIds_) loop_->RemoveHook(id);
  watchIds_.clear();
  loopIds_.clear();
  polled_.clear();
  loop_ = nullptr;
}

void ControlServer::Close() {
  Detach();
  // Answers given just before (a save's at the stop) get one try to go out.
  for (Client& c : clients_) {
    Flush(c);
    WipeInbox(c);
  }
  clients_.clear();
  if (!listener_.valid()) return;
  listener_.Reset();
  // Only the file this server made: a later server may have replaced it.
  struct stat info{};
  if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == socketDevice_ && info.st_ino == socketInode_)
    ::unlink(path_.c_str());
}

ControlServer::SteadyTime ControlServer::Now() const { return now_ ? now_() : std::chrono::steady_clock::now(); }

void ControlServer::AddPollFds(std::vector<pollfd>& fds) const {
  if (!listener_.valid()) return;
  fds.push_back({listener_.get(), POLLIN, 0});
  for (const Client& c : clients_) {
    short events = 0;
    // A client with a line waiting is not read further: the rest stays with
    // the kernel until that line is answered.
    if (!c.peerClosed && !HasCompleteLine(c.inbox)) events |= POLLIN;
    if (c.outbox.size() > c.outboxSent) events |= POLLOUT;
    fds.push_back({c.socket.get(), events, 0});
  }
}

double ControlServer::TokensAt(SteadyTime at) const {
  const double elapsed = std::chrono::duration<double>(at - tokensAt_).count();
  return std::min(kControlCommandBurst, tokens_ + std::max(0.0, elapsed) * kControlCommandsPerSecond);
}

int ControlServer::MillisecondsUntilWork() const {
  const bool waiting = std::any_of(clients_.begin(), clients_.end(), [](const Client& c) {
    return !c.gone && !c.awaitingAnswer && HasCompleteLine(c.inbox);
  });
  if (!waiting) return -1;
  const double missing = 1.0 - TokensAt(Now());
  if (missing <= 0) return 0;
  return static_cast<int>(std::ceil(missing / kControlCommandsPerSecond * 1000.0));
}

void ControlServer::RunPass(const std::vector<pollfd>& fds) {
  if (!listener_.valid()) return;
  auto revents = [&fds](int fd) -> short {
    for (const pollfd& p : fds)
      if (p.fd == fd) return p.revents;
    return 0;
  };

  const SteadyTime now = Now();
  for (Client& c : clients_) {
    const short ready = revents(c.socket.get());
    if (ready & (POLLERR | POLLHUP)) {
      // Both ways are shut: nobody is left to take an answer.
      c.gone = true;
      continue;
    }
    if ((ready & POLLIN) && !ReadFrom(c)) continue;
    if (ready & POLLOUT) Flush(c);
    if (c.gone) continue;
    HandOnLine(c);
    if (c.gone) continue;

    const bool sending = c.outbox.size() > c.outboxSent;
    if (sending && now - c.lastSendProgress > kControlSendTimeout) {
      // It does not read: an error line would not reach it either.
      Note(c.id, "send_stalled", "the client took nothing of its answer for too long");
      c.gone = true;
    } else if (!sending && !c.awaitingAnswer && !HasCompleteLine(c.inbox)) {
      if (c.peerClosed) {
        c.gone = true;  // done: it has said all it had to say and has its answers
      } else if (now - c.idleSince > kControlIdleTimeout) {
        Refuse(c, "timeout", c.inbox.empty() ? "no command within 5 s" : "no complete line within 5 s");
      }
    }
  }
  for (Client& c : clients_)
    if (c.gone) WipeInbox(c);
  std::erase_if(clients_, [](const Client& c) { return c.gone; });

  if (revents(listener_.get()) & POLLIN) AcceptClients();
}

void ControlServer::AcceptClients() {
  for (int k = 0; k < kAcceptsPerPass; ++k) {
    UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.valid()) return;  // none left (or a failed one, tried again next pass)
    Client client;
    client.id = nextId_++;
    client.socket = std::move(socket);
    client.idleSince = Now();
    // Room for a line just short of the limit and one more read: the inbox
    // is never reallocated, so no freed copy of a line is left behind.
    client.inbox.reserve(kInboxCapacity);
    if (clients_.size() >= kMaxControlClients) {
      Refuse(client, "too_many_clients", "too many control clients: at most 8 at once");
      continue;
    }
    clients_.push_back(std::move(client));
  }
}

bool ControlServer::ReadFrom(Client& c) {
  char buffer[kReadChunk];
  const std::size_t room = std::min(sizeof buffer, c.inbox.capacity() - c.inbox.size());
  if (room == 0) return true;  // cannot happen: a line waiting is not read further
  ssize_t n;
  do {
    n = ::recv(c.socket.get(), buffer, room, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    c.peerClosed = true;
    return true;
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    c.gone = true;
    return false;
  }
  c.inbox.append(buffer, static_cast<std::size_t>(n));
  sodium_memzero(buffer, static_cast<std::size_t>(n));
  if (FirstLineTooLong(c.inbox)) {
    Refuse(c, "line_too_long", kLineTooLong);
    return false;
  }
  return true;
}

void ControlServer::HandOnLine(Client& c) {
  if (c.awaitingAnswer) return;
  const std::size_t end = c.inbox.find('\n');
  if (end == std::string::npos) return;
  const SteadyTime now = Now();
  tokens_ = TokensAt(now);
  tokensAt_ = now;
  if (tokens_ < 1) return;  // the line waits for the rate's next command
  tokens_ -= 1;
  // The next line, read along with this one, may be too long already.
  if (FirstLineTooLong(c.inbox.substr(end + 1))) {
    Refuse(c, "line_too_long", kLineTooLong);
    return;
  }
  // The handler gets a view into the inbox, no copy: a line may carry a
  // password, and its bytes are wiped as soon as it is handled.
  std::string_view line(c.inbox.data(), end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  c.awaitingAnswer = true;
  const ControlClientId id = c.id;
  if (onLine_) {
    onLine_(id, line);
  } else {
    SendAnswer(id, ControlAnswer::FailureText("no commands are served"));
  }
  ConsumeLine(c, end + 1);
}

void ControlServer::ConsumeLine(Client& c, std::size_t length) {
  // Moved down in place and the freed end zeroed: the buffer is never
  // reallocated (it was reserved at the accept), so no copy stays behind.
  const std::size_t rest = c.inbox.size() - length;
  std::memmove(c.inbox.data(), c.inbox.data() + length, rest);
  sodium_memzero(c.inbox.data() + rest, length);
  c.inbox.resize(rest);
}

void ControlServer::WipeInbox(Client& c) {
  sodium_memzero(c.inbox.data(), c.inbox.size());
  c.inbox.clear();
}

void ControlServer::SendAnswer(ControlClientId client, std::string_view text) {
  Client* c = Find(client);
  if (c == nullptr || c->gone) return;
  c->awaitingAnswer = false;
  c->idleSince = Now();
  if (c->outbox.size() == c->outboxSent) {
    c->outbox.clear();
    c->outboxSent = 0;
    c->lastSendProgress = c->idleSince;
  }
  c->outbox.append(text);
  Flush(*c);
  if (!c->gone && c->outbox.size() - c->outboxSent > kMaxControlOutput) {
    Note(c->id, "output_overflow", "the client does not read its answers");
    c->gone = true;
  }
}

void ControlServer::Flush(Client& c) {
  while (c.outboxSent < c.outbox.size()) {
    const ssize_t n = ::send(c.socket.get(), c.outbox.data() + c.outboxSent, c.outbox.size() - c.outboxSent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.outboxSent += static_cast<std::size_t>(n);
      c.lastSendProgress = Now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    c.gone = true;
    return;
  }
  c.outbox.clear();
  c.outboxSent = 0;
}

void ControlServer::Refuse(Client& c, std::string_view reason, std::string_view message) {
  Note(c.id, reason, message);
  // One try without waiting: what the kernel takes stays readable for the
  // client after the close. Behind half an answer it would only garble it.
  if (c.outbox.size() == c.outboxSent) {
    const std::string line = ControlAnswer::FailureText(message);
    (void)::send(c.socket.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  c.gone = true;
}

void ControlServer::Note(ControlClientId client, std::string_view reason, std::string_view message) {
  if (onNote_) onNote_(ControlClientNote{client, std::string(reason), std::string(message)});
}

ControlServer::Client* ControlServer::Find(ControlClientId id) {
  for (Client& c : clients_)
    if (c.id == id) return &c;
  return nullptr;
}
