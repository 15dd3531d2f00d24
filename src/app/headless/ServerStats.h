// ServerStats: the game thread's running totals for the web page and the
// metrics (ticks and their durations, give-ups, saves, stored characters,
// map changes), and the snapshot made from them and the server: once a tick
// for the web page, on demand for the control socket's `metrics`. It counts
// whether or not anything reads it. Lives on the game thread only; nothing
// here is shared.
#pragma once

#include <chrono>
#include <memory>

#include "app/headless/ServerSnapshot.h"
#include "server/Server.h"
#include "server/ServerEvents.h"

class ServerStats {
 public:
  // `showPlayers`: names and positions go into the snapshot (--http-players).
  explicit ServerStats(bool showPlayers);

  // Counts what `event` tells (give-ups, saves, stored characters).
  void OnServerEvent(const ServerEvent& event);
  // Counts one tick of `server` that took `duration` on the game thread,
  // and the paints made since the last look at its map. Cheap: a few adds.
  void OnTick(const Server& server, std::chrono::steady_clock::duration duration);

  // The snapshot of `server` and the totals as they are now.
  std::shared_ptr<const ServerSnapshot> MakeSnapshot(const Server& server);

 private:
  // Adds the map's paints since the last look to the total; a map that
  // replaced the one looked at before counts from its own start.
  void CountMapChanges(const Server& server);

  bool showPlayers_;
  std::chrono::steady_clock::time_point started_;
  ServerSnapshot totals_;             // the running totals; status fields filled per snapshot
  std::uint64_t lastMapGeneration_ = 0;  // the map generation whose changes were counted last
  std::uint64_t lastChangeCount_ = 0;
};
