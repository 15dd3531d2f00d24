// MapTool: what quellmoor-map does once its command line is read: load the
// palette and the map file, render, and write the picture or the tiles.
#pragma once

#include <string>

#include "tools/map/MapCommandLine.h"

inline constexpr int kMapToolOk = 0;
inline constexpr int kMapToolFailed = 1;  // a file could not be read or written
inline constexpr int kMapToolUsage = 2;   // a wrong command line

struct MapToolResult {
  int exitCode = kMapToolOk;
  std::string error;  // with kMapToolFailed: "FILE: cause", one line
};

// Runs a render or tiles command. REQUIRES: command.action is kRender or kTiles.
MapToolResult RunMapTool(const MapCommandLine& command);
