// Helpers for driving a Server from tests: expected packets built byte by byte
// (independently of the server's own encoders), incoming frames and bodies,
// bounded socket reads, a server whose slots are socket pairs, and a watchdog
// that turns a hung test into a failure instead of a stuck suite.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/Server.h"
#include "support/Accounts.h"
#include "support/Loopback.h"
#include "support/ClientPackets.h"
#include "support/TestSupport.h"
#include "world/WorldMap.h"


// ---- Expected bytes -----------------------------------------------------

namespace wire {

inline void Pos(ByteVec& b, unsigned x, unsigned y, unsigned z) {
  U16(b, x);
  U16(b, y);
  U8(b, z);
}
inline void Block(ByteVec& b, unsigned id, std::string_view name) {
  U8(b, 0xFB);
  U32(b, 0);
  U32(b, id);
  Text(b, name);
  for (std::size_t i = name.size(); i < 30; ++i) U8(b, 0);
  Raw(b, Hex("06 00 01 12 A6 00 00"));
}
// Outgoing frame: the prefix counts its own two bytes.
inline ByteVec Framed(const ByteVec& payload) {
  ByteVec out;
  U16(out, static_cast<unsigned>(payload.size() + 2));
  Raw(out, payload);
  return out;
}

}  // namespace wire

// One character as the packets describe it.
struct Creature {
  unsigned id;
  std::string name;
  long long x;
  long long y;
};

// A readable test name for an offset such as (-8, 6): "xm8_y6".
inline std::string OffsetName(int dx, int dy) {
  auto part = [](int v) { return (v < 0 ? "m" : "") + std::to_string(v < 0 ? -v : v); };
  return "x" + part(dx) + "_y" + part(dy);
}

// The tile byte a window entry should carry for (i, j).
using TileFn = std::function<std::uint8_t(long long, long long)>;

// The start pattern: 5 on odd columns, 0 on even ones; kOutsideTile beyond the world.
inline std::uint8_t PatternTile(long long i, long long j) {
  if (!IsOnMap(i, j)) return kOutsideTile;
  return (i % 2 != 0) ? 5 : 0;
}

inline void TileEntryBytes(ByteVec& b, std::uint8_t tile, const std::vector<const Creature*>& on, bool last) {
  wire::U8(b, 0x0A);
  wire::U8(b, tile);
  for (const Creature* c : on) wire::Block(b, c->id, c->name);
  wire::U8(b, last ? 0xFE : 0xFF);
}

// The framed game-state packet for `self` (z 7, default values, the given
// flag2) with `others` (in slot order) standing wherever they stand.
inline ByteVec ExpectedGameState(const Creature& self, std::uint8_t flag2, const std::vector<Creature>& others,
                                 const TileFn& tile = PatternTile) {
  ByteVec p;
  wire::Raw(p, Hex("01 00"));
  wire::U32(p, self.id);
  wire::Raw(p, Hex("0A 00"));
  wire::Pos(p, static_cast<unsigned>(self.x), static_cast<unsigned>(self.y), 7);
  for (long long i = self.x - 8; i <= self.x + 9; ++i) {
    for (long long j = self.y - 6; j <= self.y + 7; ++j) {
      if (i == self.x && j == self.y + 1) continue;  // passed over after the own tile
      std::vector<const Creature*> on;
      for (const Creature& c : others)
        if (c.x == i && c.y == j) on.push_back(&c);
      if (i == self.x && j == self.y) on.push_back(&self);
      TileEntryBytes(p, tile(i, j), on, i == self.x + 9 && j == self.y + 7);
    }
  }
  wire::U8(p, 0x00);
  wire::Raw(p, Hex("1A 00"));
  wire::Pos(p, static_cast<unsigned>(self.x), static_cast<unsigned>(self.y), 7);
  wire::Raw(p, Hex("0A 14 00 01 5C 00 00 14 00 03 3D 02 00 14 00 04 5C 06 00"
                   "   14 00 05 5B 02 00 14 00 07 79 00 00 14 00 08 78 03 00"));
  wire::Raw(p, Hex("3C 00 64 00 FA 00 64 00 00 00 01 32 00"));
  wire::U8(p, flag2);
  wire::Raw(p, Hex("3B 00 28 00 05 32 00"));
  wire::U32(p, self.id);
  wire::Raw(p, Hex("02 00 3D 00 0A 0A 0A 0A 0A 0A 0A 68 00"));
  wire::Text(p, "HEYO Welcome!!!!!!");
  wire::U8(p, 0x00);
  return wire::Framed(p);
}

