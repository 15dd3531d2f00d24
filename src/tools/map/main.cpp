// quellmoor-map: pictures of a world map file, for operators and static web
// servers, and the restore of a backup. Reads the map file, never a running
// server's memory.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/map/MapCommandLine.h"
#include "tools/map/MapTool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const std::string program = args.empty() ? "quellmoor-map" : args[0];
  const MapCommandLine command = ParseMapCommandLine(args);
  switch (command.action) {
    case MapCommandLine::Action::kHelp:
      std::fputs(MapUsage(program).c_str(), stdout);
      return kMapToolOk;
    case MapCommandLine::Action::kVersion:
      std::printf("quellmoor-map %s\n", QUELLMOOR_VERSION);
      return kMapToolOk;
    case MapCommandLine::Action::kUsageError:
      std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), command.error.c_str(), program.c_str());
      return kMapToolUsage;
    case MapCommandLine::Action::kRender:
    case MapCommandLine::Action::kTiles:
    case MapCommandLine::Action::kRestore:
      break;
  }
  const MapToolResult result = RunMapTool(command);
  if (result.exitCode != kMapToolOk) std::fprintf(stderr, "%s: %s\n", program.c_str(), result.error.c_str());
  std::fputs(result.output.c_str(), stdout);
  return result.exitCode;
}
