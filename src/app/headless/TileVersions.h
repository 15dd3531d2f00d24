// TileVersions: how current each tile of the map's picture pyramid is. The
// game thread marks the blocks that paints changed after each tick: the
// deepest tile over each changed block and every tile above it get the next
// version number, no other tile. Web threads read the numbers to tell a
// cached tile from a stale one, to answer 304, and to tell the open page
// which tiles to fetch again. Atomic numbers only: neither side waits.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "render/TileGrid.h"
#include "world/WorldMap.h"

class TileVersions {
 public:
  // Game thread: every tile over a block set in `changed` gets a new version.
  void MarkChanged(const ChangedBlocks& changed);

  // Any thread: the version of tile z/x/y; 0 until its first change.
  // REQUIRES: TileInRange(z, x, y).
  std::uint64_t Of(int z, int x, int y) const {
    return versions_[static_cast<std::size_t>(PyramidIndex(z, x, y))].load(std::memory_order_acquire);
  }
  // The newest version handed out so far.
  std::uint64_t latest() const { return latest_.load(std::memory_order_acquire); }
  // The deepest tiles (x, y) whose version is newer than `since`.
  std::vector<std::pair<int, int>> ChangedSince(std::uint64_t since) const;

 private:
  std::array<std::atomic<std::uint64_t>, kPyramidTiles> versions_{};
  std::atomic<std::uint64_t> latest_{0};
};
