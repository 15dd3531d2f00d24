// What the game's thread pays for the work moved off it, each against a
// baseline measured in the same run:
//   BM_SaveStall   StartMapSave (the fork of the writer)   vs  a bare fork(2) of the same process;
//                  and the paint ticks while the writer runs vs the same ticks without a save;
//                  and the snapshot's extra resident memory
//   BM_CreateTick  the tick that serves a creation          vs  the tick that serves a login (no pause)
//   BM_BusyTick    p99 tick, ten clients stepping and chatting, while the
//                  accounts worker hashes without pause      vs  the same with the worker idle
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BenchSupport.h"
#include "PairedRun.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// A field of /proc/<pid>/smaps_rollup in KiB ("Rss", "Pss"), or -1.
long long RollupKiB(const std::string& pid, const std::string& field) {
  std::ifstream in("/proc/" + pid + "/smaps_rollup");
  std::string name;
  long long value = 0;
  std::string unit;
  while (in >> name) {
    if (name == field + ":") {
      in >> value >> unit;
      return value;
    }
    std::getline(in, unit);
  }
  return -1;
}

std::span<const std::uint8_t> Text(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ---- BM_SaveStall -------------------------------------------------------------

// One "paint5#" tick of slot 0, standing on a column of its own, so that each
// paint writes a tile on a page no earlier paint touched (a column is 8,000
// bytes: two pages apart).
struct PaintTicks {
  CrowdedServer& rig;
  int nextColumn;
  double Run(int count, std::vector<double>& times) {
    const auto command = Text("paint5#");
    double total = 0;
    for (int k = 0; k < count; ++k) {
      rig.server.mutableSlot(0).x = static_cast<std::uint16_t>(nextColumn);
      nextColumn += 2;
      const auto t0 = Clock::now();
      rig.server.HandleChat(command, 0);
      const double t = Seconds(t0, Clock::now());
      rig.DrainAll();
      times.push_back(t);
      total += t;
    }
    return total;
  }
};

void BM_SaveStall(benchmark::State& state) {
  // The writer writes where the other file benchmarks do.
  const std::string dir = BenchScratchDir();
  CrowdedServer rig(true, ServerFiles{dir + "/Stall.map", dir + "/Stall.dat"});
  Server& server = rig.server;

  constexpr int kPaintsPerSave = 40;
  PaintTicks paints{rig, 1000};
  std::vector<double> stallOp, stallBase, paintDuring, paintWithout;
  long long extraKiB = -1;
  long long n = 0;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool runOp = (side == 0) == (n % 2 == 0);
      if (runOp) {
        // Anonymous memory only: shared libraries are shared with other
        // processes too and would blur the sum.
        const long long anonBefore = RollupKiB("self", "Pss_Anon");
        const auto t0 = Clock::now();
        const Status started = server.StartMapSave();
        const double t = Seconds(t0, Clock::now());
        if (!started.ok()) state.SkipWithError("the save did not start");
        stallOp.push_back(t);
        state.SetIterationTime(t);
        paints.Run(kPaintsPerSave, paintDuring);
        // What parent and writer hold together beyond what the server held
        // alone before the fork: the pages the paints had copied, and the
        // writer's own few pages.
        const pid_t writer = server.mapSaveWriterPid();
        if (writer > 0 && n < 3) {
          const long long both = RollupKiB("self", "Pss_Anon") + RollupKiB(std::to_string(writer), "Pss_Anon");
          if (both > 0 && anonBefore > 0) extraKiB = std::max(extraKiB, both - anonBefore);
        }
        if (!server.mapSaveRunning()) state.SkipWithError("the writer ended before the paints were done");
        server.FinishBackgroundWork();
      } else {
        const auto t0 = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        const double t = Seconds(t0, Clock::now());
        stallBase.push_back(t);
        int status = 0;
        ::waitpid(pid, &status, 0);
        paints.Run(kPaintsPerSave, paintWithout);
      }
    }
    ++n;
  }
  double opTotal = 0, baseTotal = 0;
  for (double t : stallOp) opTotal += t;
  for (double t : stallBase) baseTotal += t;
  std::vector<double> pairRatios;
  for (std::size_t i = 0; i < stallOp.size() && i < stallBase.size(); ++i) pairRatios.push_back(stallOp[i] / stallBase[i]);
  state.counters["op_ms"] = opTotal * 1e3 / static_cast<double>(std::max<long long>(n, 1));
  state.counters["fork_ms"] = baseTotal * 1e3 / static_cast<double>(std::max<long long>(n, 1));
  state.counters["ratio"] = baseTotal > 0 ? opTotal / baseTotal : 0;
  state.counters["ratio_median"] = Median(pairRatios);
  state.counters["op_max_ms"] = Percentile(stallOp, 1.0) * 1e3;
  state.counters["fork_max_ms"] = Percentile(stallBase, 1.0) * 1e3;
  state.counters["paint_during_save_us"] = Median(paintDuring) * 1e6;
  state.counters["paint_us"] = Median(paintWithout) * 1e6;
  state.counters["paint_p99_during_save_us"] = Percentile(paintDuring, 0.99) * 1e6;
  state.counters["paint_p99_us"] = Percentile(paintWithout, 0.99) * 1e6;
  state.counters["paint_ratio"] = Median(paintWithout) > 0 ? Median(paintDuring) / Median(paintWithout) : 0;
  state.counters["snapshot_extra_KiB"] = static_cast<double>(extraKiB);
  // What a paint during a save must not exceed by much: a copy of the page
  // it touches, made by hand into a fresh page (the first touch's fault
  // included, as in the kernel's copy-on-write).
  {
    constexpr std::size_t kPage = 4096;
    constexpr int kCopies = 200;
    void* fresh = ::mmap(nullptr, kPage * kCopies, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh != MAP_FAILED) {
      ::madvise(fresh, kPage * kCopies, MADV_NOHUGEPAGE);
      std::vector<double> copies;
      for (int k = 0; k < kCopies; ++k) {
        auto* to = static_cast<std::uint8_t*>(fresh) + static_cast<std::size_t>(k) * kPage;
        const auto t0 = Clock::now();
        std::memcpy(to, server.map()->data() + static_cast<std::size_t>(k) * kPage, kPage);
        benchmark::ClobberMemory();
        copies.push_back(Seconds(t0, Clock::now()));
      }
      ::munmap(fresh, kPage * kCopies);
      state.counters["page_copy_us"] = Median(copies) * 1e6;
      state.counters["paint_extra_over_copy"] =
          Median(copies) > 0 ? (Median(paintDuring) - Median(paintWithout)) / Median(copies) : 0;
    }
  }
  std::remove((dir + "/Stall.map").c_str());
}

