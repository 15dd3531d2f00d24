// GameSnapshot: a copy of the server's state and of the metrics' totals at
// one moment, for every reader that is not the game loop itself: the web
// threads (after every tick, through SnapshotBoard) and the control socket's
// `metrics` (on demand). Made by MetricsRecorder::MakeSnapshot.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/metrics/MetricsTotals.h"
#include "server/TrafficCounters.h"

// One character standing in the world, for the page's markers.
struct PlayerMarker {
  std::string name;  // the client's bytes as sent
  int x = 0;
  int y = 0;
};

// Mostly plain values, so that the copy a tick costs little: one allocation,
// and beyond it only a failed save's subject and the markers' names.
struct GameSnapshot {
  // When the game thread made this copy; it makes one after every tick.
  std::chrono::steady_clock::time_point madeAt = std::chrono::steady_clock::now();

  // Status.
  std::chrono::system_clock::time_point startedAt{};
  double uptimeSeconds = 0;
  int round = 1;
  int playersConnected = 0;
  int slotsUsed = 0;
  SaveRecord lastSave;

  // Markers; filled only when the operator asked for them (--http-players).
  std::vector<PlayerMarker> players;

  // Metrics.
  MetricsTotals totals;
  TrafficCounters traffic;
  int loginChecksQueued = 0;
  bool checkedLogins = true;
};
