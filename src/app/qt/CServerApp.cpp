#include "app/qt/CServerApp.h"

#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <cstdlib>
#include <string_view>

#ifdef QUELLMOOR_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "app/Texts.h"
#include "app/qt/CConsoleWindow.h"
#include "app/qt/QtText.h"
#include "app/SocketLayer.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// True when the X server named `display` accepts a connection (with the
// user's authorisation), as Qt's own connection would need.
bool XDisplayReachable(const std::string& display) {
#ifdef QUELLMOOR_HAVE_XCB
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);  // also frees a connection that failed
  return reachable;
#else
  (void)display;
  return true;  // built without xcb: left to Qt
#endif
}

bool WaylandPlatformInstalled() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
  return !platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

std::string NoDisplayLine(std::string_view reason) {
  return std::string(texts::kNoDisplayStart).append(reason).append(texts::kNoDisplayEnd);
}

}  // namespace

CServerApp::CServerApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("quellmoor-server"));
  setQuitOnLastWindowClosed(false);  // the console's end is InitInstance's to handle
}

std::string CServerApp::DisplayProblem() {
  const std::string platforms = Env("QT_QPA_PLATFORM");
  const std::string first = platforms.substr(0, platforms.find(';'));
  if (!first.empty() && first != "xcb" && !first.starts_with("wayland")) return {};
  const std::string display = Env("DISPLAY");
  const std::string wayland = Env("WAYLAND_DISPLAY");
  if (display.empty() && wayland.empty()) return NoDisplayLine(texts::kNoDisplayNamed);
  // Wayland is used where it is chosen or the session is one and Qt has it;
  // every other way ends in X, which Qt opens or aborts.
  if (first != "xcb" && !wayland.empty() && WaylandPlatformInstalled()) return {};
  if (display.empty()) return NoDisplayLine(texts::kNoWaylandPlatform);
  if (!XDisplayReachable(display)) {
    return NoDisplayLine(std::string(texts::kCannotConnectX) + '"' + display + '"');
  }
  return {};
}

int CServerApp::InitInstance(EventSink* log) {
  if (!StartSocketLayer()) {
    QMessageBox::warning(nullptr, QtText(texts::kConsoleCaption), QtText(texts::kSocketLayerInitFailed));
    return EXIT_FAILURE;
  }
  {
    // Closed with OK or with Cancel alike, the console goes here, and with it
    // the listener, the clients' connections and the map.
    CConsoleWindow console;
    console.logic().SetEventLog(log);
    console.exec();
  }
  ReleaseSocketLayer();
  return EXIT_SUCCESS;
}
