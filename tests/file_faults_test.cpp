// File faults: "Save map", "Load Map" and the character file when the files
// cannot be written or read. The tests run as root, so every fault is made
// in a way permissions cannot hide: a directory where a file should be, or a
// file size limit (RLIMIT_FSIZE) in a forked child, which makes the disk
// "fill up" in the middle of a write.
//
// In every case the failure is reported (the map command's result or the
// status text), no earlier data is lost, and the server goes on serving a
// logged-in client.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/Server.h"
#include "wire/WireEncoding.h"
#include "support/ServerRig.h"
#include "support/StatusRecorder.h"
#include "support/TestSupport.h"
#include "world/WorldMap.h"

namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

// Everything readable on `fd` now, split into outgoing frames (the prefix
// counts itself).
std::vector<ByteVec> ReceivedFrames(int fd) {
  ByteVec bytes;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  std::vector<ByteVec> frames;
  for (std::size_t at = 0; at + 2 <= bytes.size();) {
    const std::size_t n = bytes[at] + 256u * bytes[at + 1];
    if (n < 2 || at + n > bytes.size()) {
      ADD_FAILURE() << "incomplete frame at " << at;
      break;
    }
    frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return frames;
}

// Runs `body` in a forked child that may write files of at most `limit`
// bytes (a write beyond that fails with EFBIG, as on a full disk); returns
// the child's exit code, or -1 if it did not exit normally.
int RunWithFileSizeLimit(rlim_t limit, const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A server with its files in a fresh folder, a start-pattern map and one
// logged-in client on a socket pair, served through the real poll loop.
class FileFaults : public ::testing::Test {
 protected:
  FileFaults() : server(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")}) {
    server.SetSleepFunction([](std::chrono::milliseconds) {});
    PacketString welcome{0x05, 0x00, '4', '1', 0x0A, 'H', 'i'};
    server.SetWelcomePacket(FramePacket(welcome));
    auto map = WorldMap::Create();
    map->FillInitialPattern();
    server.SetMap(std::move(map));
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server.AdoptConnection(UniqueFd(fds[0]));
    peer = UniqueFd(fds[1]);
    server.PreloadAccount("Wirt", CheapHash("pw"));
    Send(LoginBody("Wirt", "pw"));
    server.FinishBackgroundWork();
    ReceivedFrames(peer.get());
  }

  void Send(const ByteVec& body) {
    const ByteVec frame = InFrame(body);
    ASSERT_EQ(::send(peer.get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    server.OnTick();
  }

  // The client is still served: a turn comes back as its turn packet.
  void ExpectServing() {
    Send({0x0A, 0x00, 0x02, 0x00});
    const std::vector<ByteVec> frames = ReceivedFrames(peer.get());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ToHex(frames[0]), "11 00 19 00 64 00 64 00 07 02 01 FA 02 01 00 00 00");
  }

  ByteVec MapBytes() const { return ByteVec(server.map()->data(), server.map()->data() + kMapBytes); }
  std::string mapFile() const { return dir.File("Server.map"); }
  std::string tempFile() const { return dir.File("Server.map.tmp"); }

  TempDir dir;
  Server server;
  StatusRecorder status{server};
  UniqueFd peer;
};

TEST_F(FileFaults, SaveOverADirectoryFailsAndLeavesNoTemporaryFile) {
  fs::create_directory(mapFile());
  const Status r = server.SaveMap();
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.errorCode(), 0);
  EXPECT_TRUE(fs::is_directory(mapFile()));
  EXPECT_FALSE(fs::exists(tempFile()));
  ExpectServing();
}

// A link planted where a save makes its temporary file must not carry the
// save (64 MB of map, or a backup) into the file it points at.
TEST_F(FileFaults, ALinkPlantedAtATemporaryNameIsNeverFollowed) {
  const std::string victim = dir.File("victim");
  WriteFile(victim, {'k', 'e', 'e', 'p'});
  fs::create_symlink(victim, mapFile() + ".tmp");
  server.SetMapBackups(1);
  fs::create_directory(dir.File("backups"));
  ASSERT_TRUE(server.SaveMap().ok());
  EXPECT_TRUE(ReadFile(victim) == ByteVec({'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::is_symlink(mapFile()));
  EXPECT_EQ(fs::file_size(mapFile()), kMapBytes);
  ExpectServing();
}

TEST_F(FileFaults, FailedSavesKeepThePreviousMapByteForByte) {
  ASSERT_EQ(server.SaveMap().ok(), true);
  const ByteVec saved = MapBytes();
  ASSERT_EQ(ReadFile(mapFile()), saved);
  server.map()->SetTile(0, 0, 77);  // what a new save would change

  // The temporary file cannot be created: a directory stands in its place.
  fs::create_directory(tempFile());
  Status r = server.SaveMap();
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.errorCode(), 0);
  EXPECT_TRUE(ReadFile(mapFile()) == saved) << "Server.map changed by a failed save";
  fs::remove(tempFile());

  // The disk fills after 1 MB of the 64 MB: the child's save must fail and
  // take its temporary file away again.
  const int code = RunWithFileSizeLimit(1 << 20, [&] {
    const Status full = server.SaveMap();
    return !full.ok() && full.errorCode() != 0 && !fs::exists(tempFile());
  });
  EXPECT_EQ(code, 0) << "the save on a full disk was not reported, or left its temporary file";
  EXPECT_TRUE(ReadFile(mapFile()) == saved) << "Server.map changed by a save that ran out of room";
  EXPECT_FALSE(fs::exists(tempFile()));
  ExpectServing();

  // Once the fault is gone, saving works again.
  EXPECT_EQ(server.SaveMap().ok(), true);
  EXPECT_EQ(ReadFile(mapFile())[0], 77);
}

TEST_F(FileFaults, LoadOfAMissingOrUnreadableFileLeavesTheMapAlone) {
  server.map()->SetTile(3, 4, 99);
  const ByteVec before = MapBytes();
  for (const bool asDirectory : {false, true}) {
    SCOPED_TRACE(asDirectory ? "directory in place of Server.map" : "no Server.map");
    if (asDirectory) fs::create_directory(mapFile());
    const Status r = server.LoadMap();
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.errorCode(), 0);
    EXPECT_TRUE(MapBytes() == before) << "a failed load changed the map";
    ExpectServing();
  }
}

TEST_F(FileFaults, LoadOfAShortOrLongFileUsesWhatFits) {
  const ByteVec before = MapBytes();

  // Ten bytes change tiles (0, 0) to (0, 9) only.
  WriteFile(mapFile(), ByteVec(10, 0xAA));
  ASSERT_EQ(server.LoadMap().ok(), true);
  ByteVec expected = before;
  std::fill(expected.begin(), expected.begin() + 10, 0xAA);
  EXPECT_TRUE(MapBytes() == expected);

  // Bytes beyond the 64,000,000th are not read.
  ByteVec longFile(kMapBytes + 100, 0x07);
  std::fill(longFile.begin() + kMapBytes, longFile.end(), 0x09);
  WriteFile(mapFile(), longFile);
  ASSERT_EQ(server.LoadMap().ok(), true);
  longFile.resize(kMapBytes);
  EXPECT_TRUE(MapBytes() == longFile);
  ExpectServing();
}

TEST_F(FileFaults, CharacterFileThatCannotBeOpenedIsReportedAndTheGameGoesOn) {
  fs::create_directory(dir.File("Spieler.dat"));
  status.SetStatusText("");
  Send(CreationBody({"Neu", "pw", "", "", "", "", ""}));
  server.FinishBackgroundWork();
  EXPECT_EQ(status.statusText().rfind("Spieler nicht gespeichert!", 0), 0u) << status.statusText();
  const std::vector<ByteVec> frames = ReceivedFrames(peer.get());
  ASSERT_EQ(frames.size(), 2u) << "welcome and game state";
  EXPECT_EQ(frames[0], Bytes(server.welcomePacket()));
  EXPECT_EQ(frames[1][2], 0x01) << "game state";
  EXPECT_TRUE(fs::is_directory(dir.File("Spieler.dat")));
  ExpectServing();
}

TEST_F(FileFaults, CharacterFileThatFillsUpKeepsItsEarlierRecords) {
  Send(CreationBody({"Erster", "pw", "", "", "", "", ""}));
  server.FinishBackgroundWork();
  ReceivedFrames(peer.get());
  const ByteVec earlier = ReadFile(dir.File("Spieler.dat"));
  ASSERT_GT(earlier.size(), 40u);

  // Room for a few bytes of the next record only: the part that got in is
  // taken back off, the slot still gets its character and game state.
  const int code = RunWithFileSizeLimit(earlier.size() + 20, [&] {
    status.SetStatusText("");
    server.DispatchPacket(0, CreationBody({"Zweiter", "pw", "", "", "", "", ""}));
    server.FinishBackgroundWork();
    return status.statusText().rfind("Spieler nicht gespeichert!", 0) == 0 && server.slot(0).name == "Zweiter";
  });
  EXPECT_EQ(code, 0) << "the failed append was not reported";
  EXPECT_TRUE(ReadFile(dir.File("Spieler.dat")) == earlier) << "earlier records changed or half a record stayed";
  const std::vector<ByteVec> frames = ReceivedFrames(peer.get());  // what the child sent
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1][2], 0x01) << "game state";
  ExpectServing();
}

}  // namespace
