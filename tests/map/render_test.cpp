// The render library: the tile grid, deepest tiles from map copies, the
// reduction to upper zooms, the pyramid, the PNG encoding, the palette and
// the whole-world picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

#include "render/Palette.h"
#include "render/PngDecoder.h"
#include "render/PngEncoder.h"
#include "render/TileGrid.h"
#include "render/TilePixels.h"
#include "render/TilePyramid.h"
#include "render/WorldPicture.h"
#include "support/TestSupport.h"
#include "world/WorldMap.h"

namespace {

std::unique_ptr<WorldMap> PatternMap() {
  std::unique_ptr<WorldMap> map = WorldMap::Create();
  EXPECT_NE(map, nullptr);
  map->FillInitialPattern();
  return map;
}

// x and y count deepest-zoom tiles of 256 by 256 map tiles; the block is copied out of the map,
// then turned into that tile's pixels.
TilePixels DeepestTile(const WorldMap& map, int x, int y) {
  MapBlock block;
  CopyMapBlock(map.data(), x, y, block);
  return TileFromMapBlock(block);
}

TEST(TileGrid, RangeAndTheWorldsEdge) {
  struct Case {
    long long z, x, y;
    bool inRange;
  };
  // Zoom runs 0 to 5 with 2^z tiles a side; zoom 3 has 8 tiles, so y 8 is out, and 1 << 40 checks
  // that a huge long long is rejected rather than wrapped.
  for (const Case& c : {Case{0, 0, 0, true}, Case{5, 31, 31, true}, Case{5, 32, 0, false}, Case{5, 0, 32, false},
                        Case{3, 7, 8, false}, Case{-1, 0, 0, false}, Case{6, 0, 0, false}, Case{2, -1, 0, false},
                        Case{1, 0, 1LL << 40, false}}) {
    EXPECT_EQ(TileInRange(c.z, c.x, c.y), c.inRange) << c.z << "/" << c.x << "/" << c.y;
  }
  // The last column of tiles is partly outside at every zoom: 8000 map tiles
  // are 250 pixels at zoom 0 and 64 pixels into tile 31 at the deepest.
  struct Edge {
    int z, tile, inside;
  };
  // At zoom 4 a pixel is 2 map tiles, so the world is 4000 pixels and tile 15 holds 4000 − 15 ×
  // 256 = 160 of them; at zoom 5, 8000 − 31 × 256 = 64.
  for (const Edge& e : {Edge{0, 0, 250}, Edge{4, 14, 256}, Edge{4, 15, 160}, Edge{5, 30, 256}, Edge{5, 31, 64}}) {
    EXPECT_EQ(InsidePixels(e.z, e.tile), e.inside) << "zoom " << e.z << " tile " << e.tile;
  }
  // Arrays over the pyramid: every tile has a place of its own, none is left over.
  std::vector<int> owners(kPyramidTiles, 0);
  for (int z = kMinZoom; z <= kMaxZoom; ++z) {
    for (int x = 0; x < TilesPerSide(z); ++x) {
      for (int y = 0; y < TilesPerSide(z); ++y) {
        const int i = PyramidIndex(z, x, y);
        ASSERT_TRUE(i >= 0 && i < kPyramidTiles) << z << "/" << x << "/" << y;
        ++owners[static_cast<std::size_t>(i)];
      }
    }
  }
  // Every slot counted exactly once means PyramidIndex maps the 1365 tiles one to one onto 0 to
  // kPyramidTiles − 1.
  EXPECT_EQ(std::count(owners.begin(), owners.end(), 1), kPyramidTiles);
}

TEST(DeepestTile, ShowsEachMapTileAtItsPixelAndMarksOnlyPaint) {
  auto map = PatternMap();
  // Block (1, 2) covers x 256 to 511 and y 512 to 767, so these are tile pixels (3, 7) and (4, 7).
  map->SetTile(256 + 3, 512 + 7, 42);
  map->SetTile(256 + 4, 512 + 7, 5);  // the odd columns' value, painted on an even column
  const TilePixels tile = DeepestTile(*map, 1, 2);
  EXPECT_EQ(tile.zoom, kMaxZoom);
  EXPECT_EQ(tile.image.insideColumns, kTileSize);
  // x runs along columns, y along rows.
  EXPECT_EQ(tile.image.At(3, 7), 42);
  EXPECT_TRUE(tile.IsPainted(3, 7));
  // Map (263, 515) is an odd column left as the pattern: 5, and not painted.
  EXPECT_EQ(tile.image.At(7, 3), 5);
  EXPECT_FALSE(tile.IsPainted(7, 3));
  // 5 on an even column differs from the pattern there, so it counts as paint even though it
  // equals the pattern's other value.
  EXPECT_EQ(tile.image.At(4, 7), 5);
  EXPECT_TRUE(tile.IsPainted(4, 7));
  // Map x 261 is odd and untouched: the pattern's 5, unpainted.
  EXPECT_EQ(tile.image.At(5, 7), 5);
  EXPECT_FALSE(tile.IsPainted(5, 7));
  EXPECT_EQ(tile.image.At(6, 7), 0);
  EXPECT_FALSE(tile.IsPainted(6, 7));

  // Every pixel of a tile painted at random, against the map itself.
  std::uint32_t seed = 7;
  for (int x = 512; x < 768; ++x) {
    for (int y = 256; y < 512; ++y) {
      seed = seed * 1103515245u + 12345u;
      if ((seed >> 16) % 3 == 0) map->SetTile(x, y, (seed >> 8) & 0xFF);
    }
  }
  const TilePixels painted = DeepestTile(*map, 2, 1);
  for (int r = 0; r < kTileSize; ++r) {
    for (int c = 0; c < kTileSize; ++c) {
      const std::uint8_t expected = map->TileAt(512 + c, 256 + r);
      ASSERT_EQ(painted.image.At(c, r), expected) << c << "," << r;
      // A pixel is painted exactly when its value differs from the start pattern's value for that
      // map column.
      ASSERT_EQ(painted.IsPainted(c, r), expected != StartPatternAt(512 + c)) << c << "," << r;
    }
  }

  // The corner tile holds the world's last 64 by 64 tiles and nothing else.
  map->SetTile(7999, 7999, 9);
  // Tile 31 starts at map tile 7936, so only 64 columns and 64 rows lie on the world.
  const TilePixels corner = DeepestTile(*map, 31, 31);
  EXPECT_EQ(corner.image.insideColumns, 64);
  EXPECT_EQ(corner.image.insideRows, 64);
  EXPECT_EQ(corner.image.At(63, 63), 9);
  EXPECT_FALSE(corner.IsPainted(64, 63));
  EXPECT_FALSE(corner.IsPainted(63, 64));
  // Map x 7999 is odd, so the unpainted pixel above the corner holds the pattern's 5.
  EXPECT_FALSE(corner.IsPainted(63, 62));  // the pattern at odd x
  EXPECT_EQ(corner.image.At(63, 62), 5);
}

TEST(Reduce, MostFrequentPaintedValueWinsTiesToTheSmallerAndQuartersLandInPlace) {
  auto map = PatternMap();
  // Parent pixel (0, 0) stands for map tiles x 0..1, y 0..1: 7, 9, 9 and the pattern.
  map->SetTile(0, 0, 7);
  map->SetTile(1, 0, 9);
  map->SetTile(0, 1, 9);
  // Pixel (1, 0): one 9 and one 7, a tie.
  map->SetTile(2, 0, 9);
  map->SetTile(3, 0, 7);
  // One painted tile in each other quarter.
  map->SetTile(256, 0, 11);
  map->SetTile(0, 256 + 1, 12);
  map->SetTile(256 + 3, 256 + 2, 13);
  const TilePixels parent =
      Reduce(DeepestTile(*map, 0, 0), DeepestTile(*map, 1, 0), DeepestTile(*map, 0, 1), DeepestTile(*map, 1, 1));
  EXPECT_EQ(parent.zoom, kMaxZoom - 1);
  // Only painted tiles vote: two 9s against one 7, and the pattern tile at (1, 1) is ignored.
  EXPECT_EQ(parent.image.At(0, 0), 9);
  // One 9 against one 7, with the tiles at y 1 unpainted pattern: the tie goes to the smaller
  // value.
  EXPECT_EQ(parent.image.At(1, 0), 7);
  // Each child's 256 pixels shrink into one 128-pixel quarter: child (1, 0) pixel (0, 0) lands at
  // (128, 0), child (0, 1) pixel (0, 1) at (0, 128), and child (1, 1) pixel (3, 2) at (129, 129).
  EXPECT_EQ(parent.image.At(128, 0), 11);
  EXPECT_EQ(parent.image.At(0, 128), 12);
  EXPECT_EQ(parent.image.At(129, 129), 13);
  // Nothing painted: the ground, not marked.
  EXPECT_EQ(parent.image.At(2, 0), kGroundIndex);
  EXPECT_FALSE(parent.IsPainted(2, 0));
  EXPECT_TRUE(parent.IsPainted(129, 129));
}

TEST(Pyramid, EveryTileOnceChildrenFirstAndALoneTileVisibleAtEveryZoom) {
  auto map = PatternMap();
  // A lone tile painted with the pattern's other value: only the painted
  // mark keeps it from being taken for the pattern further up.
  constexpr int kX = 4320, kY = 1234;
  // x 4320 is even, so 5 there is paint, though a reduction that looked only at values would take
  // it for the pattern's odd-column value.
  map->SetTile(kX, kY, 5);
  std::set<std::tuple<int, int, int>> seen;
  int paintedPerZoom[kMaxZoom + 1] = {};
  bool childrenFirst = true;
  bool loneInPlace[kMaxZoom + 1] = {};
  // The callback returns true to go on; WalkPyramid's result says whether the walk reached the
  // end.
  const bool complete = WalkPyramid(map->data(), [&](const TilePixels& tile) {
    EXPECT_TRUE(seen.emplace(tile.zoom, tile.x, tile.y).second);
    EXPECT_TRUE(TileInRange(tile.zoom, tile.x, tile.y));
    EXPECT_EQ(tile.image.width, kTileSize);
    EXPECT_EQ(tile.image.height, kTileSize);
    EXPECT_EQ(tile.image.insideColumns, InsidePixels(tile.zoom, tile.x));
    EXPECT_EQ(tile.image.insideRows, InsidePixels(tile.zoom, tile.y));
    if (tile.zoom < kMaxZoom) {
      for (int i = 0; i < 4; ++i) {
        // All four children (2x + dx, 2y + dy) must have been visited before their parent.
        childrenFirst &= seen.count({tile.zoom + 1, 2 * tile.x + (i & 1), 2 * tile.y + (i >> 1)}) == 1;
      }
    }
    for (int r = 0; r < kTileSize; ++r) {
      // The lone tile must be the only painted pixel at each zoom.
      for (int c = 0; c < kTileSize; ++c) paintedPerZoom[tile.zoom] += tile.IsPainted(c, r);
    }
    // The lone tile's pixel in world pixels at this zoom; the tile holding it is taken from
    // TileCovering and the pixel within that tile by modulo 256.
    const int perPixel = MapTilesPerPixel(tile.zoom);
    const int px = kX / perPixel, py = kY / perPixel;
    if (TileCovering(tile.zoom, kX) == tile.x && TileCovering(tile.zoom, kY) == tile.y) {
      loneInPlace[tile.zoom] = tile.IsPainted(px % kTileSize, py % kTileSize) &&
                               tile.image.At(px % kTileSize, py % kTileSize) == 5;
    }
    return true;
  });
  EXPECT_TRUE(complete);
  EXPECT_TRUE(childrenFirst);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kPyramidTiles));
  EXPECT_EQ(kPyramidTiles, 1365);
  for (int z = kMinZoom; z <= kMaxZoom; ++z) {
    EXPECT_EQ(paintedPerZoom[z], 1) << "zoom " << z;
    EXPECT_TRUE(loneInPlace[z]) << "zoom " << z;
  }

  int visits = 0;
  // Returning false from the third visit stops the walk, and WalkPyramid then reports it as
  // incomplete.
  EXPECT_FALSE(WalkPyramid(map->data(), [&](const TilePixels&) { return ++visits < 3; }));
  EXPECT_EQ(visits, 3);
}

