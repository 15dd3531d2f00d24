// quellmoor-server: the game server with its operator console on the desktop.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <QTimer>

#include "app/EventLog.h"
#include "app/qt/CConsoleWindow.h"
#include "app/qt/CServerApp.h"

int main(int argc, char** argv) {
  // Without a display Qt would abort; say why in one line and exit with 1,
  // on which scripts/run.sh falls back to the terminal console.
  if (const std::string problem = CServerApp::DisplayProblem(); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return EXIT_FAILURE;
  }
  CServerApp app(argc, argv);
  // The log goes to stderr. The console window is made inside InitInstance;
  // as soon as its loop runs, its logic hands every core event to the log too.
  EventLog log(STDERR_FILENO);
  QTimer::singleShot(0, &app, [&log] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* console = qobject_cast<CConsoleWindow*>(widget)) console->logic().SetEventLog(&log);
  });
  return app.InitInstance();
}
