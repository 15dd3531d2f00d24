// The unattended server stays open: once all ten slots were used and every
// client has left, a new round of slots begins; while one client stays, the
// newcomers wait. Each departure is one log line. The real program over
// loopback.
#include <filesystem>

#include "headless/ServerdClients.h"
#include "headless/ServerdProcess.h"

namespace {

using namespace std::chrono_literals;

class ServerdRounds : public ::testing::Test {
 protected:
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args{"--port", "0", "--data-dir", dir_.File("data"), "--autosave", "0", "--backups", "0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::string LogPath(const std::string& name) const { return dir_.File(name + ".log"); }

  // Everyone logged in earlier in this round still stands at 100,100 (a slot
  // keeps its record after its client left): the k-th client sees them all.
  static std::vector<Creature> EarlierInRound(const std::vector<std::string>& names, int slot) {
    std::vector<Creature> others;
    for (int j = 0; j < slot; ++j) others.push_back({static_cast<unsigned>(j + 1), names[j], 100, 100});
    return others;
  }

  Watchdog watchdog_{180s};
  TempDir dir_;
};

TEST_F(ServerdRounds, TwentyFiveClientsOneAfterAnotherAreAllServed) {
  std::vector<std::string> accounts;
  for (int k = 0; k < 25; ++k) accounts.push_back("P" + std::to_string(k));
  PrepareAccounts(dir_.File("data"), accounts);
  ServerdProcess serverd(Args({}), LogPath("rounds"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  std::vector<std::string> names;
  for (int k = 0; k < 25; ++k) {
    const int slot = k % kSlotCount;
    if (slot == 0) names.clear();
    names.push_back("P" + std::to_string(k));
    // The 11th and 21st are slot 0, creature 1, alone: a new round.
    UniqueFd client = LoginAs(port, names.back(), static_cast<unsigned>(slot + 1), EarlierInRound(names, slot));
    ASSERT_FALSE(HasFailure()) << "client " << k + 1 << "\n" << serverd.Log();
    client.Reset();
    ASSERT_TRUE(serverd.WaitForLine("event=disconnect ", k + 1)) << serverd.Log();
  }
  ASSERT_TRUE(serverd.WaitForLine("event=slots_renewed round=3$")) << serverd.Log();
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();

  EXPECT_EQ(serverd.CountLines("event=disconnect slot="), 25) << "one line per departure\n" << serverd.Log();
  EXPECT_EQ(serverd.CountLines("event=slots_renewed "), 2) << serverd.Log();
  EXPECT_EQ(serverd.CountLines("event=accept slot=0 slots_used=1 "), 3) << serverd.Log();
  EXPECT_EQ(serverd.CountLines("event=slots_used_up"), 0) << "not with rounds\n" << serverd.Log();
}

// One client stays: the ten slots are full, the eleventh waits unanswered,
// the slot dump tells the stayer from the departed; once the stayer leaves,
// the waiting client is served in a new round.
TEST_F(ServerdRounds, NoNewRoundWhileOneClientStays) {
  std::vector<std::string> accounts{"Stay", "Late"};
  for (int slot = 1; slot < kSlotCount; ++slot) accounts.push_back("Go" + std::to_string(slot));
  PrepareAccounts(dir_.File("data"), accounts);
  ServerdProcess serverd(Args({}), LogPath("stay"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  std::vector<std::string> names{"Stay"};
  UniqueFd stayer = LoginAs(port, "Stay", 1);
  for (int slot = 1; slot < kSlotCount; ++slot) {
    names.push_back("Go" + std::to_string(slot));
    UniqueFd client = LoginAs(port, names.back(), static_cast<unsigned>(slot + 1), EarlierInRound(names, slot));
    client.Reset();
    ASSERT_TRUE(serverd.WaitForLine("event=disconnect ", slot)) << serverd.Log();
  }
  ASSERT_TRUE(serverd.WaitForLine("event=slots_full ")) << serverd.Log();

  UniqueFd waiting = ConnectTo(port);
  SendAll(waiting.get(), InFrame(LoginBody("Late", "pw")));
  EXPECT_TRUE(QuietFor(waiting.get(), 1500)) << "answered while all ten slots are taken";

  ASSERT_TRUE(serverd.Signal(SIGUSR1));
  ASSERT_TRUE(serverd.WaitForLine("event=slot slot=9 ")) << serverd.Log();
  EXPECT_TRUE(serverd.WaitForLine("event=slot slot=0 state=connected name=Stay ")) << serverd.Log();
  EXPECT_TRUE(serverd.WaitForLine("event=slot slot=5 state=gone name=Go5 ")) << serverd.Log();
  EXPECT_EQ(serverd.CountLines("event=slots_renewed"), 0) << serverd.Log();
  EXPECT_EQ(serverd.CountLines("event=slots_full "), 1) << "once, not per tick\n" << serverd.Log();

  stayer.Reset();
  ASSERT_TRUE(serverd.WaitForLine("event=slots_renewed round=2$")) << serverd.Log();
  const ByteVec expected = ExpectedGameState({1, "Late", 100, 100}, 1, {});
  EXPECT_EQ(ToHex(ReadUpTo(waiting.get(), expected.size(), 5000)), ToHex(expected));
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
  EXPECT_EQ(serverd.CountLines("event=disconnect slot="), 10) << serverd.Log();
}

// --slot-rounds once keeps the consoles' rule: ten connections per run.
TEST_F(ServerdRounds, OnceServesTenConnectionsPerRun) {
  ServerdProcess serverd(Args({"--slot-rounds", "once"}), LogPath("once"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  for (int slot = 0; slot < kSlotCount; ++slot) {
    UniqueFd client = ConnectTo(port);
    ASSERT_TRUE(serverd.WaitForLine("event=accept slot=" + std::to_string(slot) + " ")) << serverd.Log();
  }
  ASSERT_TRUE(serverd.WaitForLine("event=disconnect ", kSlotCount)) << serverd.Log();
  UniqueFd late = ConnectTo(port);
  SendAll(late.get(), InFrame(LoginBody("Late", "pw")));
  EXPECT_TRUE(QuietFor(late.get(), 1500));
  EXPECT_EQ(serverd.CountLines("event=slots_renewed"), 0) << serverd.Log();
  EXPECT_EQ(serverd.CountLines("level=warn event=slots_used_up "), 1) << serverd.Log();
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
}

}  // namespace
