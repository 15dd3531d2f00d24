// ServerSnapshot: what the web threads may know of the game, as a copy the
// game thread makes once a tick. SnapshotBoard hands the latest copy over:
// the game thread replaces it, readers keep the one they took for as long as
// they need it. Neither side ever waits for the other beyond the copy of a
// pointer, and no reader touches what the game thread writes.
#pragma once

#include <array>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/ServerCounters.h"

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

// One character standing in the world, for the page's markers.
struct PlayerMarker {
  std::string name;  // the client's bytes as sent
  int x = 0;
  int y = 0;
};

// Mostly plain values, so that the copy a tick costs little: one allocation,
// and beyond it only a failed save's error text and the markers' names.
struct ServerSnapshot {
  // When the game thread made this copy; it makes one after every tick.
  std::chrono::steady_clock::time_point madeAt = std::chrono::steady_clock::now();

  // Status.
  std::chrono::system_clock::time_point startedAt{};
  double uptimeSeconds = 0;
  int round = 1;
  int playersConnected = 0;
  int slotsUsed = 0;
  bool saved = false;                  // a save has finished in this run
  std::chrono::system_clock::time_point lastSaveAt{};
  bool lastSaveOk = false;
  std::string lastSaveError;           // empty when ok

  // Markers; filled only when the operator asked for them (--http-players).
  std::vector<PlayerMarker> players;

  // Metrics.
  std::uint64_t ticks = 0;
  Histogram<kTickBuckets.size()> tickDuration;
  ServerCounters traffic;
  std::array<std::uint64_t, kGiveUpReasons.size()> givenUp{};  // by kGiveUpReasons
  std::array<std::uint64_t, 2> saves{};                         // ok, failed
  Histogram<kSaveBuckets.size()> saveDuration;
  std::uint64_t mapChanges = 0;
  std::array<std::uint64_t, 2> charactersStored{};              // stored, failed
  std::array<std::uint64_t, 2> logins{};                        // ok, refused
  std::array<std::uint64_t, kLoginRefusalReasons.size()> loginRefusals{};  // by kLoginRefusalReasons
  int loginChecksQueued = 0;
  bool checkedLogins = true;
};

class SnapshotBoard {
 public:
  SnapshotBoard() : latest_(std::make_shared<const ServerSnapshot>()) {}
  // Game thread: the new snapshot replaces the old one. The old one is let
  // go outside the lock (a reader may still hold it).
  void Publish(std::shared_ptr<const ServerSnapshot> snapshot) {
    {
      std::lock_guard lock(mutex_);
      latest_.swap(snapshot);
    }
  }
  // Any thread: the latest snapshot (never null).
  std::shared_ptr<const ServerSnapshot> Latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  // Held only to swap or copy one pointer, never while anything else is done.
  mutable std::mutex mutex_;
  std::shared_ptr<const ServerSnapshot> latest_;
};
