// PngDecoder: reads back a PNG that EncodePng wrote, for checks and tests:
// its size, its raw palette indices, its palette and which indices are
// transparent; or, for the one picture the encoder writes as 8-bit RGBA (an
// outside with all 256 values used inside), its colours and alpha. Not a
// general PNG reader: only those two kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/Palette.h"

struct DecodedPng {
  bool ok = false;  // false: neither 8-bit indexed nor 8-bit RGBA, or damaged
  bool indexed = false;  // true: `index`, `palette`, `transparency`; false: `rgba`
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> index;          // row-major
  std::vector<Rgb> palette;                 // PLTE entries
  std::vector<std::uint8_t> transparency;  // tRNS entries (alpha per index), may be shorter than palette
  std::vector<std::uint8_t> rgba;           // row-major, four bytes a pixel

  // REQUIRES: indexed.
  std::uint8_t At(int column, int row) const { return index[Pixel(column, row)]; }
  // The pixel's colour in either kind.
  Rgb Colour(int column, int row) const {
    if (indexed) return palette[At(column, row)];
    const std::uint8_t* px = rgba.data() + Pixel(column, row) * 4;
    return Rgb{px[0], px[1], px[2]};
  }
  // True where the pixel has alpha 0.
  bool Transparent(int column, int row) const {
    if (!indexed) return rgba[Pixel(column, row) * 4 + 3] == 0;
    const std::uint8_t i = At(column, row);
    return i < transparency.size() && transparency[i] == 0;
  }

 private:
  std::size_t Pixel(int column, int row) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(column);
  }
};

DecodedPng DecodePng(const std::uint8_t* data, std::size_t size);
