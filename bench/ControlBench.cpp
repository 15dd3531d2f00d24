// The tick's lateness while a local control client sends `status` and
// `slots` without pause, against the same ticks without it. The loop is the
// unattended server's: one poll over the control socket and its clients
// until the next tick is due, the control lines served between ticks, then
// the tick of a server with ten connected clients. A tick's figure is the
// time from when it was due until it was done (waking late counts as much
// as a slow tick); the p99 of each side and their ratio are reported, and
// beside them the p99 of the tick's own run time (OnTick alone). Each
// iteration is a round of 250 ticks a side; the ratios are the rounds'
// medians, with their smallest and largest.
//
// The answers are built as the daemon builds them (the slot fields, one
// status line); the daemon's own command table needs the whole daemon
// around it and is exercised by the end-to-end tests instead.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "app/EventLog.h"
#include "PairedRun.h"
#include "app/headless/ControlAnswer.h"
#include "app/headless/ControlServer.h"
#include "app/headless/SlotFields.h"
#include "base/UtcTime.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ticks far closer together than the game's 250 ms, so that a run gathers
// enough of them; the loop is the same.
constexpr auto kBenchTickPeriod = std::chrono::milliseconds(2);
constexpr int kTicksPerSide = 250;

double Percentile99(std::vector<double> samples) {
  if (samples.empty()) return 0;
  auto at = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() * 99 / 100);
  std::nth_element(samples.begin(), at, samples.end());
  return *at;
}

// Sends "status\nslots\n" and reads both answers, again and again, while
// `flooding` is set; counts the answered commands.
void FloodClient(const std::string& path, const std::atomic<bool>& flooding, const std::atomic<bool>& stop,
                 std::atomic<long long>& answered) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  const timeval limit{1, 0};  // a read never waits for ever
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string request = "status\nslots\n";
  std::string pending;
  char buffer[8192];
  while (!stop.load()) {
    if (!flooding.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return;
    int ends = 0;
    while (ends < 2) {
      const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        const std::string_view line(pending.data(), end);
        if (line == "ok" || line.starts_with("error=")) ++ends;
        pending.erase(0, end + 1);
      }
    }
    answered += 2;
  }
}

void BM_ControlFlood(benchmark::State& state) {
  Server server;
  server.SetWelcomePacket(WelcomePacket("Willkommen!"));
  server.SwitchOn("127.0.0.1", 0);
  std::vector<UniqueFd> clients = ConnectClients(server, kSlotCount);
  if (static_cast<int>(clients.size()) != kSlotCount) {
    state.SkipWithError("could not connect ten clients");
    return;
  }

  const std::string path = BenchScratchDir() + "/control-bench.sock";
  ::unlink(path.c_str());
  ControlServer control;
  std::string why;
  if (!control.Open(path, &why).ok()) {
    state.SkipWithError(("control socket: " + why).c_str());
    return;
  }
  control.SetLineHandler([&](ControlClientId client, std::string_view line) {
    ControlAnswer answer;
    if (line == "slots") {
      for (int i = 0; i < kSlotCount; ++i) AddSlotFields(answer.AddLine(), server, i);
    } else if (line == "status") {
      answer.AddLine()
          .Add("version", "0")
          .Add("pid", static_cast<long long>(::getpid()))
          .Add("round", server.slotRound())
          .Add("slots_used", server.lastAcceptedSlot() + 1)
          .Add("last_save", FormatUtc(std::chrono::system_clock::now(), UtcStyle::kLog))
          .Add("map_changed", "no");
    } else {
      answer.Fail("unknown command");
    }
    control.SendAnswer(client, answer.Text());
  });

  std::atomic<bool> flooding{false}, stop{false};
  std::atomic<long long> answered{0};
  std::thread flood(FloodClient, path, std::cref(flooding), std::cref(stop), std::ref(answered));

  // `ticks` ticks of the daemon's loop; each tick's time from due to done
  // into `samples`, its run time into `durations`.
  std::vector<pollfd> fds;
  auto runTicks = [&](int ticks, std::vector<double>& samples, std::vector<double>& durations) {
    Clock::time_point nextTick = Clock::now() + kBenchTickPeriod;
    for (int done = 0; done < ticks;) {
      const auto untilTick = std::chrono::ceil<std::chrono::milliseconds>(nextTick - Clock::now()).count();
      const int untilControl = control.MillisecondsUntilWork();
      int wait = untilTick > 0 ? static_cast<int>(untilTick) : 0;
      if (untilControl >= 0 && untilControl < wait) wait = untilControl;
      fds.clear();
      control.AddPollFds(fds);
      ::poll(fds.data(), fds.size(), wait);
      control.RunPass(fds);
      const auto now = Clock::now();
      if (now < nextTick) continue;
      const auto tickStart = Clock::now();
      server.OnTick();
      const auto tickEnd = Clock::now();
      samples.push_back(std::chrono::duration<double, std::micro>(tickEnd - nextTick).count());
      durations.push_back(std::chrono::duration<double, std::micro>(tickEnd - tickStart).count());
      nextTick += kBenchTickPeriod;
      if (nextTick < now) nextTick = now + kBenchTickPeriod;
      ++done;
    }
  };

  std::vector<double> quiet, flooded, quietRun, floodedRun, settling;
  RoundRatios rounds, runRounds;
  long long floodCommands = 0;
  double floodSeconds = 0;
  for (auto _ : state) {
    // Alternating sides, so that a drift in the machine's load favours
    // neither; each iteration is one round with a ratio of its own.
    std::vector<double> roundQuiet, roundFlooded, roundQuietRun, roundFloodedRun;
    runTicks(kTicksPerSide, roundQuiet, roundQuietRun);
    const long long before = answered.load();
    const auto start = Clock::now();
    flooding = true;
    runTicks(kTicksPerSide, roundFlooded, roundFloodedRun);
    flooding = false;
    rounds.Add(Percentile99(roundFlooded), Percentile99(roundQuiet));
    runRounds.Add(Percentile99(roundFloodedRun), Percentile99(roundQuietRun));
    quiet.insert(quiet.end(), roundQuiet.begin(), roundQuiet.end());
    flooded.insert(flooded.end(), roundFlooded.begin(), roundFlooded.end());
    quietRun.insert(quietRun.end(), roundQuietRun.begin(), roundQuietRun.end());
    floodedRun.insert(floodedRun.end(), roundFloodedRun.begin(), roundFloodedRun.end());
    floodSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    floodCommands += answered.load() - before;
    runTicks(2, settling, settling);  // the flood's last answers drain; these ticks count on neither side
  }
  stop = true;
  flood.join();
  control.Close();

  const double quietP99 = Percentile99(quiet);
  const double floodP99 = Percentile99(flooded);
  state.counters["tick_p99_quiet_us"] = quietP99;
  state.counters["tick_p99_flood_us"] = floodP99;
  rounds.Report(state);
  state.counters["run_p99_quiet_us"] = Percentile99(quietRun);
  state.counters["run_p99_flood_us"] = Percentile99(floodedRun);
  runRounds.Report(state, "run_ratio");
  state.counters["commands_per_s"] = floodSeconds > 0 ? static_cast<double>(floodCommands) / floodSeconds : 0;
  if (floodCommands == 0) state.SkipWithError("the control client got no answer");
}

BENCHMARK(BM_ControlFlood)->Iterations(16)->Unit(benchmark::kMillisecond);

}  // namespace
