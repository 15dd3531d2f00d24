// Soak test over loopback TCP: five well-behaved clients play for many ticks
// while five hostile peers do their worst in the other five slots of the same
// server. The real poll loop runs; the test calls OnTick itself, back to back.
//
// Slots 0, 2, 4, 6, 8 are well-behaved: 0 and 2 create their characters, the
// others log in; then each walks, turns, chats, paints and creates inside a
// small area where all of them see each other. Every one of them decodes
// every frame it receives, checks its own answers against its own record of
// its character (position, direction, name, the texts it said) and every
// tile it is shown against the world's record (start pattern plus what was
// painted), and must have each action answered within two ticks. A login
// is the exception: its password is checked on the server's worker and the
// answer comes on the first tick after the verdict, within 10 s. The
// characters that log in are in the server's accounts from the start.
//
// The odd slots are hostile:
//   1  sends the start of a frame and then nothing (given up after 10 s);
//   3  logs in, then chats long lines every tick but never reads;
//   5  logs in, then sends a byte of urgent data;
//   7  logs in, steps, then resets its connection;
//   9  logs in, then sends frames of every length from 0 to 4096, then every
//      97th length up to 65535 and the three largest, all of random bytes.
//      Byte 3 of its bodies is never 1, so it cannot log in or create again:
//      each creation costs about 50 ms of password hashing and each login
//      a 10 ms pause, which would swamp the ticks with work that only
//      measures the hash; its random steps, turns and chat lines still reach
//      the others in view.
//
// The run lasts QUELLMOOR_SOAK_SECONDS seconds (default 45) and at most
// kMaxTicks ticks. Tick durations are measured and printed, never asserted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/Server.h"
#include "wire/WireEncoding.h"
#include "support/Accounts.h"
#include "support/Loopback.h"
#include "support/StatusRecorder.h"
#include "support/TestSupport.h"
#include "world/WorldMap.h"

namespace {

using Bytes_ = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr long kMaxTicks = 2'000'000;
constexpr int kStartX = 100;
constexpr int kStartY = 100;
// The well-behaved walk inside this square around the start, so that they
// stay in each other's view and walk over each other's paint.
constexpr int kRoam = 6;

constexpr int kDx[4] = {0, 1, 0, -1};
constexpr int kDy[4] = {-1, 0, 1, 0};

double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

int SoakSeconds() {
  const char* text = std::getenv("QUELLMOOR_SOAK_SECONDS");
  const int v = text ? std::atoi(text) : 0;
  return v > 0 ? v : 45;
}

// ---- The world as the test knows it ---------------------------------------------

std::uint8_t PatternTile(long long x, long long y) {
  (void)y;
  if (x < 0 || y < 0 || x >= kMapWidth || y >= kMapHeight) return kOutsideTile;
  return x % 2 ? 5 : 0;
}
// What the well-behaved paint onto a tile: never a start-pattern value, and
// the same whoever paints it, so the order of paints within a tick is moot.
std::uint8_t PaintFor(long long x, long long y) { return static_cast<std::uint8_t>(10 + (x * 7 + y * 13) % 200); }

struct World {
  // Tiles whose paint has been confirmed, with the tick that confirmed it.
  std::map<std::pair<long long, long long>, long> painted;
  long tick = 0;  // the tick whose answers are being read

