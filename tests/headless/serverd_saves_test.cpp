// Saves of the unattended server that cost nothing when nothing changed, and
// the zstd backups each save leaves: pruned to the newest N, each exactly a
// saved map, never the save's undoing. The real program over loopback.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "headless/ServerdClients.h"
#include "headless/ServerdProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint8_t ByteAt(const std::vector<std::uint8_t>& map, int x, int y) { return map.at(WorldMap::Index(x, y)); }

class ServerdSaves : public ::testing::Test {
 protected:
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args{"--port", "0", "--data-dir", data_};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::string LogPath(const std::string& name) const { return dir_.File(name + ".log"); }
  void SetUp() override { PrepareAccounts(data_, {"Al"}); }
  // The modification time of the map file, to the nanosecond.
  timespec MapTime() const {
    struct stat info{};
    EXPECT_EQ(::stat(map_.c_str(), &info), 0);
    return info.st_mtim;
  }
  // The backups' names, oldest first.
  std::vector<std::string> Backups() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_ + "/backups")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The bytes `zstd -d` restores from a backup.
  std::vector<std::uint8_t> Restore(const std::string& name) const {
    const std::string out = dir_.File("restored.map");
    const std::string command = "zstd -d -q -f -o '" + out + "' '" + data_ + "/backups/" + name + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadFile(out);
  }

  Watchdog watchdog_{120s};
  TempDir dir_;
  std::string data_ = dir_.File("data");
  std::string map_ = dir_.File("data/Server.map");
};

TEST_F(ServerdSaves, AnIdleMapIsNotRewrittenAndAPaintIsSavedNextTime) {
  ServerdProcess serverd(Args({"--autosave", "1", "--backups", "0"}), LogPath("idle"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  // A fresh map is not yet in the file: the first autosave writes it.
  ASSERT_TRUE(serverd.WaitForLine("event=map_save .*result=ok", 1, 15s)) << serverd.Log();
  const timespec written = MapTime();
  std::this_thread::sleep_for(5s);
  const timespec later = MapTime();
  EXPECT_TRUE(later.tv_sec == written.tv_sec && later.tv_nsec == written.tv_nsec) << "an idle map was written again";
  EXPECT_EQ(serverd.CountLines("event=map_save "), 1) << serverd.Log();
  EXPECT_EQ(serverd.CountLines("event=autosave "), 1) << "a skipped autosave logs nothing\n" << serverd.Log();

  UniqueFd client = LoginAs(port, "Al", 1);
  PaintAndWait(client.get(), "Al", 77);
  ASSERT_TRUE(serverd.WaitForLine("event=map_save .*result=ok", 2, 15s)) << serverd.Log();
  EXPECT_EQ(ByteAt(ReadFile(map_), 100, 99), 77);

  // The stop's save is written whether or not anything changed.
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
  EXPECT_EQ(serverd.CountLines("event=map_save .*result=ok"), 3) << serverd.Log();
}

TEST_F(ServerdSaves, BackupsArePrunedToTheNewestAndEachIsASavedMap) {
  fs::create_directories(data_ + "/backups");
  // Near-misses of the name pattern are never pruned.
  const std::vector<std::string> strangers{"notes.txt", "Server.map.zst", "Server.map.20200101T000000Z.zst",
                                           "Server.map.20200101T000000.000Z.zst.tmp"};
  for (const std::string& name : strangers) std::ofstream(data_ + "/backups/" + name) << "keep me";

  ServerdProcess serverd(Args({"--autosave", "1", "--backups", "2"}), LogPath("backups"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  ASSERT_TRUE(serverd.WaitForLine("event=backup .*result=ok", 1, 15s)) << serverd.Log();
  UniqueFd client = LoginAs(port, "Al", 1);
  for (int save = 2; save <= 4; ++save) {
    PaintAndWait(client.get(), "Al", static_cast<unsigned>(10 + save));
    ASSERT_TRUE(serverd.WaitForLine("event=backup .*result=ok", save, 15s)) << serverd.Log();
  }
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
  ASSERT_EQ(serverd.CountLines("level=info event=backup .*result=ok"), 5) << serverd.Log();

  std::vector<std::string> backups = Backups();
  for (const std::string& name : strangers) {
    const auto at = std::find(backups.begin(), backups.end(), name);
    ASSERT_NE(at, backups.end()) << name << " was removed";
    backups.erase(at);
  }
  ASSERT_EQ(backups.size(), 2u);
  // The stop's save and the last autosave hold the same map: paint 14.
  EXPECT_EQ(Restore(backups[1]), ReadFile(map_));
  const std::vector<std::uint8_t> older = Restore(backups[0]);
  ASSERT_EQ(older.size(), kMapBytes);
  EXPECT_EQ(ByteAt(older, 100, 99), 14);
  EXPECT_EQ(ByteAt(older, 1, 0), 5);
}

// A backup that cannot be written is a warning; the save is good and the
// server ends cleanly.
TEST_F(ServerdSaves, AFailedBackupNeverFailsTheSave) {
  fs::create_directories(data_);
  std::ofstream(data_ + "/backups") << "a file where the folder should be";
  ServerdProcess serverd(Args({"--autosave", "0"}), LogPath("nobackup"));
  ASSERT_TRUE(serverd.WaitForLine("event=ready")) << serverd.Log();
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
  EXPECT_TRUE(serverd.WaitForLine("level=info event=map_save .*result=ok")) << serverd.Log();
  EXPECT_TRUE(serverd.WaitForLine("level=warn event=backup .*result=failed")) << serverd.Log();
  EXPECT_TRUE(serverd.WaitForLine("event=shutdown phase=done result=ok exit=0")) << serverd.Log();
  EXPECT_EQ(fs::file_size(map_), kMapBytes);
}

}  // namespace
