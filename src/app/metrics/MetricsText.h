// The metrics in Prometheus's text exposition format: names start with
// quellmoor_, counters end in _total, durations are in seconds. The same
// text answers the web server's /metrics and the control socket's `metrics`.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "app/metrics/GameSnapshot.h"

// HTTP answers by status code, counted by the web threads.
class HttpRequestCounts {
 public:
  // The codes the web server answers with; any other is counted as 500.
  static constexpr std::array<int, 8> kCodes = {200, 304, 400, 404, 405, 414, 500, 503};
  void Count(int code);
  std::uint64_t Get(std::size_t index) const { return counts_[index].load(std::memory_order_relaxed); }

 private:
  std::array<std::atomic<std::uint64_t>, kCodes.size()> counts_{};
};

// The whole metrics text for `snapshot` and `http`.
std::string FormatMetrics(const GameSnapshot& snapshot, const HttpRequestCounts& http);
