// TileGrid: how the world is cut into 256 by 256 pixel tiles at each zoom.
//
// Pixel columns run along the map's x (eastwards), pixel rows along its y
// (southwards): the pixel at column c, row r of tile (x, y) at the deepest
// zoom shows map tile (x * 256 + c, y * 256 + r). Tiles are addressed as
// z/x/y like any web map: x counts columns of tiles, y rows.
//
// The deepest zoom, kMaxZoom, shows one pixel per map tile in 32 by 32 tiles;
// each zoom above halves the resolution, down to zoom 0, one tile for the
// whole world. 8000 is 250 times 32, so every pixel at every zoom lies either
// wholly inside the world or wholly outside it; pixels outside (the right and
// bottom edge of the last column and row of tiles) are transparent.
#pragma once

#include "world/WorldMap.h"

inline constexpr int kTileSize = 256;
inline constexpr int kTilePixelCount = kTileSize * kTileSize;
inline constexpr int kMinZoom = 0;
inline constexpr int kMaxZoom = 5;

// Tiles along one side at zoom z: 1, 2, 4, ... 32. REQUIRES: kMinZoom <= z <= kMaxZoom.
constexpr int TilesPerSide(int z) { return 1 << z; }
// Map tiles along one side of a pixel at zoom z: 32 at zoom 0, 1 at the deepest.
constexpr int MapTilesPerPixel(int z) { return 1 << (kMaxZoom - z); }
// Tiles at zoom z: 4^z.
constexpr int TilesAtZoom(int z) { return TilesPerSide(z) * TilesPerSide(z); }
// Tiles in the whole pyramid: 1 + 4 + 16 + ... + 1024 = 1365.
inline constexpr int kPyramidTiles = ((1 << (2 * (kMaxZoom + 1))) - 1) / 3;
// The place of tile z/x/y in arrays over the whole pyramid: zoom by zoom from
// the top, column by column within a zoom. REQUIRES: TileInRange(z, x, y).
constexpr int PyramidIndex(int z, int x, int y) { return (TilesAtZoom(z) - 1) / 3 + x * TilesPerSide(z) + y; }

// True for a tile that exists: a known zoom and x, y within its grid. Takes
// wide integers so that numbers parsed from a URL can be checked as they are.
constexpr bool TileInRange(long long z, long long x, long long y) {
  if (z < kMinZoom || z > kMaxZoom) return false;
  const long long side = TilesPerSide(static_cast<int>(z));
  return x >= 0 && x < side && y >= 0 && y < side;
}

// How many pixel columns (from the left) of tile column `tileX` at zoom z
// show the world; the rest are outside it. The same number serves rows.
// REQUIRES: TileInRange(z, tileX, 0).
constexpr int InsidePixels(int z, int tileX) {
  const int perPixel = MapTilesPerPixel(z);
  const int firstMapTile = tileX * kTileSize * perPixel;
  const int left = (kMapWidth - firstMapTile + perPixel - 1) / perPixel;
  return left <= 0 ? 0 : (left >= kTileSize ? kTileSize : left);
}
// The column (for a map x) or row (for a map y) of the tile at zoom z that
// shows a map tile: a paint at (x, y) makes stale exactly the tiles
// z/TileCovering(z, x)/TileCovering(z, y) for every zoom.
// REQUIRES: 0 <= mapCoordinate < 8000, kMinZoom <= z <= kMaxZoom.
constexpr int TileCovering(int z, int mapCoordinate) { return mapCoordinate / (kTileSize * MapTilesPerPixel(z)); }

static_assert(kMapWidth == kMapHeight, "one extent serves columns and rows");
static_assert(TilesPerSide(kMaxZoom) * kTileSize >= kMapWidth, "the deepest zoom covers the world");
static_assert(kMapWidth % MapTilesPerPixel(kMinZoom) == 0, "no pixel lies partly outside the world");
static_assert(kBlockSide == kTileSize && kBlocksPerSide == TilesPerSide(kMaxZoom),
              "a deepest tile covers exactly one block of the map");
