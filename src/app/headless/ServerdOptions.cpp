/*
 * Turns the daemon's command line into ServerdOptions and builds its --help text, both from the
 * one kFlags table. Each row becomes a getopt long option whose id is kFirstFlagId plus the row's
 * index, so a returned id leads straight back to the row's apply function. That function checks
 * the value and writes it into the options, or returns one line of error. ParseServerdCommandLine
 * stops at the first error, or at --help or --version, and then checks the rules that span several
 * flags. ControlSocketPath later picks the socket's default place from the parsed options.
 */
#include "app/headless/ServerdOptions.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <optional>
#include <string_view>

#include "base/CommandLine.h"
#include "base/ParseDecimal.h"
#include "players/PlayerSlot.h"

namespace {

// What a flag's value did to the options: empty when it was taken, else the
// one line that says what is wrong with it.
using ApplyFlag = std::string (*)(const std::string& value, ServerdOptions& options);

// One flag of the daemon: its name, the word for its value in the usage
// (null for a flag without a value), its help text (lines after the first
// are indented under it) and what it does to the options.
struct FlagRow {
  const char* name;
  const char* valueName;
  const char* help;
  ApplyFlag apply;
};

// inet_pton with AF_INET returns 1 only for a dotted quad of four decimal parts, so "localhost",
// "1.2.3" and any IPv6 text are refused.
bool IsIpv4(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// A number flag from `low` to `high` into `*target`, or the error text.
template <typename T>
std::string TakeNumber(const std::string& value, long long low, long long high, T* target, const std::string& error) {
  // The range check is left to ParseDecimal. Any value it rejects yields the caller's error text
  // unchanged, and `*target` is then left as it was.
  const auto number = ParseDecimal(value, low, high);
  if (!number) return error;
  *target = static_cast<T>(*number);
  return {};
}

// A path flag into `*target`, or the error text when it is empty.
std::string TakeText(const std::string& value, std::string* target, const char* error) {
  // The empty string is the only value refused here. Any other text is stored as given, with no
  // check that the path exists.
  if (value.empty()) return error;
  *target = value;
  return {};
}

std::string TakeHttp(const std::string& value, ServerdOptions& o) {
  // ADDR:PORT, the address IPv4 as for --bind.
  const std::size_t colon = value.rfind(':');
  const std::string host = colon == std::string::npos ? value : value.substr(0, colon);
  // The port may be 0 here as for --port, which leaves the choice to the system.
  const auto port = colon == std::string::npos ? std::nullopt : ParseDecimal(std::string_view(value).substr(colon + 1), 0, 65535);
  if (!IsIpv4(host) || !port)
    return "--http: '" + value + "' is no ADDR:PORT with an IPv4 address (for example 127.0.0.1:8080)";
  o.httpAddress = host;
  o.httpPort = static_cast<int>(*port);
  return {};
}

std::string TakeMap(const std::string& value, ServerdOptions& o) {
  // Each accepted word comes from MapStartName, so the value must match it exactly, case included.
  for (const MapStart mode : {MapStart::kAuto, MapStart::kLoad, MapStart::kFresh}) {
    if (value == MapStartName(mode)) {
      o.mapStart = mode;
      return {};
    }
  }
  // Nothing is written to the options when no word matched, so mapStart keeps its earlier value.
  return "--map: '" + value + "' is none of auto, load, fresh";
}

std::string TakeSlotRounds(const std::string& value, ServerdOptions& o) {
  for (const SlotRounds mode : {SlotRounds::kRenew, SlotRounds::kOnce}) {
    if (value == SlotRoundsName(mode)) {
      o.slotRounds = mode;
      return {};
    }
  }
  return "--slot-rounds: '" + value + "' is neither once nor renew";
}

// Every flag but --help and --version, in the order of the usage text.
const FlagRow kFlags[] = {
    {"bind", "ADDR", "IPv4 address to listen on (default 127.0.0.1;\n0.0.0.0 for every interface)",
     [](const std::string& v, ServerdOptions& o) -> std::string {
       // Only a valid IPv4 address replaces the default 127.0.0.1.
       if (!IsIpv4(v)) return "--bind: '" + v + "' is no IPv4 address (for example 127.0.0.1 or 0.0.0.0)";
       o.bindAddress = v;
       return {};
     }},
    {"port", "N", "TCP port, 0 to 65535 (default 7171; 0 lets the system\nchoose, the log names the port it got)",
     [](const std::string& v, ServerdOptions& o) {
       // The number is checked as a long long and then cast to the int field. The range 0..65535
       // keeps the cast exact.
       return TakeNumber(v, 0, 65535, &o.port, "--port: '" + v + "' is no port number from 0 to 65535");
     }},
    {"data-dir", "DIR", "folder of Server.map and Spieler.dat (default: the\nworking folder); created if missing",
     [](const std::string& v, ServerdOptions& o) { return TakeText(v, &o.dataDir, "--data-dir: the folder name is empty"); }},
    {"welcome-file", "FILE",
     "its text is sent to every client at login (read again\non SIGHUP); without it no welcome message is sent",
     [](const std::string& v, ServerdOptions& o) { return TakeText(v, &o.welcomeFile, "--welcome-file: the file name is empty"); }},
    {"map", "auto|load|fresh",
     "auto: load Server.map when it is there, else a fresh\nmap (default); load: Server.map must load; fresh: the\n"
     "start pattern. A Server.map of the wrong size is moved\naside, never overwritten.",
     TakeMap},
    {"autosave", "SECONDS", "save the map this often when it changed (default 300;\n0: never)",
     [](const std::string& v, ServerdOptions& o) {
       // A day at most: longer is no autosave in practice, and the sum with
       // the clock can never overflow.
       long long seconds = 0;
       // The value is parsed into a local first and is converted to std::chrono::seconds only on
       // success. A bad value leaves the default of 300 seconds in place.
       std::string error = TakeNumber(v, 0, 86400, &seconds, "--autosave: '" + v + "' is no number of seconds from 0 to 86400");
       if (error.empty()) o.autosave = std::chrono::seconds(seconds);
       return error;
     }},
    {"backups", "N", "keep a zstd copy of each saved map in DIR/backups,\nthe N newest (default 5; 0: none)",
     [](const std::string& v, ServerdOptions& o) {
       // The upper bound of 1000 is applied here. The value 0 passes through as "keep no backups".
       return TakeNumber(v, 0, 1000, &o.backups, "--backups: '" + v + "' is no number of backups from 0 to 1000");
     }},
    {"max-per-address", "N", "at most N connected slots per client address; one\nmore is closed at once (default 0: no limit)",
     [](const std::string& v, ServerdOptions& o) {
       // The limit runs up to kSlotCount, the number of slots. The message is built with that same
       // number, so the two always agree.
       return TakeNumber(v, 0, kSlotCount, &o.maxPerAddress,
                         "--max-per-address: '" + v + "' is no number of slots from 0 to " + std::to_string(kSlotCount));
     }},
    {"slot-rounds", "once|renew",
     "renew: once all ten slots were used and no client is\nleft, the ten start over (default); once: ten\n"
     "connections per run, as the consoles",
     TakeSlotRounds},
    {"control-socket", "PATH",
     "the local control socket for quellmoorctl, mode 0660\n(default: control.sock in $RUNTIME_DIRECTORY when\n"
     "set, else in the data folder; none: no socket)",
     [](const std::string& v, ServerdOptions& o) { return TakeText(v, &o.controlSocket, "--control-socket: the path is empty (none turns the socket off)"); }},
    {"http", "ADDR:PORT",
     "serve the live map page, /status.json, /metrics and\n/healthz there (off by default; 127.0.0.1 and a reverse proxy\n"
     "for anything public: there is no TLS of its own)",
     TakeHttp},
    {"http-players", nullptr,
     "show the players' names and positions on the page\n(off by default: without it no page or URL tells them)",
     [](const std::string&, ServerdOptions& o) {
       // A flag declared with a null valueName gets no value from getopt, so the argument is
       // ignored and the flag only switches the option on.
       o.httpPlayers = true;
       return std::string();
     }},
    {"unchecked-logins", nullptr,
     "take every login without checking its password, as\nbefore accounts were checked (off by default; for a\n"
     "trusted network only, a warning at every start)",
     [](const std::string&, ServerdOptions& o) {
       o.uncheckedLogins = true;
       return std::string();
     }},
};

// Flag ids start at 1000, so `id - kFirstFlagId` is the row's index in kFlags. Help and version
// sit at 900 and 901, below that range. Both ranges stay above every single-character code getopt
// can return, such as '?' and ':'.
constexpr int kFirstFlagId = 1000;
constexpr int kHelpId = 900;
constexpr int kVersionId = 901;

// "  --name VALUE" and its help, the help's lines in one column.
std::string UsageLine(const char* name, const char* valueName, const char* help) {
  // Help text starts in column 24. "  --bind ADDR" is 13 characters and gets 11 spaces. "
  // --slot-rounds once|renew" is 26 characters, so its help moves to the next line, indented by
  // 24.
  constexpr std::size_t kHelpColumn = 24;
  std::string left = std::string("  --") + name + (valueName ? std::string(" ") + valueName : std::string());
  left += left.size() < kHelpColumn ? std::string(kHelpColumn - left.size(), ' ') : "\n" + std::string(kHelpColumn, ' ');
  std::string text = left;
  // Each '\n' in the help becomes a line break plus 24 spaces, which keeps every help line in the
  // same column.
  for (const char* c = help; *c; ++c) text += *c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, *c);
  return text + "\n";
}

}  // namespace

