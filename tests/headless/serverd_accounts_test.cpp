// Accounts over loopback against the real quellmoor-serverd: a character is
// created, logs in again with its password (the bytes a login always got),
// a wrong or unknown login gets nothing and is closed, the address is
// throttled after ten failures, a silent connection is given up, and the
// character file is mended or refused at start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "headless/ServerdClients.h"
#include "headless/ServerdProcess.h"
#include "support/Accounts.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test gets a fresh temporary directory, and data_ is the server's data directory inside it;
// dir_ is declared before data_ because members are initialised in declaration order and data_ is
// built from dir_.
class ServerdAccounts : public ::testing::Test {
 protected:
  // Port 0 lets the server choose its own port, which each test reads back with ListeningPort;
  // autosave, backups and the control socket are off, and a test's extra flags are appended after
  // these.
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"--port", "0", "--data-dir", data_, "--autosave", "0", "--backups", "0",
                                  "--control-socket", "none"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Each server run in a test gets its own log file under the temporary directory, named after the
  // case.
  std::string LogPath(const std::string& name) const { return dir_.File(name + ".log"); }
  // A client that sends `body` and must get nothing: its connection ends
  // after about 2 s with no byte before.
  void ExpectRefused(int port, const ByteVec& body) {
    UniqueFd client = ConnectTo(port);
    // The clock starts before the send, so the 1.9 s bound below measures from the request, not
    // from the first read.
    const auto sent = Clock::now();
    SendAll(client.get(), InFrame(body));
    // Together these checks require silence for the first 1.5 s and then a close within 5 s with
    // no byte at all, so the refusal is held back for about 2 s rather than answered.
    EXPECT_TRUE(QuietFor(client.get(), 1500)) << "a refused client got bytes within 1.5 s";
    EXPECT_TRUE(SeesEndOfStream(client.get(), 5000)) << "a refused client is closed";
    EXPECT_TRUE(Drain(client.get()).empty());
    EXPECT_GE(Clock::now() - sent, 1900ms) << "closed before 2 s";
  }

  Watchdog watchdog_{240s};
  TempDir dir_;
  std::string data_ = dir_.File("data");
};

