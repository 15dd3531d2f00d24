// The unattended server left alone: rounds of ten clients connect, play
// (turn, step, paint) and leave, SIGHUP and SIGUSR1 arrive every round, the
// real quellmoorctl sends status, slots, save, reload and metrics all along,
// the map is autosaved every second. At the end every paint is in the saved
// map, every command succeeded, the log has no line per tick, and the
// resident memory did not grow after the first round. About 60 s;
// QUELLMOOR_LONGRUN_SECONDS sets another length.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "headless/CtlProcess.h"
#include "headless/ServerdClients.h"
#include "headless/ServerdProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::chrono::seconds RunLength() {
  const char* text = std::getenv("QUELLMOOR_LONGRUN_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

// VmRSS of `pid` in KiB, or -1.
long long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

// Reads whatever arrives until `fd` has been quiet for `quietMs` (at most 5 s).
void DrainUntilQuiet(int fd, int quietMs) {
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline && !QuietFor(fd, quietMs)) Drain(fd);
}

// Where client j of a round paints: it faces direction j % 4 and walks
// j / 4 steps first, so the ten paint ten different tiles around 100,100.
std::pair<int, int> PaintedTile(int j) {
  static constexpr int kDx[4] = {0, 1, 0, -1};
  static constexpr int kDy[4] = {-1, 0, 1, 0};
  const int d = j % 4, reach = j / 4 + 1;
  return {100 + kDx[d] * reach, 100 + kDy[d] * reach};
}

