#include "render/WorldPicture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "render/TilePixels.h"
#include "world/WorldMap.h"

namespace {

// The full-size picture: the map transposed, x-major bytes to rows of y.
void Transpose(const std::uint8_t* map, std::uint8_t* out) {
  constexpr int kSquare = 32;
  for (int x0 = 0; x0 < kMapWidth; x0 += kSquare) {
    for (int y0 = 0; y0 < kMapHeight; y0 += kSquare) {
      const int x1 = std::min(x0 + kSquare, kMapWidth);
      const int y1 = std::min(y0 + kSquare, kMapHeight);
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* column = map + WorldMap::Index(x, 0);
        for (int y = y0; y < y1; ++y) out[static_cast<std::size_t>(y) * kMapWidth + x] = column[y];
      }
    }
  }
}

}  // namespace

IndexedImage RenderWorld(const std::uint8_t* map, int scale) {
  scale = std::clamp(scale, 1, kMaxWorldScale);
  const int side = WorldPictureSide(scale);
  IndexedImage image;
  image.width = image.height = image.insideColumns = image.insideRows = side;
  image.index.assign(static_cast<std::size_t>(side) * side, kGroundIndex);
  if (scale == 1) {
    Transpose(map, image.index.data());
    return image;
  }

  // The untouched world is the start pattern: a column of x matches one of
  // these two rows of kMapHeight bytes wherever nothing is painted, which
  // memcmp checks at the speed of memory. Only blocks with a difference are
  // counted tile by tile.
  static const std::vector<std::uint8_t> evenRow(kMapHeight, StartPatternAt(0));
  static const std::vector<std::uint8_t> oddRow(kMapHeight, StartPatternAt(1));
  std::vector<std::uint8_t> dirty(static_cast<std::size_t>(side), 0);
  std::vector<int> dirtyList;
  std::array<int, 256> counts{};
  for (int px = 0; px < side; ++px) {
    const int x0 = px * scale;
    const int x1 = std::min(x0 + scale, kMapWidth);
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* column = map + WorldMap::Index(x, 0);
      const std::uint8_t* pattern = ((x & 1) != 0 ? oddRow : evenRow).data();
      if (std::memcmp(column, pattern, kMapHeight) == 0) continue;
      for (int py = 0; py < side; ++py) {
        if (dirty[static_cast<std::size_t>(py)] != 0) continue;
        const int y0 = py * scale;
        const int length = std::min(scale, kMapHeight - y0);
        if (std::memcmp(column + y0, pattern + y0, static_cast<std::size_t>(length)) != 0) {
          dirty[static_cast<std::size_t>(py)] = 1;
          dirtyList.push_back(py);
        }
      }
    }
    for (int py : dirtyList) {
      dirty[static_cast<std::size_t>(py)] = 0;
      const int y0 = py * scale;
      const int y1 = std::min(y0 + scale, kMapHeight);
      int best = 256;
      int bestCount = 0;
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* column = map + WorldMap::Index(x, 0);
        const std::uint8_t pattern = StartPatternAt(x);
        for (int y = y0; y < y1; ++y) {
          const std::uint8_t v = column[y];
          if (v == pattern) continue;
          const int n = ++counts[v];
          if (n > bestCount || (n == bestCount && v < best)) {
            best = v;
            bestCount = n;
          }
        }
      }
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* column = map + WorldMap::Index(x, 0);
        for (int y = y0; y < y1; ++y) counts[column[y]] = 0;
      }
      image.index[static_cast<std::size_t>(py) * side + px] = static_cast<std::uint8_t>(best);
    }
    dirtyList.clear();
  }
  return image;
}
