#include "tools/map/MapCommandLine.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "render/TileGrid.h"
#include "render/WorldPicture.h"
#include "world/WorldMap.h"

namespace {

// A count with a comma between groups of three digits: 64,000,000.
std::string Grouped(std::size_t value) {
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

}  // namespace

MapCommandLine ParseMapCommandLine(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == "--help" || args[i] == "-h") return WithAction(MapCommandLine::Action::kHelp);
    if (args[i] == "--version") return WithAction(MapCommandLine::Action::kVersion);
  }

  MapCommandLine parsed;
  std::vector<std::string> words;
  bool scaleGiven = false;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // The option's name and its value, from "--name=value", "--name value",
    // "-o value" or "-ovalue".
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0) {
      const auto equals = arg.find('=');
      if (equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        hasValue = true;
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      value = arg.substr(2);
      hasValue = true;
    }
    if (name != "-o" && name != "--output" && name != "--scale" && name != "--palette" && name != "--data-dir") {
      return UsageError("unknown option '" + name + "'");
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return UsageError("option '" + name + "' needs a value");
      value = args[++i];
    }
    if (name == "-o" || name == "--output") {
      if (value.empty()) return UsageError("the output must not be empty");
      parsed.output = value;
    } else if (name == "--palette") {
      if (value.empty()) return UsageError("the palette file must not be empty");
      parsed.paletteFile = value;
    } else if (name == "--data-dir") {
      if (value.empty()) return UsageError("the data folder must not be empty");
      parsed.dataDir = value;
    } else {
      int scale = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), scale);
      if (error != std::errc() || end != value.data() + value.size() || scale < 1 || scale > kMaxWorldScale) {
        return UsageError("--scale must be a whole number from 1 to " + std::to_string(kMaxWorldScale) + ", not '" +
                          value + "'");
      }
      parsed.scale = scale;
      scaleGiven = true;
    }
  }

  if (words.empty()) return UsageError("a command is missing: render, tiles or restore");
  if (words[0] == "restore") {
    parsed.action = MapCommandLine::Action::kRestore;
    if (!parsed.output.empty() || scaleGiven || !parsed.paletteFile.empty()) {
      return UsageError("restore writes no picture: -o, --scale and --palette belong to render and tiles");
    }
    if (words.size() < 2) return UsageError("the backup file is missing");
    if (words.size() > 2) return UsageError("one backup file only; '" + words[2] + "' is one word too many");
    parsed.mapFile = words[1];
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
  if (!parsed.dataDir.empty()) return UsageError("--data-dir belongs to restore");
  if (words.size() < 2) return UsageError("the map file is missing");
  if (words.size() > 2) return UsageError("one map file only; '" + words[2] + "' is one word too many");
  parsed.mapFile = words[1];
  if (parsed.output.empty()) return UsageError("the output is missing (-o)");
  return parsed;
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
  const std::string mapBytes = Grouped(kMapBytes);
  const auto print = [&](char* out, std::size_t size) {
    const char* name = program.c_str();
    const int side = WorldPictureSide(kDefaultWorldScale);
    return std::snprintf(out, size, kFormat, name, name, name, mapBytes.c_str(), kTileSize, kTileSize, kMinZoom,
                         kMaxZoom, kMaxWorldScale, kDefaultWorldScale, side, side);
  };
  std::string text(static_cast<std::size_t>(print(nullptr, 0)), '\0');
  print(text.data(), text.size() + 1);
  return text;
}
