// Palette: the colour of each of the 256 tile values. A tile's byte is its
// palette index, so the palette is all a picture needs besides the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/Status.h"

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Palette {
  std::array<Rgb, 256> colours{};

  // The start pattern's two values, 0 and 5, in two quiet ground colours
  // close to each other; every other value a distinct, clearly visible colour.
  static Palette Default();
};

// Reads a palette file: exactly 256 lines, each `#rrggbb` (hex digits in
// either case; a last newline is optional, a trailing '\r' is allowed),
// colour i on line i + 1. On failure `out` is unchanged and the Status is
// Step::kOpen/kRead with the file and the system error, or Step::kFormat with
// "FILE:LINE" (the first bad line; line 257 when there are too many lines, the
// line after the last when there are too few).
Status LoadPalette(const std::string& path, Palette& out);