  // Empty when `value` may stand on (x, y), else what is wrong. A paint
  // counts from the second tick after its confirmation: within the tick that
  // applied it, a game state for a login whose check ended was built before
  // the slots were read, so it may still show the pattern (the paint's own
  // packet follows it to that client).
  std::string CheckTile(long long x, long long y, std::uint8_t value) const {
    const std::uint8_t pattern = PatternTile(x, y);
    const auto found = painted.find({x, y});
    const bool done = found != painted.end() && found->second + 1 < tick;
    if (value == PaintFor(x, y) || (!done && value == pattern)) return {};
    return "tile (" + std::to_string(x) + ", " + std::to_string(y) + ") shows " + std::to_string(value) +
           (done ? " after it was painted" : "");
  }
};

// ---- Bodies a client sends -------------------------------------------------------

Bytes_ Frame(const Bytes_& body) {
  Bytes_ out{static_cast<std::uint8_t>(body.size() & 0xFF), static_cast<std::uint8_t>(body.size() >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
void Put(Bytes_& b, std::size_t at, const std::string& text) {
  if (b.size() < at + text.size()) b.resize(at + text.size());
  std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}
Bytes_ LoginBody(const std::string& name, const std::string& password) {
  Bytes_ b(37, 0);
  b[2] = 1;
  b[3] = 1;
  Put(b, 7, name.substr(0, 30));
  b.resize(37);
  Put(b, 37, password);
  b.push_back(0);
  return b;
}
Bytes_ CreateBody(const std::string& name) {
  Bytes_ b(223, 0);
  b[3] = 1;
  Put(b, 7, name);
  Put(b, 37, "geheim-" + name);
  Put(b, 67, "m");
  Put(b, 73, "Moorweg 1");
  Put(b, 123, "Ort");
  Put(b, 173, name + "@example.invalid");
  b.resize(223);
  Put(b, 223, "Soak");
  b.push_back(0);
  return b;
}
Bytes_ ChatBody(const std::string& text) {
  Bytes_ b(4 + text.size(), 0);
  b[0] = 9;
  std::copy(text.begin(), text.end(), b.begin() + 4);
  return b;
}

// ---- Socket helpers, never waiting unless told ------------------------------------

UniqueFd Connect(int port, int receiveBuffer = 0) { return ConnectLoopback(port, {.receiveBuffer = receiveBuffer}); }

// Sends what the socket takes now; returns the count taken (0 on failure).
std::size_t SendSome(int fd, const std::uint8_t* data, std::size_t n, int flags = 0) {
  const ssize_t r = ::send(fd, data, n, flags | MSG_DONTWAIT | MSG_NOSIGNAL);
  return r > 0 ? static_cast<std::size_t>(r) : 0;
}

// Appends what is readable; waits up to `waitMs` for the first byte.
void ReadAvailable(int fd, Bytes_& into, int waitMs = 0) {
  if (waitMs > 0) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, waitMs);
  }
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
    into.insert(into.end(), buf, buf + n);
  }
}

// ---- A well-behaved client ----------------------------------------------------------

enum class Answer { kWelcome, kGameState, kStep, kTurn, kChatLine, kCreate, kPaint };

struct Action {
  Bytes_ frame;
  std::vector<Answer> answers;
  int direction = 0;     // step or turn
  std::string text;      // chat
  long long number = 0;  // create or paint
};

class GoodClient {
 public:
  GoodClient(int slot, bool creates, const PacketString& welcome, World& world)
      : slot_(slot), id_(static_cast<std::uint32_t>(slot + 1)), creates_(creates), name_("Gut" + std::to_string(slot)),
        welcome_(welcome), world_(world), rng_(static_cast<unsigned>(1000 + slot)) {}

  const std::string& name() const { return name_; }
  bool creates() const { return creates_; }
  int slot() const { return slot_; }
  void SetSocket(UniqueFd fd) { fd_ = std::move(fd); }
  int fd() const { return fd_.get(); }
  bool idle() const { return awaiting_.empty(); }
  long framesDecoded() const { return frames_; }
  long actionsAnswered() const { return answered_; }
  int worstLatency() const { return worstLatency_; }
  const std::string& failure() const { return failure_; }

  // Sends the login or creation, or the next action when the last one was
  // answered. `tick` is the number of the tick about to run.
  void Act(long tick) {
    if (!failure_.empty() || !awaiting_.empty()) return;
    Action a = entered_ ? NextAction() : Enter();
    const std::size_t sent = SendSome(fd(), a.frame.data(), a.frame.size());
    if (sent != a.frame.size()) {
      Fail("a " + std::to_string(a.frame.size()) + "-byte frame did not fit the socket");
      return;
    }
    pending_ = a;
    awaiting_.assign(a.answers.begin(), a.answers.end());
    sentTick_ = tick;
    sentAt_ = Clock::now();
  }

