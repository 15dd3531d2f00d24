// CServerApp: the application object. It starts the socket layer, runs the
// console until the operator closes it, then lets the console go (which
// closes the listener and frees the map) and releases the socket layer.
#pragma once

#include <QApplication>
#include <string>

class EventSink;

class CServerApp : public QApplication {
  Q_OBJECT
 public:
  CServerApp(int& argc, char** argv);

  // The whole life of the application; returns the process's exit code.
  // Every server event goes to `log` too (nullptr: no log); `log` must
  // outlive the call.
  int InitInstance(EventSink* log = nullptr);

  // Empty when a window can be shown, else the one line that says why not.
  // Checked before the application object is made: Qt aborts the process
  // when it cannot open the display it is given. An X display is tried for
  // real (a named one may be gone); a platform the operator chose himself
  // through QT_QPA_PLATFORM (offscreen, vnc, ...) other than X is trusted.
  static std::string DisplayProblem();
};
