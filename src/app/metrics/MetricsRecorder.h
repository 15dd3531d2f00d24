// MetricsRecorder: counts, on the game thread, what the metrics show (from
// the core's events and each tick), keeps the record of the latest save, and
// makes the GameSnapshot of the totals and the server: once a tick for the
// web page, on demand for the control socket's `metrics`. It counts whether
// or not anything reads it. Nothing here is shared between threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/metrics/GameSnapshot.h"
#include "app/metrics/MetricsTotals.h"
#include "server/Server.h"
#include "server/ServerEvents.h"

class MetricsRecorder {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // `showPlayers`: names and positions go into the snapshot (--http-players).
  explicit MetricsRecorder(bool showPlayers);

  // Tests fix the time a save is recorded at.
  void SetWallClock(WallClock clock) { clock_ = std::move(clock); }

  // Counts what `event` tells (give-ups, saves, stored characters, logins);
  // a kMapSaved event also becomes the latest save's record.
  void OnServerEvent(const ServerEvent& event);
  // Counts one tick of `server` that took `duration` on the game thread,
  // and the paints made since the last look at its map. Cheap: a few adds.
  void OnTick(const Server& server, std::chrono::steady_clock::duration duration);

  const SaveRecord& lastSave() const { return lastSave_; }

  // The snapshot of `server` and the totals as they are now.
  std::shared_ptr<const GameSnapshot> MakeSnapshot(const Server& server);

 private:
  void RecordSave(const ServerEvent& event);
  // Adds the map's paints since the last look to the total; a map that
  // replaced the one looked at before counts from its own start.
  void CountMapChanges(const Server& server);

  bool showPlayers_;
  WallClock clock_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::system_clock::time_point startedAt_;
  MetricsTotals totals_;
  SaveRecord lastSave_;
  std::uint64_t lastMapGeneration_ = 0;  // the map generation whose changes were counted last
  std::uint64_t lastChangeCount_ = 0;
};