  // Reads and decodes what has arrived after tick `tick`; at the second tick
  // after a send, waits a little for bytes the server has already sent.
  void Receive(long tick) {
    if (!failure_.empty()) return;
    const bool checkedLogin = !entered_ && !creates_;
    ReadAvailable(fd(), stream_);
    Decode();
    if (checkedLogin && !awaiting_.empty()) {
      if (Clock::now() - sentAt_ > std::chrono::seconds(10)) Fail("no answer to the login within 10 s");
      return;
    }
    if (!awaiting_.empty() && tick - sentTick_ + 1 >= 2) {
      // The server runs no more until this returns: what it has sent is on
      // its way, what it has not sent will not come.
      for (int k = 0; k < 50 && !awaiting_.empty() && failure_.empty(); ++k) {
        ReadAvailable(fd(), stream_, 10);
        Decode();
      }
      if (!awaiting_.empty() && failure_.empty()) Fail("no answer within two ticks of its action");
    }
    if (awaiting_.empty() && sentTick_ >= 0) {
      if (!checkedLogin) worstLatency_ = std::max(worstLatency_, static_cast<int>(tick - sentTick_ + 1));
      ++answered_;
      sentTick_ = -1;
    }
  }

 private:
  void Fail(const std::string& why) {
    if (failure_.empty()) failure_ = name_ + " (slot " + std::to_string(slot_) + "): " + why;
  }

  Action Enter() {
    Action a;
    a.frame = Frame(creates_ ? CreateBody(name_) : LoginBody(name_, "pw" + name_));
    if (!welcome_.empty()) a.answers.push_back(Answer::kWelcome);
    a.answers.push_back(Answer::kGameState);
    return a;
  }

  Action NextAction() {
    Action a;
    const int roll = static_cast<int>(rng_() % 100);
    if (roll < 45) {
      // Step, turned back towards the start when at the edge of the area.
      int d = static_cast<int>(rng_() % 4);
      const int nx = x_ + kDx[d], ny = y_ + kDy[d];
      if (std::abs(nx - kStartX) > kRoam || std::abs(ny - kStartY) > kRoam) d = (d + 2) % 4;
      a.direction = d;
      a.frame = Frame({5, 0, static_cast<std::uint8_t>(d), 0});
      a.answers = {Answer::kStep};
    } else if (roll < 60) {
      a.direction = static_cast<int>(rng_() % 4);
      a.frame = Frame({10, 0, static_cast<std::uint8_t>(a.direction), 0});
      a.answers = {Answer::kTurn};
    } else if (roll < 85) {
      // Paint the tile in front with its fixed colour; the number carries a
      // high part that the server cuts off.
      const long long fx = x_ + kDx[dir_], fy = y_ + kDy[dir_];
      a.number = PaintFor(fx, fy) + 256LL * static_cast<long long>(rng_() % 3000);
      a.text = "paint" + std::to_string(a.number) + "#";
      a.frame = Frame(ChatBody(a.text));
      a.answers = {Answer::kChatLine, Answer::kPaint};
    } else if (roll < 92) {
      a.number = static_cast<long long>(rng_() % 100000) - 50000;
      a.text = "create" + std::to_string(a.number) + "#";
      a.frame = Frame(ChatBody(a.text));
      a.answers = {Answer::kChatLine, Answer::kCreate};
    } else {
      a.text = name_ + " sagt " + std::to_string(rng_() % 1000000) + std::string(rng_() % 200, '.');
      a.frame = Frame(ChatBody(a.text));
      a.answers = {Answer::kChatLine};
    }
    return a;
  }