TEST(ServerdLongRun, RoundsOfClientsSignalsAndAutosavesLoseNothing) {
  const auto length = RunLength();
  Watchdog watchdog{length + 120s};
  TempDir dir;
  const std::string data = dir.File("data");
  const std::string welcome = dir.File("welcome.txt");
  std::ofstream(welcome) << "Hallo";
  const std::string socket = dir.File("control.sock");
  // Client j of every round logs in as C<j>.
  std::vector<std::string> accounts;
  for (int j = 0; j < kSlotCount; ++j) accounts.push_back("C" + std::to_string(j));
  PrepareAccounts(data, accounts);
  ServerdProcess serverd({"--port", "0", "--data-dir", data, "--autosave", "1", "--backups", "2", "--welcome-file",
                          welcome, "--control-socket", socket},
                         dir.File("longrun.log"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  ASSERT_TRUE(serverd.WaitForLine("event=ready")) << serverd.Log();

  // An operator's commands throughout, one every 200 ms at most (a save
  // takes as long as it takes), each its own quellmoorctl process.
  static const std::vector<std::string> kCommands = {"status", "slots", "save", "reload", "metrics"};
  std::atomic<bool> commanding{true};
  std::mutex failuresMutex;
  std::vector<std::string> failures;  // command, exit status and stderr of each that did not succeed
  std::map<std::string, int> commandsRun;
  std::thread operatorThread([&] {
    for (std::size_t n = 0; commanding; ++n) {
      const std::string& command = kCommands[n % kCommands.size()];
      const CtlRun run = Ctl(dir, {"--socket", socket, command});
      {
        std::lock_guard lock(failuresMutex);
        ++commandsRun[command];
        if (run.exit != 0 || run.out.empty())
          failures.push_back(command + ": exit " + std::to_string(run.exit) + " " + run.err);
      }
      std::this_thread::sleep_for(200ms);
    }
  });
  struct JoinAtExit {
    std::atomic<bool>& flag;
    std::thread& thread;
    ~JoinAtExit() {
      flag = false;
      if (thread.joinable()) thread.join();
    }
  } joinOperator{commanding, operatorThread};

  std::map<std::pair<int, int>, int> painted;  // tile -> the latest value painted there
  long long rssAfterFirstRound = -1;
  int rounds = 0, signals = 0;
  const auto end = Clock::now() + length;
  while (Clock::now() < end || rounds < 5) {
    ASSERT_LT(rounds, 1000);
    std::vector<UniqueFd> clients;
    for (int j = 0; j < kSlotCount; ++j) {
      // One at a time: the listen queue is short, and the login's answer
      // shows the slot was taken.
      UniqueFd client = ConnectTo(port);
      SendAll(client.get(), InFrame(LoginBody("C" + std::to_string(j), "pw")));
      ASSERT_FALSE(ReadUpTo(client.get(), 1, 5000).empty()) << "round " << rounds << " client " << j << "\n"
                                                            << serverd.Log();
      clients.push_back(std::move(client));
    }
    for (int j = 0; j < kSlotCount; ++j) {
      const unsigned d = static_cast<unsigned>(j % 4);
      ByteVec frames = InFrame(TurnBody(d));
      for (int step = 0; step < j / 4; ++step) wire::Raw(frames, InFrame(StepBody(d)));
      const int value = (rounds * kSlotCount + j) % 250 + 1;
      wire::Raw(frames, InFrame(ChatBody("paint" + std::to_string(value) + "#")));
      SendAll(clients[j].get(), frames);
      painted[PaintedTile(j)] = value;
    }
    // One frame per slot and tick: every answer is in once all are quiet.
    for (UniqueFd& client : clients) DrainUntilQuiet(client.get(), 600);
    serverd.Signal(SIGHUP);
    serverd.Signal(SIGUSR1);
    signals += 2;
    clients.clear();
    ++rounds;
    ASSERT_TRUE(serverd.WaitForLine("event=slots_renewed round=" + std::to_string(rounds + 1) + "$", 1, 10s))
        << serverd.Log();
    if (rounds == 1) rssAfterFirstRound = ResidentKiB(serverd.pid());
  }
  const long long rssAtEnd = ResidentKiB(serverd.pid());
  commanding = false;
  operatorThread.join();
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  ASSERT_EQ(serverd.WaitExit(60s), 0) << serverd.Log();

  const std::vector<std::uint8_t> map = ReadFile(data + "/Server.map");
  ASSERT_EQ(map.size(), kMapBytes);
  for (const auto& [tile, value] : painted) {
    EXPECT_EQ(map[WorldMap::Index(tile.first, tile.second)], value) << "tile " << tile.first << "," << tile.second;
  }

  int commands = 0;
  for (const std::string& command : kCommands) {
    EXPECT_GE(commandsRun[command], 2) << command << " was not sent throughout the run";
    commands += commandsRun[command];
  }
  for (const std::string& failure : failures) ADD_FAILURE() << "quellmoorctl " << failure;
  EXPECT_EQ(serverd.CountLines("event=control client="), commands) << "one log line per command";
  EXPECT_EQ(serverd.CountLines("event=control client=.* result=ok"), commands);

  const int departures = rounds * kSlotCount;
  const int saves = serverd.CountLines("event=map_save ");
  EXPECT_EQ(serverd.CountLines("event=disconnect slot="), departures) << "one line per departure";
  EXPECT_EQ(serverd.CountLines("event=give_up "), 0);
  // Every line stands for something done: a client's accept, login and
  // leave, a save with its autosave and backup lines, a signal with its
  // effect (a slot dump is ten lines), a round, a command (a reload adds
  // two lines of its own; a save's are counted with the saves). A line per
  // tick for a persisting state would break this within seconds.
  const int expectedAtMost =
      3 * departures + 3 * saves + 11 * signals + 2 * rounds + commands + 2 * commandsRun["reload"] + 40;
  EXPECT_LE(static_cast<int>(serverd.LogLines().size()), expectedAtMost) << serverd.Log();

  ASSERT_GT(rssAfterFirstRound, 0);
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the daemon keeps freed blocks in quarantine, so
  // its resident memory grows with every allocation whether or not anything
  // leaks; the bound holds for the real program only.
#else
  EXPECT_LE(rssAtEnd, rssAfterFirstRound + 2048) << "resident KiB after round 1: " << rssAfterFirstRound
                                                 << ", at the end: " << rssAtEnd;
#endif
  std::printf("longrun: %d rounds, %d departures, %d saves, %d control commands, %zu log lines, RSS %lld KiB after "
              "round 1, %lld KiB at the end\n",
              rounds, departures, saves, commands, serverd.LogLines().size(), rssAfterFirstRound, rssAtEnd);
}

}  // namespace
