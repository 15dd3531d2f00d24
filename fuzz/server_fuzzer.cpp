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
// the wrong shape at once. Kinds, marks and record sizes are the named ones
// of wire/PacketKinds.h, which the packet builders use too; the expected
// layouts around them are the harness's own. The content is checked where
// that is cheap:
//   - every map description is walked entry by entry: a game state has 251
//     entries, a step's new edge 18 (north, south) or 14 (east, west), and a
//     game state's length follows from the creatures it lists;
//   - every creature id on the wire is 1..10, a game state carries the
//     receiver's own id, and a step moves by one tile in its direction;
//   - no slot without a character receives anything;
//   - after a single dispatch (operations 0 to 3): a paint's tile is the
//     map's tile there, the speaker's chat line carries the text that was
//     sent (cut only where the frame would overflow) and everyone else who is
//     told gets the same bytes, and a game state lists exactly the
//     characters in the receiver's window (operations 0 and 1).
// At the end of the input the stream of every slot that is still served must
// stop at a frame boundary. Characters must stay on the map. Any violation
// traps.
//
// Speed: one 64 MB map is made once and moved into and out of each input's
// server; the tiles an input may have painted are put back to the start
// pattern afterwards, so that every input starts from the same world. The password hash of a creation (Argon2id, 19 MiB, about 50 ms)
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

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "players/CharacterFile.h"
#include "players/Directions.h"
#include "players/ViewWindow.h"
#include "server/Server.h"
#include "wire/Coding.h"
#include "wire/PacketKinds.h"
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
  std::string accountHash;  // "pw", the password of the seeds' logins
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
    // A welcome packet as the console builds it: its head, then the text.
    PacketString payload;
    payload.AppendBytes(packet::kWelcomeHead);
    payload.AppendText("Willkommen!");
    s->welcome = FramePacket(payload);
    CHECK(HashPassword(Password(std::string_view("pw")), s->accountHash).ok());
    return s;
  }();
  return *shared;
}

// ---- Checking what a client receives ----------------------------------------------

using namespace packet;

// The game state after its window entries: the closing mark, the own
// position record, the fixed records and the values block with the greeting.
constexpr std::size_t kGameStateTail = 1 + 2 + kPositionSize + kFixedRecordsSize + kValuesBlockSize;
constexpr int kGameStateEntries = static_cast<int>(kViewWindowEntries);

void CheckCreatureId(std::uint32_t id) { CHECK(id >= 1 && id <= kSlotCount); }

void CheckCreatureBlock(const std::uint8_t* p, std::size_t n) {
  CHECK(n >= kCreatureBlockSize && p[0] == kCreatureBlock && GetFixed32(p + 1) == 0);
  CheckCreatureId(GetFixed32(p + 5));
  CHECK(std::memcmp(p + kCreatureBlockTailAt, kCreatureBlockTail, sizeof kCreatureBlockTail) == 0);
}

// Walks `count` window entries from p[at]: each is 0A, the tile, any
// creature blocks, then FF, or FE for the last. Returns the offset after
// them; adds the creature blocks met to `creatures`.
std::size_t WalkEntries(const std::uint8_t* p, std::size_t n, std::size_t at, int count, int& creatures) {
  for (int e = 0; e < count; ++e) {
    CHECK(at + kEmptyTileEntrySize <= n && p[at] == kTileEntry);
    at += 2;
    while (at < n && p[at] == kCreatureBlock) {
      CheckCreatureBlock(p + at, n - at);
      at += kCreatureBlockSize;
      ++creatures;
    }
    CHECK(at < n && p[at] == (e + 1 == count ? kLastTileEnd : kTileEnd));
    ++at;
  }
  return at;
}

// What one receiver got in one operation: its frames' payloads.
struct Received {
  std::vector<std::vector<std::uint8_t>> payloads;
};