// ---- Ticks with real TCP clients ----------------------------------------------------

// Ten loopback clients, all logged in at (100, 100) so that every action is
// told to the nine others. The login pause is skipped, so only the server's
// own work is timed.
struct LoggedInClients {
  LoggedInClients() {
    server.SetWelcomePacket(WelcomePacket("Willkommen!"));
    server.SetSleepFunction([](std::chrono::milliseconds) {});
    server.SwitchOn("127.0.0.1", 0);
    clients = ConnectClients(server, kSlotCount);
    if (!Ready()) return;
    for (int i = 0; i < kSlotCount; ++i) {
      AddAccount(server, "Spieler" + std::to_string(i), "geheim", true);
      Send(i, ClientFrame(LoginBody("Spieler" + std::to_string(i), "geheim")));
    }
    for (int i = 0; i < kSlotCount; ++i) TickUntilCharacter(server, i);
    DrainAll();
  }
  bool Ready() const { return static_cast<int>(clients.size()) == kSlotCount; }
  void Send(int i, const ByteVec& frame) { WriteAll(clients[i].get(), frame.data(), frame.size()); }
  // Waits until the server's end of slot i has something to read.
  void WaitReadable(int i) {
    pollfd check{server.connection(i).socket.get(), POLLIN, 0};
    ::poll(&check, 1, 100);
  }
  void DrainAll() {
    for (const UniqueFd& c : clients) Drain(c.get());
  }
  double TimedTick() {
    const auto t0 = Clock::now();
    const double cpu0 = ThreadCpuSeconds();
    server.OnTick();
    lastCpu = ThreadCpuSeconds() - cpu0;
    return Seconds(t0, Clock::now());
  }
  static double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  double lastCpu = 0;  // the game thread's CPU time in the last timed tick
  Server server;
  std::vector<UniqueFd> clients;
};

void BM_CreateTick(benchmark::State& state) {
  LoggedInClients rig;
  if (!rig.Ready()) {
    state.SkipWithError("could not connect ten clients");
    return;
  }
  const ByteVec creation = ClientFrame(CreationBody("Neuling", "geheim"));
  const ByteVec login = ClientFrame(LoginBody("Spieler0", "geheim"));
  auto tickWith = [&](const ByteVec& frame) {
    rig.Send(0, frame);
    rig.WaitReadable(0);
    const double t = rig.TimedTick();
    rig.DrainAll();
    // The record is stored outside the timed part; the next tick starts
    // with an idle worker, as a single creation meets it.
    rig.server.FinishBackgroundWork();
    return t;
  };
  tickWith(creation);  // one untimed pair: the worker thread starts here
  tickWith(login);
  double opTotal = 0, baseTotal = 0;
  std::vector<double> pairRatios, ops, bases;
  long long n = 0;
  for (auto _ : state) {
    double op = 0, base = 0;
    if (n % 2 == 0) {
      op = tickWith(creation);
      base = tickWith(login);
    } else {
      base = tickWith(login);
      op = tickWith(creation);
    }
    opTotal += op;
    baseTotal += base;
    ops.push_back(op);
    bases.push_back(base);
    pairRatios.push_back(op / base);
    state.SetIterationTime(op);
    ++n;
  }
  if (n == 0) return;
  state.counters["op_us"] = opTotal * 1e6 / static_cast<double>(n);
  state.counters["baseline_us"] = baseTotal * 1e6 / static_cast<double>(n);
  state.counters["ratio"] = opTotal / baseTotal;
  state.counters["ratio_median"] = Median(pairRatios);
  state.counters["op_p90_us"] = Percentile(ops, 0.9) * 1e6;
  state.counters["baseline_p90_us"] = Percentile(bases, 0.9) * 1e6;
  state.counters["op_max_us"] = Percentile(ops, 1.0) * 1e6;
  state.counters["baseline_max_us"] = Percentile(bases, 1.0) * 1e6;
}

