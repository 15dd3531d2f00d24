// The live map page's cost to the game:
//   BM_BusyTickWithMap  p99 tick while a page fetches tiles without pause and
//                       a client paints every tick   vs  the same ticks without
//                       the web server
// The timed tick is what the game thread does per tick: Server::OnTick, and
// with the web server also publishing the snapshot and marking stale tiles.
// Between ticks the game thread copies the tile blocks the page asked for,
// as quellmoor-serverd does; that time is not the tick's.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "PairedRun.h"
#include "base/ThreadPriority.h"
#include "app/headless/WebFeed.h"

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The page's connection to the server, kept for one request after another
// as a browser keeps it, and opened anew when the server has closed it.
class PageConnection {
 public:
  explicit PageConnection(int port) : port_(port) {}

  // One GET; true on a 200 or 304 read whole.
  bool Fetch(const std::string& path) {
    if (!fd_.valid() && !Connect()) return false;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (!WriteAll(fd_.get(), reinterpret_cast<const std::uint8_t*>(request.data()), request.size()) || !ReadAnswer()) {
      fd_ = UniqueFd();
      return false;
    }
    return answer_.rfind("HTTP/1.1 200", 0) == 0 || answer_.rfind("HTTP/1.1 304", 0) == 0;
  }

 private:
  bool Connect() {
    fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    fd_ = UniqueFd();
    return false;
  }

  // The head and as many body bytes as it announces; 5 s at most per read.
  bool ReadAnswer() {
    answer_.clear();
    std::size_t whole = std::string::npos;
    while (whole == std::string::npos || answer_.size() < whole) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      char buffer[65536];
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n <= 0) return false;
      answer_.append(buffer, static_cast<std::size_t>(n));
      const std::size_t headEnd = answer_.find("\r\n\r\n");
      constexpr std::string_view kLengthField = "\r\nContent-Length: ";
      const std::size_t length = answer_.find(kLengthField);
      if (headEnd == std::string::npos) continue;
      // Without a length (a 304) the head is the whole answer.
      whole = headEnd + 4;
      if (length != std::string::npos && length < headEnd)
        whole += std::strtoull(answer_.c_str() + length + kLengthField.size(), nullptr, 10);
    }
    return true;
  }

  const int port_;
  UniqueFd fd_;
  std::string answer_;
};

