#include "render/PngEncoder.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// libpng's own handlers print to stderr; a failure here is reported by the
// result alone.
[[noreturn]] void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void QuietWarning(png_structp, png_const_charp) {}

// The encoder's memory. Each encode sets up zlib afresh (some 330 KiB in a
// handful of blocks); from the general heap that means growing it, touching
// fresh pages and giving them back every time, which costs as much as
// compressing a tile. Instead each thread keeps the blocks of its last
// encode and hands them out again by size.
class BlockCache {
 public:
  ~BlockCache() {
    for (Block& block : blocks_) std::free(block.memory);
  }
  void* Take(std::size_t size) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (blocks_[i].size == size) {
        void* memory = blocks_[i].memory;
        blocks_[i] = blocks_[--count_];
        blocks_[count_] = Block{};
        return memory;
      }
    }
    return nullptr;
  }
  // False when the block is not kept (the cache is full or it is large).
  bool Keep(void* memory, std::size_t size) {
    if (count_ == blocks_.size() || size > kLargest) return false;
    blocks_[count_++] = Block{memory, size};
    return true;
  }

 private:
  static constexpr std::size_t kLargest = std::size_t{1} << 20;
  struct Block {
    void* memory = nullptr;
    std::size_t size = 0;
  };
  std::array<Block, 16> blocks_{};
  std::size_t count_ = 0;
};

thread_local BlockCache tCache;

// Every block carries its size in front, so that a freed block can be kept.
constexpr std::size_t kHeader = alignof(std::max_align_t);

png_voidp CachedMalloc(png_structp, png_alloc_size_t size) {
  void* memory = tCache.Take(size);
  if (memory == nullptr) memory = std::malloc(size + kHeader);
  if (memory == nullptr) return nullptr;
  *static_cast<std::size_t*>(memory) = size;
  return static_cast<char*>(memory) + kHeader;
}

void CachedFree(png_structp, png_voidp pointer) {
  if (pointer == nullptr) return;
  void* memory = static_cast<char*>(pointer) - kHeader;
  if (!tCache.Keep(memory, *static_cast<std::size_t*>(memory))) std::free(memory);
}

// The highest byte of `count` bytes, in runs of 64 that the compiler turns
// into vector compares.
std::uint8_t HighestIndex(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t highest = 0;
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    std::uint8_t run = 0;
    for (int k = 0; k < 64; ++k) run = std::max(run, bytes[i + static_cast<std::size_t>(k)]);
    highest = std::max(highest, run);
  }
  for (; i < count; ++i) highest = std::max(highest, bytes[i]);
  return highest;
}

struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void NoFlush(png_structp) {}

// Everything libpng may jump out of, with only plain values in this frame:
// a longjmp skips no destructor. Returns false when libpng gave up.
bool WriteRows(png_structp png, png_infop info, png_bytepp rows, int width, int height, bool rgba,
               const png_color* colours, int paletteSize, const png_byte* alpha, int alphaCount, int level) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!rgba) {
    png_set_PLTE(png, info, colours, paletteSize);
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
    // libpng would check every pixel against a palette shorter than 256;
    // the palette was cut at the highest index found, so none is beyond it.
    png_set_check_for_invalid_index(png, 0);
#endif
    if (alphaCount > 0) png_set_tRNS(png, info, alpha, alphaCount, nullptr);
  }
  // Palette indices gain nothing from the byte filters; they cost time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, rgba ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
  png_set_compression_level(png, level);
  png_set_compression_buffer_size(png, 1 << 16);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

// The pixels as written: the image's own bytes when it has no outside; else
// a copy whose outside takes the smallest index the inside leaves free, made
// transparent; else (all 256 values inside) RGBA with a transparent outside.
struct Pixels {
  const std::uint8_t* source = nullptr;
  std::vector<std::uint8_t> copy;
  std::array<png_byte, 256> alpha{};
  int alphaCount = 0;
  bool rgba = false;
  int rowBytes = 0;
};

