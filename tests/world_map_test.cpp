// The tile store, its start pattern and the map file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "server/Server.h"
#include "support/TestSupport.h"
#include "world/WorldMap.h"

namespace {

namespace fs = std::filesystem;

// Checks WorldMap, an 8000 by 8000 tile store kept flat with index x * 8000 + y, and the Server
// commands that save it to and load it from one file. PatternMap creates a store and fills in the
// start pattern. The tests paint tiles with SetTile, then compare TileAt, the raw data() and the
// file bytes. Loads and saves return a Status whose step names where a failure happened.
// FailedSave puts an earlier file in place and checks that failed saves leave it untouched.
std::unique_ptr<WorldMap> PatternMap() {
  auto map = WorldMap::Create();
  EXPECT_NE(map, nullptr);
  if (map) map->FillInitialPattern();
  return map;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

TEST(WorldMap, StartPatternIsFiveOnOddColumnsZeroOnEven) {
  auto map = PatternMap();
  ASSERT_NE(map, nullptr);
  struct Sample {
    int x, y;
    std::uint8_t tile;
  };
  // The tile depends only on the parity of x: 101 is odd, so (101, 93) holds 5.
  const Sample samples[] = {{0, 0, 0}, {1, 0, 5}, {1, 7999, 5}, {2, 5, 0}, {7999, 0, 5}, {7998, 7999, 0}, {101, 93, 5}};
  for (const Sample& s : samples) EXPECT_EQ(map->TileAt(s.x, s.y), s.tile) << s.x << "," << s.y;
  // x is the major coordinate of the flat store.
  EXPECT_EQ(map->data()[8000], 5);
  EXPECT_EQ(map->data()[7999], 0);
  EXPECT_EQ(map->data()[kMapBytes - 1], 5);
}

TEST(WorldMap, SetTileKeepsTheLowEightBitsAtItsIndex) {
  auto map = PatternMap();
  // 0x1AB does not fit in a byte, so only 0xAB is stored at index 256 * 8000 + 3. The swapped
  // point (3, 256) is a different index and keeps its pattern value.
  map->SetTile(256, 3, 0x1AB);
  EXPECT_EQ(map->TileAt(256, 3), 0xAB);
  EXPECT_EQ(map->data()[256u * 8000u + 3u], 0xAB);
  EXPECT_EQ(map->TileAt(3, 256), 5);
}

TEST(WorldMap, SaveWritesTheStoreInIndexOrderAndLoadRestoresIt) {
  TempDir dir;
  const std::string path = dir.File("Server.map");
  auto map = PatternMap();
  map->SetTile(0, 1, 0x33);
  map->SetTile(1, 0, 0x11);
  map->SetTile(1, 1, 0x22);
  map->SetTile(7999, 7999, 0x44);
  const Status saved = map->SaveToFile(path);
  ASSERT_TRUE(saved.ok()) << saved.SystemMessage();

  const auto bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 64'000'000u);
  // File offsets equal store indexes: (0,1) is byte 1, (1,0) is byte 8000, (1,1) is byte 8001 and
  // (7999,7999) is byte 63,999,999.
  EXPECT_EQ(bytes[1], 0x33);
  EXPECT_EQ(bytes[8000], 0x11);
  EXPECT_EQ(bytes[8001], 0x22);
  EXPECT_EQ(bytes[8002], 5);
  EXPECT_EQ(bytes[63'999'999], 0x44);
  EXPECT_EQ(std::memcmp(bytes.data(), map->data(), kMapBytes), 0);

  map->SetTile(1, 0, 0x99);   // painted after the save
  map->SetTile(50, 50, 0x98);
  // A load overwrites the whole store, so tiles painted after the save revert: (1,0) goes back to
  // 0x11, and (50,50), an even column, goes back to 0.
  const Status loaded = map->LoadFromFile(path);
  ASSERT_TRUE(loaded.ok()) << loaded.SystemMessage();
  EXPECT_EQ(map->TileAt(1, 0), 0x11);
  EXPECT_EQ(map->TileAt(50, 50), 0);
  EXPECT_EQ(std::memcmp(bytes.data(), map->data(), kMapBytes), 0);
}

TEST(WorldMap, ShortFileFillsFromIndexZeroAndLeavesTheRest) {
  TempDir dir;
  const std::string path = dir.File("Server.map");
  WriteFile(path, Hex("01 02 03 04 05 06 07 08 09 0A"));
  auto map = PatternMap();
  const Status loaded = map->LoadFromFile(path);
  EXPECT_TRUE(loaded.ok()) << loaded.SystemMessage();
  // A 10-byte file fills indexes 0 to 9, which are (0,0) to (0,9). The load still reports success,
  // and every later index keeps its pattern value.
  for (int y = 0; y < 10; ++y) EXPECT_EQ(map->TileAt(0, y), y + 1);
  EXPECT_EQ(map->TileAt(0, 10), 0);
  EXPECT_EQ(map->TileAt(1, 0), 5);
  EXPECT_EQ(map->TileAt(7999, 7999), 5);
}

TEST(WorldMap, LongFileUsesItsFirst64MillionBytesOnly) {
  TempDir dir;
  const std::string path = dir.File("Server.map");
  std::vector<std::uint8_t> bytes(kMapBytes + 5, 0x07);
  for (std::size_t i = kMapBytes; i < bytes.size(); ++i) bytes[i] = 0xEE;
  WriteFile(path, bytes);
  auto map = PatternMap();
  // Bytes beyond the store's size are ignored, so the 0xEE tail never appears in the map.
  EXPECT_TRUE(map->LoadFromFile(path).ok());
  EXPECT_EQ(map->TileAt(0, 0), 7);
  EXPECT_EQ(map->TileAt(7999, 7999), 7);
}

TEST(WorldMap, MissingFileLeavesTheStoreUnchangedAndSaysSo) {
  TempDir dir;
  auto map = PatternMap();
  map->SetTile(10, 10, 0x42);
  const std::vector<std::uint8_t> before(map->data(), map->data() + kMapBytes);
  const Status loaded = map->LoadFromFile(dir.File("missing.map"));
  EXPECT_FALSE(loaded.ok());
  EXPECT_FALSE(loaded.ok());
  // A missing file fails at the open step, and the memcmp shows that no byte of the store changed.
  EXPECT_EQ(loaded.step(), Status::Step::kOpen);
  EXPECT_EQ(std::memcmp(before.data(), map->data(), kMapBytes), 0);
}

// A save that cannot complete must report it and leave the earlier file as it was.
class FailedSave : public ::testing::Test {
 protected:
  // Each fixture test starts with a 6-byte file at the map path, so a save that wrongly completed
  // would replace it with the full store and fail the check.
  void SetUp() override {
    path = dir.File("Server.map");
    previous = std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
    WriteFile(path, previous);
    map = PatternMap();
  }
  void ExpectPreviousIntact() {
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(ToHex(ReadFile(path)), ToHex(previous));
  }
  TempDir dir;
  std::string path;
  std::vector<std::uint8_t> previous;
  std::unique_ptr<WorldMap> map;
};

TEST_F(FailedSave, TemporaryNameTakenByAFolder) {
  // A folder occupying path + ".tmp" makes the save stop at its create step.
  fs::create_directory(path + ".tmp");
  const Status saved = map->SaveToFile(path);
  EXPECT_EQ(saved.step(), Status::Step::kCreate);
  EXPECT_NE(saved.errorCode(), 0);
  ExpectPreviousIntact();
}

TEST_F(FailedSave, WriteCutShortLikeAFullDisk) {
  // A file size limit makes the write fail part-way, as a full disk would.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignoring SIGXFSZ makes a write past the 1 MiB limit fail with an error instead of ending the
  // test process.
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status saved = map->SaveToFile(path);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);