// Ticks of a busy game: every client has a step or a chat line waiting each
// tick. In the measured blocks the worker hashes without pause: every tenth
// tick a new password for one of the characters is queued, as an operator's
// `quellmoorctl password` does (Argon2id at the full cost, about 50 ms, the
// work a creation or a login check puts on the worker; ten ticks take far
// less). A client's own creations cannot do that here: the creation limits
// (one job in flight per slot, a budget per address, a name taken once)
// refuse all but the first. The queue is drained between blocks. Each
// iteration is one round of five blocks of each kind, alternating; the p99s
// of its two kinds give the round's ratio.
void BM_BusyTick(benchmark::State& state) {
  LoggedInClients rig;
  if (!rig.Ready()) {
    state.SkipWithError("could not connect ten clients");
    return;
  }
  const ByteVec east = ClientFrame(StepBody(1));
  const ByteVec west = ClientFrame(StepBody(3));
  const ByteVec chat = ClientFrame(ChatBody("Hallo zusammen, wer kommt mit in den Wald?"));
  constexpr int kHashEvery = 10;
  constexpr int kBlocksPerRound = 5;
  long long tickNumber = 0;
  long long hashes = 0;
  auto tick = [&](bool hashing, int inBlock) {
    if (hashing && inBlock % kHashEvery == 0) {
      rig.server.ChangePassword("Spieler9", Password(std::string_view("neu und geheim")));
      ++hashes;
    }
    for (int i = 0; i < kSlotCount; ++i) {
      if (i % 2 == 0) {
        rig.Send(i, tickNumber % 2 == 0 ? east : west);
      } else {
        rig.Send(i, chat);
      }
    }
    rig.WaitReadable(kSlotCount - 1);
    const double t = rig.TimedTick();
    rig.DrainAll();
    ++tickNumber;
    return t;
  };
  const int blockTicks = static_cast<int>(state.range(0));
  std::vector<double> plain, hashing, plainCpu, hashingCpu;
  RoundRatios rounds, cpuRounds;
  for (int warm = 0; warm < 10; ++warm) tick(false, 1);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::vector<double> roundPlain, roundHashing, roundPlainCpu, roundHashingCpu;
    for (int block = 0; block < kBlocksPerRound; ++block) {
      for (int k = 0; k < blockTicks; ++k) {
        roundPlain.push_back(tick(false, k));
        roundPlainCpu.push_back(rig.lastCpu);
      }
      for (int k = 0; k < blockTicks; ++k) {
        roundHashing.push_back(tick(true, k));
        roundHashingCpu.push_back(rig.lastCpu);
      }
      rig.server.FinishBackgroundWork();
    }
    state.SetIterationTime(Seconds(t0, Clock::now()));
    rounds.Add(Percentile(roundHashing, 0.99), Percentile(roundPlain, 0.99));
    cpuRounds.Add(Percentile(roundHashingCpu, 0.99), Percentile(roundPlainCpu, 0.99));
    plain.insert(plain.end(), roundPlain.begin(), roundPlain.end());
    hashing.insert(hashing.end(), roundHashing.begin(), roundHashing.end());
    plainCpu.insert(plainCpu.end(), roundPlainCpu.begin(), roundPlainCpu.end());
    hashingCpu.insert(hashingCpu.end(), roundHashingCpu.begin(), roundHashingCpu.end());
  }
  // The p99s over every round together; the ratios are the rounds' medians.
  state.counters["p99_us"] = Percentile(hashing, 0.99) * 1e6;
  state.counters["baseline_p99_us"] = Percentile(plain, 0.99) * 1e6;
  rounds.Report(state);
  state.counters["median_us"] = Median(hashing) * 1e6;
  state.counters["baseline_median_us"] = Median(plain) * 1e6;
  state.counters["ticks"] = static_cast<double>(hashing.size());
  state.counters["hashes"] = static_cast<double>(hashes);
  // The same on the game thread's CPU clock: what is left when the machine's
  // other work taking the core away (wall-time peaks of a few ms on a
  // shared two-core machine, in either kind of block) is taken out.
  state.counters["cpu_p99_us"] = Percentile(hashingCpu, 0.99) * 1e6;
  state.counters["baseline_cpu_p99_us"] = Percentile(plainCpu, 0.99) * 1e6;
  cpuRounds.Report(state, "ratio_cpu");
}

}  // namespace

BENCHMARK(BM_SaveStall)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateTick)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);
// 5 rounds of 5 blocks of 80 ticks of each kind: a round's p99 is the
// fourth-worst of its 400 ticks; 200 hashes (about 10 s of the worker).
BENCHMARK(BM_BusyTick)->Arg(80)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