void MakeRgba(const IndexedImage& image, const Palette& palette, Pixels& pixels) {
  const std::uint8_t* source = image.index.data();
  pixels.rgba = true;
  pixels.rowBytes = image.width * 4;
  pixels.copy.assign(image.index.size() * 4, 0);
  for (int r = 0; r < image.insideRows; ++r) {
    for (int c = 0; c < image.insideColumns; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * image.width + c;
      const Rgb& colour = palette.colours[source[i]];
      std::uint8_t* px = pixels.copy.data() + i * 4;
      px[0] = colour.r, px[1] = colour.g, px[2] = colour.b, px[3] = 255;
    }
  }
  pixels.source = pixels.copy.data();
}

void FillOutside(const IndexedImage& image, std::uint8_t freeIndex, Pixels& pixels) {
  pixels.copy = image.index;
  for (int r = 0; r < image.height; ++r) {
    std::uint8_t* row = pixels.copy.data() + static_cast<std::size_t>(r) * image.width;
    if (r >= image.insideRows) {
      std::memset(row, freeIndex, static_cast<std::size_t>(image.width));
    } else {
      std::memset(row + image.insideColumns, freeIndex, static_cast<std::size_t>(image.width - image.insideColumns));
    }
  }
  pixels.alpha[freeIndex] = 0;
  pixels.alphaCount = freeIndex + 1;
  pixels.source = pixels.copy.data();
}

Pixels PixelsOf(const IndexedImage& image, const Palette& palette) {
  Pixels pixels;
  pixels.source = image.index.data();
  pixels.alpha.fill(255);
  pixels.rowBytes = image.width;
  if (!image.HasOutside()) return pixels;
  std::array<bool, 256> used{};
  for (int r = 0; r < image.insideRows; ++r) {
    const std::uint8_t* row = image.index.data() + static_cast<std::size_t>(r) * image.width;
    for (int c = 0; c < image.insideColumns; ++c) used[row[c]] = true;
  }
  int freeIndex = 0;
  while (freeIndex < 256 && used[static_cast<std::size_t>(freeIndex)]) ++freeIndex;
  if (freeIndex < 256) {
    FillOutside(image, static_cast<std::uint8_t>(freeIndex), pixels);
  } else {
    MakeRgba(image, palette, pixels);
  }
  return pixels;
}

bool WellFormed(const IndexedImage& image) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  return image.width >= 1 && image.height >= 1 && image.index.size() == pixels && image.insideColumns >= 0 &&
         image.insideRows >= 0 && image.insideColumns <= image.width && image.insideRows <= image.height;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const IndexedImage& image, const Palette& palette, int level) {
  std::vector<std::uint8_t> out;
  if (!WellFormed(image)) return out;
  if (level < 0 || level > 9) level = kDefaultPngLevel;

  std::array<png_color, 256> colours;
  for (std::size_t i = 0; i < 256; ++i) colours[i] = png_color{palette.colours[i].r, palette.colours[i].g, palette.colours[i].b};
  const Pixels pixels = PixelsOf(image, palette);

  // The palette ends at the highest index the picture uses: a tile of the
  // start pattern needs 6 entries, not 256 (some 750 bytes less per tile).
  const int paletteSize = pixels.rgba ? 0 : HighestIndex(pixels.source, image.index.size()) + 1;

  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  for (int r = 0; r < image.height; ++r) {
    rows[static_cast<std::size_t>(r)] =
        const_cast<png_bytep>(pixels.source) + static_cast<std::size_t>(r) * static_cast<std::size_t>(pixels.rowBytes);
  }
  PngWrite write;
  write.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning, nullptr,
                                        CachedMalloc, CachedFree);
  if (write.png == nullptr) return out;
  write.info = png_create_info_struct(write.png);
  if (write.info == nullptr) return out;
  out.reserve(1024);
  png_set_write_fn(write.png, &out, AppendBytes, NoFlush);
  if (!WriteRows(write.png, write.info, rows.data(), image.width, image.height, pixels.rgba, colours.data(),
                 paletteSize, pixels.alpha.data(), pixels.alphaCount, level)) {
    out.clear();
  }
  return out;
}
