// Coverage-guided fuzz target for everything a client can send.
//
// Each input drives a fresh Server with ten accepted slots (socket pairs; the
// harness holds the client ends). The input is a little program of
// operations, each starting with one op byte:
//
//   op >> 5   what                                   then
//   0         DispatchPacket(slot, body)             1 length byte, body
//   1         DispatchPacket(slot, body)             2 length bytes (LE), body
//   2         raw bytes into the slot's client end,  2 length bytes (LE), bytes
//             then PollSlot(slot) (any header, partial frames, several frames)
//   3         one well-formed incoming frame into    1 length byte, body
//             the client end, then PollSlot(slot)
//   4         OnTick()                               -
//   5         the clock moves on (slot + 1) * 2 s,   -
//             then OnTick() (partial-frame and send give-ups)
//   6         client end action                      1 byte: 0 close it, 1 shut
//                                                    its writing side, 2 stop or
//                                                    resume reading it
//   7         "Save map"/"Load Map" without a map     -
//             (must touch no file), then OnTick()
//
// where slot = (op & 0x1F) % 10. Every body handed to the server lives in a
// heap buffer of exactly its length, so any read beyond it is caught.
//
// After every operation the harness reads what each client end has received
// and checks it frame by frame: the 16-bit prefix must count the frame
// exactly, and each payload must have the shape of a packet the server sends
// (kind byte, length, closing bytes), so a wrong prefix shows as a frame of
// the wrong shape at once. At the end of the input the stream of every slot
// that is still served must stop at a frame boundary. Characters must stay
// on the map. Any violation traps.
//
// Speed: one 64 MB map is made once and moved into and out of each input's
// server. The password hash of a creation (Argon2id, 19 MiB, about 50 ms)
// would let a few creations dominate the run, so this program substitutes
// libsodium's crypto_pwhash_str_alg with a call of the real function at the
// smallest cost libsodium allows: the server's code path, its record layout
// and the hash's text form stay as in production, only the work factor
// shrinks. The 10 ms login pause is a no-op. "Spieler.dat" is emptied before
// each input.
#include <dlfcn.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/Server.h"
#include "wire/WireEncoding.h"
#include "world/WorldMap.h"

#define CHECK(cond)                  \
  do {                               \
    if (!(cond)) __builtin_trap(); \
  } while (0)

// ---- The cheap password hash ------------------------------------------------

extern "C" int crypto_pwhash_str_alg(char out[crypto_pwhash_STRBYTES], const char* const passwd,
                                     unsigned long long passwdlen, unsigned long long /*opslimit*/,
                                     size_t /*memlimit*/, int alg) {
  using Fn = int (*)(char*, const char*, unsigned long long, unsigned long long, size_t, int);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "crypto_pwhash_str_alg"));
  CHECK(real != nullptr);
  return real(out, passwd, passwdlen, crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN, alg);
}