  // The limit and the handler were restored right after the save, so these checks and later tests
  // run without them.
  EXPECT_EQ(saved.step(), Status::Step::kWrite);
  EXPECT_NE(saved.errorCode(), 0);
  ExpectPreviousIntact();
}

TEST(WorldMap, SaveOntoAFolderFailsAndReportsIt) {
  TempDir dir;
  const std::string path = dir.File("Server.map");
  fs::create_directory(path);
  auto map = PatternMap();
  const Status saved = map->SaveToFile(path);
  // With a folder at the target path, the save gets as far as its rename step and fails there, and
  // the folder remains.
  EXPECT_EQ(saved.step(), Status::Step::kRename);
  EXPECT_NE(saved.errorCode(), 0);
  EXPECT_TRUE(fs::is_directory(path));
}

TEST(MapCommands, WithoutAMapNoFileIsTouched) {
  TempDir dir;
  Server server(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")});
  // With no map set, SaveMap stops with kNoMap and creates no file.
  EXPECT_EQ(server.SaveMap().step(), Status::Step::kNoMap);
  EXPECT_FALSE(fs::exists(dir.File("Server.map")));

  WriteFile(dir.File("Server.map"), Hex("01 02 03"));
  // LoadMap without a map does not create one, and it leaves the file's bytes unchanged.
  EXPECT_EQ(server.LoadMap().step(), Status::Step::kNoMap);
  EXPECT_EQ(server.map(), nullptr);
  EXPECT_EQ(ToHex(ReadFile(dir.File("Server.map"))), "01 02 03");
}

TEST(MapCommands, SaveAndLoadUseTheServersMapFile) {
  TempDir dir;
  Server server(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")});
  server.SetMap(PatternMap());
  server.map()->SetTile(4, 4, 0x61);
  EXPECT_EQ(server.SaveMap().ok(), true);
  // The saved file holds the whole 64,000,000-byte store.
  EXPECT_EQ(fs::file_size(dir.File("Server.map")), 64'000'000u);
  server.map()->SetTile(4, 4, 0);
  EXPECT_EQ(server.LoadMap().ok(), true);
  EXPECT_EQ(server.map()->TileAt(4, 4), 0x61);

  fs::remove(dir.File("Server.map"));
  // After the file is removed, the failed load leaves the map as it was, with tile (4,4) still
  // 0x61.
  const Status failed = server.LoadMap();
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.errorCode(), 0);
  EXPECT_EQ(server.map()->TileAt(4, 4), 0x61);
}

}  // namespace
