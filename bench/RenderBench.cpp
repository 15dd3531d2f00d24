// The map pictures against zlib, each measured in the same iteration as its
// baseline:
//   BM_TileRender   one deepest tile: copy of the map block, tile pixels and
//                   its indexed PNG   vs  zlib compressing the same 64 KiB at
//                                         the same level (the tiles' level)
//   BM_WorldRender  the 1000 by 1000 picture (scale 8) of a loaded map and its
//                   PNG               vs  reading the 64 MB map file and zlib
//                                         compressing the picture's 1 MB (at
//                                         the pictures' level)
// BM_TileRender/0 is a tile where players have painted, /1 the untouched
// start pattern.
// The ratio counter is the operation's total time over the baseline's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PairedRun.h"
#include "render/Palette.h"
#include "render/PngEncoder.h"
#include "render/TilePixels.h"
#include "render/WorldPicture.h"
#include "world/WorldMap.h"

namespace {

// A world that players have worked on: the start pattern, a few squares
// painted over in one colour with a scatter of others inside, and single
// tiles strewn everywhere.
std::unique_ptr<WorldMap> PaintedWorld() {
  std::unique_ptr<WorldMap> map = WorldMap::Create();
  if (!map) return map;
  map->FillInitialPattern();
  std::mt19937 random(16);
  for (int square = 0; square < 12; ++square) {
    const int x0 = static_cast<int>(random() % 7600), y0 = static_cast<int>(random() % 7600);
    const unsigned colour = 10 + random() % 200;
    for (int x = x0; x < x0 + 300; ++x) {
      for (int y = y0; y < y0 + 300; ++y) map->SetTile(x, y, random() % 8 == 0 ? random() % 256 : colour);
    }
  }
  for (int i = 0; i < 100000; ++i) map->SetTile(static_cast<int>(random() % 8000), static_cast<int>(random() % 8000), random() % 256);
  return map;
}

// zlib's one-shot compression of `size` bytes at `level` into `out`.
bool Compress(const std::uint8_t* data, std::size_t size, int level, std::vector<std::uint8_t>& out) {
  uLongf length = compressBound(static_cast<uLong>(size));
  out.resize(length);
  const bool ok = compress2(out.data(), &length, data, static_cast<uLong>(size), level) == Z_OK;
  out.resize(length);
  benchmark::DoNotOptimize(out.data());
  return ok;
}

// One deepest tile where the world has paint, and one of the untouched
// pattern (arg 0 and 1).
void BM_TileRender(benchmark::State& state) {
  std::unique_ptr<WorldMap> map = PaintedWorld();
  if (!map) {
    state.SkipWithError("no memory for the map");
    return;
  }
  const Palette palette = Palette::Default();
  // A tile over the first painted square, or one in the pattern.
  int tileX = 0, tileY = 0;
  if (state.range(0) == 0) {
    std::mt19937 random(16);
    tileX = static_cast<int>(random() % 7600 + 150) / kTileSize;
    tileY = static_cast<int>(random() % 7600 + 150) / kTileSize;
  } else {
    tileX = 17, tileY = 3;
  }
  MapBlock block;
  CopyMapBlock(map->data(), tileX, tileY, block);
  const std::vector<std::uint8_t> same = block.bytes;
  std::vector<std::uint8_t> compressed;
  std::size_t pngBytes = 0;
  RunPaired(
      state,
      [&] {
        CopyMapBlock(map->data(), tileX, tileY, block);
        const std::vector<std::uint8_t> png = EncodePng(TileFromMapBlock(block).image, palette, kDefaultPngLevel);
        pngBytes = png.size();
        benchmark::DoNotOptimize(png.data());
        return !png.empty();
      },
      [&] { return Compress(same.data(), same.size(), kDefaultPngLevel, compressed); }, CounterUnit::kMicroseconds);
  state.counters["png_bytes"] = static_cast<double>(pngBytes);
  state.counters["zlib_bytes"] = static_cast<double>(compressed.size());
}

bool ReadWholeFile(const std::string& path, std::uint8_t* into) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < kMapBytes) {
    const ssize_t n = ::read(fd, into + done, kMapBytes - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  benchmark::ClobberMemory();
  return done == kMapBytes;
}

void BM_WorldRender(benchmark::State& state) {
  std::unique_ptr<WorldMap> map = PaintedWorld();
  std::unique_ptr<WorldMap> readInto = WorldMap::Create();
  if (!map || !readInto) {
    state.SkipWithError("no memory for the map");
    return;
  }
  const std::string path = BenchScratchDir() + "/Render.map";
  if (!map->SaveToFile(path).ok()) {
    state.SkipWithError("could not write the map file");
    return;
  }
  const Palette palette = Palette::Default();
  const IndexedImage picture = RenderWorld(map->data(), kDefaultWorldScale);
  std::vector<std::uint8_t> compressed;
  std::size_t pngBytes = 0;
  RunPaired(
      state,
      [&] {
        const std::vector<std::uint8_t> png =
            EncodePng(RenderWorld(map->data(), kDefaultWorldScale), palette, kPicturePngLevel);
        pngBytes = png.size();
        benchmark::DoNotOptimize(png.data());
        return !png.empty();
      },
      [&] {
        return ReadWholeFile(path, readInto->data()) &&
               Compress(picture.index.data(), picture.index.size(), kPicturePngLevel, compressed);
      });
  state.counters["png_bytes"] = static_cast<double>(pngBytes);
  std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_TileRender)->Arg(0)->Arg(1)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldRender)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
