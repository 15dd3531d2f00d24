// IndexedImage: a picture of palette indices, row by row, whose pixels right
// of insideColumns or below insideRows lie outside the world (transparent).
// Tile values are the palette indices, so a map tile's byte is its pixel.
#pragma once

#include <cstdint>
#include <vector>

struct IndexedImage {
  int width = 0;
  int height = 0;
  int insideColumns = 0;  // 0 <= insideColumns <= width
  int insideRows = 0;     // 0 <= insideRows <= height
  std::vector<std::uint8_t> index;  // width * height, row-major

  std::uint8_t At(int column, int row) const { return index[static_cast<std::size_t>(row) * width + column]; }
  bool Inside(int column, int row) const { return column < insideColumns && row < insideRows; }
  bool HasOutside() const { return insideColumns < width || insideRows < height; }
};
