// Work that runs beside the tick: the map save in a child process and the
// character records on their worker thread. What the game sees (the map in
// memory, the packets) must not depend on them; what the disk holds must be
// whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/ThreadPriority.h"
#include "base/UtcTime.h"
#include "support/ServerRig.h"
#include "support/StatusRecorder.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The file in one read: the crash test reads the 64 MB map file 33 times,
// which the shared byte-by-byte reader takes seconds for in a debug build.
ByteVec ReadMapFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  ByteVec bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// True when all `size` bytes at `p` equal `value` (memcmp against a block of
// that value: fast even in a debug build).
bool AllEqual(const std::uint8_t* p, std::size_t size, std::uint8_t value) {
  static std::vector<std::uint8_t> block;
  block.assign(1 << 20, value);
  for (std::size_t at = 0; at < size; at += block.size()) {
    if (std::memcmp(p + at, block.data(), std::min(block.size(), size - at)) != 0) return false;
  }
  return true;
}

// The value every byte of the file has, or -1 when the file is missing, has
// the wrong size or holds more than one value (a mix of two saves).
int UniformFileValue(const std::string& path) {
  const ByteVec bytes = ReadMapFile(path);
  if (bytes.size() != kMapBytes || !AllEqual(bytes.data(), bytes.size(), bytes[0])) return -1;
  return bytes[0];
}

bool MapIsUniform(const WorldMap& map, std::uint8_t value) { return AllEqual(map.data(), kMapBytes, value); }

