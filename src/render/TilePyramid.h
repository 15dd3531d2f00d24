// TilePyramid: every tile of the zoom pyramid made from a whole map's bytes,
// for programs that hold a map of their own (a map file on disk); a live
// server copies blocks and reduces cached tiles instead (TilePixels.h).
#pragma once

#include <cstdint>
#include <functional>

#include "render/TilePixels.h"

// Makes every tile of the pyramid from `map` (kMapBytes bytes) and hands each
// to `visit` once, four children before their parent, depth first, so that at
// most four tiles per zoom are held at a time. Stops early and returns false
// when `visit` returns false; true when every tile was visited.
bool WalkPyramid(const std::uint8_t* map, const std::function<bool(const TilePixels&)>& visit);
