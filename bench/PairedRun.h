// RunPaired: runs an operation and its baseline once each per benchmark
// iteration, in alternating order so that a drift in the machine's load
// favours neither, and reports both means and their ratio as counters
// ("ratio" = the operation's total time over the baseline's). The iteration
// time shown by the library is the operation's (use UseManualTime). Where
// single runs vary a lot (a shared disk), "ratio_median", the median of the
// ratios of the pairs run back to back, is the steadier figure.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

// A figure taken in rounds: each round gives one ratio of the operation to
// its baseline, and the median of the rounds is reported as `name` (for
// example "ratio"), with `name`_min and `name`_max beside it. A single run
// then says whether a goal holds, and how far the rounds spread; one round
// disturbed by the machine's other work moves the median little.
class RoundRatios {
 public:
  void Add(double op, double baseline) {
    if (baseline > 0) ratios_.push_back(op / baseline);
  }
  void Report(benchmark::State& state, const std::string& name = "ratio") const {
    if (ratios_.empty()) return;
    std::vector<double> sorted = ratios_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    state.counters[name] = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    state.counters[name + "_min"] = sorted.front();
    state.counters[name + "_max"] = sorted.back();
  }

 private:
  std::vector<double> ratios_;
};

enum class CounterUnit { kMilliseconds, kMicroseconds };

template <typename Op, typename Baseline>
void RunPaired(benchmark::State& state, Op op, Baseline baseline, CounterUnit unit = CounterUnit::kMilliseconds) {
  using Clock = std::chrono::steady_clock;
  double opTotal = 0;
  double baseTotal = 0;
  long long n = 0;
  std::vector<double> pairRatios;
  // One untimed pair first: the first run of either side meets a colder
  // machine (files not there yet, caches, write-back of the previous
  // benchmark) and would always fall to the operation.
  op();
  baseline();
  for (auto _ : state) {
    double baseTime = 0;
    double opTime = 0;
    for (int k = 0; k < 2; ++k) {
      const bool runOp = (k == 0) == (n % 2 == 0);
      const auto t0 = Clock::now();
      const bool ok = runOp ? op() : baseline();
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      if (!ok) state.SkipWithError(runOp ? "operation failed" : "baseline failed");
      (runOp ? opTotal : baseTotal) += t;
      (runOp ? opTime : baseTime) = t;
    }
    if (baseTime > 0) pairRatios.push_back(opTime / baseTime);
    state.SetIterationTime(opTime);
    ++n;
  }
  if (n == 0) return;
  const bool ms = unit == CounterUnit::kMilliseconds;
  const double scale = (ms ? 1e3 : 1e6) / static_cast<double>(n);
  const std::string suffix = ms ? "_ms" : "_us";
  state.counters["op" + suffix] = opTotal * scale;
  state.counters["baseline" + suffix] = baseTotal * scale;
  state.counters["ratio"] = baseTotal > 0 ? opTotal / baseTotal : 0;
  if (!pairRatios.empty()) {
    auto middle = pairRatios.begin() + static_cast<std::ptrdiff_t>(pairRatios.size() / 2);
    std::nth_element(pairRatios.begin(), middle, pairRatios.end());
    state.counters["ratio_median"] = *middle;
  }
}
