// TilePixels: one 256 by 256 tile of the pyramid, ready to encode, and the
// two ways to make one without touching the live map:
//  - at the deepest zoom from a MapBlock, a plain copy of the map bytes that
//    the game thread takes between ticks (256 memcpy of 256 bytes, 64 KiB);
//  - above it with Reduce from its four children, so upper tiles come from
//    cached child tiles, never from the map.
//
// What a pixel shows when it stands for many map tiles: a map tile that
// differs from the start pattern (StartPatternAt in world/WorldMap.h) wins
// over the pattern, so one painted tile never vanishes zoomed out. Among the
// painted tiles of a pixel's block the most frequent value wins (ties: the
// smaller value). A pixel with no painted tile under it shows kGroundIndex.
// Upper levels are reduced two by two from their children, so their "most
// frequent" is that of the child pixels, not recounted over all map tiles.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "render/IndexedImage.h"
#include "render/TileGrid.h"

// What a zoomed-out pixel with nothing painted under it shows: the start
// pattern's value at even x, a quiet ground colour.
inline constexpr std::uint8_t kGroundIndex = kStartTileEvenX;

// A copy of the map bytes under one deepest tile, in the map's own order:
// bytes[c * 256 + r] is map tile (x * 256 + c, y * 256 + r). Places outside
// the world are not copied and left 0.
struct MapBlock {
  int x = 0;  // the tile's column at kMaxZoom
  int y = 0;  // the tile's row at kMaxZoom
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kTilePixelCount);
};

// Copies the bytes under deepest tile (x, y) out of a map of kMapBytes bytes
// (index x * 8000 + y) into `block`, reusing its memory. Cheap enough for the
// game thread between ticks. REQUIRES: TileInRange(kMaxZoom, x, y).
void CopyMapBlock(const std::uint8_t* map, int x, int y, MapBlock& block);

struct TilePixels {
  int zoom = kMaxZoom;
  int x = 0;
  int y = 0;
  IndexedImage image;  // 256 by 256; insideColumns/insideRows as TileGrid says
  // One bit per pixel (row-major, bit i of word i / 64): set where the pixel
  // shows a painted value rather than the pattern or the ground.
  std::array<std::uint64_t, kTilePixelCount / 64> painted{};

  bool IsPainted(int column, int row) const {
    const int i = row * kTileSize + column;
    return ((painted[static_cast<std::size_t>(i) >> 6] >> (i & 63)) & 1u) != 0;
  }
};

// The deepest tile over `block`: each pixel the map tile's byte.
TilePixels TileFromMapBlock(const MapBlock& block);

// The tile one zoom above its four children, given as (2x, 2y), (2x+1, 2y),
// (2x, 2y+1), (2x+1, 2y+1): top left, top right, bottom left, bottom right.
// Each parent pixel stands for 2 by 2 child pixels. REQUIRES: the children
// are those four tiles of one zoom above kMinZoom.
TilePixels Reduce(const TilePixels& topLeft, const TilePixels& topRight, const TilePixels& bottomLeft,
                  const TilePixels& bottomRight);
