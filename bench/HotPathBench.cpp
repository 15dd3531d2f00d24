// The packets built on the hot path, each with nine other characters in view:
// the login's game state (with nine arrival packets), a step (with its map
// slice and nine forwarded copies), a chat line and a paint command. Reported
// per call: the time, and the heap allocations it made once the server's
// buffers have grown to size (allocs_per_call; the goal is 0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "AllocationCounter.h"
#include "BenchSupport.h"

namespace {

// Times `call` alone; `after` (reading what the clients were sent) runs
// outside the timed part. A few calls first let the buffers reach their size.
template <typename Call, typename After>
void MeasureCalls(benchmark::State& state, Call call, After after) {
  for (int warm = 0; warm < 4; ++warm) {
    call();
    after();
  }
  std::uint64_t allocations = 0;
  std::uint64_t most = 0;
  double seconds = 0;
  long long n = 0;
  for (auto _ : state) {
    const std::uint64_t a0 = AllocationCount();
    const auto t0 = std::chrono::steady_clock::now();
    call();
    const auto t1 = std::chrono::steady_clock::now();
    const std::uint64_t made = AllocationCount() - a0;
    const double t = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(t);
    seconds += t;
    allocations += made;
    if (made > most) most = made;
    ++n;
    after();
  }
  if (n == 0) return;
  state.counters["us_per_call"] = seconds / static_cast<double>(n) * 1e6;
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / static_cast<double>(n);
  state.counters["allocs_max"] = static_cast<double>(most);
}

std::span<const std::uint8_t> Text(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void BM_SendGameState(benchmark::State& state) {
  CrowdedServer rig;
  MeasureCalls(state, [&] { rig.server.SendGameState(0); }, [&] { rig.DrainAll(); });
}

// The same without any send: how much of the time is the building.
void BM_SendGameStateBuildOnly(benchmark::State& state) {
  CrowdedServer rig(false);
  MeasureCalls(state, [&] { rig.server.SendGameState(0); }, [] {});
}

void BM_HandleStep(benchmark::State& state) {
  CrowdedServer rig;
  int direction = 1;  // east, then west, and so on: the character stays in place
  MeasureCalls(
      state, [&] { rig.server.HandleStep(0, direction); },
      [&] {
        direction = 4 - direction;
        rig.DrainAll();
      });
}

void BM_HandleChat(benchmark::State& state) {
  CrowdedServer rig;
  const auto line = Text("Hallo zusammen, wer kommt mit in den Wald?");
  MeasureCalls(state, [&] { rig.server.HandleChat(line, 0); }, [&] { rig.DrainAll(); });
}

void BM_HandleChatPaint(benchmark::State& state) {
  CrowdedServer rig;
  const auto command = Text("paint5#");
  MeasureCalls(state, [&] { rig.server.HandleChat(command, 0); }, [&] { rig.DrainAll(); });
}

}  // namespace

BENCHMARK(BM_SendGameState)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendGameStateBuildOnly)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleStep)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleChat)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleChatPaint)->UseManualTime()->Unit(benchmark::kMicrosecond);
