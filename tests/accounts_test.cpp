// Accounts: the character file read back into the index, the login check
// against it, the refusals and the limits on failed logins and creations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "players/AccountIndex.h"
#include "players/CharacterFile.h"
#include "server/LoginThrottle.h"
#include "support/ServerRig.h"
#include "support/StatusRecorder.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Concatenates the parts in order, giving one file image built from several records.
ByteVec Join(const std::vector<ByteVec>& parts) {
  ByteVec all;
  for (const ByteVec& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A hash text in the server's form with the given cost and a fixed salt and hash.
std::string HashText(const std::string& cost) {
  // The 22 'S' and 43 'h' characters fill the salt and hash slots; SplitsRecordsAtTheirTails
  // relies on the 43 'h' to see where a scanned hash ends.
  return "$argon2id$v=19$" + cost + "$" + std::string(22, 'S') + "$" + std::string(43, 'h');
}

// ---- Splitting the file into records ------------------------------------------------

constexpr std::size_t kAll = SIZE_MAX;  // the whole file

// One character-file image together with the names, usable flags, damaged ranges and whole length
// the scanner must report for it.
struct ScanCase {
  const char* what;
  ByteVec file;
  std::vector<std::string> names;     // whole records, in order
  std::vector<bool> usable;           // their hashes' cost allowed
  std::vector<DamagedRange> damaged;
  // Bytes up to the end of the last whole record; kAll stands for the full file length.
  std::size_t wholeBytes;
};

// Each case changes one thing against a plain record: empty details, details that look like hash
// text, odd names, torn or damaged bytes, or costs over the limit.
std::vector<ScanCase> ScanCases() {
  const std::string h = HashText("m=19456,t=2,p=1");
  const ByteVec al = RecordBytes("Al", h);
  const ByteVec bo = RecordBytes("Bo", h, "");  // empty details
  // Details that begin with base64 characters, right behind the hash.
  const ByteVec cy = RecordBytes("Cy", h, "000abcHere");
  // The name holds the start of a hash text, yet the record must still read back with this whole
  // name.
  const ByteVec dollar = RecordBytes("A$argon2id$v=19$m=1", h);  // a name that looks like the hash's start
  const ByteVec longName = RecordBytes(std::string(30, 'N'), h);
  // Has a record tail but no hash, so the scanner must report it as damaged and carry on with the
  // next record.
  const ByteVec garbage = Join({Hex("41 42 43 44"), CreatedRecordTail()});  // no hash in it
  // The hash is one character short and is followed by a non-hash character, so the record is
  // damaged instead of being read with a wrong hash.
  const ByteVec cut = RecordBytes("Al", h.substr(0, h.size() - 1), "!x");  // one hash character short
  ByteVec torn = RecordBytes("Ed", h);
  // Dropping the last 7 bytes leaves the record without its tail, so only the bytes before it
  // count as whole.
  torn.resize(torn.size() - 7);
  // In the cost case, m=262145, t=11 and p=2 each exceed a limit, while m=262144,t=10,p=1 sits
  // exactly at the limits and is usable.
  return {
      {"empty", {}, {}, {}, {}, 0},
      {"one", al, {"Al"}, {true}, {}, kAll},
      {"three", Join({al, bo, cy}), {"Al", "Bo", "Cy"}, {true, true, true}, {}, kAll},
      {"empty name", RecordBytes("", h), {""}, {true}, {}, kAll},
      {"dollar in the name", dollar, {"A$argon2id$v=19$m=1"}, {true}, {}, kAll},
      {"30-byte name", longName, {std::string(30, 'N')}, {true}, {}, kAll},
      {"torn last record", Join({al, torn}), {"Al"}, {true}, {}, al.size()},
      {"only a torn record", ByteVec(torn.begin(), torn.begin() + 5), {}, {}, {}, 0},
      {"damaged middle record", Join({al, garbage, bo}), {"Al", "Bo"}, {true, true},
       {{al.size(), garbage.size()}}, kAll},
      {"a hash cut short is damaged", Join({cut, bo}), {"Bo"}, {true}, {{0, cut.size()}}, kAll},
      {"costs beyond the limits",
       Join({RecordBytes("M", HashText("m=262145,t=2,p=1")), RecordBytes("T", HashText("m=19456,t=11,p=1")),
             RecordBytes("P", HashText("m=19456,t=2,p=2")), RecordBytes("Ok", HashText("m=262144,t=10,p=1"))}),
       {"M", "T", "P", "Ok"}, {false, false, false, true}, {}, kAll},
  };
}

TEST(CharacterFileScan, SplitsRecordsAtTheirTails) {
  for (const ScanCase& c : ScanCases()) {
    SCOPED_TRACE(c.what);
    // Every case runs through the same scan, so a new case needs only a new ScanCases entry.
    const CharacterFileScan scan = ScanCharacterFile(c.file);
    std::vector<std::string> names;
    std::vector<bool> usable;
    for (const StoredCharacter& character : scan.characters) {
      names.push_back(character.name);
      usable.push_back(character.hashUsable);
      EXPECT_TRUE(character.hash.starts_with("$argon2id$")) << character.hash;
      // Catches a scanner that runs into details such as "000abcHere", whose leading characters
      // would be valid hash characters.
      EXPECT_TRUE(character.hash.ends_with(std::string(43, 'h'))) << "the hash ends where its text does";
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(usable, c.usable);
    ASSERT_EQ(scan.damaged.size(), c.damaged.size());
    for (std::size_t i = 0; i < c.damaged.size(); ++i) {
      EXPECT_EQ(scan.damaged[i].offset, c.damaged[i].offset);
      EXPECT_EQ(scan.damaged[i].size, c.damaged[i].size);
    }
    // The torn case expects al.size(), and "only a torn record" expects 0.
    EXPECT_EQ(scan.wholeBytes, c.wholeBytes == kAll ? c.file.size() : c.wholeBytes);
  }
}

// The server's own encoder and the scanner agree: a created record reads
// back with its name and the very hash that was stored.
TEST(CharacterFileScan, ReadsWhatTheEncoderWrites) {
  PlayerSlot slot;
  // Builds a character the way a creation would, so the record below comes from the real encoder.
  ApplyCreationDefaults(slot, 0, CreationTexts{"Alrik", "#x1", "zwei", "drei", "al@example.org", "fuenf"});
  std::string hash;
  ASSERT_TRUE(HashPassword(Password(std::string_view("geheim")), hash).ok());
  const std::vector<std::uint8_t> record = EncodeCharacterRecord(slot, hash);
  ASSERT_GE(record.size(), 40u);
  // The encoder's record must end in the created-record tail, compared here over the last 40
  // bytes.
  EXPECT_TRUE(std::equal(kCreatedRecordTail.begin(), kCreatedRecordTail.end(), record.end() - 40));
  const CharacterFileScan scan = ScanCharacterFile(record);
  ASSERT_EQ(scan.characters.size(), 1u);
  EXPECT_EQ(scan.characters[0].name, "Alrik");
  EXPECT_EQ(scan.characters[0].hash, hash);
  EXPECT_TRUE(scan.characters[0].hashUsable);
  // Shows that the hash the scanner read back still verifies the password it was made from.
  EXPECT_TRUE(VerifyPassword(hash, Password(std::string_view("geheim"))));
}

TEST(AccountIndex, FirstRecordOfANameWinsAndNamesFoldOnlyAsciiCase) {
  const std::string h = HashText("m=19456,t=2,p=1");
  // The second "Al" carries a much cheaper cost, so index.Find returning h proves the earlier
  // record was kept.
  const ByteVec file = Join({RecordBytes("Al", h), RecordBytes("Bo", h), RecordBytes("Al", HashText("m=8,t=1,p=1")),
                             RecordBytes("\xc3\x84rger", h)});
  std::vector<std::string> duplicates;
  const AccountIndex index = BuildAccountIndex(ScanCharacterFile(file), &duplicates);
  // The duplicate name is reported once, while Names still lists "Al" only once.
  EXPECT_EQ(duplicates, std::vector<std::string>{"Al"});
  EXPECT_EQ(index.Names(), (std::vector<std::string>{"Al", "Bo", "\xc3\x84rger"}));
  ASSERT_NE(index.Find("Al"), nullptr);
  EXPECT_EQ(index.Find("Al")->hash, h) << "the first record counts";
  // Lookups for login are exact, while Taken, checked below, folds ASCII case for creation.
  EXPECT_EQ(index.Find("al"), nullptr) << "a login names its character exactly";
  for (const char* taken : {"Al", "al", "AL", "aL", "bO"}) EXPECT_TRUE(index.Taken(taken)) << taken;
  // Only the ASCII letters change case here, so the ASCII fold still finds the stored name.
  EXPECT_TRUE(index.Taken("\xc3\x84RGER"));
  // Differs from the stored name only in its second, non-ASCII byte, which Taken must not fold.
  EXPECT_FALSE(index.Taken("\xc3\xa4rger")) << "only ASCII letters fold";
  EXPECT_FALSE(index.Taken("Ali"));
}

// ---- The limits ----------------------------------------------------------------------

TEST(LoginThrottle, TenFailedLoginsPerAddressThenOneMorePerMinute) {
  LoginThrottle throttle;
  SteadyTime now{};
  for (int i = 0; i < 10; ++i) {
    // Each attempt follows the order the throttle expects: MayCheckLogin, then StartCheck, then
    // RecordVerdict.
    ASSERT_TRUE(throttle.MayCheckLogin("10.0.0.1", "N" + std::to_string(i), now)) << i;
    throttle.StartCheck("10.0.0.1", now);
    throttle.RecordVerdict("10.0.0.1", "N" + std::to_string(i), false, now);
  }
  EXPECT_FALSE(throttle.MayCheckLogin("10.0.0.1", "Other", now));
  EXPECT_TRUE(throttle.MayCheckLogin("10.0.0.2", "Other", now)) << "another address has its own bucket";
  // At 59 s the address is still blocked; one more second brings back one token.
  now += 59s;
  EXPECT_FALSE(throttle.MayCheckLogin("10.0.0.1", "Other", now));
  now += 1s;
  EXPECT_TRUE(throttle.MayCheckLogin("10.0.0.1", "Other", now)) << "a tenth of the bucket per minute";

  // A check that succeeds gives its token back.
  LoginThrottle fresh;
  // Thirty successful checks from one address, three times the failure limit, are all allowed.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(fresh.MayCheckLogin("10.0.0.3", "Al", now)) << i;
    fresh.StartCheck("10.0.0.3", now);
    fresh.RecordVerdict("10.0.0.3", "Al", true, now);
  }
}

TEST(LoginThrottle, TenCreationsPerAddressInTenMinutes) {
  LoginThrottle throttle;
  SteadyTime now{};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(throttle.MayCreate("10.0.0.1", now)) << i;
    // Takes the creation token; MayCreate by itself does not count anything.
    throttle.TakeCreation("10.0.0.1", now);
  }
  EXPECT_FALSE(throttle.MayCreate("10.0.0.1", now));
  EXPECT_TRUE(throttle.MayCheckLogin("10.0.0.1", "Al", now)) << "creations and failed logins are counted apart";
  // After ten minutes the ten creations have come back.
  EXPECT_TRUE(throttle.MayCreate("10.0.0.1", now + 10min));
}

TEST(LoginThrottle, FiveFailuresOfANameStartADelayThatDoublesAndASuccessEnds) {
  LoginThrottle throttle;
  SteadyTime now{};
  // Each failure from another address, so that only the name's delay counts.
  int address = 0;
  auto fail = [&](std::string_view name) {
    const std::string peer = "10.0.1." + std::to_string(++address);
    ASSERT_TRUE(throttle.MayCheckLogin(peer, name, now));
    throttle.StartCheck(peer, now);
    throttle.RecordVerdict(peer, name, false, now);
  };
  // Four failures leave the name free, and the fifth starts a 1 s delay.
  for (int i = 0; i < 4; ++i) fail("Alrik");
  EXPECT_TRUE(throttle.MayCheckLogin("10.0.2.1", "alrik", now)) << "four in a row cost nothing";
  fail("Alrik");
  EXPECT_FALSE(throttle.MayCheckLogin("10.0.2.1", "ALRIK", now)) << "the name folds as creations do";
  // Still blocked 999 ms after the fifth failure, so that delay is a full second.
  EXPECT_FALSE(throttle.MayCheckLogin("10.0.2.1", "Alrik", now + 999ms));
  now += 1s;
  fail("Alrik");  // the sixth: 2 s
  EXPECT_FALSE(throttle.MayCheckLogin("10.0.2.1", "Alrik", now + 1999ms));
  now += 2s;
  EXPECT_TRUE(throttle.MayCheckLogin("10.0.2.1", "Alrik", now));
  // Doubling from 1 s would pass 15 min (900 s) by about the eleventh step, so thirty failures
  // reach the cap; spacing them 15 min apart keeps each one allowed by fail's assertion.
  for (int i = 0; i < 30; ++i) {
    now += 15min;
    fail("Alrik");
  }
  // The delay after the last failure ends exactly 15 min later.
  EXPECT_FALSE(throttle.MayCheckLogin("10.0.2.1", "Alrik", now + 15min - 1ms));
  EXPECT_TRUE(throttle.MayCheckLogin("10.0.2.1", "Alrik", now + 15min)) << "the delay stops growing at 15 min";
  EXPECT_TRUE(throttle.MayCheckLogin("10.0.2.1", "Bo", now)) << "other names are not held up";

  // The success comes from a new address, so only the name's record is involved.
  throttle.StartCheck("10.0.3.1", now + 15min);
  throttle.RecordVerdict("10.0.3.1", "Alrik", true, now + 15min);
  EXPECT_EQ(throttle.namesKnown(), 0u) << "a success forgets the failures";
}

TEST(LoginThrottle, TablesKeepAtMost4096EntriesDroppingTheOldest) {
  LoginThrottle throttle;
  SteadyTime now{};
  // Each entry is 1 ms younger than the one before, so "oldest" is unambiguous when the tables
  // drop entries.
  for (int i = 0; i < 5000; ++i) {
    now += 1ms;
    // Gives 5000 distinct addresses; for example, i = 4999 gives 10.19.0.135.
    const std::string peer = "10." + std::to_string(i / 256) + ".0." + std::to_string(i % 256);
    throttle.StartCheck(peer, now);
    throttle.RecordVerdict(peer, "N" + std::to_string(i), false, now);
  }
  // 5000 failures leave both tables capped at 4096.
  EXPECT_EQ(throttle.addressesKnown(), 4096u);
  EXPECT_EQ(throttle.namesKnown(), 4096u);
}

// ---- Logins and creations in the server ------------------------------------------------

class Accounts : public ::testing::Test {
 protected:
  Accounts() {
    // The server's clock is the fixture's `now`, so time moves only when a test advances it.
    rig.server.SetNowFunction([this] { return now; });
  }
  std::string file() const { return rig.dir.File("Spieler.dat"); }
  // The events of `kind` recorded so far.
  std::vector<ServerEvent> Events(EventKind kind) const {
    std::vector<ServerEvent> found;
    for (const ServerEvent& e : status.events)
      if (e.kind == kind) found.push_back(e);
    return found;
  }
  // Slot s's verdict has been acted on; then ticks until `by` has passed.
  void CheckAndWait(SteadyTime by) {
    // Steps in 250 ms ticks, so `by` is reached exactly only when it lies a multiple of 250 ms
    // ahead; 1750 ms and 2 s do.
    rig.server.FinishBackgroundWork();
    while (now < by) {
      now += 250ms;
      rig.server.OnTick();
    }
  }

  // Starts at the real clock's reading; the tests move it forward by hand after that.
  SteadyTime now = std::chrono::steady_clock::now();
  SlotRig rig;
  // Declared after rig, so it is built after rig.server, which it takes in its constructor.
  StatusRecorder status{rig.server};
};

TEST_F(Accounts, ACreatedCharacterLogsInWithItsPasswordOnly) {
  const int creator = rig.Adopt();
  // The creation is only queued here; FinishBackgroundWork stores it.
  rig.server.DispatchPacket(creator, CreationBody({"Alrik", "geheim", "a", "b", "c", "d@e", "f"}));
  rig.server.FinishBackgroundWork();
  ASSERT_EQ(Events(EventKind::kCharacterStored).size(), 1u);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The file must be readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "hashes and e-mail addresses are for the server's user alone";

  // Right: exactly the bytes of a login, the character with the login defaults.
  const int right = rig.Adopt();
  rig.server.DispatchPacket(right, LoginBody("Alrik", "geheim"));
  // The password check runs in the background, so the slot has no frame and no character until the
  // verdict is applied.
  EXPECT_TRUE(rig.Frames(right).empty()) << "nothing before the verdict";
  EXPECT_FALSE(rig.server.slot(right).HasCharacter());
  rig.server.FinishBackgroundWork();
  const auto frames = rig.Frames(right);
  ASSERT_EQ(frames.size(), 1u);
  // Compared as hex, so a mismatch shows the bytes that differ.
  EXPECT_EQ(ToHex(frames[0]), ToHex(ExpectedGameState({2, "Alrik", 100, 100}, 1, {{1, "Alrik", 100, 100}})));
  ASSERT_EQ(Events(EventKind::kLogin).size(), 1u);

  // Wrong password, unknown name: nothing at all, closed 2 s after the frame.
  struct Refused {
    ByteVec body;
    Refusal why;
  };
  // A wrong password and a wrongly cased name are refused, because login names must match exactly,
  // just as an unknown name is.
  for (const Refused& r : {Refused{LoginBody("Alrik", "falsch"), Refusal::kWrongPassword},
                           Refused{LoginBody("alrik", "geheim"), Refusal::kUnknownName},
                           Refused{LoginBody("Niemand", "geheim"), Refusal::kUnknownName}}) {
    const int s = rig.Adopt();
    const SteadyTime sent = now;
    rig.server.DispatchPacket(s, r.body);
    rig.server.FinishBackgroundWork();
    const std::vector<ServerEvent> refusals = Events(EventKind::kLoginRefused);
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ(refusals.back().slot, s);
    EXPECT_EQ(refusals.back().refusal, r.why);
    EXPECT_FALSE(rig.server.connection(s).closedByServer) << "not before 2 s";
    // At 1750 ms the refused slot is still open, and at 2 s it is closed: the delay is neither
    // shorter nor longer.
    CheckAndWait(sent + 1750ms);
    EXPECT_FALSE(rig.server.connection(s).closedByServer);
    CheckAndWait(sent + 2s);
    EXPECT_TRUE(rig.server.connection(s).closedByServer);
    EXPECT_EQ(rig.server.slotState(s), SlotState::kDropped);
    // The refused client reads no byte before the stream ends.
    EXPECT_TRUE(SeesEndOfStream(rig.peer(s), 500)) << "the client sees its connection end, with no byte before";
    EXPECT_FALSE(rig.server.slot(s).HasCharacter());
  }
}

// A 30-byte password fills its field and runs on into detail1 at creation;
// only its first 30 bytes are hashed, so it logs in as typed.
TEST_F(Accounts, AThirtyBytePasswordLogsIn) {
  const std::string password = "abcdefghijklmnopqrstuvwxyz0123";
  ASSERT_EQ(password.size(), 30u);
  const int creator = rig.Adopt();
  rig.server.DispatchPacket(creator, CreationBody({"Lang", password, "xyz", "b", "c", "d", "e"}));
  rig.server.FinishBackgroundWork();
  const int s = rig.Adopt();
  // Logs in with the same 30 bytes that were typed at creation.
  rig.LoginWith(s, LoginBody("Lang", password));
  EXPECT_TRUE(rig.server.slot(s).HasCharacter());
  EXPECT_EQ(Events(EventKind::kLoginRefused).size(), 0u);
}

TEST_F(Accounts, ATakenNameIsRefusedInEverySpellingAndNothingIsAppended) {
  const int first = rig.Adopt();
  rig.server.DispatchPacket(first, CreationBody({"Alrik", "pw", "", "", "", "", ""}));
  rig.server.FinishBackgroundWork();
  const ByteVec stored = ReadFile(file());
  for (const char* spelling : {"Alrik", "alrik", "ALRIK", "aLrIk"}) {
    SCOPED_TRACE(spelling);
    const int s = rig.Adopt();
    // Every case variant of the stored name is refused as taken.
    rig.server.DispatchPacket(s, CreationBody({spelling, "pw", "", "", "", "", ""}));
    rig.server.FinishBackgroundWork();
    EXPECT_TRUE(rig.Frames(s).empty());
    EXPECT_FALSE(rig.server.slot(s).HasCharacter());
    ASSERT_FALSE(Events(EventKind::kCreateRefused).empty());
    EXPECT_EQ(Events(EventKind::kCreateRefused).back().refusal, Refusal::kNameTaken);
  }
  // A refused creation must leave the character file byte for byte unchanged.
  EXPECT_TRUE(ReadFile(file()) == stored);
  EXPECT_EQ(Events(EventKind::kCreation).size(), 1u);
}

TEST_F(Accounts, OneJobPerSlotAndTheSlotsFramesWaitForTheVerdict) {
  rig.Account("Al");
  const int s = rig.Adopt();
  // Creating twice at once: the second is refused while the first is stored.
  rig.server.DispatchPacket(s, CreationBody({"Neu", "pw", "", "", "", "", ""}));
  rig.server.DispatchPacket(s, CreationBody({"Neu2", "pw", "", "", "", "", ""}));
  ASSERT_EQ(Events(EventKind::kCreateRefused).size(), 1u);
  EXPECT_EQ(Events(EventKind::kCreateRefused)[0].refusal, Refusal::kBusy);
  rig.server.FinishBackgroundWork();

  // Frames behind a login wait in the socket until its verdict.
  const int t = rig.Adopt();
  // Both frames arrive in one write, so the server must hold back the turn on its own.
  SendAll(rig.peer(t), Join({InFrame(LoginBody("Al", "pw")), InFrame(TurnBody(2))}));
  // The first poll reads the login and starts its check.
  rig.server.PollSlot(t);
  EXPECT_TRUE(rig.server.connection(t).checking);
  rig.server.PollSlot(t);
  EXPECT_EQ(rig.server.slot(t).direction, 0);
  // A second poll during the check neither reads nor applies the turn.
  EXPECT_EQ(rig.server.traffic().framesReceived, 1u) << "the turn is not read yet";
  rig.server.FinishBackgroundWork();
  // Collects the login's reply so that later frames are separate from it.
  rig.Frames(t);  // the login
  rig.server.PollSlot(t);
  // Once the verdict is in, the queued turn is read and applied, after the login.
  EXPECT_EQ(rig.server.slot(t).direction, 2) << "the turn after the login, in its order";
}

TEST_F(Accounts, ASilentConnectionIsGivenUpAfterThirtySeconds) {
  const int silent = rig.Adopt();
  const int player = rig.AdoptAndLogin("Al");
  // At 29 s the slot without a login is still open; at 30 s it is closed.
  now += 29s;
  rig.server.OnTick();
  EXPECT_FALSE(rig.server.connection(silent).closedByServer);
  now += 1s;
  rig.server.OnTick();
  EXPECT_TRUE(rig.server.connection(silent).closedByServer);
  ASSERT_EQ(Events(EventKind::kLoginTimeout).size(), 1u);
  EXPECT_EQ(Events(EventKind::kLoginTimeout)[0].slot, silent);
  EXPECT_EQ(status.statusText(), "Client 1 meldet sich nicht an: getrennt!");
  // The logged-in slot has been silent just as long and stays open.
  EXPECT_FALSE(rig.server.connection(player).closedByServer) << "a character keeps its slot";
}

// ---- Reading the file at switch-on ---------------------------------------------------

TEST_F(Accounts, TornAndDamagedRecordsAreSetAsideOrSkipped) {
  const std::string h = CheapHash("pw");
  ByteVec torn = RecordBytes("Halb", h);
  // Cutting 10 bytes removes the record's tail, leaving a torn record at the end.
  torn.resize(torn.size() - 10);
  const ByteVec garbage = Join({Hex("01 02 03"), CreatedRecordTail()});
  // The file holds Al, a damaged stretch, Bo and a second Al, giving one damaged record and one
  // duplicate.
  const ByteVec whole = Join({RecordBytes("Al", h), garbage, RecordBytes("Bo", h), RecordBytes("Al", h)});
  WriteFile(file(), Join({whole, torn}));
  // Loosens the mode so the load can be seen narrowing it back to 0600.
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);

  ASSERT_TRUE(rig.server.LoadAccounts().ok());
  EXPECT_EQ(rig.server.AccountNames(), (std::vector<std::string>{"Al", "Bo"}));
  // The torn bytes are moved to a side file, and the character file ends after its last whole
  // record.
  EXPECT_TRUE(ReadFile(file()) == whole) << "cut back to the last whole record";
  ASSERT_EQ(Events(EventKind::kTornRecordSetAside).size(), 1u);
  const ServerEvent aside = Events(EventKind::kTornRecordSetAside)[0];
  EXPECT_TRUE(aside.status.ok()) << aside.status.subject();
  // The side file records where the torn bytes began, right after the whole records.
  EXPECT_EQ(aside.offset, whole.size());
  EXPECT_TRUE(aside.text.starts_with(file() + ".torn-")) << aside.text;
  EXPECT_TRUE(ReadFile(aside.text) == torn);
  ASSERT_EQ(Events(EventKind::kDamagedRecord).size(), 1u);
  // The damaged stretch starts right after the first record.
  EXPECT_EQ(Events(EventKind::kDamagedRecord)[0].offset, RecordBytes("Al", h).size());
  EXPECT_EQ(Events(EventKind::kDamagedRecord)[0].bytes, garbage.size());
  ASSERT_EQ(Events(EventKind::kDuplicateNames).size(), 1u);
  EXPECT_EQ(Events(EventKind::kDuplicateNames)[0].text, "Al");
  ASSERT_EQ(Events(EventKind::kCharacterFileNarrowed).size(), 1u);
  EXPECT_EQ(Events(EventKind::kCharacterFileNarrowed)[0].mode, 0644u);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The next creation appends behind the last whole record and reads back.
  const int s = rig.Adopt();
  rig.server.DispatchPacket(s, CreationBody({"Cy", "pw", "", "", "", "", ""}));
  rig.server.FinishBackgroundWork();
  // Al, Bo, the duplicate Al and the new Cy make four; the damaged stretch is no record.
  EXPECT_EQ(ScanCharacterFile(ReadFile(file())).characters.size(), 4u);
  const int t = rig.Adopt();
  rig.LoginWith(t, LoginBody("Bo", "pw"));
  EXPECT_TRUE(rig.server.slot(t).HasCharacter());
}

