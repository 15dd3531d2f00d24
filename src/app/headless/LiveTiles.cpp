#include "app/headless/LiveTiles.h"

#include <algorithm>

#include "render/PngEncoder.h"

LiveTiles::LiveTiles(const TileVersions& versions, BlockCopier& copier, Palette palette,
                     std::chrono::milliseconds copyLimit)
    : versions_(versions), copier_(copier), palette_(palette), copyLimit_(copyLimit), entries_(kPyramidTiles) {}

std::optional<LiveTiles::Png> LiveTiles::Get(int z, int x, int y) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[static_cast<std::size_t>(PyramidIndex(z, x, y))];
  // A version read before the render: a paint during it only makes the
  // result look older than it is, so it is drawn again at the next request.
  if (entry.havePng && entry.pngVersion == versions_.Of(z, x, y)) return Png{entry.png, entry.pngVersion};

  TilePixels pixels;
  std::uint64_t version = 0;
  if (!Pixels(z, x, y, &pixels, &version)) return std::nullopt;
  entry.png = std::make_shared<const std::vector<std::uint8_t>>(EncodePng(pixels.image, palette_));
  entry.pngVersion = version;
  entry.havePng = true;
  return Png{entry.png, version};
}

bool LiveTiles::Pixels(int z, int x, int y, TilePixels* out, std::uint64_t* version) {
  if (z == kMaxZoom) {
    MapBlock block;
    block.x = x;
    block.y = y;
    if (!copier_.Copy(std::span(&block, 1), std::span(version, 1), copyLimit_)) return false;
    *out = TileFromMapBlock(block);
    return true;
  }
  Entry& entry = entries_[static_cast<std::size_t>(PyramidIndex(z, x, y))];
  if (!entry.pixels || entry.pixelsVersion != versions_.Of(z, x, y)) {
    std::array<TilePixels, 4> children;
    std::uint64_t childVersion = 0;
    if (!Children(z, x, y, &children, &childVersion)) return false;
    entry.pixels = std::make_unique<TilePixels>(Reduce(children[0], children[1], children[2], children[3]));
    entry.pixelsVersion = childVersion;
  }
  *out = *entry.pixels;
  *version = entry.pixelsVersion;
  return true;
}

bool LiveTiles::Children(int z, int x, int y, std::array<TilePixels, 4>* children, std::uint64_t* version) {
  const int cx[4] = {2 * x, 2 * x + 1, 2 * x, 2 * x + 1};
  const int cy[4] = {2 * y, 2 * y, 2 * y + 1, 2 * y + 1};
  std::array<std::uint64_t, 4> versions{};
  if (z + 1 == kMaxZoom) {
    // The four blocks in one request: one wake of the game loop, not four.
    std::array<MapBlock, 4> blocks;
    for (int i = 0; i < 4; ++i) {
      blocks[i].x = cx[i];
      blocks[i].y = cy[i];
    }
    if (!copier_.Copy(blocks, versions, copyLimit_)) return false;
    for (int i = 0; i < 4; ++i) (*children)[i] = TileFromMapBlock(blocks[i]);
  } else {
    for (int i = 0; i < 4; ++i) {
      if (!Pixels(z + 1, cx[i], cy[i], &(*children)[i], &versions[i])) return false;
    }
  }
  // An upper tile's version is its newest child's: the number its children
  // would all have had, had nothing changed meanwhile.
  *version = *std::max_element(versions.begin(), versions.end());
  return true;
}

std::size_t LiveTiles::CachedBytes() {
  std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  for (const Entry& entry : entries_) {
    if (entry.png) bytes += entry.png->size();
    if (entry.pixels) bytes += sizeof(TilePixels) + entry.pixels->image.index.size();
  }
  return bytes;
}