  void Decode() {
    std::size_t at = 0;
    while (failure_.empty() && stream_.size() - at >= 2) {
      const std::size_t declared = stream_[at] + 256u * stream_[at + 1];
      if (declared < 3) {
        Fail("frame prefix " + std::to_string(declared));
        return;
      }
      if (stream_.size() - at < declared) break;
      DecodePayload(stream_.data() + at + 2, declared - 2);
      ++frames_;
      at += declared;
    }
    stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  static unsigned U16(const std::uint8_t* p) { return p[0] + 256u * p[1]; }
  static std::uint32_t U32(const std::uint8_t* p) { return U16(p) + 65536u * U16(p + 2); }

  bool Own(Answer kind) const { return !awaiting_.empty() && awaiting_.front() == kind; }
  void Done() { awaiting_.pop_front(); }
  bool PosIs(const std::uint8_t* p, long long x, long long y) const {
    return U16(p) == x && U16(p + 2) == y && p[4] == 7;
  }

  // One creature block at `p` (46 bytes, names of at most 30 bytes).
  bool CreatureBlockOk(const std::uint8_t* p, std::size_t left) const {
    static const std::uint8_t kTail[] = {0x06, 0x00, 0x01, 0x12, 0xA6, 0x00, 0x00};
    if (left < kCreatureBlockSize || p[0] != 0xFB || U32(p + 1) != 0) return false;
    const std::uint32_t id = U32(p + 5);
    return id >= 1 && id <= kSlotCount && std::equal(std::begin(kTail), std::end(kTail), p + 39);
  }

  // A map description of tiles `tiles` in order; `own` is where this client's
  // own block must stand (if anywhere). Returns the bytes it took, 0 on fault.
  std::size_t DescriptionOk(const std::uint8_t* p, std::size_t n,
                            const std::vector<std::pair<long long, long long>>& tiles,
                            std::optional<std::pair<long long, long long>> own) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < tiles.size(); ++k) {
      if (at + 2 > n || p[at] != 0x0A) return Fail("tile entry expected"), 0;
      const std::string bad = world_.CheckTile(tiles[k].first, tiles[k].second, p[at + 1]);
      if (!bad.empty()) return Fail(bad), 0;
      at += 2;
      bool sawOwn = false;
      while (at < n && p[at] == 0xFB) {
        if (!CreatureBlockOk(p + at, n - at)) return Fail("bad creature block"), 0;
        sawOwn |= U32(p + at + 5) == id_;
        at += kCreatureBlockSize;
      }
      if (own && *own == tiles[k] && !sawOwn) return Fail("own creature missing on its tile"), 0;
      if (!own && sawOwn) return Fail("own creature described in a slice"), 0;
      const std::uint8_t end = k + 1 == tiles.size() ? kLastTileEnd : kTileEnd;
      if (at >= n || p[at] != end) return Fail("tile end marker expected"), 0;
      ++at;
    }
    if (at >= n || p[at] != 0x00) return Fail("description not closed by 00"), 0;
    return at + 1;
  }

  void DecodePayload(const std::uint8_t* p, std::size_t n) {
    switch (p[0]) {
      case 0x05:
        if (n + 2 != welcome_.size() || !std::equal(p, p + n, welcome_.data() + 2)) return Fail("welcome packet differs");
        if (!Own(Answer::kWelcome)) return Fail("unexpected welcome packet");
        return Done();
      case 0x01:
        return DecodeGameState(p, n);
      case 0x65:
        return DecodeChatLine(p, n);
      case 0x15:
        return DecodeCreate(p, n);
      case 0x19:
        return DecodeRecord(p, n);
      default:
        return Fail("unknown packet kind " + std::to_string(p[0]));
    }
  }

  void DecodeGameState(const std::uint8_t* p, std::size_t n) {
    if (!Own(Answer::kGameState)) return Fail("unexpected game state");
    if (n < 13 || p[1] != 0 || U32(p + 2) != id_ || p[6] != 0x0A || !PosIs(p + 8, kStartX, kStartY))
      return Fail("game state head");
    std::vector<std::pair<long long, long long>> window;
    for (long long i = kStartX - 8; i <= kStartX + 9; ++i)
      for (long long j = kStartY - 6; j <= kStartY + 7; ++j)
        if (!(i == kStartX && j == kStartY + 1)) window.emplace_back(i, j);
    const std::size_t used = DescriptionOk(p + 13, n - 13, window, std::make_pair<long long, long long>(kStartX, kStartY));
    if (used == 0) return;
    const std::size_t rest = n - 13 - used;
    static const char kGreeting[] = "HEYO Welcome!!!!!!";
    if (rest != 2 + 5 + 37 + 57 || p[13 + used] != 0x1A || !PosIs(p + 13 + used + 2, kStartX, kStartY) ||
        std::string(reinterpret_cast<const char*>(p + n - 19), 18) != kGreeting || p[n - 1] != 0)
      return Fail("game state tail");
    const std::uint8_t flag2 = p[13 + used + 44 + 13];
    if (flag2 != (creates_ ? 0 : 1)) return Fail("flag2 after " + std::string(creates_ ? "creation" : "login"));
    entered_ = true;
    x_ = kStartX;
    y_ = kStartY;
    dir_ = 0;
    Done();
  }