// Pixel i gets (7 × i) mod values; since 7 has no factor in common with 256, a 256-by-256 image
// with 256 values uses every index.
IndexedImage Image(int width, int height, int insideColumns, int insideRows, int values) {
  IndexedImage image{width, height, insideColumns, insideRows, {}};
  image.index.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < image.index.size(); ++i) image.index[i] = static_cast<std::uint8_t>((i * 7) % values);
  return image;
}

DecodedPng Decode(const std::vector<std::uint8_t>& png) { return DecodePng(png.data(), png.size()); }

TEST(EncodePng, IndicesAndPaletteGoInAsTheyAre) {
  const Palette palette = Palette::Default();
  const IndexedImage image = Image(256, 256, 256, 256, 256);
  const DecodedPng decoded = Decode(EncodePng(image, palette));
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.width, 256);
  EXPECT_EQ(decoded.height, 256);
  EXPECT_EQ(decoded.index, image.index);
  EXPECT_EQ(decoded.palette, std::vector<Rgb>(palette.colours.begin(), palette.colours.end()));
  EXPECT_TRUE(decoded.transparency.empty());
  // The palette ends at the highest index used.
  IndexedImage few = Image(16, 16, 16, 16, 3);
  few.index[7] = 5;
  const DecodedPng small = Decode(EncodePng(few, palette));
  ASSERT_TRUE(small.ok);
  EXPECT_EQ(small.palette, std::vector<Rgb>(palette.colours.begin(), palette.colours.begin() + 6));
  EXPECT_EQ(small.index, few.index);
  // Every level gives the same pixels.
  EXPECT_EQ(Decode(EncodePng(image, palette, 1)).index, image.index);
}