// Ticks until `done` holds, for at most `limit`.
template <typename Done>
bool TickUntil(Server& server, Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    server.OnTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class MapSave : public ::testing::Test {
 protected:
  MapSave() : server(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")}) {
    auto map = WorldMap::Create();
    map->FillInitialPattern();
    server.SetMap(std::move(map));
  }
  std::string mapFile() const { return dir.File("Server.map"); }

  TempDir dir;
  Server server;
};

TEST_F(MapSave, FileHoldsTheMapAsItWasAtTheCommandWhilePaintingGoesOn) {
  const ByteVec atCommand(server.map()->data(), server.map()->data() + kMapBytes);
  ASSERT_TRUE(server.StartMapSave().ok());
  // The game goes on: single paints, and then the whole map repainted while
  // the writer is (very likely) still busy.
  server.map()->SetTile(0, 0, 77);
  server.map()->SetTile(7999, 7999, 78);
  std::memset(server.map()->data(), 9, kMapBytes);
  server.map()->SetTile(1, 1, 79);
  server.FinishBackgroundWork();
  EXPECT_FALSE(server.mapSaveRunning());

  EXPECT_TRUE(ReadMapFile(mapFile()) == atCommand) << "the file holds paints made after the command";
  EXPECT_EQ(server.map()->TileAt(1, 1), 79);
  EXPECT_EQ(server.map()->TileAt(0, 0), 9);
  EXPECT_EQ(server.map()->TileAt(7999, 7999), 9);
  EXPECT_FALSE(fs::exists(mapFile() + ".tmp"));
}

TEST_F(MapSave, ASecondCommandWhileWritingStartsNoSecondWriter) {
  StatusRecorder status(server);
  ASSERT_TRUE(server.StartMapSave().ok());
  const pid_t writer = server.mapSaveWriterPid();
  ASSERT_GT(writer, 0);
  const Status again = server.StartMapSave();
  EXPECT_EQ(again.step(), Status::Step::kBusy);
  EXPECT_EQ(server.mapSaveWriterPid(), writer);

  // Ticks alone, none of them waiting, see the save to its end.
  ASSERT_TRUE(TickUntil(server, [&] { return !server.mapSaveRunning(); })) << "the save never finished";
  EXPECT_EQ(ReadMapFile(mapFile()).size(), kMapBytes);
  ASSERT_EQ(status.events.size(), 1u);
  EXPECT_EQ(status.events[0].kind, EventKind::kMapSaved);
  EXPECT_TRUE(status.events[0].status.ok()) << Status::StepName(status.events[0].status.step());
  EXPECT_EQ(status.events[0].text, mapFile());
  EXPECT_EQ(status.events[0].bytes, kMapBytes);

  // Once done, the next command starts a fresh writer.
  EXPECT_TRUE(server.StartMapSave().ok());
  server.FinishBackgroundWork();

  std::unique_ptr<WorldMap> map = server.TakeMap();
  EXPECT_EQ(server.StartMapSave().step(), Status::Step::kNoMap);
  EXPECT_FALSE(server.mapSaveRunning());
}

TEST_F(MapSave, AStaleTemporaryFileIsReplacedByTheNextSave) {
  const ByteVec junk(1000, 0xEE);
  {
    std::ofstream out(mapFile() + ".tmp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(junk.data()), static_cast<std::streamsize>(junk.size()));
  }
  ASSERT_EQ(server.SaveMap().ok(), true);
  EXPECT_FALSE(fs::exists(mapFile() + ".tmp"));
  const ByteVec file = ReadMapFile(mapFile());
  ASSERT_EQ(file.size(), kMapBytes);
  EXPECT_EQ(file[0], 0);
  EXPECT_EQ(file[kMapHeight], 5);
}

// The writer is killed with SIGKILL at random moments of its work, over and
// over. Whatever moment it dies at, the map file is exactly the last durable
// map or the one being saved, never a mix and never missing, and the map in
// memory is untouched by the writer's death.
TEST_F(MapSave, WriterKilledAtRandomMomentsLeavesTheOldOrTheNewMap) {
  StatusRecorder status(server);
  std::memset(server.map()->data(), 1, kMapBytes);
  const auto t0 = Clock::now();
  ASSERT_EQ(server.SaveMap().ok(), true);
  // Kills are spread over about one save's duration on this disk.
  const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
  int durable = 1;

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay(0, std::max<long long>(saveTime.count(), 1000));
  constexpr int kKills = 32;
  int diedWriting = 0;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    const auto value = static_cast<std::uint8_t>(2 + round);
    std::memset(server.map()->data(), value, kMapBytes);
    ASSERT_TRUE(server.StartMapSave().ok());
    const pid_t writer = server.mapSaveWriterPid();
    server.map()->SetTile(0, 0, 0xFF);  // a paint during the save
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    server.FinishBackgroundWork();
    ASSERT_FALSE(status.events.empty());
    EXPECT_EQ(status.events.back().kind, EventKind::kMapSaved);

    const int onDisk = UniformFileValue(mapFile());
    ASSERT_TRUE(onDisk == durable || onDisk == value) << "file is " << onDisk << ", old " << durable << ", new " << +value;
    // A save reported done has its file on disk. (One killed between the
    // rename and the folder's flush shows the new file but is reported
    // failed: it was not yet durable.)
    if (status.events.back().status.ok()) {
      EXPECT_EQ(onDisk, value);
    }
    if (onDisk == value) {
      durable = value;
    } else {
      ++diedWriting;
    }
    ASSERT_EQ(server.map()->TileAt(0, 0), 0xFF);
    server.map()->SetTile(0, 0, value);
    ASSERT_TRUE(MapIsUniform(*server.map(), value)) << "the map in memory changed";
    EXPECT_FALSE(fs::exists(mapFile() + ".tmp")) << "a killed save left its temporary file";
  }
  EXPECT_GT(diedWriting, 0) << "no kill landed while the writer was still at work";
  std::printf("[ kills ] %d of %d writers died before their file was durable (save %lld us, seed %u)\n",
              diedWriting, kKills, static_cast<long long>(saveTime.count()), seed);

  // After all that, saving works as before.
  ASSERT_EQ(server.SaveMap().ok(), true);
  const int last = 2 + kKills - 1;
  EXPECT_EQ(UniformFileValue(mapFile()), last);
}

TEST_F(MapSave, EachBackupIsReportedUnderTheNameItWasWrittenAsAndNamedAfterItsStart) {
  // The writer names its backup after the fork; the server names it again
  // from the same time when it reads the report. Both must agree, save
  // after save (later namings write over the stamp in place).
  StatusRecorder status(server);
  server.SetMapBackups(2);
  std::vector<std::string> reported;
  for (int save = 0; save < 3; ++save) {
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(server.StartMapSave().ok());
    const auto after = std::chrono::system_clock::now();
    server.FinishBackgroundWork();
    const ServerEvent& backup = status.events.back();
    ASSERT_EQ(backup.kind, EventKind::kBackupSaved);
    ASSERT_TRUE(backup.status.ok()) << backup.status.ToString();
    EXPECT_TRUE(fs::exists(backup.text)) << backup.text << " was reported but not written";
    const std::string name = fs::path(backup.text).filename().string();
    const std::string first = "Server.map." + FormatUtc(before, UtcStyle::kFileStampMillis) + ".zst";
    const std::string last = "Server.map." + FormatUtc(after, UtcStyle::kFileStampMillis) + ".zst";
    EXPECT_TRUE(first <= name && name <= last) << name << " is not named after the save's start";
    reported.push_back(backup.text);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the next stamp differs
  }
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(dir.File("backups"))) kept.push_back(entry.path().string());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{reported[1], reported[2]}));
}

