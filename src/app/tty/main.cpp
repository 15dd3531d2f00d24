// quellmoor-server-tty: the server with its console in a terminal, for
// machines reached without a display. Runs the console until it closes, then
// destroys it, which closes the listener and frees the world map.
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "app/CServerDlg.h"
#include "app/Texts.h"
#include "app/tty/TtyConsole.h"
#include "app/tty/TtyScreen.h"

namespace {

// The console's texts are German UTF-8; the terminal library draws them
// right only under a UTF-8 locale.
void UseUtf8Locale() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_ALL, "C.UTF-8");
}

}  // namespace

int main() {
  // Without a terminal on both sides there is no one to read keys from and
  // nothing to draw on: say so and stop rather than wait for keys forever.
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(texts::kTtyNeedsTerminal.size()), texts::kTtyNeedsTerminal.data());
    return 1;
  }
  UseUtf8Locale();
  if (!TtyConsole::InstallSignalHandlers()) {
    std::fprintf(stderr, "quellmoor-server-tty: cannot install the signal handlers: %s\n", std::strerror(errno));
    return 1;
  }
  TtyScreen screen;
  TtyConsole view(screen);
  {
    CServerDlg dlg(view);
    view.Attach(dlg);
    dlg.OnInitDialog();
    view.Run();
  }
  return 0;
}