// The arrival packet that tells others of `c` (z 7).
inline ByteVec ExpectedArrival(const Creature& c) {
  ByteVec p = Hex("19 00");
  wire::Pos(p, static_cast<unsigned>(c.x), static_cast<unsigned>(c.y), 7);
  wire::Raw(p, Hex("01 01"));
  wire::Block(p, c.id, c.name);
  return wire::Framed(p);
}

// The 30-byte step part of a step from (ox, oy) to (nx, ny) in direction d (z 7).
inline ByteVec StepPart(unsigned ox, unsigned oy, unsigned nx, unsigned ny, unsigned d, unsigned id) {
  ByteVec p = Hex("19 00");
  wire::Pos(p, ox, oy, 7);
  wire::Raw(p, Hex("00 01 00 00 00 00 00 00 19 00"));
  wire::Pos(p, nx, ny, 7);
  wire::Raw(p, Hex("01 01 FA"));
  wire::U8(p, d);
  wire::U32(p, id);
  return p;
}

// The mover's framed packet: step part and the slice of the new edge.
inline ByteVec ExpectedStepForMover(const Creature& mover, unsigned d, const std::vector<Creature>& others,
                                    const TileFn& tile = PatternTile) {
  static const int kDx[] = {0, 1, 0, -1};
  static const int kDy[] = {-1, 0, 1, 0};
  const long long nx = mover.x + kDx[d];
  const long long ny = mover.y + kDy[d];
  ByteVec p = StepPart(static_cast<unsigned>(mover.x), static_cast<unsigned>(mover.y), static_cast<unsigned>(nx),
                       static_cast<unsigned>(ny), d, mover.id);
  wire::U8(p, 0x0B + d);
  wire::U8(p, 0x00);
  std::vector<std::pair<long long, long long>> edge;
  if (d == 0 || d == 2) {
    const long long row = d == 0 ? ny - 6 : ny + 7;
    for (long long i = nx - 8; i <= nx + 9; ++i) edge.emplace_back(i, row);
  } else {
    const long long col = d == 1 ? nx + 9 : nx - 8;
    for (long long j = ny - 6; j <= ny + 7; ++j) edge.emplace_back(col, j);
  }
  for (std::size_t k = 0; k < edge.size(); ++k) {
    std::vector<const Creature*> on;
    for (const Creature& c : others)
      if (c.x == edge[k].first && c.y == edge[k].second) on.push_back(&c);
    TileEntryBytes(p, tile(edge[k].first, edge[k].second), on, k + 1 == edge.size());
  }
  wire::U8(p, 0x00);
  return wire::Framed(p);
}

// The framed chat line of a speaker at (x, y, 7).
inline ByteVec ExpectedChatLine(std::string_view name, unsigned x, unsigned y, std::string_view text) {
  ByteVec p = Hex("65 00");
  wire::Pos(p, x, y, 7);
  wire::U8(p, 0x53);
  wire::Text(p, name);
  wire::U8(p, 0x09);
  wire::Text(p, text);
  wire::U8(p, 0x00);
  return wire::Framed(p);
}

// ---- Socket reads, always bounded -------------------------------------------

