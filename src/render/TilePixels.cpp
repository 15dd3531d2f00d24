#include "render/TilePixels.h"

#include <algorithm>
#include <bit>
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

// Eight bytes as one word, byte k at bits 8k..8k+7 on any byte order (a
// single load where the machine is little-endian), and back.
std::uint64_t LoadBytes(const std::uint8_t* p) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, 8);
  } else {
    for (int k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(p[k]) << (8 * k);
  }
  return word;
}
void StoreBytes(std::uint8_t* p, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &word, 8);
  } else {
    for (int k = 0; k < 8; ++k) p[k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
}

// Transposes the 8 by 8 bytes held in eight words (word i = byte row i) in
// place, so that word j holds what was byte j of every word.
void Transpose8x8(std::uint64_t (&w)[8]) {
  for (int i = 0; i < 8; i += 2) {
    const std::uint64_t t = ((w[i] >> 8) ^ w[i + 1]) & 0x00FF00FF00FF00FFULL;
    w[i + 1] ^= t;
    w[i] ^= t << 8;
  }
  for (int i : {0, 1, 4, 5}) {
    const std::uint64_t t = ((w[i] >> 16) ^ w[i + 2]) & 0x0000FFFF0000FFFFULL;
    w[i + 2] ^= t;
    w[i] ^= t << 16;
  }
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t t = ((w[i] >> 32) ^ w[i + 4]) & 0x00000000FFFFFFFFULL;
    w[i + 4] ^= t;
    w[i] ^= t << 32;
  }
}

}  // namespace

TilePixels TileFromMapBlock(const MapBlock& block) {
  TilePixels tile = EmptyTile(kMaxZoom, block.x, block.y);
  const int columns = tile.image.insideColumns;
  const int rows = tile.image.insideRows;
  std::uint8_t* out = tile.image.index.data();
  const std::uint8_t* in = block.bytes.data();
  // The block is column after column, the picture row after row: transposed
  // in squares of 8 by 8 bytes, eight words at a time. The bytes outside the
  // world are zero in the block and stay zero.
  for (int c0 = 0; c0 < kTileSize; c0 += 8) {
    for (int r0 = 0; r0 < kTileSize; r0 += 8) {
      std::uint64_t w[8];
      for (int i = 0; i < 8; ++i) w[i] = LoadBytes(in + (c0 + i) * kTileSize + r0);
      Transpose8x8(w);
      for (int j = 0; j < 8; ++j) StoreBytes(out + (r0 + j) * kTileSize + c0, w[j]);
    }
  }
  // Paint: a column that differs from its start pattern anywhere inside the
  // world is looked at byte by byte; most columns are untouched.
  for (int c = 0; c < columns; ++c) {
    const std::uint8_t pattern = StartPatternAt(block.x * kTileSize + c);
    const std::uint8_t* column = in + c * kTileSize;
    std::uint64_t any = 0;
    const std::uint64_t patternWord = pattern * 0x0101010101010101ULL;
    for (int r = 0; r + 8 <= rows; r += 8) any |= LoadBytes(column + r) ^ patternWord;
    for (int r = rows - rows % 8; r < rows; ++r) any |= column[r] ^ pattern;
    if (any == 0) continue;
    for (int r = 0; r < rows; ++r) {
      if (column[r] != pattern) MarkPainted(tile, r * kTileSize + c);
    }
  }
  return tile;
}

TilePixels Reduce(const TilePixels& topLeft, const TilePixels& topRight, const TilePixels& bottomLeft,
                  const TilePixels& bottomRight) {
  TilePixels parent = EmptyTile(topLeft.zoom - 1, topLeft.x / 2, topLeft.y / 2);
  const TilePixels* quarters[4] = {&topLeft, &topRight, &bottomLeft, &bottomRight};
  constexpr int kHalf = kTileSize / 2;
  constexpr int kWordsPerRow = kTileSize / 64;
  // Whether a child has any paint on its rows r and r + 1: most rows have none.
  auto rowPairPainted = [](const TilePixels& child, int r) {
    std::uint64_t any = 0;
    for (int k = 0; k < 2 * kWordsPerRow; ++k) any |= child.painted[static_cast<std::size_t>(r * kWordsPerRow + k)];
    return any != 0;
  };
  for (int pr = 0; pr < parent.image.insideRows; ++pr) {
    const int cr = (pr % kHalf) * 2;
    for (int half = 0; half < 2; ++half) {
      const TilePixels& child = *quarters[(pr >= kHalf ? 2 : 0) + half];
      if (!rowPairPainted(child, cr)) continue;  // ground, already there
      const int end = std::min((half + 1) * kHalf, parent.image.insideColumns);
      for (int pc = half * kHalf; pc < end; ++pc) {
        const int cc = (pc % kHalf) * 2;
        std::uint8_t values[4];
        int count = 0;
        for (int dr = 0; dr < 2; ++dr) {
          for (int dc = 0; dc < 2; ++dc) {
            if (child.IsPainted(cc + dc, cr + dr)) values[count++] = child.image.At(cc + dc, cr + dr);
          }
        }
        if (count == 0) continue;
        const int i = pr * kTileSize + pc;
        parent.image.index[static_cast<std::size_t>(i)] = MostFrequent(values, count);
        MarkPainted(parent, i);
      }
    }
  }
  return parent;
}
