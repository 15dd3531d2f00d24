#include "app/headless/TileVersions.h"

void TileVersions::MarkChanged(const ChangedBlocks& changed) {
  if (changed.none()) return;
  const std::uint64_t version = latest_.load(std::memory_order_relaxed) + 1;
  for (int bx = 0; bx < kBlocksPerSide; ++bx) {
    for (int by = 0; by < kBlocksPerSide; ++by) {
      if (!changed.test(static_cast<std::size_t>(bx * kBlocksPerSide + by))) continue;
      for (int z = kMaxZoom; z >= kMinZoom; --z) {
        const int shift = kMaxZoom - z;
        versions_[static_cast<std::size_t>(PyramidIndex(z, bx >> shift, by >> shift))].store(
            version, std::memory_order_release);
      }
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