const char* MapStartName(MapStart mode) {
  switch (mode) {
    case MapStart::kAuto: return "auto";
    case MapStart::kLoad: return "load";
    case MapStart::kFresh: return "fresh";
  }
  // Reached only for a value outside the enum's named cases. Such a value gets the default's word.
  return "auto";
}

const char* SlotRoundsName(SlotRounds mode) {
  switch (mode) {
    case SlotRounds::kRenew: return "renew";
    case SlotRounds::kOnce: return "once";
  }
  return "renew";
}

std::string ControlSocketPath(const ServerdOptions& options, const char* runtimeDirectory) {
  // The "none" test must come before the empty test. Otherwise an explicit "none" would be
  // returned as if it were a real path.
  if (options.controlSocket == kNoControlSocket) return {};
  if (!options.controlSocket.empty()) return options.controlSocket;
  const std::string_view runtime = runtimeDirectory ? runtimeDirectory : "";
  // Only the first entry of a ':'-separated list is used. "/run/a:/run/b" gives "/run/a". With no
  // colon, find returns npos and substr keeps the whole string. A null or empty variable falls
  // back to dataDir.
  const std::string_view first = runtime.substr(0, runtime.find(':'));
  const std::string folder = first.empty() ? options.dataDir : std::string(first);
  // A slash is added only when the folder lacks one. So "/run/q/" gives "/run/q/control.sock", and
  // the default dataDir "." gives "./control.sock".
  return folder + (folder.ends_with('/') ? "" : "/") + "control.sock";
}

