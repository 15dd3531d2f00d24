// PngEncoder: an IndexedImage as an 8-bit indexed PNG held in memory.
//
// The pixels' bytes go into the file as they are: the tile values are the
// palette indices, so no colour is converted. The palette holds the entries
// up to the highest index the picture uses. Transparency for pixels outside
// the world: they are written with the smallest palette index that no pixel
// inside uses, and a tRNS chunk makes that one index fully transparent (every
// index below it stays opaque). An image with no outside pixels has no tRNS.
// In the rare image whose inside uses all 256 values and that has outside
// pixels, no index is free: it is written as 8-bit RGBA instead.
#pragma once

#include <cstdint>
#include <vector>

#include "render/IndexedImage.h"
#include "render/Palette.h"

// zlib's level: 1 fastest, 9 smallest. Tiles are made while a server runs,
// so they take the fastest: on a painted tile level 1 costs about a quarter
// of level 6's time for files about a tenth larger. The stripes of the start
// pattern make the higher levels' match search slow (level 9 is some ten
// times level 6 on a painted tile). A one-shot picture of the whole world
// takes kPicturePngLevel.
inline constexpr int kDefaultPngLevel = 1;
inline constexpr int kPicturePngLevel = 6;

// Returns the PNG file's bytes. Never fails for a well-formed image (width and
// height at least 1, index of width * height bytes); returns an empty vector
// for a malformed one.
std::vector<std::uint8_t> EncodePng(const IndexedImage& image, const Palette& palette,
                                    int level = kDefaultPngLevel);
