#include "app/headless/TileVersions.h"

void TileVersions::MarkChanged(const ChangedBlocks& changed) {
  if (changed.none()) return;
  const std::uint64_t version = latest_.load(std::memory_order_relaxed) + 1;
  // Only the set bits are visited: a paint a tick costs one block, not 1024.
  for (std::size_t bit = changed._Find_first(); bit < changed.size(); bit = changed._Find_next(bit)) {
    const int bx = static_cast<int>(bit) / kBlocksPerSide, by = static_cast<int>(bit) % kBlocksPerSide;
    for (int z = kMaxZoom; z >= kMinZoom; --z) {
      const int shift = kMaxZoom - z;
      versions_[static_cast<std::size_t>(PyramidIndex(z, bx >> shift, by >> shift))].store(version,
                                                                                           std::memory_order_release);
    }
  }
  // Published last: whoever sees this number sees every tile it names.
  latest_.store(version, std::memory_order_release);
}

std::vector<std::pair<int, int>> TileVersions::ChangedSince(std::uint64_t since) const {
  std::vector<std::pair<int, int>> tiles;
  const int side = TilesPerSide(kMaxZoom);
  for (int x = 0; x < side; ++x) {
    for (int y = 0; y < side; ++y) {
      if (Of(kMaxZoom, x, y) > since) tiles.emplace_back(x, y);
    }
  }
  return tiles;
}
