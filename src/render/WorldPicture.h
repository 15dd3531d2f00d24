// WorldPicture: the whole world at one pixel per N by N map tiles, straight
// from a map's bytes (index x * 8000 + y): N = 8 gives 1000 by 1000 pixels,
// N = 1 the full 8000 by 8000. Pixel columns run along x, rows along y.
// A pixel shows what a tile pixel shows (TilePixels.h): the most frequent
// painted value of its block (ties: the smaller), counted over every map tile
// of the block, else at N = 1 the tile itself and at N > 1 kGroundIndex.
// The last row and column may stand for a smaller block when N does not
// divide 8000.
#pragma once

#include <cstdint>

#include "render/IndexedImage.h"
#include "world/WorldMap.h"

static_assert(kMapWidth == kMapHeight, "one side serves columns and rows");

inline constexpr int kDefaultWorldScale = 8;
// At the largest scale the whole world is one pixel.
inline constexpr int kMaxWorldScale = kMapWidth;

// Pixels along one side at scale N. REQUIRES: 1 <= scale <= kMaxWorldScale.
constexpr int WorldPictureSide(int scale) { return (kMapWidth + scale - 1) / scale; }

// REQUIRES: map holds kMapBytes bytes; 1 <= scale <= kMaxWorldScale.
IndexedImage RenderWorld(const std::uint8_t* map, int scale);