namespace {

// ---- Shared state, made once ------------------------------------------------------

struct Shared {
  std::unique_ptr<WorldMap> map;
  std::filesystem::path dir;
  ServerFiles files;
  PacketString welcome;
};

Shared& TheShared() {
  static Shared* shared = [] {
    auto* s = new Shared;
    s->map = WorldMap::Create();
    CHECK(s->map != nullptr);
    s->map->FillInitialPattern();
    char pattern[] = "/tmp/quellmoor-fuzz-XXXXXX";
    CHECK(::mkdtemp(pattern) != nullptr);
    s->dir = pattern;
    s->files.mapFile = (s->dir / "Server.map").string();
    s->files.characterFile = (s->dir / "Spieler.dat").string();
    // A welcome packet as the console builds it: 05 00 "41" 0A, then the text.
    PacketString payload{0x05, 0x00, '4', '1', 0x0A};
    payload.AppendText("Willkommen!");
    s->welcome = FramePacket(payload);
    return s;
  }();
  return *shared;
}

// ---- Checking what a client receives ----------------------------------------------

constexpr std::uint8_t kGreetingTail[] = "HEYO Welcome!!!!!!";  // then one zero byte

// Traps unless `p` (a payload, prefix removed) has the shape of a packet the
// server sends.
void CheckPayloadShape(const std::uint8_t* p, std::size_t n, const PacketString& welcome) {
  CHECK(n >= 1);
  switch (p[0]) {
    case 0x01: {  // game state: ends with the greeting and its zero byte
      const std::size_t tail = sizeof kGreetingTail;  // includes the zero
      CHECK(n > 13 + tail);
      CHECK(std::memcmp(p + n - tail, kGreetingTail, tail) == 0);
      break;
    }
    case 0x05:  // welcome packet, byte for byte the stored one
      CHECK(n + 2 == welcome.size() && std::memcmp(p, welcome.data() + 2, n) == 0);
      break;
    case 0x15:  // create packet
      CHECK(n == 19);
      break;
    case 0x65:  // chat line: 65 00 position 53 name 09 text 00
      CHECK(n >= 10 && p[7] == 0x53 && p[n - 1] == 0x00);
      break;
    case 0x19:
      if (n == 12) {  // paint: ... 00 01 0A tile FF
        CHECK(p[7] == 0x00 && p[8] == 0x01 && p[9] == 0x0A && p[11] == 0xFF);
      } else if (n == 15) {  // turn: ... 02 01 FA direction id
        CHECK(p[7] == 0x02 && p[10] <= 3);
      } else if (n == 55) {  // arrival: ... 01 01 creature block
        CHECK(p[7] == 0x01 && p[9] == 0xFB);
      } else {  // step: 30-byte step part, alone or with the map slice
        CHECK(n >= 30 && p[7] == 0x00 && p[15] == 0x19 && p[24] == 0xFA && p[25] <= 3);
        if (n > 30) CHECK(p[30] == 0x0B + p[25] && p[31] == 0x00 && p[n - 1] == 0x00 && p[n - 2] == 0xFE);
      }
      break;
    default:
      CHECK(false);
  }
}

struct ClientEnd {
  int fd = -1;
  bool reading = true;
  std::vector<std::uint8_t> stream;  // received bytes not yet parsed into frames
};

void Parse(ClientEnd& c, const PacketString& welcome) {
  std::size_t at = 0;
  while (c.stream.size() - at >= 2) {
    const std::size_t declared = c.stream[at] + 256u * c.stream[at + 1];
    CHECK(declared >= 3);  // every packet has a payload
    if (c.stream.size() - at < declared) break;
    CheckPayloadShape(c.stream.data() + at + 2, declared - 2, welcome);
    at += declared;
  }
  c.stream.erase(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(at));
}

void DrainAndCheck(ClientEnd& c, const PacketString& welcome) {
  if (c.fd < 0 || !c.reading) return;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    c.stream.insert(c.stream.end(), buf, buf + n);
  }
  Parse(c, welcome);
}

