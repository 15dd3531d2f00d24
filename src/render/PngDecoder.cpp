/*
 * Decodes an in-memory PNG with libpng. DecodePng checks the signature, creates read structs whose
 * handlers stay silent, and gives libpng a Source cursor over the bytes. ReadAll then reads the
 * header and accepts only non-interlaced 8-bit palette or RGBA images. It fills a DecodedPng that
 * is returned only when every step succeeded.
 */
#include "render/PngDecoder.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

// libpng's own handlers print to stderr; a failure here is reported by the
// result alone.
[[noreturn]] void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void QuietWarning(png_structp, png_const_charp) {}

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // `at` never passes `size`, so the subtraction cannot wrap. A request past the end makes
  // png_error jump back to ReadAll's setjmp, and the decode fails.
  if (length > source->size - source->at) png_error(png, "truncated");
  std::memcpy(out, source->data + source->at, length);
  source->at += length;
}

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRead() { png_destroy_read_struct(&png, &info, nullptr); }
};

void ReadPalette(png_structp png, png_infop info, DecodedPng* out) {
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count) != 0) {
    out->palette.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out->palette[static_cast<std::size_t>(i)] = Rgb{colours[i].red, colours[i].green, colours[i].blue};
  }
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  // tRNS may hold fewer entries than the palette. DecodedPng::Transparent treats indices beyond it
  // as not transparent.
  if (png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) != 0) out->transparency.assign(alpha, alpha + alphaCount);
}

// Reads the header and, when the image is 8-bit indexed or 8-bit RGBA, sizes
// `out` and reads the rows into it. Only plain values live in this frame.
bool ReadAll(png_structp png, png_infop info, DecodedPng* out) {
  // A libpng error longjmps back here and makes setjmp return nonzero, so any failure below, such
  // as truncated input, ends in false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  if ((type != PNG_COLOR_TYPE_PALETTE && type != PNG_COLOR_TYPE_RGB_ALPHA) || png_get_bit_depth(png, info) != 8 ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    return false;
  }
  out->indexed = type == PNG_COLOR_TYPE_PALETTE;
  out->width = static_cast<int>(png_get_image_width(png, info));
  out->height = static_cast<int>(png_get_image_height(png, info));
  // Indexed rows take one byte a pixel and RGBA rows four, so a 10-pixel-wide RGBA image has
  // rowBytes 40.
  const std::size_t rowBytes = static_cast<std::size_t>(out->width) * (out->indexed ? 1 : 4);
  std::vector<std::uint8_t>& pixels = out->indexed ? out->index : out->rgba;
  if (out->indexed) ReadPalette(png, info, out);
  pixels.resize(rowBytes * static_cast<std::size_t>(out->height));
  for (int r = 0; r < out->height; ++r) png_read_row(png, pixels.data() + static_cast<std::size_t>(r) * rowBytes, nullptr);
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

DecodedPng DecodePng(const std::uint8_t* data, std::size_t size) {
  DecodedPng result;
  // Input shorter than the 8-byte signature, or not starting with it, is rejected before libpng is
  // set up.
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return result;
  PngRead read;
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
  if (read.png == nullptr) return result;
  read.info = png_create_info_struct(read.png);
  if (read.info == nullptr) return result;
  Source source{data, size, 0};
  png_set_read_fn(read.png, &source, ReadBytes);
  // Large pictures (8000 by 8000) are fine; the default limit is far above.
  DecodedPng decoded;
  // On failure the partly filled `decoded` is dropped, and the empty `result` with ok false is
  // returned.
  if (!ReadAll(read.png, read.info, &decoded)) return result;
  decoded.ok = true;
  return decoded;
}
