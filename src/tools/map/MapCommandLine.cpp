/*
 * Turns the map tool's arguments into one MapCommandLine, and every mistake into a kUsageError
 * that carries the text to show. ParseMapCommandLine first looks for help or version, then lets
 * OptionScan read the options, with TakeOption storing each value, and finally hands the leftover
 * words to WithCommand. WithCommand picks the command, takes its single file and refuses options
 * that belong to another command. CommandLineActionOf folds the actions into the shared
 * CommandLineAction, and MapUsage fills the help text with the real limits.
 */
#include "tools/map/MapCommandLine.h"

#include <cstdio>
#include <string>

#include "base/CommandLine.h"
#include "base/ParseDecimal.h"

#include "render/TileGrid.h"
#include "render/WorldPicture.h"
#include "world/WorldMap.h"

namespace {

// A count with a comma between groups of three digits: 64,000,000.
std::string Grouped(std::size_t value) {
  // Commas go in from the right, and each insert leaves the positions before it unchanged:
  // "64000000" becomes "64000,000" at 5, then "64,000,000" at 2, then stops at 2. A value of 999
  // gets none.
  std::string digits = std::to_string(value);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

MapCommandLine WithAction(MapCommandLine::Action action) {
  MapCommandLine parsed;
  parsed.action = action;
  return parsed;
}

MapCommandLine UsageError(std::string text) {
  MapCommandLine parsed;
  parsed.action = MapCommandLine::Action::kUsageError;
  parsed.error = std::move(text);
  return parsed;
}

// Short options use their own letter as id, so -o and --output arrive alike; the long-only ids
// start at 1000, above any letter, so the two kinds never clash.
enum OptionId : int { kOptOutput = 'o', kOptHelp = 'h', kOptScale = 1000, kOptPalette, kOptDataDir, kOptVersion };

// One option's value into `parsed`; the error text, empty when it was taken.
std::string TakeOption(int id, const std::string& value, MapCommandLine& parsed) {
  // Any id other than output, palette and data dir falls to the default branch and is read as the
  // scale.
  switch (id) {
    case kOptOutput:
      if (value.empty()) return "the output must not be empty";
      parsed.output = value;
      return {};
    case kOptPalette:
      if (value.empty()) return "the palette file must not be empty";
      parsed.paletteFile = value;
      return {};
    case kOptDataDir:
      if (value.empty()) return "the data folder must not be empty";
      parsed.dataDir = value;
      return {};
    default: {
      // The bounds are checked inside ParseDecimal, so the cast below always fits an int; "0",
      // "abc" and anything above kMaxWorldScale come back empty.
      const auto scale = ParseDecimal(value, 1, kMaxWorldScale);
      if (!scale) return "--scale must be a whole number from 1 to " + std::to_string(kMaxWorldScale) + ", not '" + value + "'";
      parsed.scale = static_cast<int>(*scale);
      return {};
    }
  }
}

// The command's words once the options are read: which command, its file,
// and the options that do not belong to it.
MapCommandLine WithCommand(MapCommandLine parsed, const std::vector<std::string>& words, bool scaleGiven) {
  // The checks run in a fixed order, so a line with several mistakes always reports the same first
  // one.
  if (words.empty()) return UsageError("a command is missing: render, tiles or restore");
  if (words[0] == "restore") {
    parsed.action = MapCommandLine::Action::kRestore;
    // scaleGiven is passed in because parsed.scale alone cannot tell an explicit --scale from the
    // default.
    if (!parsed.output.empty() || scaleGiven || !parsed.paletteFile.empty()) {
      return UsageError("restore writes no picture: -o, --scale and --palette belong to render and tiles");
    }
    if (words.size() < 2) return UsageError("the backup file is missing");
    if (words.size() > 2) return UsageError("one backup file only; '" + words[2] + "' is one word too many");
    parsed.mapFile = words[1];
    // The data folder is checked only after the file count, so "restore" with nothing after it
    // reports the missing backup first.
    if (parsed.dataDir.empty()) return UsageError("the data folder is missing (--data-dir)");
    return parsed;
  }
  if (words[0] == "render") {
    parsed.action = MapCommandLine::Action::kRender;
  } else if (words[0] == "tiles") {
    parsed.action = MapCommandLine::Action::kTiles;
    if (scaleGiven) return UsageError("--scale belongs to render; tiles have their fixed zoom levels");
  } else {
    return UsageError("unknown command '" + words[0] + "'");
  }
  // Render and tiles refuse --data-dir just as restore refuses their options.
  if (!parsed.dataDir.empty()) return UsageError("--data-dir belongs to restore");
  if (words.size() < 2) return UsageError("the map file is missing");
  if (words.size() > 2) return UsageError("one map file only; '" + words[2] + "' is one word too many");
  parsed.mapFile = words[1];
  if (parsed.output.empty()) return UsageError("the output is missing (-o)");
  return parsed;
}

}  // namespace

// The three working commands all become kRun. The return after the switch covers a value outside
// the enumerators.
CommandLineAction CommandLineActionOf(MapCommandLine::Action action) {
  switch (action) {
    case MapCommandLine::Action::kHelp: return CommandLineAction::kHelp;
    case MapCommandLine::Action::kVersion: return CommandLineAction::kVersion;
    case MapCommandLine::Action::kUsageError: return CommandLineAction::kUsageError;
    case MapCommandLine::Action::kRender:
    case MapCommandLine::Action::kTiles:
    case MapCommandLine::Action::kRestore: return CommandLineAction::kRun;
  }
  return CommandLineAction::kUsageError;
}

MapCommandLine ParseMapCommandLine(const std::vector<std::string>& args) {
  // --help or --version anywhere before "--" wins over every mistake.
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--help" || args[i] == "-h") return WithAction(MapCommandLine::Action::kHelp);
    if (args[i] == "--version") return WithAction(MapCommandLine::Action::kVersion);
  }
  // Without "+" getopt_long lets the options stand between the words.
  OptionScan scan(args,
                  {{"output", required_argument, nullptr, kOptOutput},
                   {"scale", required_argument, nullptr, kOptScale},
                   {"palette", required_argument, nullptr, kOptPalette},
                   {"data-dir", required_argument, nullptr, kOptDataDir},
                   {"help", no_argument, nullptr, kOptHelp},
                   {"version", no_argument, nullptr, kOptVersion}},
                  ":o:h");
  MapCommandLine parsed;
  bool scaleGiven = false;
  // scaleGiven collects every --scale, so giving it several times still counts as given.
  for (int id = scan.Next(); id != -1; id = scan.Next()) {
    // The first value that is refused ends the parse; later options are not read.
    if (std::string error = TakeOption(id, scan.value(), parsed); !error.empty()) return UsageError(std::move(error));
    scaleGiven = scaleGiven || id == kOptScale;
  }
  // With the leading ':' in the short-option string, getopt reports a missing value apart from an
  // unknown option, which is how missingValue can choose the wording.
  if (!scan.error().empty()) {
    return UsageError(scan.missingValue() ? "option '" + scan.wrongName() + "' needs a value"
                                          : "unknown option '" + scan.wrongName() + "'");
  }
  // Rest holds the words that are not options, in order, since options may stand between them.
  return WithCommand(std::move(parsed), scan.Rest(), scaleGiven);
}

