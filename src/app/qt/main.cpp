// quellmoor-server: the game server with its operator console on the desktop.
#include <cstdio>
#include <cstdlib>

#include "app/qt/CServerApp.h"

int main(int argc, char** argv) {
  if (!CServerApp::DisplayAvailable()) {
    std::fputs("quellmoor-server: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
               "the desktop console cannot open here\n",
               stderr);
    return EXIT_FAILURE;
  }
  CServerApp app(argc, argv);
  return app.InitInstance();
}
