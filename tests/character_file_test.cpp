// Character creation: the slot's texts and the record appended to the
// character file, whose password is stored only as an Argon2id hash.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ServerRig.h"
#include "support/StatusRecorder.h"
#include "support/TestSupport.h"

namespace {

// The fixed 40 bytes that end every record written at creation.
const char* const kTail =
    "01 00 00 0A 0A 0A 0A 0A 0A 0A 64 00 32 00"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 64 00 64 00 64 00 00 00 FA 00";

bool IsHashChar(std::uint8_t c) { return std::isalnum(c) || c == '+' || c == '/'; }

// Checks one record starting at `at` and returns the offset after it. The
// stored password is the Argon2id text form: "$argon2id$v=..$m=..,t=..,p=..$salt$hash".
std::size_t ExpectRecord(const ByteVec& file, std::size_t at, const CreationFields& f) {
  auto expectText = [&](const std::string& text, const char* what) {
    ASSERT_LE(at + text.size(), file.size()) << what;
    EXPECT_EQ(std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                          file.begin() + static_cast<std::ptrdiff_t>(at + text.size())),
              text)
        << what;
    at += text.size();
  };
  expectText(f.name, "name");
  const std::size_t hashStart = at;
  // Skips up to and including the fifth '$'. In the form "$argon2id$v=..$m=..,t=..,p=..$salt$hash"
  // that leaves `at` on the first byte of the hash. The next loop then stops at the first byte
  // that is not alphanumeric, '+' or '/'.
  int dollars = 0;
  while (at < file.size() && dollars < 5) dollars += file[at++] == '$';
  while (at < file.size() && IsHashChar(file[at])) ++at;
  const std::string hash(file.begin() + static_cast<std::ptrdiff_t>(hashStart), file.begin() + static_cast<std::ptrdiff_t>(at));
  EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
  EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), f.password.data(), f.password.size()), 0) << hash;
  // The hash must also reject a different password, so the test proves it verifies and does not
  // just accept anything.
  EXPECT_NE(crypto_pwhash_str_verify(hash.c_str(), "wrong", 5), 0);
  unsigned long long memKiB = 0, passes = 0;
  const auto m = hash.find("m="), t = hash.find("t=");
  // stoull reads the digits after "m=" and stops at the following ','. If a key is absent, its
  // value stays 0 and the lower bound below fails.
  if (m != std::string::npos) memKiB = std::stoull(hash.substr(m + 2));
  if (t != std::string::npos) passes = std::stoull(hash.substr(t + 2));
  // Lower bounds are 19 × 1024 = 19456 KiB of memory and 2 passes; "m=19456,t=2" is the smallest
  // pair that passes.
  EXPECT_GE(memKiB, 19u * 1024u) << hash;
  EXPECT_GE(passes, 2u) << hash;

  // The record stores the details in the order 1, 3, 2, 4, 5, not in the field order of
  // CreationFields.
  expectText(f.detail1, "detail1");
  expectText(f.detail3, "detail3");
  expectText(f.detail2, "detail2");
  expectText(f.detail4, "detail4");
  expectText(f.detail5, "detail5");
  const ByteVec tail = Hex(kTail);
  EXPECT_EQ(tail.size(), 40u);
  // Guards the slice so that a short file is reported rather than read past its end.
  if (at + 40 <= file.size()) {
    EXPECT_EQ(ToHex(ByteVec(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 40))),
              ToHex(tail));
  } else {
    ADD_FAILURE() << "record ends early";
  }
  // Returns the offset after the tail even on failure, so the caller's check against the file size
  // also fails.
  return at + 40;
}

class Creation : public ::testing::Test {
 protected:
  // Needed before crypto_pwhash_str_verify. sodium_init returns 1 when it is already initialised,
  // hence >= 0.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
  SlotRig rig;
};

