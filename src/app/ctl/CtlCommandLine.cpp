#include "app/ctl/CtlCommandLine.h"

#include <getopt.h>

#include <charconv>
#include <string>

#include "players/PlayerSlot.h"

#include "app/ControlProtocol.h"
#include "app/ctl/ControlWords.h"

namespace {

enum OptionId : int { kOptSocket = 1000, kOptTimeout, kOptHelp, kOptVersion };

// The refusal of a command the daemon would not take.
const std::string kCommandTooLong = "the command is longer than " + std::to_string(kMaxControlCommand) + " bytes";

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
  if (std::string_view(argv[optind]) == "password") {
    // The name may hold blanks and any bytes: it goes to the server as an
    // escaped word, and the password is read later, from standard input.
    if (argc - optind != 2) return fail("password takes exactly one NAME; the new password is read from standard input");
    if (!DecodeControlWord(argv[optind + 1], &parsed.passwordFor) || parsed.passwordFor.empty())
      return fail("password: NAME is empty or holds a broken escape (give it as `characters` prints it)");
    parsed.readsPassword = true;
    parsed.timeout = timeoutSeconds > 0 ? std::chrono::seconds(timeoutSeconds) : kDefaultAnswerTimeout;
    return parsed;
  }
  for (int k = optind; k < argc; ++k) {
    const std::string word = argv[k];
    // A line break would smuggle in a second command.
    if (word.find_first_of("\n\r") != std::string::npos) return fail("a command word holds a line break");
    if (word.empty()) return fail("a command word is empty");
    parsed.line += (parsed.line.empty() ? "" : " ") + word;
  }
  if (parsed.line.size() > kMaxControlCommand) return fail(kCommandTooLong);
  const bool save = parsed.line == "save" || parsed.line.starts_with("save ");
  parsed.timeout = timeoutSeconds > 0 ? std::chrono::seconds(timeoutSeconds) : save ? kDefaultSaveTimeout : kDefaultAnswerTimeout;
  return parsed;
}

std::string PasswordLine(const std::string& name, std::string_view password) {
  // Reserved whole, so that no reallocation leaves a copy of the password
  // in freed memory; the caller wipes the line after use.
  std::string line;
  line.reserve(9 + 4 * name.size() + 1 + 4 * password.size() + 1);
  line.append("password ");
  AppendControlWord(&line, name);
  line.push_back(' ');
  AppendControlWord(&line, password);
  return line;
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
  characters  the number of characters and their names, one line each
  password NAME
              gives character NAME (as `characters` prints it, without the
              quotes) the new password read from standard input: one line,
              at most its first 30 bytes count; answers once it is on disk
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
