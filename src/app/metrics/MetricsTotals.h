// MetricsTotals: what the metrics count on the game thread (ticks and their
// durations, give-ups, saves, stored characters, logins, map changes), and
// SaveRecord, the one record of the latest map save that the status line,
// the control socket's `status` and `save`, /status.json and the metrics
// all read. Plain values: copied whole into every GameSnapshot.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/Status.h"

// Upper bounds (in seconds) of the tick duration histogram's buckets.
inline constexpr std::array<double, 10> kTickBuckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025,
                                                        0.005,  0.01,    0.025,  0.05,  0.1};
// Upper bounds (in seconds) of the map save duration histogram's buckets.
inline constexpr std::array<double, 8> kSaveBuckets = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// The reasons for which the server gives a client up, as metrics label them.
inline constexpr std::array<const char*, 5> kGiveUpReasons = {"urgent_data", "send_stalled", "backlog_overflow",
                                                              "frame_stalled", "login_timeout"};
// Why logins were refused, as metrics label them.
inline constexpr std::array<const char*, 5> kLoginRefusalReasons = {"unknown_name", "wrong_password", "throttled",
                                                                    "busy", "no_accounts"};

// A Prometheus histogram's running state: per-bucket counts (not yet
// cumulative), the sum and the count.
template <std::size_t N>
struct Histogram {
  std::array<std::uint64_t, N> buckets{};  // observations <= bound i and > bound i-1
  std::uint64_t count = 0;
  double sum = 0;
  void Observe(const std::array<double, N>& bounds, double seconds) {
    ++count;
    sum += seconds;
    for (std::size_t i = 0; i < N; ++i) {
      if (seconds <= bounds[i]) {
        ++buckets[i];
        return;
      }
    }
  }
};

struct MetricsTotals {
  std::uint64_t ticks = 0;
  Histogram<kTickBuckets.size()> tickDuration;
  std::array<std::uint64_t, kGiveUpReasons.size()> givenUp{};  // by kGiveUpReasons
  std::array<std::uint64_t, 2> saves{};                         // ok, failed
  Histogram<kSaveBuckets.size()> saveDuration;
  std::uint64_t mapChanges = 0;
  std::array<std::uint64_t, 2> charactersStored{};              // stored, failed
  std::array<std::uint64_t, 2> logins{};                        // ok, refused
  std::array<std::uint64_t, kLoginRefusalReasons.size()> loginRefusals{};  // by kLoginRefusalReasons
};

// The latest finished map save, written once per kMapSaved event from one
// read of the wall clock.
struct SaveRecord {
  int finished = 0;                                     // saves finished in this run
  std::chrono::system_clock::time_point at{};           // when the latest one finished
  Status status;                                        // its result
  std::uint64_t bytes = 0;                              // its file's size
  std::chrono::milliseconds duration{0};                // from its start until the file was durable
  std::chrono::system_clock::time_point lastGoodAt{};  // when the latest successful one finished
  bool anyGood = false;                                 // one has succeeded in this run
};
