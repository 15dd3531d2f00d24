// PngDecoder: reads back a PNG that EncodePng wrote, for checks and tests:
// its size, its raw palette indices, its palette and which indices are
// transparent. Not a general PNG reader: only 8-bit indexed images.
#pragma once

#include <cstdint>
#include <vector>

#include "render/Palette.h"

struct DecodedPng {
  bool ok = false;  // false: not an 8-bit indexed PNG, or damaged
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> index;          // row-major
  std::vector<Rgb> palette;                 // PLTE entries
  std::vector<std::uint8_t> transparency;  // tRNS entries (alpha per index), may be shorter than palette

  std::uint8_t At(int column, int row) const { return index[static_cast<std::size_t>(row) * width + column]; }
  // True where the pixel's index has alpha 0.
  bool Transparent(int column, int row) const {
    const std::uint8_t i = At(column, row);
    return i < transparency.size() && transparency[i] == 0;
  }
};

DecodedPng DecodePng(const std::uint8_t* data, std::size_t size);