// Everything readable on `fd` right now (no waiting). For socket pairs, where
// a send is readable on the other end as soon as it returns.
inline ByteVec Drain(int fd) {
  ByteVec out;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Reads until `count` bytes have arrived, the peer closes or `timeoutMs` passes.
inline ByteVec ReadUpTo(int fd, std::size_t count, int timeoutMs = 2000) {
  ByteVec out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::uint8_t buf[65536];
  while (out.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const std::size_t want = std::min(sizeof buf, count - out.size());
    const ssize_t n = ::recv(fd, buf, want, MSG_DONTWAIT);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// True when nothing arrives on `fd` within `ms` milliseconds.
inline bool QuietFor(int fd, int ms = 100) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 0;
}

// True when the peer has closed `fd` (after any bytes still queued) within `ms`.
inline bool SeesEndOfStream(int fd, int ms = 2000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::uint8_t buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;  // reset counts as closed
  }
}

// Splits outgoing bytes into frames by their self-counting prefix; a piece
// that does not fit its prefix is returned whole as the last element.
inline std::vector<ByteVec> SplitFrames(const ByteVec& bytes) {
  std::vector<ByteVec> frames;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t len = bytes.size() - at;
    if (len >= 2) {
      const std::size_t declared = bytes[at] + 256u * bytes[at + 1];
      if (declared >= 2 && declared <= len) len = declared;
    }
    frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
  return frames;
}

inline void SendAll(int fd, const ByteVec& bytes, int flags = 0) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, flags | MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << "send failed: errno " << errno;
    at += static_cast<std::size_t>(n);
  }
}

// ---- Watchdog -----------------------------------------------------------------

// Aborts the test program if it is still alive after `limit`: a server that
// blocks on a client would otherwise hang the suite.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : thread_([this, limit] { Watch(limit); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void Watch(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
      std::fprintf(stderr, "watchdog: test still running after %lld s, the server is probably blocked\n",
                   static_cast<long long>(limit.count()));
      std::abort();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// ---- A server whose slots are socket pairs --------------------------------------

// A Server with its files in a fresh folder, a start-pattern map and slots
// adopted from socket pairs; peer(i) is the client end of slot i. The login
// pause is skipped.
class SlotRig {
 public:
  explicit SlotRig(bool withMap = true)
      : server(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")}) {
    server.SetSleepFunction([](std::chrono::milliseconds) {});
    if (withMap) {
      auto map = WorldMap::Create();
      map->FillInitialPattern();
      server.SetMap(std::move(map));
    }
  }

  // Takes a new socket pair into the next slot; returns the slot index.
  int Adopt() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      ADD_FAILURE() << "socketpair failed";
      return -1;
    }
    const int slot = server.AdoptConnection(UniqueFd(fds[0]));
    if (slot >= static_cast<int>(peers_.size())) peers_.resize(static_cast<std::size_t>(slot) + 1);
    if (slot >= 0) peers_[static_cast<std::size_t>(slot)] = UniqueFd(fds[1]);
    return slot;
  }
  int peer(int slot) const { return peers_[static_cast<std::size_t>(slot)].get(); }
  // The client of slot i goes away: its end of the pair is closed.
  void ClosePeer(int slot) { peers_[static_cast<std::size_t>(slot)].Reset(); }

  // Puts `name` with `password` into the server's accounts, as if it had
  // been created before (at the cheapest hash cost).
  void Account(const std::string& name, const std::string& password = "pw") {
    server.PreloadAccount(name, CheapHash(password));
  }
  // Dispatches a login `body` for slot s and lets its check finish: the
  // verdict has been acted on when this returns.
  void LoginWith(int s, const ByteVec& body) {
    server.DispatchPacket(s, body);
    server.FinishBackgroundWork();
  }
  // Logs `name` in on slot s with an account made for it.
  void Login(int s, const std::string& name, const std::string& password = "pw") {
    Account(name, password);
    LoginWith(s, LoginBody(name, password));
  }
  // Adopts a slot, logs `name` in through the dispatcher and drains what it got.
  int AdoptAndLogin(const std::string& name) {
    const int s = Adopt();
    Login(s, name);
    DrainAll();
    return s;
  }
  void Place(int s, unsigned x, unsigned y) {
    server.mutableSlot(s).x = static_cast<std::uint16_t>(x);
    server.mutableSlot(s).y = static_cast<std::uint16_t>(y);
  }
  std::vector<ByteVec> Frames(int s) { return SplitFrames(Drain(peer(s))); }
  void DrainAll() {
    for (const UniqueFd& p : peers_)
      if (p.valid()) Drain(p.get());
  }
  void Chat(int s, std::string_view text) { server.DispatchPacket(s, ChatBody(text)); }

  TempDir dir;
  Server server;

 private:
  std::vector<UniqueFd> peers_;
};