void WriteToServer(ClientEnd& c, const std::uint8_t* data, std::size_t n) {
  if (c.fd < 0) return;
  // Bytes the socket buffer does not take are dropped, as if the client
  // stopped mid-way; the harness never waits.
  (void)::send(c.fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Sanity of the server's own state after every operation.
void CheckServer(const Server& server) {
  for (int i = 0; i < kSlotCount; ++i) {
    const PlayerSlot& s = server.slot(i);
    CHECK(s.x < kMapWidth && s.y < kMapHeight && s.direction <= 3);
    const PacketString& out = server.outgoing(i);
    if (!out.empty()) CHECK(out.size() >= 3 && out[0] + 256u * out[1] == out.size());
  }
}

// Reads `count` bytes from the input as a little-endian number.
std::size_t TakeLength(const std::uint8_t*& data, std::size_t& size, int count) {
  std::size_t v = 0;
  for (int k = 0; k < count && size > 0; ++k, ++data, --size) v |= static_cast<std::size_t>(*data) << (8 * k);
  return v;
}

std::vector<std::uint8_t> TakeBytes(const std::uint8_t*& data, std::size_t& size, std::size_t n) {
  if (n > size) n = size;
  std::vector<std::uint8_t> out(data, data + n);  // exactly n bytes on the heap
  data += n;
  size -= n;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Shared& shared = TheShared();
  ::truncate(shared.files.characterFile.c_str(), 0);

  // The server's clock, moved on by the input.
  auto fakeNow = std::make_shared<SteadyTime>(std::chrono::steady_clock::now());

  std::array<ClientEnd, kSlotCount> clients;
  {
    Server server(shared.files);
    server.SetSleepFunction([](std::chrono::milliseconds) {});
    server.SetNowFunction([fakeNow] { return *fakeNow; });
    server.SetWelcomePacket(shared.welcome);
    server.SetMap(std::move(shared.map));

    for (int i = 0; i < kSlotCount; ++i) {
      int fds[2];
      CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
      CHECK(server.AdoptConnection(UniqueFd(fds[0])) == i);
      clients[i].fd = fds[1];
    }

    while (size > 0) {
      const std::uint8_t op = *data++;
      --size;
      const int slot = (op & 0x1F) % kSlotCount;
      ClientEnd& client = clients[slot];
      switch (op >> 5) {
        case 0:
        case 1: {
          const std::vector<std::uint8_t> body = TakeBytes(data, size, TakeLength(data, size, (op >> 5) + 1));
          server.DispatchPacket(slot, body);
          break;
        }
        case 2: {
          const std::vector<std::uint8_t> raw = TakeBytes(data, size, TakeLength(data, size, 2));
          WriteToServer(client, raw.data(), raw.size());
          server.PollSlot(slot);
          break;
        }
        case 3: {
          std::vector<std::uint8_t> frame = TakeBytes(data, size, TakeLength(data, size, 1));
          const std::size_t n = frame.size();
          frame.insert(frame.begin(), {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)});
          WriteToServer(client, frame.data(), frame.size());
          server.PollSlot(slot);
          break;
        }
        case 4:
          server.OnTick();
          break;
        case 5:
          *fakeNow += std::chrono::seconds(2 * (slot + 1));
          server.OnTick();
          break;
        case 6: {
          const std::size_t action = TakeLength(data, size, 1) % 3;
          if (action == 0 && client.fd >= 0) {
            ::close(client.fd);
            client.fd = -1;
          } else if (action == 1 && client.fd >= 0) {
            ::shutdown(client.fd, SHUT_WR);
          } else if (action == 2) {
            client.reading = !client.reading;
          }
          break;
        }
        case 7: {
          // Without a map neither command may touch a file.
          std::unique_ptr<WorldMap> map = server.TakeMap();
          CHECK(server.SaveMap().step() == Status::Step::kNoMap);
          CHECK(server.LoadMap().step() == Status::Step::kNoMap);
          CHECK(!std::filesystem::exists(shared.files.mapFile));
          server.OnTick();  // a tick without a map: nothing may read it
          server.SetMap(std::move(map));
          break;
        }
      }
      CheckServer(server);
      for (ClientEnd& c : clients) DrainAndCheck(c, shared.welcome);
    }

    // Let every backlog go out to the clients that read, then every stream
    // the server still serves must end on a frame boundary.
    for (ClientEnd& c : clients) c.reading = c.fd >= 0;
    for (int round = 0; round < 64; ++round) {
      bool waiting = false;
      for (int i = 0; i < kSlotCount; ++i) waiting |= server.connection(i).pending() > 0;
      if (!waiting) break;
      server.OnTick();
      for (ClientEnd& c : clients) DrainAndCheck(c, shared.welcome);
    }
    for (int i = 0; i < kSlotCount; ++i) {
      DrainAndCheck(clients[i], shared.welcome);
      const Connection& conn = server.connection(i);
      if (clients[i].fd >= 0 && !conn.closedByServer && conn.pending() == 0) CHECK(clients[i].stream.empty());
    }

    shared.map = server.TakeMap();
    CHECK(shared.map != nullptr);
  }
  for (ClientEnd& c : clients)
    if (c.fd >= 0) ::close(c.fd);
  return 0;
}
