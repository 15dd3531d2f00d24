#include "app/ctl/CtlCommandLine.h"

#include <getopt.h>

#include <charconv>
#include <string>

#include "players/PlayerSlot.h"

namespace {

enum OptionId : int { kOptSocket = 1000, kOptTimeout, kOptHelp, kOptVersion };

// The longest command line the daemon takes, its '\n' not counted.
constexpr std::size_t kMaxLine = 4095;

}  // namespace

CtlCommandLine ParseCtlCommandLine(const std::vector<std::string>& args, const char* environmentSocket) {
  CtlCommandLine parsed;
  parsed.socket = environmentSocket && *environmentSocket ? environmentSocket : kDefaultControlSocket;
  auto fail = [&parsed](std::string error) {
    parsed.action = CtlCommandLine::Action::kUsageError;
    parsed.error = std::move(error);
    return parsed;
  };

  static const option kOptions[] = {
      {"socket", required_argument, nullptr, kOptSocket},
      {"timeout", required_argument, nullptr, kOptTimeout},
      {"help", no_argument, nullptr, kOptHelp},
      {"version", no_argument, nullptr, kOptVersion},
      {nullptr, 0, nullptr, 0},
  };
  std::vector<std::string> words = args;
  if (words.empty()) words.emplace_back("quellmoorctl");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  // "+": the options end at the first command word; ":": a missing value is
  // told apart from an unknown option. getopt prints nothing itself.
  optind = 0;
  opterr = 0;
  long long timeoutSeconds = 0;
  for (;;) {
    const int id = ::getopt_long(argc, argv.data(), "+:", kOptions, nullptr);
    if (id == -1) break;
    const std::string value = optarg ? optarg : "";
    switch (id) {
      case kOptSocket:
        if (value.empty()) return fail("--socket: the path is empty");
        parsed.socket = value;
        break;
      case kOptTimeout: {
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), timeoutSeconds);
        if (value.empty() || error != std::errc() || end != value.data() + value.size() || timeoutSeconds < 1 ||
            timeoutSeconds > 3600)
          return fail("--timeout: '" + value + "' is no number of seconds from 1 to 3600");
        break;
      }
      case kOptHelp:
        parsed.action = CtlCommandLine::Action::kHelp;
        return parsed;
      case kOptVersion:
        parsed.action = CtlCommandLine::Action::kVersion;
        return parsed;
      case ':':
        return fail(std::string(argv[optind - 1]) + " needs a value");
      default:
        return fail("unknown option '" + std::string(argv[optind - 1]) + "'");
    }
  }
  if (optind >= argc) return fail("no command given (try: help)");
  for (int k = optind; k < argc; ++k) {
    const std::string word = argv[k];
    // A line break would smuggle in a second command.
    if (word.find_first_of("\n\r") != std::string::npos) return fail("a command word holds a line break");
    if (word.empty()) return fail("a command word is empty");
    parsed.line += (parsed.line.empty() ? "" : " ") + word;
  }
  if (parsed.line.size() > kMaxLine) return fail("the command is longer than 4095 bytes");
  const bool save = parsed.line == "save" || parsed.line.starts_with("save ");
  parsed.timeout = timeoutSeconds > 0 ? std::chrono::seconds(timeoutSeconds) : save ? kDefaultSaveTimeout : kDefaultAnswerTimeout;
  return parsed;
}

std::string CtlUsage(const std::string& program) {
  return "Usage: " + program + R"( [--socket PATH] [--timeout SECONDS] COMMAND [ARG]...
Sends one command to a running quellmoor-serverd over its control socket and
prints the answer: logfmt lines, as in the server's log.

Commands (the server's `help` lists them as it knows them):
  status      version, pid, uptime, slot round, clients, slots, the last save
  slots       one line per slot: state, character, position, bytes waiting
  save        saves the map; answers once it is on disk
  reload      reads the welcome file again, as SIGHUP does
  kick SLOT   closes the connection of slot SLOT (0 to )" + std::to_string(kSlotCount - 1) + R"()
  metrics     the metrics in Prometheus's text format, as /metrics
  help        the commands the server knows

  --socket PATH      the control socket (default: $QUELLMOOR_CONTROL_SOCKET,
                     else /run/quellmoor/control.sock)
  --timeout SECONDS  how long to wait for the answer (default 10; for save 120)
  --help             this text
  --version          the version

Exit status: 0 success, 1 the server answered with an error, 2 wrong command
line, 3 no server answers (no socket, refused, no permission, or time-out).
)";
}
