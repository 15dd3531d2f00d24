/*
 * Implements the benchmarks' shared helpers: account preloading, ticking a server until a login
 * lands, building a welcome packet, socket reads and writes with bounded waiting, connecting
 * loopback clients one tick at a time, and the scratch folder. CrowdedServer builds a server with
 * a map, adopts up to ten connections and gives each slot login defaults and a position. WriteAll,
 * ReadExactly and Drain work on raw descriptors and never raise SIGPIPE or block without bound.
 */
#include "BenchSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <thread>

#include "players/CharacterFile.h"
#include "players/PlayerSlot.h"
#include "support/Accounts.h"
#include "wire/WireEncoding.h"

void AddAccount(Server& server, const std::string& name, const std::string& password, bool fullCost) {
  // The cheap hash is always computed; with fullCost, `hash` is also passed to HashPassword at
  // full cost, and its status is discarded.
  std::string hash = CheapHash(password);
  if (fullCost) (void)HashPassword(Password(std::string_view(password)), hash);
  server.PreloadAccount(name, hash);
}

bool TickUntilCharacter(Server& server, int slot) {
  // At most 5000 ticks; the 1 ms sleep is skipped once the character is there, so success returns
  // without a trailing wait.
  for (int k = 0; k < 5000 && !server.slot(slot).HasCharacter(); ++k) {
    server.OnTick();
    if (!server.slot(slot).HasCharacter()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return server.slot(slot).HasCharacter();
}

PacketString WelcomePacket(std::string_view text) {
  PacketString packet;
  // The length field counts the text plus seven: for "Willkommen!" (11 bytes) it is 18.
  AppendU16(packet, static_cast<std::uint32_t>(text.size() + 7));
  for (std::uint8_t b : {0x05, 0x00, 0x34, 0x31, 0x0A}) packet.AppendByte(b);
  packet.AppendBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return packet;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  int waits = 0;
  while (done < size) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE; a zero return or any
    // other error gives false.
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // `waits` counts over the whole call, not in a row: after 1000 waits of up to 10 ms each,
    // about 10 s, the write gives up.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++waits < 1000) {
      pollfd check{fd, POLLOUT, 0};
      ::poll(&check, 1, 10);
      continue;
    }
    return false;
  }
  return true;
}

bool ReadExactly(int fd, std::uint8_t* data, std::size_t size, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t done = 0;
  while (done < size) {
    // MSG_DONTWAIT keeps even a blocking socket from waiting past the deadline; a zero return
    // means the peer closed.
    const ssize_t n = ::recv(fd, data + done, size - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The remaining time is truncated to whole milliseconds, and one is added to the poll wait so
    // that poll does not wake just before the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd check{fd, POLLIN, 0};
    ::poll(&check, 1, static_cast<int>(left.count()) + 1);
  }
  return true;
}

std::size_t Drain(int fd) {
  std::uint8_t buffer[16384];
  std::size_t total = 0;
  while (true) {
    // The loop ends on a closed peer, on an empty queue (EAGAIN) or on any other error; each of
    // these returns the count read so far.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return total;
  }
}

std::vector<UniqueFd> ConnectClients(Server& server, int count) {
  std::vector<UniqueFd> clients;
  for (int c = 0; c < count; ++c) {
    UniqueFd fd = ConnectLoopback(server.BoundPort(), {.nonBlocking = true});
    if (!fd.valid()) break;
    // An accept is noticed by lastAcceptedSlot changing; each of up to 200 ticks first waits up to
    // 5 ms for the connect to finish.
    const int before = server.lastAcceptedSlot();
    // The handshake completes in the kernel; the next ticks take it.
    for (int tick = 0; tick < 200 && server.lastAcceptedSlot() == before; ++tick) {
      pollfd check{fd.get(), POLLOUT, 0};
      ::poll(&check, 1, 5);
      server.OnTick();
    }
    // A client never accepted ends the loop, so later clients are not tried and the result is
    // shorter than `count`.
    if (server.lastAcceptedSlot() == before) break;
    clients.push_back(std::move(fd));
  }
  return clients;
}

std::string BenchScratchDir() {
  const char* fromEnvironment = std::getenv("QUELLMOOR_BENCH_SCRATCH");
  // The environment variable wins over the built-in default; create_directories does nothing when
  // the folder exists and throws when it cannot make it.
  std::filesystem::path dir = fromEnvironment ? fromEnvironment : QUELLMOOR_BENCH_SCRATCH;
  std::filesystem::create_directories(dir);
  return dir.string();
}

CrowdedServer::CrowdedServer(bool withSockets, ServerFiles files) : server(std::move(files)) {
  server.SetMap(WorldMap::Create());
  server.map()->FillInitialPattern();
  server.SetWelcomePacket(WelcomePacket("Willkommen in Quellmoor! Viel Spass beim Spielen."));
  server.SetSleepFunction([](std::chrono::milliseconds) {});
  for (int i = 0; i < kSlotCount; ++i) {
    int pair[2] = {-1, -1};
    // A failed socketpair stops the loop with fewer slots; without sockets pair[0] stays -1 and
    // that invalid descriptor is what gets adopted.
    if (withSockets && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) break;
    server.AdoptConnection(UniqueFd(pair[0]));
    // Only client ends go into `peers`, so without sockets it stays empty and DrainAll reads
    // nothing.
    if (withSockets) peers.emplace_back(pair[1]);
    PlayerSlot& slot = server.mutableSlot(i);
    ApplyLoginDefaults(slot, i, "Spieler " + std::to_string(i + 1));
    // Slot 0 at (100, 100); the others in a row two tiles north of it, at x
    // 96 to 104, all inside its window, each on a tile of its own.
    slot.x = static_cast<std::uint16_t>(i == 0 ? 100 : 95 + i);
    slot.y = static_cast<std::uint16_t>(i == 0 ? 100 : 98);
  }
}

// Each peer is drained without waiting, so only bytes already arrived are thrown away.
void CrowdedServer::DrainAll() {
  for (const UniqueFd& peer : peers) Drain(peer.get());
}
