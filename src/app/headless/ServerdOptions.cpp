#include "app/headless/ServerdOptions.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <charconv>
#include <climits>
#include <optional>
#include <string_view>

namespace {

enum OptionId : int {
  kOptBind = 1000,
  kOptPort,
  kOptDataDir,
  kOptWelcomeFile,
  kOptMap,
  kOptAutosave,
  kOptSlotRounds,
  kOptBackups,
  kOptMaxPerAddress,
  kOptControlSocket,
  kOptHttp,
  kOptHttpPlayers,
  kOptUncheckedLogins,
  kOptHelp,
  kOptVersion,
};

// A whole decimal number from `low` to `high`, nothing else around it.
std::optional<long long> ParseNumber(std::string_view text, long long low, long long high) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

const char* MapStartName(MapStart mode) {
  switch (mode) {
    case MapStart::kAuto: return "auto";
    case MapStart::kLoad: return "load";
    case MapStart::kFresh: return "fresh";
  }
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
  if (options.controlSocket == kNoControlSocket) return {};
  if (!options.controlSocket.empty()) return options.controlSocket;
  const std::string_view runtime = runtimeDirectory ? runtimeDirectory : "";
  const std::string_view first = runtime.substr(0, runtime.find(':'));
  const std::string folder = first.empty() ? options.dataDir : std::string(first);
  return folder + (folder.ends_with('/') ? "" : "/") + "control.sock";
}

ParsedCommandLine ParseServerdCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  auto fail = [&parsed](std::string error) {
    parsed.action = ParsedCommandLine::Action::kUsageError;
    parsed.error = std::move(error);
    return parsed;
  };

  static const option kOptions[] = {
      {"bind", required_argument, nullptr, kOptBind},
      {"port", required_argument, nullptr, kOptPort},
      {"data-dir", required_argument, nullptr, kOptDataDir},
      {"welcome-file", required_argument, nullptr, kOptWelcomeFile},
      {"map", required_argument, nullptr, kOptMap},
      {"autosave", required_argument, nullptr, kOptAutosave},
      {"slot-rounds", required_argument, nullptr, kOptSlotRounds},
      {"backups", required_argument, nullptr, kOptBackups},
      {"max-per-address", required_argument, nullptr, kOptMaxPerAddress},
      {"control-socket", required_argument, nullptr, kOptControlSocket},
      {"http", required_argument, nullptr, kOptHttp},
      {"http-players", no_argument, nullptr, kOptHttpPlayers},
      {"unchecked-logins", no_argument, nullptr, kOptUncheckedLogins},
      {"help", no_argument, nullptr, kOptHelp},
      {"version", no_argument, nullptr, kOptVersion},
      {nullptr, 0, nullptr, 0},
  };

