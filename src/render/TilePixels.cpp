#include "render/TilePixels.h"

#include <algorithm>
#include <cstring>

void CopyMapBlock(const std::uint8_t* map, int x, int y, MapBlock& block) {
  block.x = x;
  block.y = y;
  block.bytes.resize(kTilePixelCount);
  const int firstRow = y * kTileSize;
  const int rows = std::clamp(kMapHeight - firstRow, 0, kTileSize);
  for (int c = 0; c < kTileSize; ++c) {
    std::uint8_t* column = block.bytes.data() + static_cast<std::size_t>(c) * kTileSize;
    const int mapX = x * kTileSize + c;
    if (mapX < kMapWidth) {
      std::memcpy(column, map + WorldMap::Index(mapX, firstRow), static_cast<std::size_t>(rows));
      std::memset(column + rows, 0, static_cast<std::size_t>(kTileSize - rows));
    } else {
      std::memset(column, 0, kTileSize);
    }
  }
}

namespace {

TilePixels EmptyTile(int zoom, int x, int y) {
  TilePixels tile;
  tile.zoom = zoom;
  tile.x = x;
  tile.y = y;
  tile.image.width = kTileSize;
  tile.image.height = kTileSize;
  tile.image.insideColumns = InsidePixels(zoom, x);
  tile.image.insideRows = InsidePixels(zoom, y);
  tile.image.index.assign(kTilePixelCount, 0);
  return tile;
}

void MarkPainted(TilePixels& tile, int i) { tile.painted[static_cast<std::size_t>(i) >> 6] |= std::uint64_t{1} << (i & 63); }

// The most frequent of up to four painted values, ties to the smaller.
std::uint8_t MostFrequent(const std::uint8_t* values, int count) {
  std::uint8_t best = values[0];
  int bestCount = 0;
  for (int i = 0; i < count; ++i) {
    int n = 0;
    for (int j = 0; j < count; ++j) n += values[j] == values[i];
    if (n > bestCount || (n == bestCount && values[i] < best)) {
      best = values[i];
      bestCount = n;
    }
  }
  return best;
}

}  // namespace

TilePixels TileFromMapBlock(const MapBlock& block) {
  TilePixels tile = EmptyTile(kMaxZoom, block.x, block.y);
  const int columns = tile.image.insideColumns;
  const int rows = tile.image.insideRows;
  std::uint8_t* out = tile.image.index.data();
  const std::uint8_t* in = block.bytes.data();
  // Transposed in 16 by 16 squares: the block is column after column, the
  // picture row after row.
  constexpr int kSquare = 16;
  for (int c0 = 0; c0 < columns; c0 += kSquare) {
    const int c1 = std::min(c0 + kSquare, columns);
    for (int r0 = 0; r0 < rows; r0 += kSquare) {
      const int r1 = std::min(r0 + kSquare, rows);
      for (int c = c0; c < c1; ++c) {
        const std::uint8_t pattern = StartPatternAt(block.x * kTileSize + c);
        for (int r = r0; r < r1; ++r) {
          const std::uint8_t value = in[c * kTileSize + r];
          const int i = r * kTileSize + c;
          out[i] = value;
          if (value != pattern) MarkPainted(tile, i);
        }
      }
    }
  }
  return tile;
}

TilePixels Reduce(const TilePixels& topLeft, const TilePixels& topRight, const TilePixels& bottomLeft,
                  const TilePixels& bottomRight) {
  TilePixels parent = EmptyTile(topLeft.zoom - 1, topLeft.x / 2, topLeft.y / 2);
  const TilePixels* quarters[4] = {&topLeft, &topRight, &bottomLeft, &bottomRight};
  constexpr int kHalf = kTileSize / 2;
  for (int pr = 0; pr < parent.image.insideRows; ++pr) {
    for (int pc = 0; pc < parent.image.insideColumns; ++pc) {
      const TilePixels& child = *quarters[(pr >= kHalf ? 2 : 0) + (pc >= kHalf ? 1 : 0)];
      const int cc = (pc % kHalf) * 2;
      const int cr = (pr % kHalf) * 2;
      std::uint8_t values[4];
      int count = 0;
      for (int dr = 0; dr < 2; ++dr) {
        for (int dc = 0; dc < 2; ++dc) {
          if (child.IsPainted(cc + dc, cr + dr)) values[count++] = child.image.At(cc + dc, cr + dr);
        }
      }
      if (count == 0) continue;  // the ground, already there
      const int i = pr * kTileSize + pc;
      parent.image.index[static_cast<std::size_t>(i)] = MostFrequent(values, count);
      MarkPainted(parent, i);
    }
  }
  return parent;
}