TEST_F(ServerdAccounts, CreateReconnectThenRightWrongAndUnknownLogins) {
  ServerdProcess serverd(Args(), LogPath("accounts"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  // A fresh data directory holds no characters.
  ASSERT_TRUE(serverd.WaitForLine("event=accounts_load .*characters=0 result=ok")) << serverd.Log();

  // Created, with a 30-byte password that runs on into detail1.
  const std::string password = "dreissig-bytes-lang-0123456789";
  // The length is checked here because the test depends on the password being exactly 30 bytes
  // long.
  ASSERT_EQ(password.size(), 30u);
  {
    UniqueFd creator = ConnectTo(port);
    SendAll(creator.get(), InFrame(CreationBody({"Alrik", password, "abc", "b", "c", "al@x.invalid", "e"})));
    const ByteVec state = ExpectedGameState({1, "Alrik", 100, 100}, 0, {});
    // The read is bounded to the expected length, so a shorter or different answer shows up as a
    // hex mismatch.
    EXPECT_EQ(ToHex(ReadUpTo(creator.get(), state.size(), 5000)), ToHex(state));
    ASSERT_TRUE(serverd.WaitForLine("event=character_store slot=0 name=Alrik result=ok")) << serverd.Log();
  }
  // The creator's connection closes at the end of the block above; the character file is only
  // inspected once the server has logged that departure.
  ASSERT_TRUE(serverd.WaitForLine("event=disconnect slot=0 peer=127.0.0.1 ")) << serverd.Log();
  struct stat info {};
  ASSERT_EQ(::stat((data_ + "/Spieler.dat").c_str(), &info), 0);
  // The character file must be readable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Reconnected: exactly the login's bytes (slot 0 still holds its record).
  UniqueFd right = ConnectTo(port);
  const auto sent = Clock::now();
  SendAll(right.get(), InFrame(LoginBody("Alrik", password)));
  const ByteVec state = ExpectedGameState({2, "Alrik", 100, 100}, 1, {{1, "Alrik", 100, 100}});
  EXPECT_EQ(ToHex(ReadUpTo(right.get(), state.size(), 5000)), ToHex(state));
  std::printf("login answered after %lld ms (tick 250 ms, one check)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count()));
  ASSERT_TRUE(serverd.WaitForLine("event=login slot=1 name=Alrik")) << serverd.Log();

  // Each refused client takes the next slot in turn (2, 3, 4), because the logged-in client still
  // holds slot 1.
  ExpectRefused(port, LoginBody("Alrik", "falsch"));
  ASSERT_TRUE(serverd.WaitForLine("level=warn event=login_refused slot=2 name=Alrik peer=127.0.0.1 reason=wrong_password"))
      << serverd.Log();
  ExpectRefused(port, LoginBody("Niemand", password));
  ASSERT_TRUE(serverd.WaitForLine("level=warn event=login_refused slot=3 name=Niemand peer=127.0.0.1 reason=unknown_name"))
      << serverd.Log();
  // A taken name in another spelling.
  ExpectRefused(port, CreationBody({"ALRIK", "pw", "", "", "", "", ""}));
  ASSERT_TRUE(serverd.WaitForLine("event=create_refused slot=4 name=ALRIK peer=127.0.0.1 reason=name_taken")) << serverd.Log();

  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
  // Only the creation is stored, and neither the password nor "geheim" may ever appear in the log.
  EXPECT_EQ(serverd.CountLines("event=character_store "), 1) << serverd.Log();
  EXPECT_EQ(serverd.CountLines("geheim"), 0);
  EXPECT_EQ(serverd.CountLines(password), 0) << "a password never reaches the log";
}

// Ten failed logins from one address use up its failures: after the round
// of slots is renewed, the next login is refused unchecked, even with the
// right password.
TEST_F(ServerdAccounts, TheEleventhFailureFromAnAddressIsThrottled) {
  PrepareAccounts(data_, {"Al"});
  ServerdProcess serverd(Args(), LogPath("throttle"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  std::vector<UniqueFd> clients;
  for (int i = 0; i < kSlotCount; ++i) {
    clients.push_back(ConnectTo(port));
    // Waiting for each accept before sending keeps client i on slot i, so every slot receives one
    // login under an unknown name.
    ASSERT_TRUE(serverd.WaitForLine("event=accept slot=" + std::to_string(i) + " ")) << serverd.Log();
    SendAll(clients.back().get(), InFrame(LoginBody("Rate" + std::to_string(i), "falsch")));
  }
  // Each refusal is delayed by about 2 s, so all kSlotCount of them get 20 s in total.
  ASSERT_TRUE(serverd.WaitForLine("event=login_refused .*reason=unknown_name", kSlotCount, 20s)) << serverd.Log();
  ASSERT_TRUE(serverd.WaitForLine("event=slots_renewed round=2", 1, 10s)) << serverd.Log();
  // The password "pw" is right for Al, yet this login is refused as throttled once the slots have
  // been renewed.
  ExpectRefused(port, LoginBody("Al", "pw"));
  ASSERT_TRUE(serverd.WaitForLine("event=login_refused slot=0 name=Al peer=127.0.0.1 reason=throttled")) << serverd.Log();
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
}

TEST_F(ServerdAccounts, ASilentConnectionIsGivenUpAfterThirtySeconds) {
  ServerdProcess serverd(Args(), LogPath("silent"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  UniqueFd silent = ConnectTo(port);
  ASSERT_TRUE(serverd.WaitForLine("event=accept slot=0 ")) << serverd.Log();
  const auto accepted = Clock::now();
  // The client sends nothing; the server must close it no sooner than 29 s after the accept, and
  // within 40 s.
  EXPECT_TRUE(SeesEndOfStream(silent.get(), 40000)) << serverd.Log();
  EXPECT_GE(Clock::now() - accepted, 29s);
  EXPECT_TRUE(serverd.WaitForLine("level=warn event=give_up slot=0 peer=127.0.0.1 reason=login_timeout")) << serverd.Log();
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
}

TEST_F(ServerdAccounts, ATornOrDamagedFileIsMendedAndAnUnreadableOneStopsTheStart) {
  const std::string file = data_ + "/Spieler.dat";
  const std::string hash = CheapHash("pw");
  ByteVec bytes = RecordBytes("Al", hash);
  // The garbage begins right after Al's complete record, at this offset.
  const std::size_t damagedAt = bytes.size();
  const ByteVec garbage = Hex("FF FE FD");
  bytes.insert(bytes.end(), garbage.begin(), garbage.end());
  const ByteVec tail = CreatedRecordTail();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  const ByteVec bo = RecordBytes("Bo", hash);
  bytes.insert(bytes.end(), bo.begin(), bo.end());
  // The file should be cut back to this length: through Bo's record, but without the four bytes
  // that follow it.
  const std::size_t whole = bytes.size();
  bytes.insert(bytes.end(), {'H', 'a', 'l', 'b'});  // a record the crash cut short
  fs::create_directories(data_);
  WriteFile(file, bytes);
  // A mode wider than 0600 makes the server log a mode change at start.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  {
    ServerdProcess serverd(Args(), LogPath("mended"));
    const int port = serverd.ListeningPort();
    ASSERT_GT(port, 0) << serverd.Log();
    EXPECT_TRUE(serverd.WaitForLine("level=warn event=character_file_mode .*old_mode=0644 new_mode=0600")) << serverd.Log();
    // The damaged span covers the garbage and the record tail together; Bo's record after it must
    // still be read.
    EXPECT_TRUE(serverd.WaitForLine("level=warn event=character_file_damaged .*offset=" + std::to_string(damagedAt) +
                                    " bytes=" + std::to_string(garbage.size() + tail.size())))
        << serverd.Log();
    const auto torn = serverd.WaitForLine("level=warn event=character_file_torn offset=" + std::to_string(whole) + " bytes=4 ");
    ASSERT_TRUE(torn) << serverd.Log();
    // The aside field names a file that must hold the four cut bytes.
    EXPECT_TRUE(ReadFile(ServerdProcess::Field(*torn, "aside")) == ByteVec({'H', 'a', 'l', 'b'}));
    // The size equals whole, so the damaged bytes stay in the file and only the cut-short tail is
    // removed.
    EXPECT_EQ(fs::file_size(file), whole);
    EXPECT_TRUE(serverd.WaitForLine("event=accounts_load .*characters=2 result=ok")) << serverd.Log();
    // A login as Bo shows that the record after the damaged span was loaded.
    UniqueFd client = LoginAs(port, "Bo", 1);
    ASSERT_TRUE(serverd.Signal(SIGTERM));
    EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
  }

  fs::remove(file);
  // A directory in the file's place makes the read fail; errno 21 is EISDIR on Linux.
  fs::create_directory(file);
  ServerdProcess refused(Args(), LogPath("unreadable"));
  // The server exits with status 1 and never reports ready.
  EXPECT_EQ(refused.WaitExit(), 1) << refused.Log();
  EXPECT_EQ(refused.CountLines("level=error event=accounts_load .*result=failed step=read .*errno=21"), 1) << refused.Log();
  EXPECT_EQ(refused.CountLines("event=ready"), 0) << refused.Log();
}

TEST_F(ServerdAccounts, UncheckedLoginsTakeAnyNameAndWarnAtStart) {
  ServerdProcess serverd(Args({"--unchecked-logins"}), LogPath("unchecked"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  EXPECT_TRUE(serverd.WaitForLine("level=warn event=unchecked_logins ")) << serverd.Log();
  // "Irgendwer" was never created, yet with --unchecked-logins the login is taken.
  UniqueFd client = LoginAs(port, "Irgendwer", 1);
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
}

}  // namespace
