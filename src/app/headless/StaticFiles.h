// StaticFiles: the fixed files the map page needs, held in memory: the page,
// its style and its script (built in, PageFiles.h; the page with the tile
// grid and the marker setting written in), and the map library's files read
// once at start from the installed Debian package. Only the names in this table are ever
// served; nothing from a URL reaches the file system.
#pragma once

#include <map>
#include <string>
#include <string_view>

struct StaticFile {
  std::string contentType;
  std::string body;
};

class StaticFiles {
 public:
  // Where Debian's libjs-leaflet installs the library.
  static constexpr const char* kLeafletDir = "/usr/share/javascript/leaflet";

  // The page (with player markers only when `showPlayers`) and the library
  // files found under `leafletDir`. `missing` receives the library files that
  // could not be read (the page then says so instead of showing a map).
  StaticFiles(bool showPlayers, const std::string& leafletDir, std::string* missing);

  // The file served at `path`, or nullptr.
  const StaticFile* Find(std::string_view path) const;

 private:
  std::map<std::string, StaticFile, std::less<>> files_;
};
