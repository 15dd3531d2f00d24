// quellmoor-map: its command line, and the real program run on map files:
// pictures with painted tiles at the right pixels, the tiles' pyramid, the
// restore of a server's backup, and every bad input with its exit status and
// its one line on stderr.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <zstd.h>

#include "base/DataDirLock.h"
#include "render/PngDecoder.h"
#include "render/TileGrid.h"
#include "render/TilePixels.h"
#include "server/MapBackup.h"
#include "support/TestSupport.h"
#include "tools/map/MapCommandLine.h"
#include "world/WorldMap.h"

namespace {

namespace fs = std::filesystem;

// Result of one run of the tool; exitCode stays -1 when the child ended by a signal or was killed
// at the deadline, and on a timeout out and err stay empty.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Reads the whole file as bytes into a string, so the captured stdout and stderr can be compared
// exactly, line endings included.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs quellmoor-map with `args`, bounded to 120 s.
ToolRun RunMapTool(const TempDir& dir, const std::vector<std::string>& args) {
  // The child's stdout and stderr go to files in the test folder rather than to pipes, so the
  // parent can poll without draining anything; every run overwrites the same two files.
  const std::string out = dir.File("stdout.txt"), err = dir.File("stderr.txt");
  const pid_t child = ::fork();
  if (child == 0) {
    // O_TRUNC clears what an earlier run left, so each ToolRun sees only its own output.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    // execv takes non-const char pointers; it does not write through them, so casting away const
    // from the test's strings is harmless. The first entry becomes the program's argv[0].
    std::vector<char*> argv{const_cast<char*>("quellmoor-map")};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv needs the argument list ended by a null pointer.
    argv.push_back(nullptr);
    ::execv(QUELLMOOR_MAP_PATH, argv.data());
    ::_exit(127);
  }
  ToolRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // With WNOHANG, waitpid returns 0 while the child still runs, so this polls every 10 ms until it
  // exits or the deadline passes.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "quellmoor-map did not finish";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal counts as -1, never as a real exit status.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(out);
  run.err = Slurp(err);
  return run;
}

DecodedPng DecodeFile(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  return DecodePng(bytes.data(), bytes.size());
}

// A map file in the start pattern with a few painted tiles, one of them lone.
class MapToolTest : public ::testing::Test {
 protected:
  // At the default scale 8 the lone tile falls alone into pixel (625, 251); its transposed pixel
  // (251, 625) holds nothing painted, which lets the render test tell columns from rows.
  static constexpr int kLoneX = 5003, kLoneY = 2011;
  void SetUp() override {
    auto map = WorldMap::Create();
    ASSERT_NE(map, nullptr);
    map->FillInitialPattern();
    map->SetTile(kLoneX, kLoneY, 200);
    // x 16 to 23 at y 40 is exactly the block behind pixel (2, 5) at scale 8 (16/8 = 23/8 = 2,
    // 40/8 = 5).
    for (int x = 16; x < 24; ++x) map->SetTile(x, 40, 17);  // a row of paint
    // The world's top-right tile, which lands on pixel (999, 0) at scale 8.
    map->SetTile(7999, 0, 99);
    mapFile_ = dir_.File("Server.map");
    ASSERT_TRUE(map->SaveToFile(mapFile_).ok());
  }
  TempDir dir_;
  std::string mapFile_;
};

TEST_F(MapToolTest, RenderShowsPaintedTilesAtScale8AndScale1) {
  const std::string eightFile = dir_.File("world.png"), oneFile = dir_.File("full.png");
  // No --scale, so the default 8 applies: 8000 / 8 = 1000 pixels a side.
  ToolRun run = RunMapTool(dir_, {"render", mapFile_, "-o", eightFile});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const DecodedPng eight = DecodeFile(eightFile);
  ASSERT_TRUE(eight.ok);
  ASSERT_EQ(eight.width, 1000);
  ASSERT_EQ(eight.height, 1000);
  // One painted tile among 63 unpainted ones in its 8 by 8 block still decides the pixel's value.
  EXPECT_EQ(eight.At(kLoneX / 8, kLoneY / 8), 200);  // the lone tile survives
  EXPECT_EQ(eight.At(2, 5), 17);
  EXPECT_EQ(eight.At(999, 0), 99);
  // Swapping x and y lands on unpainted ground, so a picture with its axes transposed would fail
  // here.
  EXPECT_EQ(eight.At(kLoneY / 8, kLoneX / 8), kGroundIndex);
  // 8000 divides evenly by 8, so no pixel lies outside the world and the PNG carries no
  // transparency.
  EXPECT_TRUE(eight.transparency.empty());
  EXPECT_FALSE(fs::exists(eightFile + ".tmp"));

  // Options may follow the map file, and the long --output form and --scale=N are accepted.
  run = RunMapTool(dir_, {"render", "--scale=1", mapFile_, "--output", oneFile});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const DecodedPng one = DecodeFile(oneFile);
  ASSERT_TRUE(one.ok);
  ASSERT_EQ(one.width, 8000);
  EXPECT_EQ(one.At(kLoneX, kLoneY), 200);
  // The start pattern depends on x alone: even columns hold 0 and odd ones 5, so 5004 shows 0 and
  // (5003, 2012) shows 5.
  EXPECT_EQ(one.At(kLoneX + 1, kLoneY), 0);
  EXPECT_EQ(one.At(kLoneX, kLoneY + 1), 5);
  for (int x = 16; x < 24; ++x) EXPECT_EQ(one.At(x, 40), 17);
  EXPECT_EQ(one.At(7999, 0), 99);
}

TEST_F(MapToolTest, TilesWriteThePyramidWithTheStatedSizesAndCounts) {
  const std::string out = dir_.File("tiles");
  const ToolRun run = RunMapTool(dir_, {"tiles", mapFile_, "-o", out});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out)) files += entry.is_regular_file();
  // 2^(2z) tiles at each zoom 0 to 5 add up to 1365; any extra file, such as a temporary left
  // behind, would change the count.
  EXPECT_EQ(files, 1365);  // 1 + 4 + 16 + 64 + 256 + 1024, nothing else
  for (int z = 0; z <= 5; ++z) {
    const int side = 1 << z;
    for (int x = 0; x < side; ++x) {
      for (int y = 0; y < side; ++y) {
        const std::string path = out + "/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png";
        const DecodedPng tile = DecodeFile(path);
        ASSERT_TRUE(tile.ok) << path;
        ASSERT_EQ(tile.width, 256);
        ASSERT_EQ(tile.height, 256);
        // The last column and row of tiles are partly outside: transparent there.
        const int inside = InsidePixels(z, x), insideRows = InsidePixels(z, y);
        // The last pixel on the world must be opaque, and the first one past it, when there is
        // one, transparent.
        ASSERT_FALSE(tile.Transparent(inside - 1, insideRows - 1)) << path;
        if (inside < 256) {
          ASSERT_TRUE(tile.Transparent(inside, 0)) << path;
        }
        if (insideRows < 256) {
          ASSERT_TRUE(tile.Transparent(0, insideRows)) << path;
        }
      }
    }
  }
  // The lone tile at the deepest zoom and in the one tile of zoom 0.
  const DecodedPng deepest = DecodeFile(out + "/5/" + std::to_string(kLoneX / 256) + "/" + std::to_string(kLoneY / 256) + ".png");
  // At zoom 5 one pixel is one map tile: 5003 = 19 × 256 + 139 and 2011 = 7 × 256 + 219, so the
  // lone tile is pixel (139, 219) of tile 5/19/7.
  EXPECT_EQ(deepest.At(kLoneX % 256, kLoneY % 256), 200);
  const DecodedPng top = DecodeFile(out + "/0/0/0.png");
  // At zoom 0 a pixel stands for 32 by 32 map tiles: 5003/32 = 156, 2011/32 = 62, and the lone
  // tile must still win that pixel.
  EXPECT_EQ(top.At(kLoneX / 32, kLoneY / 32), 200);
  EXPECT_EQ(top.width, 256);
  // The world is 250 pixels wide at zoom 0, so column 250 of the 256 is outside.
  EXPECT_TRUE(top.Transparent(250, 0));
}

