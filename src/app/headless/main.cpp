// quellmoor-serverd: the game server without a console, for a service
// manager or a container. Reads its settings from the command line, logs to
// stderr and stops on SIGTERM or SIGINT after saving the map.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/EventLog.h"
#include "app/headless/Serverd.h"
#include "app/headless/ServerdOptions.h"
#include "app/headless/SignalFd.h"
#include "base/CommandLine.h"

int main(int argc, char** argv) {
  // First of all, before anything can start a thread: the signals become data.
  Status signalFailure;
  std::optional<SignalFd> signals = SignalFd::Open({SIGTERM, SIGINT, SIGHUP, SIGUSR1}, &signalFailure);

  const std::vector<std::string> args(argv, argv + argc);
  const std::string program = ProgramName(args, "quellmoor-serverd");
  const ParsedCommandLine parsed = ParseServerdCommandLine(args);
  if (const auto exit = AnswerCommandLine(parsed.action, program, "quellmoor-serverd", QUELLMOOR_VERSION,
                                          ServerdUsage(program), parsed.error, kExitUsage))
    return *exit;

  EventLog log(STDERR_FILENO);
  if (!signals) {
    log.Write(LogLine(LogLevel::kError, "start").Add("msg", "the signals cannot be taken").AddStatus(signalFailure));
    return kExitFailure;
  }
  Serverd server(parsed.options, *signals, log);
  return server.Run();
}