// Traps unless `p` (a payload, prefix removed) has the shape of a packet the
// server sends, with window entries, ids and step offsets that hold; the
// receiver is slot `receiver`.
void CheckPayloadShape(const std::uint8_t* p, std::size_t n, const PacketString& welcome, int receiver) {
  CHECK(n >= 1);
  switch (p[0]) {
    case kGameStateHead: {  // ends with the greeting and its zero byte
      const std::size_t tail = sizeof kGreetingText;  // includes the zero
      CHECK(n > kGameStateHeadSize + tail);
      CHECK(p[1] == 0x00 && GetFixed32(p + 2) == static_cast<std::uint32_t>(receiver + 1));
      int creatures = 0;
      const std::size_t end = WalkEntries(p, n, kGameStateHeadSize, kGameStateEntries, creatures);
      CHECK(creatures >= 1 && creatures <= kSlotCount);  // the receiver stands on its own tile
      CHECK(p[end] == kMapDescriptionEnd && p[end + 1] == kOwnPlace && n == end + kGameStateTail);
      CHECK(std::memcmp(p + end + 3 + kPositionSize, kFixedRecordsBlock, kFixedRecordsSize) == 0);
      CHECK(std::memcmp(p + n - tail, kGreetingText, tail) == 0);
      break;
    }
    case kWelcome:  // byte for byte the stored one
      CHECK(n + kLengthPrefixSize == welcome.size() && std::memcmp(p, welcome.data() + kLengthPrefixSize, n) == 0);
      break;
    case kCreateObject:  // 15 00 00 00, then a place record: the tile in front, 01 01, the number, 4 zero bytes
      CHECK(n == kCreateObjectSize && GetFixed16(p + 1) == 0 && p[3] == 0 && p[4] == kPlace && p[5] == 0);
      CHECK(GetFixed16(p + 6) < kMapWidth && GetFixed16(p + 8) < kMapHeight);
      CHECK(p[11] == kPlaceEntered && p[12] == kPlaceOneThing && GetFixed32(p + 15) == 0);
      break;
    case kChatLine:  // 65 00 position 53 name 09 text 00
      CHECK(n >= kChatLineOverhead && p[2 + kPositionSize] == kChatSpeaker && p[n - 1] == 0x00);
      break;
    case kPlace:
      if (n == kPaintSize) {  // ... 00 01 0A tile FF
        CHECK(p[7] == kPlaceEmptied && p[8] == kPlaceOneThing && p[9] == kTileEntry && p[11] == kTileEnd);
        CHECK(GetFixed16(p + 2) < kMapWidth && GetFixed16(p + 4) < kMapHeight);
      } else if (n == kPlaceRecordSize) {  // turn: ... 02 01 FA direction id
        CHECK(p[7] == kPlaceTurned && p[8] == kPlaceOneThing && p[9] == kFacing && p[10] <= 3);
        CheckCreatureId(GetFixed32(p + 11));
      } else if (n == kArrivalSize) {  // ... 01 01 creature block
        CHECK(p[7] == kPlaceEntered && p[8] == kPlaceOneThing);
        CheckCreatureBlock(p + 9, n - 9);
      } else {  // step: the leave and enter records, alone or with the map slice
        CHECK(n >= kStepPartSize && p[7] == kPlaceEmptied && p[15] == kPlace && p[24] == kFacing && p[25] <= 3);
        CHECK(std::all_of(p + 9, p + 9 + kLeavePaddingSize, [](std::uint8_t b) { return b == 0; }));
        const int d = p[25];
        CHECK(static_cast<long long>(GetFixed16(p + 17)) == static_cast<long long>(GetFixed16(p + 2)) + kDirectionDx[d]);
        CHECK(static_cast<long long>(GetFixed16(p + 19)) == static_cast<long long>(GetFixed16(p + 4)) + kDirectionDy[d]);
        CheckCreatureId(GetFixed32(p + 26));
        if (n > kStepPartSize) {
          CHECK(p[kStepPartSize] == kMapSliceNorth + d && p[kStepPartSize + 1] == 0x00);
          int creatures = 0;
          const std::size_t end = WalkEntries(p, n, kStepPartSize + 2, d % 2 == 0 ? kViewWidth : kViewHeight, creatures);
          CHECK(p[end] == kMapDescriptionEnd && end + 1 == n);
        }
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

void Parse(ClientEnd& c, const PacketString& welcome, int receiver, Received* got) {
  std::size_t at = 0;
  while (c.stream.size() - at >= kLengthPrefixSize) {
    const std::size_t declared = OutgoingFrameLength(c.stream.data() + at);
    CHECK(declared >= 3);  // every packet has a payload
    if (c.stream.size() - at < declared) break;
    CheckPayloadShape(c.stream.data() + at + kLengthPrefixSize, declared - kLengthPrefixSize, welcome, receiver);
    if (got != nullptr) {
      got->payloads.emplace_back(c.stream.begin() + static_cast<std::ptrdiff_t>(at + kLengthPrefixSize),
                                 c.stream.begin() + static_cast<std::ptrdiff_t>(at + declared));
    }
    at += declared;
  }
  c.stream.erase(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(at));
}

// Reads what client end `receiver` has been sent and checks it. Bytes for a
// slot without a character trap: nothing is ever sent to one.
void DrainAndCheck(ClientEnd& c, const Server& server, int receiver, const PacketString& welcome,
                   Received* got = nullptr) {
  if (c.fd < 0 || !c.reading) return;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    CHECK(server.slot(receiver).HasCharacter());
    c.stream.insert(c.stream.end(), buf, buf + n);
  }
  Parse(c, welcome, receiver, got);
}

void WriteToServer(ClientEnd& c, const std::uint8_t* data, std::size_t n) {
  if (c.fd < 0) return;
  // Bytes the socket buffer does not take are dropped, as if the client
  // stopped mid-way; the harness never waits.
  (void)::send(c.fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// ---- Checks of one operation's effects -----------------------------------------------

// The characters a game state for slot `s` lists: every character in its
// window, the tile just below its own excepted, and itself.
int CharactersShownTo(const Server& server, int s) {
  const PlayerSlot& me = server.slot(s);
  int count = 1;
  for (int k = 0; k < kSlotCount; ++k) {
    const PlayerSlot& other = server.slot(k);
    if (k == s || !other.HasCharacter() || !InViewWindow(other.x, other.y, me.x, me.y)) continue;
    if (other.x == me.x && other.y == me.y + 1) continue;
    ++count;
  }
  return count;
}

int CreaturesListed(const std::vector<std::uint8_t>& state) {
  int creatures = 0;
  WalkEntries(state.data(), state.size(), kGameStateHeadSize, kGameStateEntries, creatures);
  return creatures;
}

// The chat line the speaker of `body` (a chat body dispatched directly)
// must get: its text runs from byte 4 to the body's end, cut where the frame
// would overflow.
std::vector<std::uint8_t> ExpectedChatLine(const PlayerSlot& me, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> line = {kChatLine, 0x00};
  const std::uint8_t position[] = {static_cast<std::uint8_t>(me.x), static_cast<std::uint8_t>(me.x >> 8),
                                   static_cast<std::uint8_t>(me.y), static_cast<std::uint8_t>(me.y >> 8), me.z};
  line.insert(line.end(), std::begin(position), std::end(position));
  line.push_back(kChatSpeaker);
  line.insert(line.end(), me.name.begin(), me.name.end());
  line.push_back(kChatText);
  const std::size_t room = kMaxPayload - kChatLineOverhead - me.name.size();
  if (body.size() > kChatTextOffset) {
    const std::size_t text = std::min(body.size() - kChatTextOffset, room);
    const auto from = body.begin() + static_cast<std::ptrdiff_t>(kChatTextOffset);
    line.insert(line.end(), from, from + static_cast<std::ptrdiff_t>(text));
  }
  line.push_back(0x00);
  return line;
}

// Sanity of the server's own state after every operation.
void CheckServer(const Server& server) {
  for (int i = 0; i < kSlotCount; ++i) {
    const PlayerSlot& s = server.slot(i);
    CHECK(s.x < kMapWidth && s.y < kMapHeight && s.direction <= 3);
    const PacketString& out = server.outgoing(i);
    if (!out.empty()) CHECK(out.size() >= 3 && OutgoingFrameLength(out.data()) == out.size());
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
    // The characters the seeds log in; creations of the input add more.
    for (const char* name : {"Anna", "Bert"}) server.PreloadAccount(name, shared.accountHash);

    for (int i = 0; i < kSlotCount; ++i) {
      int fds[2];
      CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
      CHECK(server.AdoptConnection(UniqueFd(fds[0])) == i);
      clients[i].fd = fds[1];
    }

    std::unordered_set<std::uint32_t> mayBePainted;  // tiles in front of a character after some operation
    while (size > 0) {
      const std::uint8_t op = *data++;
      --size;
      const int slot = (op & 0x1F) % kSlotCount;
      ClientEnd& client = clients[slot];
      // A receiver is fresh when everything it gets during this operation
      // was sent during it: it reads, nothing waits for it and nothing is
      // left over from before.
      std::array<bool, kSlotCount> fresh{};
      for (int i = 0; i < kSlotCount; ++i) {
        fresh[i] = clients[i].fd >= 0 && clients[i].reading && clients[i].stream.empty() &&
                   server.connection(i).pending() == 0 && !server.connection(i).closedByServer;
      }
      std::vector<std::uint8_t> directBody;
      bool direct = false;
      switch (op >> 5) {
        case 0:
        case 1: {
          directBody = TakeBytes(data, size, TakeLength(data, size, (op >> 5) + 1));
          direct = true;
          server.DispatchPacket(slot, directBody);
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
      // A login's check ends within the operation that queued it, so that
      // what a client receives follows from the input alone.
      server.FinishBackgroundWork();
      CheckServer(server);
      std::array<Received, kSlotCount> got;
      for (int i = 0; i < kSlotCount; ++i) DrainAndCheck(clients[i], server, i, shared.welcome, &got[i]);

      // Each slot dispatches at most one body per operation, so a paint was
      // aimed at the tile in front of its speaker as it stands now.
      for (int i = 0; i < kSlotCount; ++i) {
        const PlayerSlot& p = server.slot(i);
        const long long fx = p.x + kDirectionDx[p.direction % 4];
        const long long fy = p.y + kDirectionDy[p.direction % 4];
        if (p.HasCharacter() && IsOnMap(fx, fy)) mayBePainted.insert(static_cast<std::uint32_t>(fx * kMapHeight + fy));
      }

      // Operations 0 to 3 dispatch one body at most: what the fresh
      // receivers got is all that body's doing.
      if ((op >> 5) > 3) continue;
      auto wholeFor = [&](int i) {
        return fresh[i] && server.connection(i).pending() == 0 && !server.connection(i).closedByServer;
      };
      for (int i = 0; i < kSlotCount; ++i) {
        if (!fresh[i]) continue;
        for (const auto& payload : got[i].payloads) {
          if (payload[0] == kPlace && payload.size() == kPaintSize) {
            CHECK(server.map()->TileAt(static_cast<int>(GetFixed16(&payload[2])), static_cast<int>(GetFixed16(&payload[4]))) ==
                  payload[10]);
          }
        }
      }
      if (!direct) continue;
      const auto byteIs = [&](std::size_t at, std::uint8_t v) { return at < directBody.size() && directBody[at] == v; };
      const bool login = byteIs(kLoginMarkOffset, 1) && (byteIs(kLoginKindOffset, 0) || byteIs(kLoginKindOffset, 1));
      const PlayerSlot& speaker = server.slot(slot);
      if (byteIs(0, kChatBody) && !login && speaker.HasCharacter() && wholeFor(slot)) {
        const std::vector<std::uint8_t> line = ExpectedChatLine(speaker, directBody);
        CHECK(!got[slot].payloads.empty() && got[slot].payloads[0] == line);
        for (int i = 0; i < kSlotCount; ++i) {
          if (i == slot || !wholeFor(i)) continue;
          for (const auto& payload : got[i].payloads)
            if (payload[0] == kChatLine) CHECK(payload == line);
        }
      }
      // A login or creation that was not refused answers with a game state
      // listing exactly the characters in the window (a refused one sends
      // nothing, which the check of slots without a character covers).
      if (login && !byteIs(0, kStepBody) && wholeFor(slot)) {
        const auto state = std::find_if(got[slot].payloads.begin(), got[slot].payloads.end(),
                                        [](const auto& payload) { return payload[0] == kGameStateHead; });
        if (state != got[slot].payloads.end()) CHECK(CreaturesListed(*state) == CharactersShownTo(server, slot));
      }
    }

    // Let every backlog go out to the clients that read, then every stream
    // the server still serves must end on a frame boundary.
    for (ClientEnd& c : clients) c.reading = c.fd >= 0;
    for (int round = 0; round < 64; ++round) {
      bool waiting = false;
      for (int i = 0; i < kSlotCount; ++i) waiting |= server.connection(i).pending() > 0;
      if (!waiting) break;
      server.OnTick();
      for (int i = 0; i < kSlotCount; ++i) DrainAndCheck(clients[i], server, i, shared.welcome);
    }
    for (int i = 0; i < kSlotCount; ++i) {
      DrainAndCheck(clients[i], server, i, shared.welcome);
      const Connection& conn = server.connection(i);
      if (clients[i].fd >= 0 && !conn.closedByServer && conn.pending() == 0) CHECK(clients[i].stream.empty());
    }

    // The next input starts from the start pattern again.
    for (const std::uint32_t key : mayBePainted) {
      const int x = static_cast<int>(key / kMapHeight);
      const int y = static_cast<int>(key % kMapHeight);
      server.map()->SetTile(x, y, StartPatternAt(x));
    }
    shared.map = server.TakeMap();
    CHECK(shared.map != nullptr);
  }
  for (ClientEnd& c : clients)
    if (c.fd >= 0) ::close(c.fd);
  return 0;
}