// The backup comes after the map file is durable: a writer killed while it
// compresses has still saved the map, the save is reported good, the backup
// failed, and its temporary file is gone.
TEST_F(MapSave, AWriterKilledDuringTheBackupHasStillSavedTheMap) {
  StatusRecorder status(server);
  server.SetMapBackups(3);
  std::memset(server.map()->data(), 7, kMapBytes);
  ASSERT_TRUE(server.StartMapSave().ok());
  const pid_t writer = server.mapSaveWriterPid();
  const fs::path folder = dir.File("backups");
  auto backupBegun = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
      if (entry.path().extension() == ".tmp") return true;
    return false;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!backupBegun() && server.mapSaveRunning() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(backupBegun()) << "the backup's temporary file never appeared";
  ASSERT_EQ(::kill(writer, SIGKILL), 0);
  server.FinishBackgroundWork();

  ASSERT_GE(status.events.size(), 2u);
  const ServerEvent& saved = status.events[status.events.size() - 2];
  const ServerEvent& backup = status.events.back();
  ASSERT_EQ(saved.kind, EventKind::kMapSaved);
  ASSERT_EQ(backup.kind, EventKind::kBackupSaved);
  if (backup.status.ok()) GTEST_SKIP() << "the backup was done before the kill landed";
  EXPECT_TRUE(saved.status.ok());
  EXPECT_EQ(UniformFileValue(mapFile()), 7);
  EXPECT_EQ(backup.status.step(), Status::Step::kWrite);
  EXPECT_FALSE(backupBegun()) << "the killed backup left its temporary file";
}

// ---- Character records ------------------------------------------------------

