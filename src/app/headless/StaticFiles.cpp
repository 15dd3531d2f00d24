#include "app/headless/StaticFiles.h"

#include <fstream>
#include <sstream>

namespace {

// The page: a full-window map; the script does the rest. Every address is
// relative, so the page also works below a reverse proxy's prefix.
constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quellmoor world</title>
<link rel="stylesheet" href="leaflet/leaflet.css">
<link rel="stylesheet" href="map.css">
</head>
<body data-players="@PLAYERS@">
<div id="map"></div>
<div id="status">loading...</div>
<script src="leaflet/leaflet.js"></script>
<script src="map.js"></script>
</body>
</html>
)";

constexpr std::string_view kStyle = R"(html, body { margin: 0; height: 100%; background: #222; }
#map { position: absolute; inset: 0; background: #222; }
.leaflet-tile { image-rendering: pixelated; }
#status { position: absolute; right: 8px; bottom: 24px; z-index: 1000; padding: 4px 8px;
  font: 12px sans-serif; background: rgba(255, 255, 255, 0.85); border-radius: 4px; }
)";

// The map: 8000 by 8000 world tiles; at zoom 0 one pixel stands for 32 of
// them, so the world is 250 by 250 map units. Map tile (x, y) lies at
// latitude -y / 32, longitude x / 32. The page asks every second which deepest
// tiles changed and loads just those (and the tiles above them) again; the
// state it reaches is kept in window.mapState for whoever looks.
constexpr std::string_view kScript = R"('use strict';
(function () {
  const showPlayers = document.body.dataset.players === '1';
  const statusBox = document.getElementById('status');
  const state = window.mapState = { ready: false, tilesLoaded: 0, tileErrors: 0, version: 0, players: 0 };
  if (typeof L === 'undefined') {
    statusBox.textContent = 'The map library is missing on the server (Debian package libjs-leaflet).';
    return;
  }
  const maxNative = 5, perUnit = 32, world = 8000 / perUnit;
  const bounds = L.latLngBounds([[-world, 0], [0, world]]);
  const map = L.map('map', { crs: L.CRS.Simple, minZoom: 0, maxZoom: maxNative + 2, attributionControl: false, fadeAnimation: false });
  const layer = L.tileLayer('tiles/{z}/{x}/{y}.png', {
    tileSize: 256, minZoom: 0, maxZoom: maxNative + 2, maxNativeZoom: maxNative, noWrap: true, bounds: bounds,
  });
  const shown = new Map();  // "z/x/y" -> img, for the tiles on the page now
  layer.on('tileloadstart', (e) => shown.set(e.coords.z + '/' + e.coords.x + '/' + e.coords.y, e.tile));
  layer.on('tileunload', (e) => shown.delete(e.coords.z + '/' + e.coords.x + '/' + e.coords.y));
  layer.on('tileload', () => { state.tilesLoaded++; });
  layer.on('tileerror', () => { state.tileErrors++; });
  layer.on('load', () => { state.ready = true; });
  map.fitBounds(bounds);

  async function getJson(url) {
    const answer = await fetch(url, { cache: 'no-store' });
    if (!answer.ok) throw new Error(url + ': ' + answer.status);
    return answer.json();
  }

  // Fresh pictures for the tiles over every changed deepest tile.
  async function followChanges() {
    try {
      const changes = await getJson('changes.json?since=' + state.version);
      for (const [x, y] of changes.tiles) {
        for (let z = 0; z <= maxNative; z++) {
          const shift = maxNative - z;
          const img = shown.get(z + '/' + (x >> shift) + '/' + (y >> shift));
          if (img) img.src = 'tiles/' + z + '/' + (x >> shift) + '/' + (y >> shift) + '.png?v=' + changes.version;
        }
      }
      state.version = changes.version;
    } catch (e) { /* the next round tries again */ }
    setTimeout(followChanges, 1000);
  }

  async function followStatus() {
    try {
      const s = await getJson('status.json');
      const save = s.last_save ? ('last save ' + s.last_save.time + ' ' + s.last_save.result) : 'no save yet';
      statusBox.textContent = 'Quellmoor ' + s.version + ' \u00b7 round ' + s.round + ' \u00b7 ' +
        s.players_connected + ' connected, ' + s.slots_used + ' of ' + s.slots_total + ' slots used \u00b7 ' + save;
    } catch (e) { statusBox.textContent = 'server not reachable'; }
    setTimeout(followStatus, 5000);
  }

  const markers = L.layerGroup().addTo(map);
  async function followPlayers() {
    try {
      const list = await getJson('players.json');
      markers.clearLayers();
      for (const p of list.players) {
        const label = document.createElement('span');
        label.textContent = p.name;  // text, never markup
        L.circleMarker([-(p.y + 0.5) / perUnit, (p.x + 0.5) / perUnit], { radius: 6, color: '#fff', fillColor: '#e33', fillOpacity: 1 })
          .bindTooltip(label, { permanent: true, direction: 'right' }).addTo(markers);
      }
      state.players = list.players.length;
    } catch (e) { /* the next round tries again */ }
    setTimeout(followPlayers, 1500);
  }

  // The version the first tiles show at least: changes after it are followed.
  getJson('changes.json?since=' + Number.MAX_SAFE_INTEGER)
    .then((c) => { state.version = c.version; }, () => {})
    .finally(() => { layer.addTo(map); followChanges(); });
  followStatus();
  if (showPlayers) followPlayers();
})();
)";

bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return false;
  *out = all.str();
  return true;
}

}  // namespace

StaticFiles::StaticFiles(bool showPlayers, const std::string& leafletDir, std::string* missing) {
  std::string page(kPage);
  page.replace(page.find("@PLAYERS@"), 9, showPlayers ? "1" : "0");
  files_["/"] = {"text/html; charset=utf-8", std::move(page)};
  files_["/map.js"] = {"text/javascript; charset=utf-8", std::string(kScript)};
  files_["/map.css"] = {"text/css; charset=utf-8", std::string(kStyle)};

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
    if (!ReadWhole(leafletDir + "/" + file.name, &body)) {
      if (!missing->empty()) *missing += ",";
      *missing += file.name;
      continue;
    }
    files_[std::string("/leaflet/") + file.name] = {file.type, std::move(body)};
  }
}

const StaticFile* StaticFiles::Find(std::string_view path) const {
  const auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second;
}
