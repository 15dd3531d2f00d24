// The live map page: the world's tiles, the server's status line and, when
// the server shows them, the players' markers.
//
// The tile grid comes from the server, written into the page's <body>: the
// tile size, the zoom levels it draws (data-min-zoom to data-max-zoom, the
// deepest showing one pixel per map tile), the world's side in map tiles and
// how many map tiles one map unit spans (one pixel at zoom 0). Map tile
// (x, y) lies at latitude -y / perUnit, longitude x / perUnit. The page asks
// every second which deepest tiles changed and loads just those (and the
// tiles above them) again; the state it reaches is kept in window.mapState
// for whoever looks.
'use strict';
(function () {
  const page = document.body.dataset;
  const showPlayers = page.players === '1';
  const statusBox = document.getElementById('status');
  const state = window.mapState = { ready: false, tilesLoaded: 0, tileErrors: 0, version: 0, players: 0 };
  if (typeof L === 'undefined') {
    statusBox.textContent = 'The map library is missing on the server (Debian package libjs-leaflet).';
    return;
  }
  const tileSize = Number(page.tileSize), minZoom = Number(page.minZoom), maxNative = Number(page.maxZoom);
  const perUnit = Number(page.mapTilesPerUnit), world = Number(page.worldTiles) / perUnit;
  const overZoom = 2;  // zoom levels beyond the deepest tiles, their pixels enlarged
  const bounds = L.latLngBounds([[-world, 0], [0, world]]);
  const map = L.map('map', { crs: L.CRS.Simple, minZoom: minZoom, maxZoom: maxNative + overZoom, attributionControl: false, fadeAnimation: false });
  const layer = L.tileLayer('tiles/{z}/{x}/{y}.png', {
    tileSize: tileSize, minZoom: minZoom, maxZoom: maxNative + overZoom, maxNativeZoom: maxNative, noWrap: true, bounds: bounds,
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
        for (let z = minZoom; z <= maxNative; z++) {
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