void BM_BusyTickWithMap(benchmark::State& state) {
  Server server;
  server.SetSleepFunction([](std::chrono::milliseconds) {});
  server.SwitchOn("127.0.0.1", 0);
  server.map()->FillInitialPattern();
  std::vector<UniqueFd> clients = ConnectClients(server, 1);
  if (clients.size() != 1) {
    state.SkipWithError("could not connect a client");
    return;
  }
  AddAccount(server, "Maler", "geheim");
  const ByteVec login = ClientFrame(LoginBody("Maler", "geheim"));
  WriteAll(clients[0].get(), login.data(), login.size());
  TickUntilCharacter(server, 0);
  Drain(clients[0].get());

  MetricsRecorder metrics(false);
  WebFeed web(HttpSettings{"127.0.0.1", 0, false, "bench", StaticFiles::kLeafletDir}, metrics);
  if (!web.Start(server).ok()) {
    state.SkipWithError("the web server did not start");
    return;
  }

  // The page: every tile of zooms 0 to 3 and the deepest tiles around the
  // paint, over and over, without pause. The painted ones are drawn anew
  // each time; the rest come from the cache.
  std::vector<std::string> paths;
  for (int z = 0; z <= 3; ++z)
    for (int x = 0; x < TilesPerSide(z); ++x)
      for (int y = 0; y < TilesPerSide(z); ++y)
        paths.push_back("/tiles/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png");
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y) paths.push_back("/tiles/5/" + std::to_string(x) + "/" + std::to_string(y) + ".png");
  std::atomic<bool> fetching{false}, stop{false};
  std::atomic<long long> fetched{0}, failed{0};
  // The page stands for a browser on another machine: lowered like the
  // server's own web threads, it does not take the game's core either.
  std::thread page([&] {
    (void)LowerThreadPriority();
    PageConnection connection(web.port());
    std::size_t next = 0;
    while (!stop) {
      if (!fetching) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      (connection.Fetch(paths[next++ % paths.size()]) ? fetched : failed)++;
    }
  });

  long long tickNumber = 0;
  std::vector<double> publish;  // the web server's own part of each busy tick
  // One tick: the client's paint arrives, the tick runs (timed), then the
  // gap to the next tick, in which the game thread copies blocks for the page.
  auto tick = [&](bool withWeb, double* cpu) {
    const std::string command = "paint" + std::to_string(tickNumber % 200 + 10) + "#";
    const ByteVec frame = ClientFrame(ChatBody(command));
    WriteAll(clients[0].get(), frame.data(), frame.size());
    pollfd arrived{server.connection(0).socket.get(), POLLIN, 0};
    ::poll(&arrived, 1, 100);
    const auto t0 = Clock::now();
    const double cpu0 = ThreadCpuSeconds();
    server.OnTick();
    if (withWeb) {
      const auto t1 = Clock::now();
      metrics.OnTick(server, t1 - t0);
      web.AfterTick(server);
      publish.push_back(std::chrono::duration<double>(Clock::now() - t1).count());
    }
    *cpu = ThreadCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    Drain(clients[0].get());
    const auto gapEnd = Clock::now() + std::chrono::milliseconds(10);
    while (Clock::now() < gapEnd) {
      pollfd wake{web.wakeFd(), POLLIN, 0};
      if (::poll(&wake, 1, 1) > 0) web.ServeCopies(server);
    }
    ++tickNumber;
    return wall;
  };

  const int blockTicks = static_cast<int>(state.range(0));
  constexpr int kBlocksPerRound = 3;
  std::vector<double> plain, busy, plainCpu, busyCpu;
  RoundRatios rounds, cpuRounds;
  double cpu = 0;
  for (int warm = 0; warm < 10; ++warm) tick(false, &cpu);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::vector<double> roundPlain, roundBusy, roundPlainCpu, roundBusyCpu;
    for (int block = 0; block < kBlocksPerRound; ++block) {
      for (int k = 0; k < blockTicks; ++k) {
        roundPlain.push_back(tick(false, &cpu));
        roundPlainCpu.push_back(cpu);
      }
      fetching = true;
      for (int k = 0; k < blockTicks; ++k) {
        roundBusy.push_back(tick(true, &cpu));
        roundBusyCpu.push_back(cpu);
      }
      fetching = false;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    rounds.Add(Percentile(roundBusy, 0.99), Percentile(roundPlain, 0.99));
    cpuRounds.Add(Percentile(roundBusyCpu, 0.99), Percentile(roundPlainCpu, 0.99));
    plain.insert(plain.end(), roundPlain.begin(), roundPlain.end());
    busy.insert(busy.end(), roundBusy.begin(), roundBusy.end());
    plainCpu.insert(plainCpu.end(), roundPlainCpu.begin(), roundPlainCpu.end());
    busyCpu.insert(busyCpu.end(), roundBusyCpu.begin(), roundBusyCpu.end());
  }
  stop = true;
  page.join();
  web.Stop();

  // The p99s over every round together; the ratios are the rounds' medians.
  state.counters["p99_us"] = Percentile(busy, 0.99) * 1e6;
  state.counters["baseline_p99_us"] = Percentile(plain, 0.99) * 1e6;
  rounds.Report(state);
  state.counters["cpu_p99_us"] = Percentile(busyCpu, 0.99) * 1e6;
  state.counters["baseline_cpu_p99_us"] = Percentile(plainCpu, 0.99) * 1e6;
  cpuRounds.Report(state, "ratio_cpu");
  // What the game thread spends on the web server itself (snapshot, stale
  // tiles); the rest of the difference is the other threads' share of the
  // machine (caches, memory, and on a loaded machine the cores).
  state.counters["publish_p99_us"] = Percentile(publish, 0.99) * 1e6;
  state.counters["tiles_fetched"] = static_cast<double>(fetched);
  state.counters["fetches_failed"] = static_cast<double>(failed);
  state.counters["ticks"] = static_cast<double>(busy.size());
}

}  // namespace

// 9 rounds of 3 blocks of 80 ticks of each kind; a round's p99 is the
// third-worst of its 240 ticks. Two or three preemptions by the kernel's
// own work set a round's p99, so single rounds spread widely; the median of
// nine moves little.
BENCHMARK(BM_BusyTickWithMap)->Arg(80)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
