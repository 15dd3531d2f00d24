/*
 * Builds an in-memory table from URL path to content type and body. It holds the page with server
 * values filled in, the built-in script and style, and the map library's files read from disk once
 * in the constructor. Find only looks paths up in that table.
 */
#include "app/headless/StaticFiles.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "app/headless/PageFiles.h"
#include "render/TileGrid.h"

namespace {

// The page with the values only the server knows written in for their @NAME@
// marks: whether player markers are shown, and the tile grid the script lays
// the map out by (the units of the map library's plain grid are one pixel at
// zoom 0).
std::string PageHtml(bool showPlayers) {
  // The page gets a single world size, so the build fails if the map is ever not square.
  static_assert(kMapWidth == kMapHeight, "the page knows one side of the world");
  const std::pair<std::string_view, std::string> values[] = {
      {"@PLAYERS@", showPlayers ? "1" : "0"},
      {"@TILE_SIZE@", std::to_string(kTileSize)},
      {"@MIN_ZOOM@", std::to_string(kMinZoom)},
      {"@MAX_ZOOM@", std::to_string(kMaxZoom)},
      {"@WORLD_TILES@", std::to_string(kMapWidth)},
      {"@MAP_TILES_PER_UNIT@", std::to_string(MapTilesPerPixel(0))},
  };
  std::string page(kPageIndexHtml);
  // Only the first occurrence of each @NAME@ mark is replaced. A mark that is not in the page is
  // skipped without an error.
  for (const auto& [mark, value] : values) {
    const std::size_t at = page.find(mark);
    if (at != std::string::npos) page.replace(at, mark.size(), value);
  }
  return page;
}

// The file is read in binary mode, so the PNG files keep every byte.
bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  // Only a hard read error counts as failure. An empty file gives an empty body.
  if (in.bad()) return false;
  *out = all.str();
  return true;
}

}  // namespace

StaticFiles::StaticFiles(bool showPlayers, const std::string& leafletDir, std::string* missing) {
  files_["/"] = {"text/html; charset=utf-8", PageHtml(showPlayers)};
  files_["/map.js"] = {"text/javascript; charset=utf-8", std::string(kPageMapJs)};
  files_["/map.css"] = {"text/css; charset=utf-8", std::string(kPageMapCss)};

  static const struct {
    const char* name;
    const char* type;
  } kLeaflet[] = {
      {"leaflet.js", "text/javascript; charset=utf-8"},
      {"leaflet.css", "text/css; charset=utf-8"},
      {"images/layers.png", "image/png"},
      {"images/layers-2x.png", "image/png"},
      {"images/marker-icon.png", "image/png"},
      {"images/marker-icon-2x.png", "image/png"},
      {"images/marker-shadow.png", "image/png"},
  };
  missing->clear();
  for (const auto& file : kLeaflet) {
    std::string body;
    // Unreadable files are joined with commas into `missing`, for example
    // "leaflet.js,images/layers.png". The page is still served without them.
    if (!ReadWhole(leafletDir + "/" + file.name, &body)) {
      if (!missing->empty()) *missing += ",";
      *missing += file.name;
      continue;
    }
    // Library files are served under "/leaflet/" plus their name in the table above.
    files_[std::string("/leaflet/") + file.name] = {file.type, std::move(body)};
  }
}

const StaticFile* StaticFiles::Find(std::string_view path) const {
  const auto found = files_.find(path);
  // The std::less<> comparator lets the string_view be looked up without building a std::string
  // first.
  return found == files_.end() ? nullptr : &found->second;
}
