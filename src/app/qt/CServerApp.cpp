#include "app/qt/CServerApp.h"

#include <QMessageBox>
#include <cstdlib>
#include <string_view>

#include "app/Texts.h"
#include "app/qt/CConsoleWindow.h"
#include "app/qt/QtText.h"
#include "app/SocketLayer.h"

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

CServerApp::CServerApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("quellmoor-server"));
  setQuitOnLastWindowClosed(false);  // the console's end is InitInstance's to handle
}

bool CServerApp::DisplayAvailable() {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return true;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform != nullptr && std::string_view(platform).starts_with("offscreen");
}

int CServerApp::InitInstance() {
  if (!StartSocketLayer()) {
    QMessageBox::warning(nullptr, QtText(texts::kConsoleCaption), QtText(texts::kSocketLayerInitFailed));
    return EXIT_FAILURE;
  }
  {
    // Closed with OK or with Cancel alike, the console goes here, and with it
    // the listener, the clients' connections and the map.
    CConsoleWindow console;
    console.exec();
  }
  ReleaseSocketLayer();
  return EXIT_SUCCESS;
}
