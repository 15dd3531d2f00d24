// CServerApp: the application object. It starts the socket layer, runs the
// console until the operator closes it, then lets the console go (which
// closes the listener and frees the map) and releases the socket layer.
#pragma once

#include <QApplication>

class CServerApp : public QApplication {
  Q_OBJECT
 public:
  CServerApp(int& argc, char** argv);

  // The whole life of the application; returns the process's exit code.
  int InitInstance();

  // True when a window can be shown: an X11 or Wayland display is named, or
  // Qt is told to draw offscreen. Checked before the application object is
  // made, since Qt cannot start without a display.
  static bool DisplayAvailable();
};
