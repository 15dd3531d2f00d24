// Checked logins: what one password check costs on the worker, and what a
// flood of wrong logins costs the game's thread.
//
// BM_LoginCheck: one crypto_pwhash_str_verify of a stored hash (the cost
// every created character has: Argon2id, 19 MiB, 2 passes), the work each
// login puts on the worker; counter memory_mib is the memory it takes.
//
// BM_LoginFlood: the 99th percentile of the tick's duration while nine
// clients send wrong logins as fast as the limits let them (one check in
// flight per slot; each is refused, checked against the dummy hash at the
// full cost, so the worker is busy for the whole run), against the same
// ticks without them, both in the same iteration in alternating order. The
// tenth slot holds a logged-in character that steps every tick, so that
// each tick has a client's work to do. Counter `ratio` is the flood's p99
// over the baseline's.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "players/CharacterFile.h"
#include "world/WorldMap.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_LoginCheck(benchmark::State& state) {
  std::string hash;
  if (!HashPassword(Password(std::string_view("geheim")), hash).ok()) {
    state.SkipWithError("no hash");
    return;
  }
  const Password wrong(std::string_view("falsch"));
  for (auto _ : state) benchmark::DoNotOptimize(VerifyPassword(hash, wrong));
  state.counters["memory_mib"] = static_cast<double>(kPasswordHashMemory) / (1024.0 * 1024.0);
}

constexpr int kTicksPerRun = 120;
constexpr auto kBetweenTicks = std::chrono::milliseconds(4);

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(k, values.size() - 1)];
}

// A server over socket pairs: slot 0 a logged-in walker, slots 1 to 9 each
// from an address of its own, without a character. The map is lent.
struct FloodRig {
  explicit FloodRig(std::unique_ptr<WorldMap>& lent) : map(lent) {
    server.SetSleepFunction([](std::chrono::milliseconds) {});
    server.SetMap(std::move(lent));
    for (int i = 0; i < kSlotCount; ++i) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
      server.AdoptConnection(UniqueFd(pair[0]), "10.0.0." + std::to_string(i + 1));
      peers.emplace_back(pair[1]);
    }
    AddAccount(server, "Walker", "geheim");
    Send(0, ClientFrame(LoginBody("Walker", "geheim")));
    server.PollSlot(0);
    server.FinishBackgroundWork();
    for (const UniqueFd& p : peers) Drain(p.get());
  }
  ~FloodRig() { map = server.TakeMap(); }
  bool Ready() const { return peers.size() == kSlotCount && server.slot(0).HasCharacter(); }
  void Send(int i, const ByteVec& frame) { WriteAll(peers[static_cast<std::size_t>(i)].get(), frame.data(), frame.size()); }

  // kTicksPerRun ticks, the walker stepping in each; with `flood`, the nine
  // send wrong logins first. Appends each tick's duration in microseconds.
  void Run(bool flood, std::vector<double>& ticks) {
    if (flood) {
      for (int i = 1; i < kSlotCount; ++i) Send(i, ClientFrame(LoginBody("Rate" + std::to_string(i), "falsch")));
    }
    for (int t = 0; t < kTicksPerRun; ++t) {
      Send(0, ClientFrame(StepBody(t % 2 == 0 ? 1 : 3)));
      const auto t0 = Clock::now();
      server.OnTick();
      ticks.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      for (const UniqueFd& p : peers) Drain(p.get());
      std::this_thread::sleep_for(kBetweenTicks);
    }
    server.FinishBackgroundWork();  // no check of this run outlives it
  }

  std::unique_ptr<WorldMap>& map;
  Server server;
  std::vector<UniqueFd> peers;
};

void BM_LoginFlood(benchmark::State& state) {
  std::unique_ptr<WorldMap> map = WorldMap::Create();
  map->FillInitialPattern();
  std::vector<double> flooded, quiet;
  long long n = 0;
  for (auto _ : state) {
    double runTime = 0;
    for (int k = 0; k < 2; ++k) {
      const bool flood = (k == 0) == (n % 2 == 0);
      FloodRig rig(map);
      if (!rig.Ready()) {
        state.SkipWithError("the rig could not log its walker in");
        return;
      }
      std::vector<double>& into = flood ? flooded : quiet;
      const std::size_t before = into.size();
      rig.Run(flood, into);
      if (flood) {
        for (std::size_t i = before; i < into.size(); ++i) runTime += into[i] / 1e6;
      }
    }
    state.SetIterationTime(runTime);
    ++n;
  }
  const double floodP99 = Percentile(flooded, 0.99);
  const double quietP99 = Percentile(quiet, 0.99);
  state.counters["flood_p99_us"] = floodP99;
  state.counters["baseline_p99_us"] = quietP99;
  state.counters["flood_median_us"] = Percentile(flooded, 0.5);
  state.counters["baseline_median_us"] = Percentile(quiet, 0.5);
  state.counters["ratio"] = quietP99 > 0 ? floodP99 / quietP99 : 0;
}

}  // namespace

BENCHMARK(BM_LoginCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginFlood)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