class CharacterRecords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(CharacterRecords, StoredInCreationOrderAndNoneLostWhenTheServerCloses) {
  TempDir dir;
  const std::vector<std::string> names{"Erster", "Zweiter", "Dritter", "Vierter"};
  {
    Server server(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")});
    server.SetSleepFunction([](std::chrono::milliseconds) {});
    std::vector<UniqueFd> peers;
    for (const std::string& name : names) {
      int fds[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      peers.emplace_back(fds[1]);
      const int s = server.AdoptConnection(UniqueFd(fds[0]));
      server.DispatchPacket(s, CreationBody({name, "pw", "a", "b", "c", "d", "e"}));
      // The game state goes out at once, whatever the record's state.
      EXPECT_EQ(SplitFrames(Drain(peers.back().get())).size(), 1u) << name;
    }
  }  // closing the server stores what is still queued
  const ByteVec file = ReadFile(dir.File("Spieler.dat"));
  const std::string all(file.begin(), file.end());
  std::size_t at = 0;
  for (const std::string& name : names) {
    const std::size_t found = all.find(name + "$argon2id$", at);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order";
    at = found + name.size();
  }
}

TEST_F(CharacterRecords, AFailureIsReportedOnALaterTick) {
  SlotRig rig;
  StatusRecorder status(rig.server, "vorher");
  fs::create_directory(rig.dir.File("Spieler.dat"));  // cannot be opened for appending
  const int s = rig.Adopt();
  rig.server.DispatchPacket(s, CreationBody({"Al", "pw", "a", "b", "c", "d", "e"}));
  // The creation's own tick neither waits for the record nor reports it.
  auto recordEvents = [&] {
    return std::count_if(status.events.begin(), status.events.end(), [](const ServerEvent& e) {
      return e.kind == EventKind::kCharacterStored || e.kind == EventKind::kCharacterNotStored;
    });
  };
  EXPECT_EQ(recordEvents(), 0);
  EXPECT_TRUE(rig.server.slot(s).HasCharacter());
  ASSERT_TRUE(TickUntil(rig.server, [&] { return recordEvents() > 0; }));
  const ServerEvent& reported = status.events.back();
  EXPECT_EQ(reported.kind, EventKind::kCharacterNotStored);
  EXPECT_EQ(reported.slot, s);
  EXPECT_EQ(reported.text, "Al");
  EXPECT_EQ(reported.status.step(), Status::Step::kOpen);
  EXPECT_EQ(reported.status.subject(), rig.dir.File("Spieler.dat"));
  EXPECT_EQ(status.statusText().rfind("Spieler nicht gespeichert!", 0), 0u) << status.statusText();
}

}  // namespace

// ---- Priorities: work that can wait gives way to the game's thread ------------

bool Lowered(pid_t tid) {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) == kBackgroundNice &&
         ::sched_getscheduler(tid) == SCHED_BATCH;
}

// The threads of this process that are lowered.
int LoweredThreads() {
  int lowered = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.' && Lowered(static_cast<pid_t>(std::atoi(entry->d_name)))) ++lowered;
  }
  ::closedir(tasks);
  return lowered;
}

TEST(Priorities, LoweringActsOnTheCallingThreadAndTheThreadsItStarts) {
  ThreadPriority result = ThreadPriority::kUnchanged;
  bool self = false, started = false;
  std::thread lowered([&] {
    result = LowerThreadPriority();
    self = Lowered(::gettid());
    std::thread child([&] { started = Lowered(::gettid()); });
    child.join();
  });
  lowered.join();
  if (result != ThreadPriority::kLowered) GTEST_SKIP() << "this machine refuses lowering a thread";
  EXPECT_TRUE(self);
  EXPECT_TRUE(started) << "a thread started by a lowered one runs at the old priority";
  EXPECT_FALSE(Lowered(::gettid())) << "the process was lowered, not the thread";
  EXPECT_EQ(LoweredThreads(), 0);
}

TEST(Priorities, TheSavesWriterAndTheAccountsWorkerGiveWayTheGameThreadDoesNot) {
  ASSERT_GE(sodium_init(), 0);
  SlotRig rig;
  ASSERT_TRUE(rig.server.StartMapSave().ok());
  const pid_t writer = rig.server.mapSaveWriterPid();
  // The writer lowers itself first thing; until it is reaped, even a
  // finished writer still shows its priority.
  bool writerLowered = false;
  for (int k = 0; k < 2000 && !writerLowered; ++k) {
    writerLowered = Lowered(writer);
    if (!writerLowered) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  rig.server.FinishBackgroundWork();
  EXPECT_TRUE(writerLowered) << "the writer runs at the server's priority";

  const int s = rig.Adopt();
  rig.server.DispatchPacket(s, CreationBody({"Al", "pw", "a", "b", "c", "d", "e"}));
  rig.server.FinishBackgroundWork();
  EXPECT_EQ(LoweredThreads(), 1) << "the accounts worker alone is lowered";
  EXPECT_FALSE(Lowered(::gettid()));
}
