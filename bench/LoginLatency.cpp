// Measures the time from a client's login frame to the last byte of its game
// state over loopback, with the real clock and the real 10 ms login pause,
// ticks driven every 250 ms by a second thread as the console's clock would.
// Nine other logged-in clients stand in view, so each login also sends nine
// arrival packets. Logins are sent at random moments between ticks.
//
//   quellmoor_login_latency [samples]      (default 40)
//
// Prints the distribution of the latency, and of the part of it after the
// tick that read the login frame began (the check on the worker, the wait
// for the next tick, then the server's own work: the pause, the packets,
// the sends), against the bound of two tick periods + 10 ms + 1 ms:
// the tick that reads the frame hands the password to the worker, the first
// tick after the check (about 50 ms of Argon2id) answers.
// The pause is the real 10 ms sleep, timed as it happens, so that what the
// operating system adds to it can be told apart from the server's own work.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "app/Clock.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPause{10};
constexpr std::chrono::milliseconds kSlack{1};

double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(k, values.size() - 1)];
}

void PrintRow(const char* what, const std::vector<double>& v) {
  std::printf("%-28s min %7.2f  p50 %7.2f  p90 %7.2f  p99 %7.2f  max %7.2f ms\n", what, Percentile(v, 0),
              Percentile(v, 0.5), Percentile(v, 0.9), Percentile(v, 0.99), Percentile(v, 1));
}

// Sends a login and waits for the welcome packet and the game state. Returns
// false when they do not come within two seconds. The login is checked on
// the worker and answered on the first tick after the verdict.
bool LogIn(int fd, std::size_t welcomeSize) {
  const ByteVec login = ClientFrame(LoginBody("Messung", "geheim"));
  if (!WriteAll(fd, login.data(), login.size())) return false;
  ByteVec welcome(welcomeSize);
  std::uint8_t prefix[2];
  if (!ReadExactly(fd, welcome.data(), welcome.size(), std::chrono::seconds(2))) return false;
  if (!ReadExactly(fd, prefix, 2, std::chrono::seconds(2))) return false;
  ByteVec rest(prefix[0] + 256u * prefix[1] - 2);
  return ReadExactly(fd, rest.data(), rest.size(), std::chrono::seconds(2));
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;

  Server server;
  const PacketString welcome = WelcomePacket("Willkommen in Quellmoor! Viel Spass beim Spielen.");
  server.SetWelcomePacket(welcome);
  // The real pause, timed: how long the thread was really away.
  std::mutex pauseMutex;
  std::vector<double> pauses;
  server.SetSleepFunction([&](std::chrono::milliseconds pause) {
    const auto t0 = SteadyClock::now();
    std::this_thread::sleep_for(pause);
    const double slept = Ms(SteadyClock::now() - t0);
    std::lock_guard<std::mutex> lock(pauseMutex);
    pauses.push_back(slept);
  });
  server.SwitchOn("127.0.0.1", 0);
  // Every login is checked against a hash of the stored cost, as in play.
  AddAccount(server, "Messung", "geheim", true);
  const int port = server.BoundPort();
  if (port < 0) {
    std::fprintf(stderr, "could not switch on 127.0.0.1\n");
    return 1;
  }

  // The clock: a tick every 250 ms on a fixed schedule. Only this thread
  // touches the server from here on.
  std::mutex tickMutex;
  std::vector<SteadyClock::time_point> tickStarts;
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    auto next = SteadyClock::now();
    while (!stop.load()) {
      next += kTickPeriod;
      std::this_thread::sleep_until(next);
      {
        std::lock_guard<std::mutex> lock(tickMutex);
        tickStarts.push_back(SteadyClock::now());
      }
      server.OnTick();
    }
  });
  auto tickAfter = [&](SteadyClock::time_point t) {
    std::lock_guard<std::mutex> lock(tickMutex);
    const auto it = std::lower_bound(tickStarts.begin(), tickStarts.end(), t);
    return it == tickStarts.end() ? SteadyClock::time_point{} : *it;
  };

  // Nine others log in first, one after the other, then the measured client.
  std::vector<UniqueFd> clients;
  for (int i = 0; i < kSlotCount; ++i) {
    clients.push_back(ConnectLoopback(port, {.nonBlocking = true}));
    if (!clients.back().valid() || !LogIn(clients.back().get(), welcome.size())) {
      std::fprintf(stderr, "client %d could not log in\n", i + 1);
      stop = true;
      ticker.join();
      return 1;
    }
    for (const UniqueFd& c : clients) Drain(c.get());
  }
  const int me = clients.back().get();
  {
    std::lock_guard<std::mutex> lock(pauseMutex);
    pauses.clear();
  }

  std::mt19937 random(7171);
  std::uniform_int_distribution<int> phase(0, static_cast<int>(kTickPeriod.count()) - 1);
  std::vector<double> latency;
  std::vector<double> service;
  std::vector<double> work;  // from the tick's start, less the pause as slept
  int failures = 0;
  for (int n = 0; n < samples; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
    const auto t0 = SteadyClock::now();
    const bool ok = LogIn(me, welcome.size());
    const auto t1 = SteadyClock::now();
    for (const UniqueFd& c : clients) Drain(c.get());
    if (!ok) {
      ++failures;
      continue;
    }
    latency.push_back(Ms(t1 - t0));
    const auto tick = tickAfter(t0);
    if (tick != SteadyClock::time_point{} && tick <= t1) {
      service.push_back(Ms(t1 - tick));
      std::lock_guard<std::mutex> lock(pauseMutex);
      if (!pauses.empty()) work.push_back(service.back() - pauses.back());
    }
  }
  stop = true;
  ticker.join();

  const double bound = Ms(2 * kTickPeriod + kPause + kSlack);
  std::printf("login to last byte of the game state, %zu samples, tick %lld ms, 9 others in view\n", latency.size(),
              static_cast<long long>(kTickPeriod.count()));
  if (latency.empty()) return 1;
  PrintRow("latency", latency);
  if (!service.empty()) PrintRow("from the reading tick.s start", service);
  if (!pauses.empty()) PrintRow("the 10 ms pause as slept", pauses);
  if (!work.empty()) PrintRow("the rest: the server's work", work);
  const auto over = std::count_if(latency.begin(), latency.end(), [&](double v) { return v > bound; });
  std::printf("bound %.0f ms (two ticks + 10 ms + 1 ms): %ld over, %d lost\n", bound, static_cast<long>(over), failures);
  return over == 0 && failures == 0 ? 0 : 2;
}