  void DecodeChatLine(const std::uint8_t* p, std::size_t n) {
    if (n < 10 || p[1] != 0 || p[7] != 0x53 || p[n - 1] != 0) return Fail("chat line shape");
    const std::uint8_t* nameEnd = std::find(p + 8, p + n - 1, std::uint8_t{0x09});
    // A name never holds 0x09 here: the well-behaved names do not, and a
    // hostile's random name may, so only an exact match of this client's
    // "name 09 text" counts as its own line.
    const std::string own = name_ + '\t' + pending_.text;
    const bool mine = Own(Answer::kChatLine) && n - 9 == own.size() &&
                      std::equal(own.begin(), own.end(), p + 8) && PosIs(p + 2, x_, y_);
    if (mine) return Done();
    if (nameEnd == p + n - 1) return Fail("chat line without 09 after the name");
    if (std::string(reinterpret_cast<const char*>(p + 8), static_cast<std::size_t>(nameEnd - (p + 8))) == name_)
      return Fail("a chat line in this client's name that it did not say");
  }

  void DecodeCreate(const std::uint8_t* p, std::size_t n) {
    if (n != 19) return Fail("create packet length");
    const long long fx = x_ + kDx[dir_], fy = y_ + kDy[dir_];
    if (Own(Answer::kCreate)) {
      if (!PosIs(p + 6, fx, fy) || U16(p + 13) != (static_cast<unsigned long long>(pending_.number) & 0xFFFF))
        return Fail("own create packet");
      return Done();
    }
  }

  void DecodeRecord(const std::uint8_t* p, std::size_t n) {
    if (n == 12) {  // paint
      if (p[7] != 0 || p[8] != 1 || p[9] != 0x0A || p[11] != 0xFF) return Fail("paint packet shape");
      const long long px = U16(p + 2), py = U16(p + 4);
      if (Own(Answer::kPaint)) {
        const long long fx = x_ + kDx[dir_], fy = y_ + kDy[dir_];
        if (px != fx || py != fy || p[10] != (pending_.number & 0xFF)) return Fail("own paint packet");
        world_.painted.emplace(std::make_pair(px, py), world_.tick);
        return Done();
      }
      if (p[10] != PaintFor(px, py)) return Fail("someone's paint packet shows another colour");
      return;
    }
    if (n == 15) {  // turn
      if (p[7] != 2 || p[8] != 1 || p[9] != 0xFA || p[10] > 3) return Fail("turn packet shape");
      if (U32(p + 11) == id_) {
        if (!Own(Answer::kTurn) || !PosIs(p + 2, x_, y_) || p[10] != pending_.direction) return Fail("own turn packet");
        dir_ = pending_.direction;
        return Done();
      }
      return;
    }
    if (n == 55) {  // arrival
      if (p[7] != 1 || p[8] != 1 || !CreatureBlockOk(p + 9, n - 9) || U32(p + 14) == id_) return Fail("arrival packet");
      return;
    }
    if (n < 30 || p[7] != 0 || p[8] != 1 || p[15] != 0x19 || p[22] != 1 || p[23] != 1 || p[24] != 0xFA || p[25] > 3)
      return Fail("step packet shape");
    const int d = p[25];
    const long long ox = U16(p + 2), oy = U16(p + 4), nx = U16(p + 17), ny = U16(p + 19);
    if (nx != ox + kDx[d] || ny != oy + kDy[d]) return Fail("step packet positions");
    if (U32(p + 26) != id_) {
      if (n != 30) return Fail("someone else's step with a map slice");
      return;
    }
    if (!Own(Answer::kStep) || d != pending_.direction || !PosIs(p + 2, x_, y_) || n < 33 || p[30] != 0x0B + d || p[31] != 0)
      return Fail("own step packet");
    std::vector<std::pair<long long, long long>> edge;
    for (int k = 0; k < ((d == 0 || d == 2) ? 18 : 14); ++k) {
      if (d == 0 || d == 2) edge.emplace_back(nx - 8 + k, d == 0 ? ny - 6 : ny + 7);
      else edge.emplace_back(d == 1 ? nx + 9 : nx - 8, ny - 6 + k);
    }
    const std::size_t used = DescriptionOk(p + 32, n - 32, edge, std::nullopt);
    if (used == 0) return;
    if (32 + used != n) return Fail("bytes after the map slice");
    x_ = static_cast<int>(nx);
    y_ = static_cast<int>(ny);
    dir_ = d;
    Done();
  }

