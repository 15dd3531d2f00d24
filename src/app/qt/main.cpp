// quellmoor-server: the game server with its operator console on the desktop.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "app/EventLog.h"
#include "app/qt/CServerApp.h"

int main(int argc, char** argv) {
  // Answered before any display is looked for, so that they work anywhere.
  if (argc == 2 && argv[1] == std::string_view("--help")) {
    std::printf("Usage: %s [--help | --version]\n"
                "The Quellmoor game server with its operator console on the desktop.\n"
                "Needs a display; quellmoor-server-tty is the same console in a terminal.\n\n"
                "  --help            this text\n"
                "  --version         the version\n",
                argv[0]);
    return EXIT_SUCCESS;
  }
  if (argc == 2 && argv[1] == std::string_view("--version")) {
    std::printf("quellmoor-server %s\n", QUELLMOOR_VERSION);
    return EXIT_SUCCESS;
  }
  // Without a display Qt would abort; say why in one line and exit with 1,
  // on which scripts/run.sh falls back to the terminal console.
  if (const std::string problem = CServerApp::DisplayProblem(); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return EXIT_FAILURE;
  }
  CServerApp app(argc, argv);
  // Every core event is also written to stderr as a log line.
  EventLog log(STDERR_FILENO);
  return app.InitInstance(&log);
}