TEST(EncodePng, OutsidePixelsTakeTheSmallestFreeIndexMadeTransparent) {
  // Index 255 is column 255 of row 0, beyond the 100 inside columns; 3 is therefore still free and
  // becomes the transparent entry, after three opaque ones.
  IndexedImage image = Image(256, 256, 100, 50, 3);  // the inside uses 0, 1 and 2
  image.index[255] = 3;                              // outside: does not count as used
  const DecodedPng decoded = Decode(EncodePng(image, Palette::Default()));
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.transparency, (std::vector<std::uint8_t>{255, 255, 255, 0}));
  for (int r = 0; r < 256; ++r) {
    for (int c = 0; c < 256; ++c) {
      const bool inside = c < 100 && r < 50;
      ASSERT_EQ(decoded.Transparent(c, r), !inside) << c << "," << r;
      if (inside) {
        ASSERT_EQ(decoded.At(c, r), image.At(c, r));
      }
    }
  }
}

TEST(EncodePng, AnInsideUsingAll256ValuesWithAnOutsideBecomesRgba) {
  const Palette palette = Palette::Default();
  // The inside, 255 full rows, holds all 256 values, so no index is free to mark the outside row
  // transparent and the encoder falls back to RGBA.
  const IndexedImage image = Image(256, 256, 256, 255, 256);
  const DecodedPng decoded = Decode(EncodePng(image, palette));
  ASSERT_TRUE(decoded.ok);
  EXPECT_FALSE(decoded.indexed);
  for (int r = 0; r < 256; ++r) {
    for (int c = 0; c < 256; ++c) {
      ASSERT_EQ(decoded.Transparent(c, r), r == 255) << c << "," << r;
      if (r < 255) {
        ASSERT_EQ(decoded.Colour(c, r), palette.colours[image.At(c, r)]) << c << "," << r;
      }
    }
  }
}