ParsedCommandLine ParseServerdCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  // The lambda sets the error action and returns a copy of `parsed`. The options already applied
  // come back with it.
  auto fail = [&parsed](std::string error) {
    parsed.action = ParsedCommandLine::Action::kUsageError;
    parsed.error = std::move(error);
    return parsed;
  };
  std::vector<option> options;
  for (const FlagRow& row : kFlags) {
    // The pointer difference `&row - kFlags` is the row's index, so each getopt id encodes its
    // table row.
    options.push_back({row.name, row.valueName ? required_argument : no_argument, nullptr,
                       kFirstFlagId + static_cast<int>(&row - kFlags)});
  }
  options.push_back({"help", no_argument, nullptr, kHelpId});
  options.push_back({"version", no_argument, nullptr, kVersionId});
  // "+": no reordering (there are no other words); ":" tells a missing
  // value apart from an unknown option.
  OptionScan scan(args, std::move(options), "+:");
  // Flags take effect in the order they are given, so a repeated flag keeps its last valid value.
  for (int id = scan.Next(); id != -1; id = scan.Next()) {
    // --help or --version ends parsing at once. "--help --port x" shows the help, but "--port x
    // --help" fails first on the bad port.
    if (id == kHelpId || id == kVersionId) {
      parsed.action = id == kHelpId ? ParsedCommandLine::Action::kHelp : ParsedCommandLine::Action::kVersion;
      return parsed;
    }
    // The first value an apply function refuses ends parsing with its message.
    if (std::string error = kFlags[id - kFirstFlagId].apply(scan.value(), parsed.options); !error.empty())
      return fail(std::move(error));
  }
  // Scanner errors, such as an unknown option or a missing value, are checked only once Next has
  // returned -1.
  if (!scan.error().empty()) return fail(scan.error());
  // With "+", getopt stops at the first word that is not an option. In "--port 1 foo --bind x",
  // the word "foo" is reported and "--bind x" is never applied.
  if (const std::vector<std::string> rest = scan.Rest(); !rest.empty()) return fail("unexpected argument '" + rest[0] + "'");
  // This check spans two flags, so it runs only after every flag is read. The order of --http and
  // --http-players on the line then does not matter.
  if (parsed.options.httpPlayers && parsed.options.httpAddress.empty())
    return fail("--http-players: there is no page without --http ADDR:PORT");
  return parsed;
}

std::string ServerdUsage(const std::string& program) {
  std::string text = "Usage: " + program + R"( [OPTION]...
Runs the Quellmoor game server without a console: switches on, gets its map,
starts the 250 ms clock and serves until SIGTERM or SIGINT. Logs to stderr.

)";
  // The usage is built from kFlags in table order, then help and version. The help text therefore
  // lists exactly the flags the parser accepts.
  for (const FlagRow& row : kFlags) text += UsageLine(row.name, row.valueName, row.help);
  text += UsageLine("help", nullptr, "this text");
  text += UsageLine("version", nullptr, "the version");
  return text + R"(
Signals: SIGTERM/SIGINT save the map and end the server, SIGHUP reads the
welcome file again, SIGUSR1 logs the state of every slot.
Under systemd (Type=notify) it reports readiness, a status line and the
watchdog's keep-alive; started by hand it does without.
Exit status: 0 after a clean stop, 1 when the server could not start or its
last save failed, 2 for a wrong command line.
)";
}
