/*
 * Carries out a parsed render, tiles or restore command. Restore goes straight to RunRestore;
 * otherwise the palette is loaded first, then the map file is checked for its size and read whole,
 * and only then is one picture or a tree of tiles encoded and written. Each failure becomes a
 * MapToolResult with kMapToolFailed and a one-line "subject: cause" message, built by Failed
 * directly or by FromStatus from a Status. Every output file goes through WriteOutputFile.
 */
#include "tools/map/MapTool.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "render/Palette.h"
#include "render/PngEncoder.h"
#include "render/TilePyramid.h"
#include "render/WorldPicture.h"
#include "tools/map/OutputFile.h"
#include "tools/map/Restore.h"
#include "world/WorldMap.h"

namespace {

MapToolResult Failed(const std::string& subject, const std::string& cause) {
  return MapToolResult{kMapToolFailed, subject + ": " + cause, {}};
}

// Steps without a case of their own, kFormat among them, read as the plain "failed".
const char* Verb(Status::Step step) {
  switch (step) {
    case Status::Step::kOpen: return "cannot open";
    case Status::Step::kRead: return "cannot read";
    case Status::Step::kCreate: return "cannot create";
    case Status::Step::kWrite: return "cannot write";
    case Status::Step::kSync: return "cannot flush";
    case Status::Step::kClose: return "cannot close";
    case Status::Step::kOpenFolder: return "cannot open the folder";
    case Status::Step::kSyncFolder: return "cannot flush the folder";
    case Status::Step::kRename: return "cannot rename the finished file into place";
    case Status::Step::kAllocate: return "no memory for the map";
    default: return "failed";
  }
}

// The cause is the step's verb, followed by ": " and the system's message only when the Status
// carries one.
MapToolResult FromStatus(const Status& status) {
  std::string cause = Verb(status.step());
  const std::string system = status.SystemMessage();
  if (!system.empty()) cause += ": " + system;
  return Failed(status.subject(), cause);
}

MapToolResult LoadPaletteFor(const MapCommandLine& command, Palette& palette) {
  // The default is set first, so a command without --palette needs nothing more and a given file
  // is loaded over it.
  palette = Palette::Default();
  if (command.paletteFile.empty()) return {};
  const Status loaded = LoadPalette(command.paletteFile, palette);
  // A malformed palette gets a message naming the expected format instead of a bare verb.
  if (loaded.step() == Status::Step::kFormat) {
    return Failed(loaded.subject(), "not a palette: 256 lines of #rrggbb expected");
  }
  if (!loaded.ok()) return FromStatus(loaded);
  return {};
}

// The map file, which must be a regular file of exactly kMapBytes bytes.
MapToolResult LoadMap(const std::string& path, std::unique_ptr<WorldMap>& map) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FromStatus(Status::Error(Status::Step::kOpen, path, errno));
  if (!S_ISREG(info.st_mode)) return Failed(path, "not a map file: not a regular file");
  // The size is checked before WorldMap::Create, so a file of the wrong size is refused before the
  // map is created or read.
  if (static_cast<unsigned long long>(info.st_size) != kMapBytes) {
    return Failed(path, "not a map file: " + std::to_string(info.st_size) + " bytes, a map has exactly " +
                            std::to_string(kMapBytes));
  }
  if (const Status made = WorldMap::Create(&map, path); !made.ok()) return FromStatus(made);
  std::size_t bytesRead = 0;
  const Status loaded = map->LoadFromFile(path, &bytesRead);
  if (!loaded.ok()) return FromStatus(loaded);
  // The file may have shrunk since stat.
  if (bytesRead != kMapBytes) {
    return Failed(path, "not a map file: only " + std::to_string(bytesRead) + " of " + std::to_string(kMapBytes) +
                            " bytes could be read");
  }
  return {};
}

// True when `output` names the very file `mapFile` is: a slip of the
// command line must not replace the world with its picture.
bool IsSameFile(const std::string& output, const std::string& mapFile) {
  // Device and inode are compared, so two spellings or links of one file match; an output that
  // does not exist yet fails its stat and counts as different.
  struct stat a {}, b {};
  return ::stat(output.c_str(), &a) == 0 && ::stat(mapFile.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

MapToolResult Render(const MapCommandLine& command, const WorldMap& map, const Palette& palette) {
  // Checked before the picture is encoded, so the map file is never reached by the write.
  if (IsSameFile(command.output, command.mapFile)) {
    return Failed(command.output, "is the map file itself; it is not overwritten with a picture");
  }
  const std::vector<std::uint8_t> png = EncodePng(RenderWorld(map.data(), command.scale), palette, kPicturePngLevel);
  // EncodePng answers an empty vector when it cannot encode.
  if (png.empty()) return Failed(command.output, "the picture could not be encoded");
  const Status written = WriteOutputFile(command.output, png);
  if (!written.ok()) return FromStatus(written);
  return {};
}

MapToolResult Tiles(const MapCommandLine& command, const WorldMap& map, const Palette& palette) {
  namespace fs = std::filesystem;
  const fs::path root(command.output);
  MapToolResult result;
  // The folders first, each once: DIR/z/x for every zoom and column.
  for (int z = kMinZoom; z <= kMaxZoom; ++z) {
    for (int x = 0; x < TilesPerSide(z); ++x) {
      const fs::path folder = root / std::to_string(z) / std::to_string(x);
      std::error_code error;
      fs::create_directories(folder, error);
      if (error) return Failed(folder.string(), "cannot create the folder: " + error.message());
    }
  }
  // Returning false stops the walk at the first failed tile, whose error is kept in result; with
  // no failure result keeps its default exit code kMapToolOk.
  WalkPyramid(map.data(), [&](const TilePixels& tile) {
    const fs::path file = root / std::to_string(tile.zoom) / std::to_string(tile.x) / (std::to_string(tile.y) + ".png");
    const std::vector<std::uint8_t> png = EncodePng(tile.image, palette);
    if (png.empty()) {
      result = Failed(file.string(), "the tile could not be encoded");
      return false;
    }
    const Status written = WriteOutputFile(file.string(), png);
    if (!written.ok()) {
      result = FromStatus(written);
      return false;
    }
    return true;
  });
  return result;
}

}  // namespace

MapToolResult RunMapTool(const MapCommandLine& command) {
  if (command.action == MapCommandLine::Action::kRestore) return RunRestore(command);
  Palette palette;
  // The palette comes before the map, so a bad palette file is reported without the map file being
  // opened.
  if (MapToolResult loaded = LoadPaletteFor(command, palette); loaded.exitCode != kMapToolOk) return loaded;
  std::unique_ptr<WorldMap> map;
  if (MapToolResult loaded = LoadMap(command.mapFile, map); loaded.exitCode != kMapToolOk) return loaded;
  // Every action except kTiles renders.
  return command.action == MapCommandLine::Action::kTiles ? Tiles(command, *map, palette)
                                                          : Render(command, *map, palette);
}