std::string MapUsage(const std::string& program) {
  // One format text, so that every word of it stays whole in the program.
  const char* const kFormat =
      "Usage: %s render MAPFILE -o OUT.png [--scale N] [--palette FILE]\n"
      "       %s tiles MAPFILE -o DIR [--palette FILE]\n"
      "       %s restore BACKUP --data-dir DIR\n"
      "Pictures of a world map file (exactly %s bytes) as 8-bit indexed PNGs,\n"
      "and a world put back from one of the server's backups.\n"
      "\n"
      "Commands:\n"
      "  render             the whole world in one picture, one pixel per N by N tiles\n"
      "  tiles              the zoom pyramid DIR/{z}/{x}/{y}.png of %d by %d tiles\n"
      "                     (zoom %d to %d) for a static web server\n"
      "  restore            replace DIR/Server.map by the map in BACKUP (a .zst the\n"
      "                     server wrote); the old map is kept beside it as\n"
      "                     Server.map.before-restore-<UTC time>. Refused while a\n"
      "                     server runs on DIR\n"
      "\n"
      "Options:\n"
      "  -o, --output PATH  the picture (render) or the folder (tiles)\n"
      "  --scale N          tiles per pixel side, 1 to %d (default %d: %d by %d)\n"
      "  --palette FILE     256 lines of #rrggbb, the colour of each tile value\n"
      "  --data-dir DIR     restore: the server's data folder\n"
      "  --help             this text\n"
      "  --version          the version\n"
      "\n"
      "Exit status: 0 done, 1 a file could not be read or written, or a restore was\n"
      "refused (nothing was changed), 2 a wrong command line.\n";
  // kMapBytes is shown grouped, so a value of 64000000 prints as "64,000,000".
  const std::string mapBytes = Grouped(kMapBytes);
  const auto print = [&](char* out, std::size_t size) {
    const char* name = program.c_str();
    const int side = WorldPictureSide(kDefaultWorldScale);
    return std::snprintf(out, size, kFormat, name, name, name, mapBytes.c_str(), kTileSize, kTileSize, kMinZoom,
                         kMaxZoom, kMaxWorldScale, kDefaultWorldScale, side, side);
  };
  // The first call, with a null buffer and size 0, returns only the length, without the
  // terminator. The second call writes into the string, and size + 1 covers the terminator that
  // lands on the string's own closing zero.
  std::string text(static_cast<std::size_t>(print(nullptr, 0)), '\0');
  print(text.data(), text.size() + 1);
  return text;
}
