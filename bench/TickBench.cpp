// One clock tick of a server with ten connected idle clients (real loopback
// TCP connections, accepted through the server) against the least a tick can
// cost: one poll(2) over the same ten accepted connections. (With all ten
// slots taken the server no longer looks at its listener, so neither does
// the baseline.) Also the cost of a busy tick in which every client has a
// step waiting, for scale.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <vector>

#include "AllocationCounter.h"
#include "BenchSupport.h"
#include "PairedRun.h"

namespace {

struct TenClients {
  TenClients() {
    server.SetWelcomePacket(WelcomePacket("Willkommen!"));
    server.SwitchOn("127.0.0.1", 0);
    clients = ConnectClients(server, kSlotCount);
  }
  bool Ready() const { return static_cast<int>(clients.size()) == kSlotCount; }
  Server server;
  std::vector<UniqueFd> clients;
};

void BM_TickIdle(benchmark::State& state) {
  TenClients rig;
  if (!rig.Ready()) {
    state.SkipWithError("could not connect ten clients");
    return;
  }
  std::array<pollfd, kSlotCount> sockets{};
  for (int i = 0; i < kSlotCount; ++i) sockets[i] = {rig.server.connection(i).socket.get(), POLLIN | POLLPRI, 0};

  RunPaired(
      state,
      [&] {
        rig.server.OnTick();
        return true;
      },
      [&] {
        const int ready = ::poll(sockets.data(), sockets.size(), 0);
        benchmark::DoNotOptimize(ready);
        return ready == 0;
      },
      CounterUnit::kMicroseconds);
}

void BM_TickTenSteps(benchmark::State& state) {
  TenClients rig;
  if (!rig.Ready()) {
    state.SkipWithError("could not connect ten clients");
    return;
  }
  // All ten log in (the login pause is skipped here) and stand near each
  // other at (100, 100), so every step is told to the nine others.
  rig.server.SetSleepFunction([](std::chrono::milliseconds) {});
  AddAccount(rig.server, "Spieler", "geheim");
  for (int i = 0; i < kSlotCount; ++i) {
    const ByteVec login = ClientFrame(LoginBody("Spieler", "geheim"));
    WriteAll(rig.clients[i].get(), login.data(), login.size());
  }
  for (int i = 0; i < kSlotCount; ++i) TickUntilCharacter(rig.server, i);
  for (const UniqueFd& c : rig.clients) Drain(c.get());

  const ByteVec east = ClientFrame(StepBody(1));
  const ByteVec west = ClientFrame(StepBody(3));
  long long n = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const ByteVec& step = (n++ % 2 == 0) ? east : west;
    for (const UniqueFd& c : rig.clients) WriteAll(c.get(), step.data(), step.size());
    // The frames travel through the loopback at once; wait until the last
    // one is readable so that the tick finds all ten.
    pollfd last{rig.server.connection(kSlotCount - 1).socket.get(), POLLIN, 0};
    ::poll(&last, 1, 100);
    const std::uint64_t a0 = AllocationCount();
    const auto t0 = std::chrono::steady_clock::now();
    rig.server.OnTick();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    allocations += AllocationCount() - a0;
    for (const UniqueFd& c : rig.clients) Drain(c.get());
  }
  // The receive side too: reading ten frames and dispatching them.
  if (n > 0) state.counters["allocs_per_tick"] = static_cast<double>(allocations) / static_cast<double>(n);
}

}  // namespace

BENCHMARK(BM_TickIdle)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickTenSteps)->UseManualTime()->Unit(benchmark::kMicrosecond);
