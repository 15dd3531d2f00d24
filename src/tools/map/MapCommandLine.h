// The command line of quellmoor-map, the map tool:
//   quellmoor-map render MAPFILE -o OUT.png [--scale N] [--palette FILE]
//   quellmoor-map tiles MAPFILE -o DIR [--palette FILE]
//   quellmoor-map restore BACKUP --data-dir DIR
//   quellmoor-map --help | --version
#pragma once

#include <string>
#include <vector>

#include "base/CommandLine.h"
#include "render/WorldPicture.h"

struct MapCommandLine {
  enum class Action { kRender, kTiles, kRestore, kHelp, kVersion, kUsageError };
  Action action = Action::kUsageError;
  std::string mapFile;      // render and tiles: the map file; restore: the backup
  std::string dataDir;      // restore only: the folder whose Server.map is replaced
  std::string output;       // the picture (render) or the folder (tiles)
  std::string paletteFile;  // empty: the default palette
  int scale = kDefaultWorldScale;  // render only: map tiles per pixel side
  std::string error;        // with kUsageError: what is wrong, one line
};

// What `action` asks of main(): to run for the three commands, else to
// answer the command line.
CommandLineAction CommandLineActionOf(MapCommandLine::Action action);

// Reads `args` (args[0] is the program name) with getopt_long. Options may
// stand before or after the command's words and take their value as the next
// word or after '=' (-o also as -oFILE); "--" ends them. --help or --version
// anywhere wins.
MapCommandLine ParseMapCommandLine(const std::vector<std::string>& args);

// The text of --help, for `program`.
std::string MapUsage(const std::string& program);
