// The command line of quellmoorctl, the control socket's client.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/CommandLine.h"

// Where quellmoorctl looks without --socket and $QUELLMOOR_CONTROL_SOCKET:
// the packaged service's socket.
inline constexpr const char* kDefaultControlSocket = "/run/quellmoor/control.sock";
// How long an answer may take: most commands answer at once, a save only
// once the map is on disk (after a save that ran already).
inline constexpr std::chrono::seconds kDefaultAnswerTimeout{10};
inline constexpr std::chrono::seconds kDefaultSaveTimeout{120};

// Exit statuses.
inline constexpr int kCtlOk = 0;
inline constexpr int kCtlDaemonError = 1;  // the daemon answered error=...
inline constexpr int kCtlUsage = 2;        // wrong command line
inline constexpr int kCtlNoAnswer = 3;     // no daemon answers, or not in time

struct CtlCommandLine {
  using Action = CommandLineAction;
  Action action = Action::kRun;
  std::string socket;        // the control socket's path
  std::string line;          // the command's words joined by blanks, without '\n'
  std::chrono::milliseconds timeout{0};
  std::string error;         // with kUsageError: what is wrong, one line
  // `password NAME`: the new password is read from standard input and the
  // line is made then (`line` is empty until); this is NAME with the log's
  // escapes decoded.
  bool readsPassword = false;
  std::string passwordFor;
};

// The control line of `password`: the command, the name and the password as
// escaped words (ControlWords.h).
std::string PasswordLine(const std::string& name, std::string_view password);

// Reads `args` (args[0] is the program name): options first, then the
// command's words (taken as they are, also when they start with '-').
// `environmentSocket` is $QUELLMOOR_CONTROL_SOCKET (null or empty: unset).
CtlCommandLine ParseCtlCommandLine(const std::vector<std::string>& args, const char* environmentSocket);

// The text of --help, for `program`.
std::string CtlUsage(const std::string& program);
