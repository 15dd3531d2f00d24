// quellmoor-server: the game server with its operator console on the desktop.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <QTimer>

#include "app/EventLog.h"
#include "app/qt/CConsoleWindow.h"
#include "app/qt/CServerApp.h"

int main(int argc, char** argv) {
  if (!CServerApp::DisplayAvailable()) {
    std::fputs("quellmoor-server: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
               "the desktop console cannot open here\n",
               stderr);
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
