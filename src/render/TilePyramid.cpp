/*
 * Builds the pyramid depth first from a whole map. Deepest tiles are copied through one shared
 * MapBlock, and upper tiles are reduced from their four children. Each tile goes to `visit` as
 * soon as it is made.
 */
#include "render/TilePyramid.h"

#include <optional>

namespace {

// The tile z/x/y, its descendants visited first; nullopt when a visit stopped.
std::optional<TilePixels> Build(const std::uint8_t* map, int z, int x, int y, MapBlock& block,
                                const std::function<bool(const TilePixels&)>& visit) {
  std::optional<TilePixels> tile;
  if (z == kMaxZoom) {
    CopyMapBlock(map, x, y, block);
    tile = TileFromMapBlock(block);
  } else {
    std::optional<TilePixels> children[4];
    for (int i = 0; i < 4; ++i) {
      // The low bit of i picks the column and the high bit the row (i = 2 gives 2x, 2y+1),
      // matching Reduce's argument order.
      children[i] = Build(map, z + 1, 2 * x + (i & 1), 2 * y + (i >> 1), block, visit);
      if (!children[i]) return std::nullopt;
    }
    tile = Reduce(*children[0], *children[1], *children[2], *children[3]);
  }
  // A false return unwinds every caller with nullopt, so no later tile is made.
  if (!visit(*tile)) return std::nullopt;
  return tile;
}

}  // namespace

bool WalkPyramid(const std::uint8_t* map, const std::function<bool(const TilePixels&)>& visit) {
  MapBlock block;
  return Build(map, kMinZoom, 0, 0, block, visit).has_value();
}
