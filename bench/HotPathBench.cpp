// The packets built on the hot path, each with nine other characters in view:
// the login's game state (with nine arrival packets), a step (with its map
// slice and nine forwarded copies), a chat line and a paint command. Reported
// per call: the time, and the heap allocations it made once the server's
// buffers have grown to size (allocs_per_call; the goal is 0).
//
// The baseline of each call is what it cannot do without: the same send(2)
// calls, with the same bytes prebuilt, from the same server-side sockets to
// the same socket pairs (captured from one call made beforehand). The
// operation and the baseline run alternately, after each the clients' ends
// are read empty outside the timed part; `ratio` is the call's total time
// over the baseline's, `us_per_send` the baseline's time per send(2).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "AllocationCounter.h"
#include "BenchSupport.h"

namespace {

// One send(2) of the server: the socket it went out on and its bytes.
struct Send {
  int fd;
  ByteVec bytes;
};

// The sends one call makes, read back from the client ends after it: each
// frame a client got was one send. In slot order, each client's in the
// order they came.
std::vector<Send> CaptureSends(CrowdedServer& rig) {
  std::vector<Send> sends;
  for (int i = 0; i < static_cast<int>(rig.peers.size()); ++i) {
    ByteVec got;
    std::uint8_t buf[65536];
    for (;;) {
      const ssize_t n = ::recv(rig.peers[static_cast<std::size_t>(i)].get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    for (std::size_t at = 0; at + 2 <= got.size();) {
      const std::size_t length = got[at] + 256u * got[at + 1];
      if (length < 2 || at + length > got.size()) break;
      sends.push_back({rig.server.connection(i).socket.get(),
                       ByteVec(got.begin() + static_cast<std::ptrdiff_t>(at),
                             got.begin() + static_cast<std::ptrdiff_t>(at + length))});
      at += length;
    }
  }
  return sends;
}

bool SendAll(const std::vector<Send>& sends) {
  bool ok = true;
  for (const Send& s : sends) {
    ok &= ::send(s.fd, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
          static_cast<ssize_t>(s.bytes.size());
  }
  return ok;
}

// Times `call` alone, and, when `rig` has sockets, the baseline of its
// sends; `after` (reading what the clients were sent) runs outside the timed
// parts. A few calls first let the buffers reach their size.
template <typename Call, typename After>
void MeasureCalls(benchmark::State& state, CrowdedServer& rig, Call call, After after) {
  for (int warm = 0; warm < 4; ++warm) {
    call();
    after();
  }
  call();
  const std::vector<Send> sends = CaptureSends(rig);
  after();
  using Clock = std::chrono::steady_clock;
  std::uint64_t allocations = 0;
  std::uint64_t most = 0;
  double seconds = 0;
  double baseSeconds = 0;
  std::vector<double> pairRatios;
  long long n = 0;
  for (auto _ : state) {
    double opTime = 0;
    double baseTime = 0;
    for (int k = 0; k < 2; ++k) {
      const bool runOp = (k == 0) == (n % 2 == 0);
      if (!runOp) {
        if (sends.empty()) continue;
        const auto t0 = Clock::now();
        const bool ok = SendAll(sends);
        baseTime = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) state.SkipWithError("a baseline send failed");
        rig.DrainAll();
        continue;
      }
      const std::uint64_t a0 = AllocationCount();
      const auto t0 = Clock::now();
      call();
      opTime = std::chrono::duration<double>(Clock::now() - t0).count();
      const std::uint64_t made = AllocationCount() - a0;
      allocations += made;
      if (made > most) most = made;
      after();
    }
    state.SetIterationTime(opTime);
    seconds += opTime;
    baseSeconds += baseTime;
    if (baseTime > 0) pairRatios.push_back(opTime / baseTime);
    ++n;
  }
  if (n == 0) return;
  state.counters["us_per_call"] = seconds / static_cast<double>(n) * 1e6;
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / static_cast<double>(n);
  state.counters["allocs_max"] = static_cast<double>(most);
  if (sends.empty()) return;  // nothing is sent: the figure is absolute
  state.counters["sends_per_call"] = static_cast<double>(sends.size());
  state.counters["baseline_us"] = baseSeconds / static_cast<double>(n) * 1e6;
  state.counters["us_per_send"] = baseSeconds / static_cast<double>(n) / static_cast<double>(sends.size()) * 1e6;
  state.counters["ratio"] = baseSeconds > 0 ? seconds / baseSeconds : 0;
  if (!pairRatios.empty()) {
    auto middle = pairRatios.begin() + static_cast<std::ptrdiff_t>(pairRatios.size() / 2);
    std::nth_element(pairRatios.begin(), middle, pairRatios.end());
    state.counters["ratio_median"] = *middle;
  }
}

std::span<const std::uint8_t> Text(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void BM_SendGameState(benchmark::State& state) {
  CrowdedServer rig;
  MeasureCalls(state, rig, [&] { rig.server.SendGameState(0); }, [&] { rig.DrainAll(); });
}

// The same without any send: how much of the time is the building. Nothing
// is sent, so there is no baseline: the figure is absolute.
void BM_SendGameStateBuildOnly(benchmark::State& state) {
  CrowdedServer rig(false);
  MeasureCalls(state, rig, [&] { rig.server.SendGameState(0); }, [] {});
}

void BM_HandleStep(benchmark::State& state) {
  CrowdedServer rig;
  int direction = 1;  // east, then west, and so on: the character stays in place
  MeasureCalls(
      state, rig, [&] { rig.server.HandleStep(0, direction); },
      [&] {
        direction = 4 - direction;
        rig.DrainAll();
      });
}

void BM_HandleChat(benchmark::State& state) {
  CrowdedServer rig;
  const auto line = Text("Hallo zusammen, wer kommt mit in den Wald?");
  MeasureCalls(state, rig, [&] { rig.server.HandleChat(line, 0); }, [&] { rig.DrainAll(); });
}

void BM_HandleChatPaint(benchmark::State& state) {
  CrowdedServer rig;
  const auto command = Text("paint5#");
  MeasureCalls(state, rig, [&] { rig.server.HandleChat(command, 0); }, [&] { rig.DrainAll(); });
}

}  // namespace

BENCHMARK(BM_SendGameState)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendGameStateBuildOnly)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleStep)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleChat)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleChatPaint)->UseManualTime()->Unit(benchmark::kMicrosecond);
