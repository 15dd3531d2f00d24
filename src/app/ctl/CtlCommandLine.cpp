/*
 * Turns quellmoorctl's arguments into a CtlCommandLine: options come first, and scanning stops at
 * the first command word. A `password` command is kept apart: its name is decoded into passwordFor
 * and readsPassword is set, so the caller reads the password and builds the line with
 * PasswordLine. Every other command is joined into parsed.line. The timeout comes from --timeout
 * or a per-command default, longer for save, and any failure returns at once as kUsageError with a
 * message.
 */
#include "app/ctl/CtlCommandLine.h"

#include <string>

#include "base/CommandLine.h"
#include "base/ParseDecimal.h"
#include "players/PlayerSlot.h"

#include "app/ControlProtocol.h"
#include "app/ctl/ControlWords.h"

namespace {

// Starting at 1000 keeps these ids apart from single-character option values.
enum OptionId : int { kOptSocket = 1000, kOptTimeout, kOptHelp, kOptVersion };

// The refusal of a command the daemon would not take.
const std::string kCommandTooLong = "the command is longer than " + std::to_string(kMaxControlCommand) + " bytes";

// `password NAME`: the name may hold blanks and any bytes: it goes to the
// server as an escaped word, and the password is read later, from standard
// input.
std::string TakePasswordCommand(const std::vector<std::string>& words, CtlCommandLine& parsed) {
  // words[0] is "password", so two words means exactly one NAME; a name with blanks must come as
  // one argument or with \x20 escapes.
  if (words.size() != 2) return "password takes exactly one NAME; the new password is read from standard input";
  // Decoding here makes a broken escape a usage error before any connection; a name that decodes
  // to nothing is refused too.
  if (!DecodeControlWord(words[1], &parsed.passwordFor) || parsed.passwordFor.empty())
    return "password: NAME is empty or holds a broken escape (give it as `characters` prints it)";
  parsed.readsPassword = true;
  return {};
}

// Any other command: its words joined by blanks into the control line.
std::string TakeCommandLine(const std::vector<std::string>& words, CtlCommandLine& parsed) {
  for (const std::string& word : words) {
    // A line break would smuggle in a second command.
    if (word.find_first_of("\n\r") != std::string::npos) return "a command word holds a line break";
    // An empty word would put two blanks in a row into a line that the server splits on blanks.
    if (word.empty()) return "a command word is empty";
    parsed.line += (parsed.line.empty() ? "" : " ") + word;
  }
  // Checked after joining, so the blanks between the words count toward the limit.
  if (parsed.line.size() > kMaxControlCommand) return kCommandTooLong;
  return {};
}

}  // namespace

CtlCommandLine ParseCtlCommandLine(const std::vector<std::string>& args, const char* environmentSocket) {
  CtlCommandLine parsed;
  // An environment variable set to an empty string counts as unset.
  parsed.socket = environmentSocket && *environmentSocket ? environmentSocket : kDefaultControlSocket;
  auto fail = [&parsed](std::string error) {
    parsed.action = CtlCommandLine::Action::kUsageError;
    parsed.error = std::move(error);
    return parsed;
  };
  // "+": the options end at the first command word.
  OptionScan scan(args,
                  {{"socket", required_argument, nullptr, kOptSocket},
                   {"timeout", required_argument, nullptr, kOptTimeout},
                   {"help", no_argument, nullptr, kOptHelp},
                   {"version", no_argument, nullptr, kOptVersion}},
                  "+:");
  // Zero means no --timeout was given; ParseDecimal accepts only 1 to 3600, so a user can never
  // give 0.
  long long timeoutSeconds = 0;
  for (int id = scan.Next(); id != -1; id = scan.Next()) {
    const std::string& value = scan.value();
    // --help or --version returns at once, so no argument after it is looked at.
    if (id == kOptHelp || id == kOptVersion) {
      parsed.action = id == kOptHelp ? CtlCommandLine::Action::kHelp : CtlCommandLine::Action::kVersion;
      return parsed;
    }
    if (id == kOptSocket && value.empty()) return fail("--socket: the path is empty");
    // With several --socket options, the last one wins.
    if (id == kOptSocket) parsed.socket = value;
    if (id == kOptTimeout) {
      const auto seconds = ParseDecimal(value, 1, 3600);
      if (!seconds) return fail("--timeout: '" + value + "' is no number of seconds from 1 to 3600");
      timeoutSeconds = *seconds;
    }
  }
  if (!scan.error().empty()) return fail(scan.error());
  const std::vector<std::string> words = scan.Rest();
  if (words.empty()) return fail("no command given (try: help)");
  const bool password = words[0] == "password";
  if (std::string error = password ? TakePasswordCommand(words, parsed) : TakeCommandLine(words, parsed); !error.empty())
    return fail(std::move(error));
  // Matches "save" alone or with arguments, but not a word such as "saved"; a password command
  // leaves line empty and gets the answer timeout.
  const bool save = parsed.line == "save" || parsed.line.starts_with("save ");
  // e.g. `--timeout 5 save` waits 5 s, plain `save` waits kDefaultSaveTimeout, and `status` waits
  // kDefaultAnswerTimeout.
  parsed.timeout = timeoutSeconds > 0 ? std::chrono::seconds(timeoutSeconds) : save ? kDefaultSaveTimeout : kDefaultAnswerTimeout;
  return parsed;
}

std::string PasswordLine(const std::string& name, std::string_view password) {
  // Reserved whole, so that no reallocation leaves a copy of the password
  // in freed memory; the caller wipes the line after use.
  std::string line;
  // 9 for "password ", up to 4 per name byte, 1 blank, up to 4 per password byte and 1 spare; e.g.
  // name "Bo" and password "x y" reserve 31 bytes for the 18 of "password Bo x\x20y".
  line.reserve(9 + 4 * name.size() + 1 + 4 * password.size() + 1);
  line.append("password ");
  AppendControlWord(&line, name);
  line.push_back(' ');
  AppendControlWord(&line, password);
  return line;
}

// The range shown for kick is computed from kSlotCount, so it follows the slot count.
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