  int slot_;
  std::uint32_t id_;
  bool creates_;
  std::string name_;
  const PacketString& welcome_;
  World& world_;
  std::mt19937 rng_;
  UniqueFd fd_;

  bool entered_ = false;
  Clock::time_point sentAt_{};
  int x_ = 0, y_ = 0, dir_ = 0;
  Action pending_;
  std::deque<Answer> awaiting_;
  long sentTick_ = -1;
  Bytes_ stream_;

  long frames_ = 0;
  long answered_ = 0;
  int worstLatency_ = 0;
  std::string failure_;
};

// Bytes a peer means to send, kept until its socket takes them, so that its
// frames stay whole however full the connection gets.
class Outbox {
 public:
  bool empty() const { return bytes_.empty(); }
  void Push(const Bytes_& frame) { bytes_.insert(bytes_.end(), frame.begin(), frame.end()); }
  void Flush(int fd) {
    const std::size_t taken = SendSome(fd, bytes_.data(), bytes_.size());
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(taken));
  }

 private:
  Bytes_ bytes_;
};

// The 30-byte hostile name: fills its field, so nothing may run on from it.
const std::string kHostileName(30, 'H');
const std::string kHostilePassword = "pwH";

// Lengths of the random sender's frames: every length up to 4096, then every
// 97th up to 65535, then the three largest.
std::vector<std::size_t> RandomFrameLengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 4096; ++n) lengths.push_back(n);
  for (std::size_t n = 4096 + 97; n < 65533; n += 97) lengths.push_back(n);
  for (std::size_t n : {65533, 65534, 65535}) lengths.push_back(n);
  return lengths;
}