TEST_F(Accounts, AnUnreadableFileRefusesEveryLoginUntilItCanBeRead) {
  // A directory in the file's place makes it impossible to read as a file.
  fs::create_directory(file());
  EXPECT_FALSE(rig.server.LoadAccounts().ok());
  EXPECT_FALSE(rig.server.accountsReady());
  EXPECT_EQ(status.statusText().rfind("Spieler.dat nicht lesbar", 0), 0u) << status.statusText();
  rig.Account("Al");
  const int s = rig.Adopt();
  rig.LoginWith(s, LoginBody("Al", "pw"));
  ASSERT_EQ(Events(EventKind::kLoginRefused).size(), 1u);
  // While the index is not ready, logins are refused for that reason instead of being checked.
  EXPECT_EQ(Events(EventKind::kLoginRefused)[0].refusal, Refusal::kNoAccounts);
  EXPECT_EQ(status.statusText(), "Anmeldung von Client 1 abgewiesen: Spieler.dat nicht lesbar");

  // Removing the directory leaves no file at all.
  fs::remove(file());
  EXPECT_TRUE(rig.server.LoadAccounts().ok()) << "a missing file is an empty index";
  EXPECT_TRUE(rig.server.accountsReady());
}

// Over loopback with the real poll loop: while nine clients send wrong
// logins (each checked against the dummy hash at the full cost on the
// worker), a logged-in client walks, and every step is answered within two
// ticks. The flooders get nothing and are closed.
TEST(LoginFlood, AWalkerIsAnsweredWithinTwoTicksWhileNineClientsLogInWrongly) {
  // Limits the whole test to 120 s in case the loop stalls.
  Watchdog watchdog{120s};
  TempDir dir;
  Server server(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")});
  StatusRecorder status(server);
  // The server never sleeps between ticks, so the loop below sets the pace.
  server.SetSleepFunction([](std::chrono::milliseconds) {});
  // Port 0 lets the system choose a free port, which BoundPort reports.
  server.SwitchOn("127.0.0.1", 0);
  ASSERT_TRUE(server.listening());
  server.PreloadAccount("Walker", CheapHash("pw"));
  const int listener = FindListener(server.BoundPort());
  auto connect = [&](int slot) {
    UniqueFd fd = ConnectLoopback(server.BoundPort());
    EXPECT_TRUE(AwaitAcceptQueue(listener, 1));
    // Ticks, up to 1000 times, until the server has taken the connection into the expected slot.
    for (int k = 0; k < 1000 && server.lastAcceptedSlot() < slot; ++k) server.OnTick();
    EXPECT_EQ(server.lastAcceptedSlot(), slot);
    return fd;
  };

  UniqueFd walker = connect(0);
  SendAll(walker.get(), InFrame(LoginBody("Walker", "pw")));
  ASSERT_TRUE(AwaitReadable(server.connection(0).socket.get()));
  // The walker's login is checked in the background, so this waits up to about 2000 ticks for the
  // character.
  for (int k = 0; k < 2000 && !server.slot(0).HasCharacter(); ++k) {
    server.OnTick();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(server.slot(0).HasCharacter());
  // Drains the login's frames so that each later read holds only step replies.
  ReadUpTo(walker.get(), 1 << 20, 100);

  std::vector<UniqueFd> flooders;
  for (int i = 1; i < kSlotCount; ++i) {
    flooders.push_back(connect(i));
    // Each flooder sends one wrong login under its own name.
    SendAll(flooders.back().get(), InFrame(LoginBody("Rate" + std::to_string(i), "falsch")));
  }

  int steps = 0, worst = 0;
  // The walker's x, starting at 100, moves east then west each step, so it swings between 100 and
  // 101.
  unsigned x = 100;
  // Four seconds covers the flooders' 2 s closes.
  const auto end = std::chrono::steady_clock::now() + 4s;  // past the flooders' closes
  while (std::chrono::steady_clock::now() < end && steps < 2000) {
    const unsigned d = steps % 2 == 0 ? 1 : 3;  // east, west, ...
    const ByteVec expected = ExpectedStepForMover({1, "Walker", x, 100}, d, {});
    SendAll(walker.get(), InFrame(StepBody(d)));
    ASSERT_TRUE(AwaitReadable(server.connection(0).socket.get()));
    ByteVec got;
    int ticks = 0;
    // At most two ticks per step: a third would fail the assertion below.
    while (got.size() < expected.size() && ticks < 2) {
      server.OnTick();
      ++ticks;
      const ByteVec more = ReadUpTo(walker.get(), expected.size() - got.size(), 20);
      got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(ToHex(got), ToHex(expected)) << "step " << steps << " not answered within two ticks";
    worst = std::max(worst, ticks);
    x = d == 1 ? x + 1 : x - 1;
    ++steps;
    std::this_thread::sleep_for(5ms);  // the worker gets the machine between ticks, as in a real run
  }
  // Requires at least 20 answered steps, so the loop must have run long enough to overlap the
  // flood.
  EXPECT_GE(steps, 20);
  std::printf("login flood: %d steps answered, worst %d tick(s)\n", steps, worst);

  int refused = 0;
  for (const ServerEvent& e : status.events) refused += e.kind == EventKind::kLoginRefused ? 1 : 0;
  // Each flooder is refused exactly once.
  EXPECT_EQ(refused, kSlotCount - 1);
  for (int i = 1; i < kSlotCount; ++i) {
    EXPECT_TRUE(server.connection(i).closedByServer) << "slot " << i;
    const int fd = flooders[static_cast<std::size_t>(i - 1)].get();
    // A flooder must get no byte before its connection ends.
    EXPECT_TRUE(Drain(fd).empty()) << "slot " << i << " was sent bytes";
    EXPECT_TRUE(SeesEndOfStream(fd, 500)) << "slot " << i;
  }
}

}  // namespace
