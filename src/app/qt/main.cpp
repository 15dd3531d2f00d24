// quellmoor-server: the game server with its operator console on the desktop.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "app/EventLog.h"
#include "app/qt/CServerApp.h"

int main(int argc, char** argv) {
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
