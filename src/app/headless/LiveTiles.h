// LiveTiles: the live map's tiles as PNGs, rendered when asked and cached.
// A deepest tile is drawn from a copy of its map block (BlockCopier); every
// tile above is reduced from its four children, whose pixels stay cached, so
// a paint costs the tile over it and its ancestors and nothing else. Web
// threads only; renders take turns.
//
// Memory with the whole pyramid cached: the pixels of the 341 tiles above the
// deepest level (about 72 KiB each) and every tile's PNG.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/headless/BlockCopier.h"
#include "app/headless/TileVersions.h"
#include "render/Palette.h"

class LiveTiles {
 public:
  struct Png {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::uint64_t version = 0;  // the tile's version this picture shows
  };

  // `versions` and `copier` must outlive this. `copyLimit`: how long one
  // render waits for the game thread's copies at most.
  LiveTiles(const TileVersions& versions, BlockCopier& copier, Palette palette,
            std::chrono::milliseconds copyLimit = std::chrono::seconds(3));

  // The PNG of tile z/x/y as the map is now (cached when nothing under it
  // changed since), or nothing when the game thread did not hand the map
  // bytes over in time. REQUIRES: TileInRange(z, x, y).
  std::optional<Png> Get(int z, int x, int y);

  // The bytes of cached pictures (pixels and PNGs), for the memory figure.
  std::size_t CachedBytes();

 private:
  struct Entry {
    bool havePng = false;
    std::uint64_t pngVersion = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> png;
    // Above the deepest level only: the pixels the parent is reduced from.
    std::unique_ptr<TilePixels> pixels;
    std::uint64_t pixelsVersion = 0;
  };

  // The pixels of tile z/x/y as the map is now and the version they show:
  // for the deepest level a fresh copy; above it the cached pixels when
  // current, else reduced from the children. Holds mutex_. False on a failed copy.
  bool Pixels(int z, int x, int y, TilePixels* out, std::uint64_t* version);
  // The four children of an upper tile, in Reduce's order.
  bool Children(int z, int x, int y, std::array<TilePixels, 4>* children, std::uint64_t* version);

  const TileVersions& versions_;
  BlockCopier& copier_;
  Palette palette_;
  std::chrono::milliseconds copyLimit_;
  std::mutex mutex_;
  std::vector<Entry> entries_;  // by PyramidIndex; guarded by mutex_
};
