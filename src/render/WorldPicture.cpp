#include "render/WorldPicture.h"

#include <algorithm>
#include <array>
#include <bit>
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

// True when all 64 bytes at p are `value`; written so that the compiler
// checks them a vector at a time.
bool SameByte(const std::uint8_t* p, std::uint8_t value) {
  std::uint8_t any = 0;
  for (int k = 0; k < 64; ++k) any |= static_cast<std::uint8_t>(p[k] ^ value);
  return any == 0;
}

// The position in memory of the first byte that is not zero in `diff`, a
// word read from 8 bytes, and the shift of that byte within the word.
int FirstDifferentByte(std::uint64_t diff) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(diff) / 8;
  return std::countl_zero(diff) / 8;
}
int ByteShift(int byte) { return std::endian::native == std::endian::little ? byte * 8 : (7 - byte) * 8; }

// What the scan found in one block of a picture column.
struct BlockPaint {
  std::uint8_t first = 0;  // the first painted value met
  bool painted = false;
  bool mixed = false;  // another painted value met too
};

// The painted blocks of one picture column, kept between its map columns.
struct ColumnPaint {
  std::vector<BlockPaint> blocks;
  std::vector<int> paintedBlocks;  // in the order first met
  std::array<int, 256> counts{};   // all zero between uses
};

void NotePaint(ColumnPaint& paint, int py, std::uint8_t v) {
  BlockPaint& block = paint.blocks[static_cast<std::size_t>(py)];
  if (!block.painted) {
    block.painted = true;
    block.first = v;
    paint.paintedBlocks.push_back(py);
  } else if (v != block.first) {
    block.mixed = true;
  }
}

// One map column against its start pattern, 64 bytes at a time at the speed
// of memory; within a chunk that differs, only the differing bytes are
// found, word by word: a lone painted tile costs a few steps, not 64.
void ScanColumn(const std::uint8_t* column, std::uint8_t pattern, int scale, ColumnPaint& paint) {
  const std::uint64_t patternWord = pattern * 0x0101010101010101ULL;
  for (int y = 0; y < kMapHeight; y += 64) {
    if (SameByte(column + y, pattern)) continue;
    std::uint64_t words[8];
    std::memcpy(words, column + y, sizeof words);
    int py = y / scale;
    int pyEnd = (py + 1) * scale;  // the first y of the next block
    for (int w = 0; w < 8; ++w) {
      std::uint64_t diff = words[w] ^ patternWord;
      while (diff != 0) {
        const int byte = FirstDifferentByte(diff);
        diff &= ~(std::uint64_t{0xFF} << (ByteShift(byte)));
        const int at = y + w * 8 + byte;
        if (at >= pyEnd) {
          py = at / scale;
          pyEnd = (py + 1) * scale;
        }
        NotePaint(paint, py, column[at]);
      }
    }
  }
}

// The painted value met most often in map columns x0..x1-1, rows y0..y1-1
// (the lowest value on a tie). Leaves `counts` all zero again.
std::uint8_t MostPainted(const std::uint8_t* map, int x0, int x1, int y0, int y1, std::array<int, 256>& counts) {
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
  return static_cast<std::uint8_t>(best);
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

  // The untouched world is the start pattern: each column of x is one byte
  // repeated. A block whose painted tiles all hold one value (most often a
  // single painted tile) is settled by the scan; only blocks with several
  // painted values are counted again, tile by tile.
  static_assert(kMapHeight % 64 == 0, "columns scan in whole 64-byte chunks");
  ColumnPaint paint;
  paint.blocks.resize(static_cast<std::size_t>(side));
  for (int px = 0; px < side; ++px) {
    const int x0 = px * scale;
    const int x1 = std::min(x0 + scale, kMapWidth);
    for (int x = x0; x < x1; ++x) ScanColumn(map + WorldMap::Index(x, 0), StartPatternAt(x), scale, paint);
    for (int py : paint.paintedBlocks) {
      BlockPaint& block = paint.blocks[static_cast<std::size_t>(py)];
      const int y0 = py * scale;
      const std::uint8_t value =
          block.mixed ? MostPainted(map, x0, x1, y0, std::min(y0 + scale, kMapHeight), paint.counts) : block.first;
      image.index[static_cast<std::size_t>(py) * side + px] = value;
      block = BlockPaint{};
    }
    paint.paintedBlocks.clear();
  }
  return image;
}