std::size_t CountOccurrences(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

TEST(Soak, WellBehavedClientsAreServedWhileHostilePeersAttack) {
  const int seconds = SoakSeconds();
  TempDir dir;
  Server server(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")});
  StatusRecorder status(server);
  PacketString welcome{0x05, 0x00, '4', '1', 0x0A};
  welcome.AppendText("Willkommen im Moor!");
  server.SetWelcomePacket(FramePacket(welcome));
  server.SwitchOn("127.0.0.1", 0);
  ASSERT_TRUE(server.listening()) << status.statusText();
  ASSERT_NE(server.map(), nullptr);
  const int port = server.BoundPort();
  // The accounts of the clients that log in: three good ones, and the
  // hostile peers, which all share one character.
  for (int slot : {4, 6, 8}) server.PreloadAccount("Gut" + std::to_string(slot), CheapHash("pwGut" + std::to_string(slot)));
  server.PreloadAccount(kHostileName, CheapHash(kHostilePassword));

  World world;
  std::vector<std::unique_ptr<GoodClient>> good;
  for (int slot : {0, 2, 4, 6, 8}) good.push_back(std::make_unique<GoodClient>(slot, slot < 4, server.welcomePacket(), world));
  enum Hostile { kStaller = 1, kNeverReads = 3, kUrgent = 5, kResetter = 7, kRandom = 9 };
  std::array<UniqueFd, kSlotCount> hostile;

  // Connect one client at a time, so that slot i is client i. Each is
  // waited for in the accept queue; the ticks that take it are bounded by
  // time, not by their number, since a busy machine may be slow to finish
  // the connection.
  long tick = 0;
  const int listener = FindListener(port);
  ASSERT_GE(listener, 0);
  for (int i = 0; i < kSlotCount; ++i) {
    UniqueFd fd = Connect(port, i == kNeverReads ? 4096 : 0);
    ASSERT_TRUE(fd.valid()) << "connect " << i;
    ASSERT_TRUE(AwaitAcceptQueue(listener, 1, 5000)) << "connection " << i << " never reached the accept queue";
    const auto acceptBy = Clock::now() + std::chrono::seconds(5);
    while (server.lastAcceptedSlot() < i && Clock::now() < acceptBy) {
      server.OnTick();
      ++tick;
      if (server.lastAcceptedSlot() < i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(server.lastAcceptedSlot(), i);
    if (i % 2 == 0) {
      good[static_cast<std::size_t>(i / 2)]->SetSocket(std::move(fd));
    } else {
      hostile[static_cast<std::size_t>(i)] = std::move(fd);
    }
  }

  // The hostile peers' openings.
  const Bytes_ partial = {100, 0, 9, 0, 0, 0, 'h', 'a', 'l', 'b'};  // announces 100 bytes, sends 8
  ASSERT_EQ(SendSome(hostile[kStaller].get(), partial.data(), partial.size()), partial.size());
  for (int h : {kNeverReads, kUrgent, kResetter, kRandom}) {
    const Bytes_ login = Frame(LoginBody(kHostileName, kHostilePassword));
    ASSERT_EQ(SendSome(hostile[static_cast<std::size_t>(h)].get(), login.data(), login.size()), login.size());
  }
  // Their checks run on the worker: the attack starts once they are in.
  const auto checkedBy = Clock::now() + std::chrono::seconds(10);
  auto hostileCharacters = [&] {
    int n = 0;
    for (int h : {kNeverReads, kUrgent, kResetter, kRandom}) n += server.slot(h).HasCharacter() ? 1 : 0;
    return n;
  };
  while (hostileCharacters() < 4 && Clock::now() < checkedBy) {
    server.OnTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(hostileCharacters(), 4) << "the hostile peers' logins were not accepted";

  const std::vector<std::size_t> lengths = RandomFrameLengths();
  std::size_t nextLength = 0;
  std::mt19937 rng(4711);
  Outbox randomOut;     // the random sender's bytes not yet taken by its socket
  Outbox neverReadsOut;  // the same for the peer that never reads
  long randomFrames = 0;
  long randomBytes = 0;
  long urgentTick = -1, resetTick = -1;
  std::string urgentStatus;
  const Bytes_ longChat = Frame(ChatBody(std::string(8000, 'n')));
  Bytes_ drainBuffer;

  // Wall time and this thread's CPU time of every tick: on a shared machine
  // the wall time includes being preempted, the CPU time only the work.
  std::vector<double> tickMs, tickCpuMs;
  tickMs.reserve(1 << 16);
  tickCpuMs.reserve(1 << 16);
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  while (tick < kMaxTicks && Clock::now() < end) {
    for (auto& c : good) c->Act(tick);

    // Hostile traffic for this tick.
    if (!server.connection(kNeverReads).closedByServer) {
      if (neverReadsOut.empty()) neverReadsOut.Push(longChat);
      neverReadsOut.Flush(hostile[kNeverReads].get());
    }
    if (tick == 60) {
      const std::uint8_t urgent = '!';
      ::send(hostile[kUrgent].get(), &urgent, 1, MSG_OOB | MSG_NOSIGNAL);
      urgentTick = tick;
    }
    if (tick >= 20 && tick < 80 && tick % 3 == 0) {
      const Bytes_ step = Frame({5, 0, static_cast<std::uint8_t>(tick % 4), 0});
      SendSome(hostile[kResetter].get(), step.data(), step.size());
    }
    if (tick == 90) {
      const linger hard{1, 0};
      ::setsockopt(hostile[kResetter].get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      hostile[kResetter].Reset();  // sends a reset
      resetTick = tick;
    }
    if (tick >= 5) {
      if (randomOut.empty()) {
        const std::size_t n = lengths[nextLength++ % lengths.size()];
        Bytes_ body(n);
        for (auto& b : body) b = static_cast<std::uint8_t>(rng());
        if (n > 3 && body[3] == 1) body[3] = 0;  // no further login or creation
        randomOut.Push(Frame(body));
        ++randomFrames;
        randomBytes += static_cast<long>(n + 2);
      }
      randomOut.Flush(hostile[kRandom].get());
    }
    // The peers that read at all throw away what they get.
    for (int h : {kStaller, kUrgent, kRandom}) {
      drainBuffer.clear();
      if (hostile[static_cast<std::size_t>(h)].valid()) ReadAvailable(hostile[static_cast<std::size_t>(h)].get(), drainBuffer);
    }

    const auto t0 = Clock::now();
    const double cpu0 = ThreadCpuMs();
    server.OnTick();
    tickMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    tickCpuMs.push_back(ThreadCpuMs() - cpu0);
    if (tick == urgentTick) urgentStatus = status.statusText();

    world.tick = tick;
    for (auto& c : good) c->Receive(tick);
    bool failed = false;
    for (auto& c : good) failed |= !c->failure().empty();
    ++tick;
    if (failed) break;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  for (auto& c : good) EXPECT_EQ(c->failure(), "");

  // The hostile peers were dealt with as designed.
  EXPECT_TRUE(server.connection(kUrgent).closedByServer) << "urgent data at tick " << urgentTick;
  EXPECT_FALSE(server.connection(kResetter).closedByServer) << "a reset is the client's own end, reset at tick " << resetTick;
  if (seconds >= 15) {
    EXPECT_TRUE(server.connection(kStaller).closedByServer) << "the stalled frame is given up after 10 s";
    EXPECT_TRUE(server.connection(kNeverReads).closedByServer) << "output piling up gives the client up";
  }
  for (const auto& c : good) EXPECT_FALSE(server.connection(c->slot()).closedByServer) << c->name();

  // Every creation is in the character file once; nothing else is.
  server.FinishBackgroundWork();
  std::ifstream file(dir.File("Spieler.dat"), std::ios::binary);
  const std::string records((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  int creations = 0;
  for (const auto& c : good) {
    if (!c->creates()) continue;
    ++creations;
    EXPECT_EQ(CountOccurrences(records, c->name() + "$argon2id$"), 1u) << c->name();
  }
  EXPECT_EQ(CountOccurrences(records, "$argon2id$"), static_cast<std::size_t>(creations));

  // The figures of the run, for the README; durations are reported only.
  // The ticks that served a login or creation include its 10 ms pause and
  // the password hash; the ticks after them show what the attack costs.
  const auto summary = [](std::vector<double> v) {
    const std::size_t skip = std::min<std::size_t>(20, v.size());
    const double entry = skip ? *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(skip)) : 0.0;
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(skip));
    std::sort(v.begin(), v.end());
    const auto pct = [&](double q) { return v.empty() ? 0.0 : v[static_cast<std::size_t>(q * (v.size() - 1))]; };
    char text[160];
    std::snprintf(text, sizeof text, "median %.3f, p99 %.3f, p99.9 %.3f, max %.3f (login ticks: max %.3f)", pct(0.5),
                  pct(0.99), pct(0.999), v.empty() ? 0.0 : v.back(), entry);
    return std::string(text);
  };
  long frames = 0, actions = 0;
  int latency = 0;
  for (const auto& c : good) {
    frames += c->framesDecoded();
    actions += c->actionsAnswered();
    latency = std::max(latency, c->worstLatency());
  }
  std::printf(
      "soak: %.1f s, %ld ticks, 5 well-behaved + 5 hostile clients\n"
      "soak: well-behaved: %ld actions answered, %ld frames decoded, worst answer %d tick(s)\n"
      "soak: random sender: %ld frames, %ld bytes; urgent data -> \"%s\"\n"
      "soak: tick wall ms: %s\n"
      "soak: tick CPU ms:  %s\n",
      elapsed, tick, actions, frames, latency, randomFrames, randomBytes, urgentStatus.c_str(),
      summary(tickMs).c_str(), summary(tickCpuMs).c_str());
  RecordProperty("ticks", std::to_string(tick));
}

}  // namespace
