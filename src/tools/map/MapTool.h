// MapTool: what quellmoor-map does once its command line is read: load the
// palette and the map file, render, and write the picture or the tiles; or
// restore a backup (Restore.h).
#pragma once

#include <string>

#include "tools/map/MapCommandLine.h"

inline constexpr int kMapToolOk = 0;
inline constexpr int kMapToolFailed = 1;  // a file could not be read or written
inline constexpr int kMapToolUsage = 2;   // a wrong command line

struct MapToolResult {
  int exitCode = kMapToolOk;
  std::string error;   // with kMapToolFailed: "FILE: cause", one line
  std::string output;  // on success, what to print on stdout (may be empty)
};

// Runs a render, tiles or restore command.
// REQUIRES: command.action is kRender, kTiles or kRestore.
MapToolResult RunMapTool(const MapCommandLine& command);
