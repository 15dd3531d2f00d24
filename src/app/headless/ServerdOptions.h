// The command line of quellmoor-serverd, the unattended server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/CommandLine.h"

enum class MapStart {
  kAuto,   // load Server.map when it is there, else a fresh map
  kLoad,   // load Server.map; without a loadable one the server does not start
  kFresh,  // a fresh map in the start pattern; the next save replaces Server.map
};

// The word of the --map flag for `mode`: "auto", "load" or "fresh".
const char* MapStartName(MapStart mode);

enum class SlotRounds {
  kRenew,  // once all ten slots were used and nobody is left, the ten start over
  kOnce,   // as the consoles: ten connections per run
};

// The word of the --slot-rounds flag for `mode`: "renew" or "once".
const char* SlotRoundsName(SlotRounds mode);

struct ServerdOptions {
  std::string bindAddress = "127.0.0.1";
  int port = 7171;                         // 0 lets the system choose
  std::string dataDir = ".";               // holds Server.map and Spieler.dat
  std::string welcomeFile;                 // empty: no welcome packet
  MapStart mapStart = MapStart::kAuto;
  std::chrono::seconds autosave{300};      // 0: no autosave
  SlotRounds slotRounds = SlotRounds::kRenew;
  int backups = 5;                         // zstd copies of saved maps kept; 0: none
  int maxPerAddress = 0;                   // connected slots per peer address; 0: no limit
  // The control socket's path; empty: the default (ControlSocketPath),
  // kNoControlSocket: none at all.
  std::string controlSocket;
  // The web page (--http ADDR:PORT); off while httpAddress is empty.
  std::string httpAddress;
  int httpPort = 0;                        // 0 lets the system choose
  bool httpPlayers = false;                // names and positions on the page
  bool uncheckedLogins = false;            // take every login without its password, as on a trusted LAN
};

// The word of --control-socket that turns the control socket off.
inline constexpr const char* kNoControlSocket = "none";

// Where the control socket goes: `options.controlSocket` when given, else
// control.sock in the first folder of `runtimeDirectory` (systemd's
// $RUNTIME_DIRECTORY, a ':'-separated list; null or empty when not set),
// else control.sock in the data folder. Empty when it is turned off.
std::string ControlSocketPath(const ServerdOptions& options, const char* runtimeDirectory);

// What the command line asks for.
struct ParsedCommandLine {
  using Action = CommandLineAction;
  Action action = Action::kRun;
  ServerdOptions options;
  std::string error;  // with kUsageError: what is wrong, one line
};

// Reads `args` (args[0] is the program name) with getopt_long: long options
// with their value as the next word or after '='; no positional arguments.
// The flags are one table in ServerdOptions.cpp (name, value, help, what
// the value does), which the usage text is made from as well.
ParsedCommandLine ParseServerdCommandLine(const std::vector<std::string>& args);

// The text of --help, for `program`.
std::string ServerdUsage(const std::string& program);
