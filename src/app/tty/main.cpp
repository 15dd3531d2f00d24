// quellmoor-server-tty: the server with its console in a terminal, for
// machines reached without a display. Runs the console until it closes, then
// destroys it, which closes the listener and frees the world map.
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/CServerDlg.h"
#include "app/EventLog.h"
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

int main(int argc, char** argv) {
  // The console's stderr is the screen: its log goes to --log-file FILE, when given.
  const std::string_view logFlag = "--log-file";
  const char* logFile = nullptr;
  if (argc == 2 && argv[1] == std::string_view("--help")) {
    std::printf("Usage: %s [--log-file FILE]\n"
                "The Quellmoor game server with its console in a terminal of at least 80 by 24.\n\n"
                "  --log-file FILE   append the server's log lines to FILE\n"
                "  --help            this text\n"
                "  --version         the version\n",
                argv[0]);
    return 0;
  }
  if (argc == 2 && argv[1] == std::string_view("--version")) {
    std::printf("quellmoor-server-tty %s\n", QUELLMOOR_VERSION);
    return 0;
  }
  if (argc == 3 && argv[1] == logFlag) {
    logFile = argv[2];
  } else if (argc == 2 && std::string_view(argv[1]).starts_with("--log-file=")) {
    logFile = argv[1] + logFlag.size() + 1;
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--log-file FILE | --help | --version]\n", argv[0]);
    return 2;
  }
  // Without a terminal on both sides there is no one to read keys from and
  // nothing to draw on: say so and stop rather than wait for keys forever.
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(texts::kTtyNeedsTerminal.size()), texts::kTtyNeedsTerminal.data());
    return 1;
  }
  EventLog log;
  if (logFile) {
    if (const Status opened = log.OpenFile(logFile); !opened.ok()) {
      std::fprintf(stderr, "%s: cannot open the log file %s: %s\n", argv[0], logFile, opened.SystemMessage().c_str());
      return 1;
    }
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
    if (logFile) dlg.SetEventLog(&log);
    view.Attach(dlg);
    dlg.OnInitDialog();
    view.Run();
  }
  return 0;
}