  // getopt_long wants writable C strings; it may reorder the pointers.
  std::vector<std::string> words = args;
  if (words.empty()) words.emplace_back("quellmoor-serverd");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  // A fresh scan each call ("+" keeps getopt from permuting, ":" reports a
  // missing value apart from an unknown option); getopt prints nothing itself.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int id = ::getopt_long(argc, argv.data(), "+:", kOptions, nullptr);
    if (id == -1) break;
    const std::string value = optarg ? optarg : "";
    switch (id) {
      case kOptBind: {
        in_addr address{};
        if (::inet_pton(AF_INET, value.c_str(), &address) != 1)
          return fail("--bind: '" + value + "' is no IPv4 address (for example 127.0.0.1 or 0.0.0.0)");
        parsed.options.bindAddress = value;
        break;
      }
      case kOptPort: {
        const auto port = ParseNumber(value, 0, 65535);
        if (!port) return fail("--port: '" + value + "' is no port number from 0 to 65535");
        parsed.options.port = static_cast<int>(*port);
        break;
      }
      case kOptDataDir:
        if (value.empty()) return fail("--data-dir: the folder name is empty");
        parsed.options.dataDir = value;
        break;
      case kOptWelcomeFile:
        if (value.empty()) return fail("--welcome-file: the file name is empty");
        parsed.options.welcomeFile = value;
        break;
      case kOptMap:
        {
          bool known = false;
          for (const MapStart mode : {MapStart::kAuto, MapStart::kLoad, MapStart::kFresh}) {
            if (value == MapStartName(mode)) {
              parsed.options.mapStart = mode;
              known = true;
            }
          }
          if (!known) return fail("--map: '" + value + "' is none of auto, load, fresh");
        }
        break;
      case kOptAutosave: {
        // A day at most: longer is no autosave in practice, and the sum with
        // the clock can never overflow.
        const auto seconds = ParseNumber(value, 0, 86400);
        if (!seconds) return fail("--autosave: '" + value + "' is no number of seconds from 0 to 86400");
        parsed.options.autosave = std::chrono::seconds(*seconds);
        break;
      }
      case kOptSlotRounds:
        if (value == SlotRoundsName(SlotRounds::kRenew)) {
          parsed.options.slotRounds = SlotRounds::kRenew;
        } else if (value == SlotRoundsName(SlotRounds::kOnce)) {
          parsed.options.slotRounds = SlotRounds::kOnce;
        } else {
          return fail("--slot-rounds: '" + value + "' is neither once nor renew");
        }
        break;
      case kOptBackups: {
        const auto count = ParseNumber(value, 0, 1000);
        if (!count) return fail("--backups: '" + value + "' is no number of backups from 0 to 1000");
        parsed.options.backups = static_cast<int>(*count);
        break;
      }
      case kOptMaxPerAddress: {
        const auto count = ParseNumber(value, 0, 10);
        if (!count) return fail("--max-per-address: '" + value + "' is no number of slots from 0 to 10");
        parsed.options.maxPerAddress = static_cast<int>(*count);
        break;
      }
      case kOptControlSocket:
        if (value.empty()) return fail("--control-socket: the path is empty (none turns the socket off)");
        parsed.options.controlSocket = value;
        break;
      case kOptHttp: {
        // ADDR:PORT, the address IPv4 as for --bind.
        const std::size_t colon = value.rfind(':');
        in_addr address{};
        const std::string host = colon == std::string::npos ? value : value.substr(0, colon);
        const auto port = colon == std::string::npos ? std::nullopt : ParseNumber(value.substr(colon + 1), 0, 65535);
        if (::inet_pton(AF_INET, host.c_str(), &address) != 1 || !port)
          return fail("--http: '" + value + "' is no ADDR:PORT with an IPv4 address (for example 127.0.0.1:8080)");
        parsed.options.httpAddress = host;
        parsed.options.httpPort = static_cast<int>(*port);
        break;
      }
      case kOptHttpPlayers:
        parsed.options.httpPlayers = true;
        break;
      case kOptUncheckedLogins:
        parsed.options.uncheckedLogins = true;
        break;
      case kOptHelp:
        parsed.action = ParsedCommandLine::Action::kHelp;
        return parsed;
      case kOptVersion:
        parsed.action = ParsedCommandLine::Action::kVersion;
        return parsed;
      case ':':
        return fail(std::string(argv[optind - 1]) + " needs a value");
      default:
        return fail("unknown option '" + std::string(argv[optind - 1]) + "'");
    }
  }
  if (optind < argc) return fail("unexpected argument '" + std::string(argv[optind]) + "'");
  if (parsed.options.httpPlayers && parsed.options.httpAddress.empty())
    return fail("--http-players: there is no page without --http ADDR:PORT");
  return parsed;
}

std::string ServerdUsage(const std::string& program) {
  return "Usage: " + program + R"( [OPTION]...
Runs the Quellmoor game server without a console: switches on, gets its map,
starts the 250 ms clock and serves until SIGTERM or SIGINT. Logs to stderr.

  --bind ADDR           IPv4 address to listen on (default 127.0.0.1;
                        0.0.0.0 for every interface)
  --port N              TCP port, 0 to 65535 (default 7171; 0 lets the system
                        choose, the log names the port it got)
  --data-dir DIR        folder of Server.map and Spieler.dat (default: the
                        working folder); created if missing
  --welcome-file FILE   its text is sent to every client at login (read again
                        on SIGHUP); without it no welcome message is sent
  --map auto|load|fresh auto: load Server.map when it is there, else a fresh
                        map (default); load: Server.map must load; fresh: the
                        start pattern. A Server.map of the wrong size is moved
                        aside, never overwritten.
  --autosave SECONDS    save the map this often when it changed (default 300;
                        0: never)
  --backups N           keep a zstd copy of each saved map in DIR/backups,
                        the N newest (default 5; 0: none)
  --max-per-address N   at most N connected slots per client address; one
                        more is closed at once (default 0: no limit)
  --slot-rounds once|renew
                        renew: once all ten slots were used and no client is
                        left, the ten start over (default); once: ten
                        connections per run, as the consoles
  --control-socket PATH the local control socket for quellmoorctl, mode 0660
                        (default: control.sock in $RUNTIME_DIRECTORY when
                        set, else in the data folder; none: no socket)
  --http ADDR:PORT      serve the live map page, /status.json, /metrics and
                        /healthz there (off by default; 127.0.0.1 and a reverse proxy
                        for anything public: there is no TLS of its own)
  --http-players        show the players' names and positions on the page
                        (off by default: without it no page or URL tells them)
  --unchecked-logins    take every login without checking its password, as
                        before accounts were checked (off by default; for a
                        trusted network only, a warning at every start)
  --help                this text
  --version             the version

Signals: SIGTERM/SIGINT save the map and end the server, SIGHUP reads the
welcome file again, SIGUSR1 logs the state of every slot.
Under systemd (Type=notify) it reports readiness, a status line and the
watchdog's keep-alive; started by hand it does without.
Exit status: 0 after a clean stop, 1 when the server could not start or its
last save failed, 2 for a wrong command line.
)";
}