TEST_F(Creation, TwoCreationsAppendTwoRecordsEachWithItsOwnTexts) {
  const CreationFields first{"Alrik", "s3cret", "!d1", "second text", "third text", "al@example.org", "fifth"};
  const CreationFields second{"Bo", "pa55", "#x", "B-two", "B-three", "bo@example.org", "B-five"};
  const int a = rig.Adopt();
  const int b = rig.Adopt();
  rig.server.DispatchPacket(a, CreationBody(first));
  rig.server.DispatchPacket(b, CreationBody(second));
  // Waits for the worker so that both records are on disk before the file is read.
  rig.server.FinishBackgroundWork();  // the records are hashed and stored off the tick

  const ByteVec file = ReadFile(rig.dir.File("Spieler.dat"));
  const std::size_t end = ExpectRecord(file, 0, first);
  // The records follow dispatch order, and the second must end exactly at the end of the file, so
  // nothing else was written.
  EXPECT_EQ(ExpectRecord(file, end, second), file.size());
  const std::string all(file.begin(), file.end());
  EXPECT_EQ(all.find("s3cret"), std::string::npos) << "the plain password never reaches the file";
  EXPECT_EQ(all.find("pa55"), std::string::npos);

  for (auto [s, f] : {std::pair{a, first}, std::pair{b, second}}) {
    const PlayerSlot& p = rig.server.slot(s);
    EXPECT_EQ(p.name, f.name);
    EXPECT_EQ(p.detail1, f.detail1);
    EXPECT_EQ(p.detail2, f.detail2);
    EXPECT_EQ(p.detail3, f.detail3);
    EXPECT_EQ(p.detail4, f.detail4);
    EXPECT_EQ(p.detail5, f.detail5);
    EXPECT_EQ(p.flag2, 0);
    // Each slot's creature id is its slot index plus one.
    EXPECT_EQ(p.creatureId, static_cast<std::uint32_t>(s + 1));
  }
  // Each client got its game state, marked as a fresh character; the first is then told of the second.
  const auto gotA = rig.Frames(a);
  // Slot a gets its own game state, then the arrival of the character created after it.
  ASSERT_EQ(gotA.size(), 2u);
  EXPECT_EQ(ToHex(gotA[0]), ToHex(ExpectedGameState({1, "Alrik", 100, 100}, 0, {})));
  EXPECT_EQ(ToHex(gotA[1]), ToHex(ExpectedArrival({2, "Bo", 100, 100})));
}

TEST_F(Creation, NameStopsAtItsFieldOtherTextsRunOn) {
  const std::string name30(30, 'N');
  CreationFields f{name30, "pw", "-d1", "d2", "d3", "d4", ""};
  // The body is built without a trailing zero. Writing seven bytes at 223 makes detail5 run to the
  // end of the 230-byte body.
  ByteVec body = CreationBody(f, false);
  PutField(body, 223, "1234567");  // 230 bytes, no zero after detail5
  ASSERT_EQ(body.size(), 230u);
  const int s = rig.Adopt();
  rig.server.DispatchPacket(s, body);
  // A name that fills all 30 bytes of its field is taken whole.
  EXPECT_EQ(rig.server.slot(s).name, name30);
  EXPECT_EQ(rig.server.slot(s).detail5, "1234567");

  // detail1 filling its 6 bytes runs on into detail2, as the client sent it.
  CreationFields g{"Bo", "pw", "", "two", "d3", "d4", "d5"};
  ByteVec body2 = CreationBody(g);
  // Six bytes with no zero after them, so the parsed detail1 continues into the bytes of detail2.
  PutField(body2, 67, "ABCDEF");
  const int t = rig.Adopt();
  rig.server.DispatchPacket(t, body2);
  EXPECT_EQ(rig.server.slot(t).detail1, "ABCDEFtwo");

  // Matches the expected detail5 to what the server parsed from the body. Only the first record in
  // the file is checked.
  f.detail5 = "1234567";
  rig.server.FinishBackgroundWork();
  const ByteVec file = ReadFile(rig.dir.File("Spieler.dat"));
  ASSERT_GT(file.size(), 30u);
  // The name is stored with no terminator or padding: byte 30 is already the '$' that opens the
  // hash.
  EXPECT_EQ(std::string(file.begin(), file.begin() + 31), name30 + "$");
  ExpectRecord(file, 0, f);
}

TEST_F(Creation, FailedAppendIsReportedAndTheCharacterStillPlays) {
  // A directory stands where the character file is given, so appending the record fails.
  std::filesystem::create_directory(rig.dir.File("blocked"));
  Server server(ServerFiles{rig.dir.File("Server.map"), rig.dir.File("blocked")});
  server.SetSleepFunction([](std::chrono::milliseconds) {});
  auto map = WorldMap::Create();
  map->FillInitialPattern();
  server.SetMap(std::move(map));
  // A connected socket pair: the server writes to fds[0], and the test reads what arrived from
  // `peer`.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UniqueFd peer(fds[1]);
  const int s = server.AdoptConnection(UniqueFd(fds[0]));
  StatusRecorder status(server);
  server.DispatchPacket(s, CreationBody({"Al", "pw", "a", "b", "c", "d", "e"}));
  server.FinishBackgroundWork();  // the failure is reported once the worker is done
  EXPECT_FALSE(status.statusText().empty());
  // The failed store leaves the slot's character in place.
  EXPECT_TRUE(server.slot(s).HasCharacter());
  const auto frames = SplitFrames(Drain(peer.get()));
  // Exactly one frame reaches the client despite the failed append.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), 916u);
}

}  // namespace
