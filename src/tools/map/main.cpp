// quellmoor-map: pictures of a world map file, for operators and static web
// servers, and the restore of a backup. Reads the map file, never a running
// server's memory.
#include <cstdio>
#include <string>
#include <vector>

#include "base/CommandLine.h"
#include "tools/map/MapCommandLine.h"
#include "tools/map/MapTool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const std::string program = ProgramName(args, "quellmoor-map");
  const MapCommandLine command = ParseMapCommandLine(args);
  if (const auto exit = AnswerCommandLine(CommandLineActionOf(command.action), program, "quellmoor-map",
                                          QUELLMOOR_VERSION, MapUsage(program), command.error, kMapToolUsage))
    return *exit;
  const MapToolResult result = RunMapTool(command);
  if (result.exitCode != kMapToolOk) std::fprintf(stderr, "%s: %s\n", program.c_str(), result.error.c_str());
  std::fputs(result.output.c_str(), stdout);
  return result.exitCode;
}