TEST_F(MapToolTest, BadInputsFailWithOneLineNamingTheFile) {
  const std::string shortMap = dir_.File("short.map");
  // Twelve zero bytes: a map file of the wrong size, named in the error by its byte count.
  WriteFile(shortMap, std::vector<std::uint8_t>(12, 0));
  const std::string longMap = dir_.File("long.map");
  WriteFile(longMap, {});
  // truncate grows the empty file to 64000001 bytes, one more than a map holds, without writing
  // the content.
  ASSERT_EQ(::truncate(longMap.c_str(), static_cast<off_t>(kMapBytes) + 1), 0);
  const std::string folder = dir_.File("folder");
  // The folder serves both as an input that is not a regular file and as an output whose final
  // rename onto a directory fails.
  fs::create_directory(folder);
  const std::string badPalette = dir_.File("bad-palette.txt");
  // The first line is valid and the second is not, so the error must name the file with ":2".
  std::ofstream(badPalette) << "#000000\nblue\n";
  const std::string aFile = dir_.File("a-file");
  // A regular file that stands where a folder is needed: the tiles command cannot create
  // aFile/tiles/0/0 beneath it.
  WriteFile(aFile, {1});

  struct Case {
    std::vector<std::string> args;
    std::string subject;  // the file the line must name
    std::string cause;    // a part of the cause
  };
  // The "./Server.map" case spells the map file's path differently; the tool must still see it is
  // the same file and refuse to write the picture over it.
  const std::vector<Case> cases = {
      {{"render", dir_.File("missing.map"), "-o", dir_.File("x.png")}, dir_.File("missing.map"), "No such file"},
      {{"render", shortMap, "-o", dir_.File("x.png")}, shortMap, "12 bytes"},
      {{"tiles", longMap, "-o", dir_.File("t")}, longMap, "64000001 bytes"},
      {{"render", folder, "-o", dir_.File("x.png")}, folder, "not a regular file"},
      {{"render", mapFile_, "-o", dir_.File("no/such/folder/x.png")}, dir_.File("no/such/folder/x.png"), "No such file"},
      {{"render", mapFile_, "-o", folder}, folder, "rename"},
      {{"render", mapFile_, "-o", dir_.File("./Server.map")}, dir_.File("./Server.map"), "the map file itself"},
      {{"tiles", mapFile_, "-o", aFile + "/tiles"}, aFile + "/tiles/0/0", "folder"},
      {{"render", mapFile_, "-o", dir_.File("x.png"), "--palette", badPalette}, badPalette + ":2", "#rrggbb"},
      {{"render", mapFile_, "-o", dir_.File("x.png"), "--palette", dir_.File("none.txt")}, dir_.File("none.txt"),
       "No such file"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunMapTool(dir_, c.args);
    EXPECT_EQ(run.exitCode, 1) << c.subject;
    // Exactly one newline means the whole error is a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // rfind with position 0 matches only at the start, so this checks that stderr begins with the
    // tool's name and the subject.
    EXPECT_EQ(run.err.rfind("quellmoor-map: " + c.subject + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
  }
  // None of the failed renders that aimed at x.png left the picture or its temporary behind.
  EXPECT_FALSE(fs::exists(dir_.File("x.png")));
  EXPECT_FALSE(fs::exists(dir_.File("x.png.tmp")));
  // The refused write onto the map left it at its full size.
  EXPECT_EQ(fs::file_size(mapFile_), kMapBytes);
}

TEST_F(MapToolTest, WrongCommandLinesExit2HelpAndVersionExit0) {
  // Each entry is wrong in one way: a missing or unknown command, a missing output or file, an
  // extra file, a scale outside 1 to 8000 or not a whole number, an option without its value,
  // --scale for tiles, --data-dir outside restore, -o for restore, or an empty data folder.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"draw", mapFile_, "-o", "x.png"},
      {"render", mapFile_},
      {"render", "-o", "x.png"},
      {"render", mapFile_, mapFile_, "-o", "x.png"},
      {"render", mapFile_, "-o", "x.png", "--scale", "0"},
      {"render", mapFile_, "-o", "x.png", "--scale", "8001"},
      {"render", mapFile_, "-o", "x.png", "--scale=8x"},
      {"render", mapFile_, "-o", "x.png", "--scale"},
      {"tiles", mapFile_, "-o", "t", "--scale", "2"},
      {"render", mapFile_, "-o", "x.png", "--colour"},
      {"render", mapFile_, "-o", "x.png", "--data-dir", "d"},
      {"restore", "b.zst"},
      {"restore", "--data-dir", "d"},
      {"restore", "b.zst", "c.zst", "--data-dir", "d"},
      {"restore", "b.zst", "--data-dir", "d", "-o", "x.png"},
      {"restore", "b.zst", "--data-dir="},
  };
  for (const auto& args : wrong) {
    const ToolRun run = RunMapTool(dir_, args);
    // The last argument is printed so a failing case can be told apart from the others.
    EXPECT_EQ(run.exitCode, 2) << (args.empty() ? "" : args.back());
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  }
  // --help after a command still prints the full usage, for every command, on stdout with status
  // 0.
  ToolRun run = RunMapTool(dir_, {"render", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("tiles MAPFILE -o DIR"), std::string::npos);
  EXPECT_NE(run.out.find("restore BACKUP --data-dir DIR"), std::string::npos);
  // Lines whose numbers come from the map's and the tiles' constants.
  for (const char* line : {"Pictures of a world map file (exactly 64,000,000 bytes) as",
                           " the zoom pyramid DIR/{z}/{x}/{y}.png of 256 by 256 tiles\n"
                           "                     (zoom 0 to 5) for a static web server\n",
                           " tiles per pixel side, 1 to 8000 (default 8: 1000 by 1000)\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  run = RunMapTool(dir_, {"--version"});
  EXPECT_EQ(run.exitCode, 0);
  // stdout must start with the tool's name followed by a space.
  EXPECT_EQ(run.out.rfind("quellmoor-map ", 0), 0u);
}

// A data folder with a world in it (a painted Server.map and a character
// file), and a backup of another world as the server's save writes it.
class RestoreTest : public ::testing::Test {
 protected:
  // Two values that differ from each other and from the pattern, so a map's origin can be read off
  // a single tile.
  static constexpr std::uint8_t kOldPaint = 11, kBackupPaint = 22;
  void SetUp() override {
    fs::create_directory(data_);
    fs::create_directory(dir_.File("elsewhere"));
    auto map = WorldMap::Create();
    ASSERT_NE(map, nullptr);
    map->FillInitialPattern();
    // The world in the data folder, told apart by kOldPaint at (1, 1).
    map->SetTile(1, 1, kOldPaint);
    ASSERT_TRUE(map->SaveToFile(mapFile_).ok());
    WriteFile(data_ + "/Spieler.dat", {1, 2, 3});

    // The same map then becomes the backup's world: (1, 1) goes back to 0, the pattern's value at
    // even x, and the far corner gets kBackupPaint.
    map->SetTile(1, 1, 0);
    map->SetTile(7999, 7999, kBackupPaint);
    // The bytes the restored Server.map must equal.
    backupMap_.assign(map->data(), map->data() + kMapBytes);
    // The backup is written outside the data folder by the server's own backup code; NameFor with
    // the current time comes before WriteMapBackup, and plan.file() afterwards gives the written
    // file's path.
    MapBackupPlan plan(dir_.File("elsewhere/Server.map"), 1);
    ASSERT_TRUE(plan.ready());
    plan.NameFor(std::chrono::system_clock::now());
    ASSERT_TRUE(WriteMapBackup(map->data(), kMapBytes, plan).error.ok());
    backup_ = plan.file();
  }
  // Every name in the data folder with its content's size, inode and time.
  std::map<std::string, std::string> FolderState() const {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::directory_iterator(data_)) {
      struct stat info {};
      ::lstat(entry.path().c_str(), &info);
      state[entry.path().filename()] = std::to_string(info.st_size) + " " + std::to_string(info.st_ino) + " " +
                                       std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return state;
  }
  // Sorting gives a stable order, since directory_iterator's order is unspecified.
  std::vector<std::string> KeptMaps() const {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(data_)) {
      // rfind at position 0 is a prefix test for the name each restore gives the map it moves
      // aside.
      if (entry.path().filename().string().rfind("Server.map.before-restore-", 0) == 0) kept.push_back(entry.path());
    }
    std::sort(kept.begin(), kept.end());
    return kept;
  }
  // A zstd file of `size` bytes of the start pattern's first value.
  std::string Compressed(const std::string& name, std::size_t size) const {
    // All zero bytes, the pattern's value at x 0, compressed at level 3; callers pass a size one
    // short of or one past a map to test the length checks.
    const std::vector<std::uint8_t> raw(size, 0);
    std::vector<std::uint8_t> packed(ZSTD_compressBound(size));
    const std::size_t n = ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3);
    EXPECT_FALSE(ZSTD_isError(n));
    packed.resize(n);
    WriteFile(dir_.File(name), packed);
    return dir_.File(name);
  }

  TempDir dir_;
  // dir_ is declared before data_ and mapFile_, so it is constructed first and these initialisers
  // can use it.
  std::string data_ = dir_.File("data");
  std::string mapFile_ = data_ + "/Server.map";
  std::string backup_;
  std::vector<std::uint8_t> backupMap_;
};

TEST_F(RestoreTest, TheBackupReplacesTheMapAndEveryOlderMapIsKept) {
  // The backup and the data folder may be given in either order and as --data-dir DIR or
  // --data-dir=DIR, as the second run shows.
  ToolRun run = RunMapTool(dir_, {"restore", backup_, "--data-dir", data_});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(mapFile_), backupMap_);
  std::vector<std::string> kept = KeptMaps();
  // Restoring moves the previous map aside under a new name instead of deleting it.
  ASSERT_EQ(kept.size(), 1u);
  const std::vector<std::uint8_t> old = ReadFile(kept[0]);
  ASSERT_EQ(old.size(), kMapBytes);
  EXPECT_EQ(old[WorldMap::Index(1, 1)], kOldPaint);
  // stdout names the file the previous map was kept as.
  EXPECT_NE(run.out.find(kept[0]), std::string::npos) << run.out;
  // Files other than the map stay untouched.
  EXPECT_EQ(ReadFile(data_ + "/Spieler.dat"), (std::vector<std::uint8_t>{1, 2, 3}));

  // Again, within the same second or not: the map kept first stays as it was.
  run = RunMapTool(dir_, {"restore", "--data-dir=" + data_, backup_});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(mapFile_), backupMap_);
  kept = KeptMaps();
  // A second restore keeps the current map (the first restore's result) under a name of its own,
  // so there are two kept maps even when both restores happen within one second, and exactly one
  // of them holds the old paint.
  ASSERT_EQ(kept.size(), 2u);
  int oldOnes = 0;
  for (const std::string& file : kept) oldOnes += ReadFile(file).at(WorldMap::Index(1, 1)) == kOldPaint;
  EXPECT_EQ(oldOnes, 1);
  // No temporary file is left in the data folder.
  for (const auto& entry : fs::directory_iterator(data_)) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();

  // Into a folder without a map: nothing to keep.
  fs::create_directory(dir_.File("empty"));
  // With no Server.map in the folder there is nothing to keep, and the map is simply created.
  run = RunMapTool(dir_, {"restore", backup_, "--data-dir", dir_.File("empty")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(dir_.File("empty/Server.map")), backupMap_);
}

TEST_F(RestoreTest, EveryRefusalIsOneLineAndLeavesTheFolderAsItWas) {
  const std::vector<std::uint8_t> packed = ReadFile(backup_);
  ASSERT_GT(packed.size(), 100u);
  // The first half of a valid backup, so the decompressor runs out of input.
  WriteFile(dir_.File("truncated.zst"), std::vector<std::uint8_t>(packed.begin(), packed.begin() + packed.size() / 2));
  std::vector<std::uint8_t> flipped = packed;
  flipped.back() ^= 0xff;  // the frame's checksum
  WriteFile(dir_.File("corrupt.zst"), flipped);
  WriteFile(dir_.File("empty.zst"), {});
  std::vector<std::uint8_t> trailing = packed;
  // A valid frame followed by five bytes of trailing junk.
  trailing.insert(trailing.end(), {'x', 'y', 'z', 'w', 'v'});
  WriteFile(dir_.File("trailing.zst"), trailing);
  // Valid zstd whose content is one byte short of a map, or one byte past it.
  const std::string shortMap = Compressed("short.zst", kMapBytes - 1);
  const std::string longMap = Compressed("long.zst", kMapBytes + 1);
  const std::string missing = dir_.File("missing.zst");
  // Snapshot taken before every refusal; each case must leave the folder exactly as it was.
  const auto before = FolderState();

  struct Case {
    std::string backup;
    std::string dataDir;
    std::string subject;
    std::string cause;
  };
  // Causes covered: no file, truncated, bad checksum, empty, trailing bytes, an uncompressed map,
  // wrong decompressed size, a directory as backup, and a data folder that does not exist.
  const std::vector<Case> cases = {
      {missing, data_, missing, "No such file"},
      {dir_.File("truncated.zst"), data_, dir_.File("truncated.zst"), "truncated"},
      {dir_.File("corrupt.zst"), data_, dir_.File("corrupt.zst"), "checksum"},
      {dir_.File("empty.zst"), data_, dir_.File("empty.zst"), "empty"},
      {dir_.File("trailing.zst"), data_, dir_.File("trailing.zst"), "corrupt"},
      {mapFile_, data_, mapFile_, "not a map backup"},  // the map itself, not compressed
      {shortMap, data_, shortMap, "holds 63999999 bytes"},
      {longMap, data_, longMap, "more than 64000000 bytes"},
      {dir_.File("elsewhere"), data_, dir_.File("elsewhere"), "not a regular file"},
      {backup_, dir_.File("no-such-folder"), dir_.File("no-such-folder"), "No such file"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunMapTool(dir_, {"restore", c.backup, "--data-dir", c.dataDir});
    EXPECT_EQ(run.exitCode, 1) << c.backup;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("quellmoor-map: " + c.subject + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(FolderState(), before) << c.backup;
  }
  // A refused restore does not create the missing data folder.
  EXPECT_FALSE(fs::exists(dir_.File("no-such-folder")));

  // A server holds the folder (here the test itself, through the same lock
  // a server takes): refused, naming the holder, and no server could have
  // started meanwhile either.
  DataDirLock server;
  // The lock is taken in the test's own process, so the holder named in the error is this
  // process's pid.
  ASSERT_TRUE(server.Acquire(data_).ok());
  const auto locked = FolderState();
  const ToolRun run = RunMapTool(dir_, {"restore", backup_, "--data-dir", data_});
  EXPECT_EQ(run.exitCode, 1);
  // The whole stderr is checked, including its single newline at the end.
  EXPECT_EQ(run.err, "quellmoor-map: " + data_ + ": in use by pid " + std::to_string(::getpid()) +
                         ": stop the server on this folder first; nothing was changed\n");
  EXPECT_EQ(FolderState(), locked);
}

TEST(MapCommandLine, OptionsInEveryForm) {
  // A short option with its value attached (-oout.png), a long option with =, and options placed
  // before the command are all accepted.
  MapCommandLine parsed = ParseMapCommandLine({"quellmoor-map", "-oout.png", "--palette=p.txt", "render", "m", "--scale", "1"});
  EXPECT_EQ(parsed.action, MapCommandLine::Action::kRender);
  EXPECT_EQ(parsed.mapFile, "m");
  EXPECT_EQ(parsed.output, "out.png");
  EXPECT_EQ(parsed.paletteFile, "p.txt");
  EXPECT_EQ(parsed.scale, 1);

  // "--" ends the options, so "-odd.map" is taken as the map file; the scale defaults to 8 and the
  // palette file to empty.
  parsed = ParseMapCommandLine({"quellmoor-map", "tiles", "--output=dir", "--", "-odd.map"});
  EXPECT_EQ(parsed.action, MapCommandLine::Action::kTiles);
  EXPECT_EQ(parsed.mapFile, "-odd.map");
  EXPECT_EQ(parsed.output, "dir");
  EXPECT_EQ(parsed.scale, 8);
  EXPECT_TRUE(parsed.paletteFile.empty());
}

TEST(MapCommandLine, WrongOptionsAreNamedAsWritten) {
  // Errors name the option as the user wrote it: in the cluster "-xo", "-x" is reported, and a
  // signed "+8" is rejected though it is a number.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"quellmoor-map", "render", "m", "-o"}, "option '-o' needs a value"},
      {{"quellmoor-map", "render", "m", "-o", "x", "--scale"}, "option '--scale' needs a value"},
      {{"quellmoor-map", "render", "m", "--colour=red"}, "unknown option '--colour'"},
      {{"quellmoor-map", "-xo", "x", "render", "m"}, "unknown option '-x'"},
      {{"quellmoor-map", "render", "m", "-o", "x", "--scale", "+8"}, "--scale must be a whole number from 1 to 8000, not '+8'"},
  };
  for (const auto& [args, error] : cases) {
    const MapCommandLine parsed = ParseMapCommandLine(args);
    EXPECT_EQ(parsed.action, MapCommandLine::Action::kUsageError) << error;
    EXPECT_EQ(parsed.error, error);
  }
}

}  // namespace