// Render threads of a server encode side by side; each keeps its own zlib
// memory, so their results are those of one thread alone.
TEST(EncodePng, ThreadsEncodingAtOnceGetTheSameBytes) {
  const Palette palette = Palette::Default();
  const std::vector<IndexedImage> images = {Image(256, 256, 256, 256, 256), Image(256, 256, 64, 200, 9),
                                            Image(1000, 1000, 1000, 1000, 40)};
  std::vector<std::vector<std::uint8_t>> expected;
  for (const IndexedImage& image : images) expected.push_back(EncodePng(image, palette));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Each thread starts at a different image, so different images are encoded at the same
        // moment.
        const std::size_t which = static_cast<std::size_t>(round + t) % images.size();
        if (EncodePng(images[which], palette, kDefaultPngLevel) != expected[which]) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(EncodePng, AMalformedImageGivesNoBytes) {
  IndexedImage shortIndex = Image(4, 4, 4, 4, 2);
  shortIndex.index.pop_back();
  IndexedImage insideTooWide = Image(4, 4, 5, 4, 2);
  // An empty image, an index one pixel short of width × height, and an inside wider than the
  // image.
  for (const IndexedImage& image : {IndexedImage{}, shortIndex, insideTooWide}) {
    EXPECT_TRUE(EncodePng(image, Palette::Default()).empty());
  }
}

// The sum of the channel differences.
int Distance(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

TEST(Palette, DefaultHasAQuietGroundAndDistinctVisibleColours) {
  const Palette palette = Palette::Default();
  const Rgb& even = palette.colours[0];
  const Rgb& odd = palette.colours[5];
  // The two pattern values get different but close colours (under 40 apart), while every other
  // value stays at least 150 from both and all 256 colours differ.
  EXPECT_NE(even, odd);
  EXPECT_LT(Distance(even, odd), 40);
  for (int v = 0; v < 256; ++v) {
    for (int w = v + 1; w < 256; ++w) EXPECT_NE(palette.colours[v], palette.colours[w]) << v << " " << w;
    if (v == 0 || v == 5) continue;
    EXPECT_GE(std::min(Distance(palette.colours[v], even), Distance(palette.colours[v], odd)), 150) << v;
  }
}

TEST(Palette, LoadsAFileOrNamesTheFirstBadLine) {
  TempDir dir;
  auto write = [&](const std::string& text) {
    const std::string path = dir.File("palette.txt");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  std::string good;
  for (int i = 0; i < 256; ++i) {
    char line[16];
    // Odd lines use CRLF, and the two lines alternate upper- and lower-case hex; for i = 171 the
    // colour is (171, 255 − 171, 171 / 2) = (171, 84, 85).
    std::snprintf(line, sizeof line, i % 2 ? "#%02X%02x%02X\r\n" : "#%02x%02X%02x\n", i, 255 - i, i / 2);
    good += line;
  }
  good.pop_back();  // no newline after the last line
  Palette palette;
  ASSERT_TRUE(LoadPalette(write(good), palette).ok());
  EXPECT_EQ(palette.colours[0], (Rgb{0, 255, 0}));
  EXPECT_EQ(palette.colours[171], (Rgb{171, 84, 85}));
  EXPECT_EQ(palette.colours[255], (Rgb{255, 0, 127}));

  auto withLine = [&](int index, const std::string& replacement) {
    std::string text;
    for (int i = 0; i < 256; ++i) text += (i == index ? replacement : std::string("#102030")) + "\n";
    return text;
  };
  std::string twoHundred;
  for (int i = 0; i < 200; ++i) twoHundred += "#000000\n";
  struct Case {
    std::string text;
    std::string where;
  };
  for (const Case& c : {Case{withLine(2, "#10203g"), ":3"}, Case{withLine(0, "102030"), ":1"},
                        Case{withLine(255, "#1020304"), ":256"}, Case{withLine(9, ""), ":10"},
                        Case{withLine(4, " #102030"), ":5"}, Case{twoHundred, ":201"},
                        Case{withLine(0, "#000000") + "#000000\n", ":257"}, Case{"", ":1"}}) {
    Palette unchanged = Palette::Default();
    const std::string path = write(c.text);
    const Status status = LoadPalette(path, unchanged);
    EXPECT_EQ(status.step(), Status::Step::kFormat) << c.where;
    EXPECT_EQ(status.subject(), path + c.where);
    // A failed load leaves the palette it was given untouched.
    EXPECT_EQ(unchanged.colours, Palette::Default().colours);
  }
  const Status missing = LoadPalette(dir.File("none.txt"), palette);
  EXPECT_EQ(missing.step(), Status::Step::kOpen);
  EXPECT_EQ(missing.errorCode(), ENOENT);
}

TEST(WorldPicture, PaintedTilesAtTheirPixelsAtEveryScale) {
  auto map = PatternMap();
  map->SetTile(3001, 4005, 200);  // a lone tile
  // Block (10, 20) at scale 8 holds three 33s and two 44s; block (11, 20) one 50, one 40.
  for (int y : {160, 161, 167}) map->SetTile(80, y, 33);
  for (int y : {162, 163}) map->SetTile(87, y, 44);
  map->SetTile(88, 160, 50);
  map->SetTile(95, 167, 40);
  map->SetTile(7999, 7999, 77);

  const IndexedImage eight = RenderWorld(map->data(), 8);
  ASSERT_EQ(eight.width, 1000);
  ASSERT_EQ(eight.height, 1000);
  EXPECT_FALSE(eight.HasOutside());
  // 3001/8 = 375 and 4005/8 = 500.
  EXPECT_EQ(eight.At(375, 500), 200);
  EXPECT_EQ(eight.At(10, 20), 33);
  EXPECT_EQ(eight.At(11, 20), 40);
  EXPECT_EQ(eight.At(999, 999), 77);
  EXPECT_EQ(eight.At(376, 500), kGroundIndex);
  int painted = 0;
  for (std::uint8_t v : eight.index) painted += v != kGroundIndex;
  // The lone tile, the two blocks and the corner are the only painted pixels.
  EXPECT_EQ(painted, 4);

  const IndexedImage one = RenderWorld(map->data(), 1);
  ASSERT_EQ(one.width, 8000);
  EXPECT_EQ(one.At(3001, 4005), 200);
  // 3000 is an even column and shows 0, while (3001, 4004) is on an odd column and shows 5.
  EXPECT_EQ(one.At(3000, 4005), 0);  // the pattern around it
  EXPECT_EQ(one.At(3001, 4004), 5);
  EXPECT_EQ(one.At(80, 161), 33);
  EXPECT_EQ(one.At(161, 80), 5);

  // A scale that does not divide 8000: the last pixel stands for the last 2 tiles.
  const IndexedImage three = RenderWorld(map->data(), 3);
  // 8000 / 3 rounded up is 2667; the last pixel covers only x 7998 and 7999, and 3001/3 = 1000,
  // 4005/3 = 1335 place the lone tile.
  ASSERT_EQ(three.width, 2667);
  EXPECT_EQ(three.At(2666, 2666), 77);
  EXPECT_EQ(three.At(1000, 1335), 200);
}

}  // namespace
