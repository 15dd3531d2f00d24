// The unattended server as an operator runs it: the real program over
// loopback, in a temporary data folder, stopped and started by signals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include "headless/ServerdProcess.h"
#include "support/ServerRig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reports a failed connect as a nonfatal failure with errno and still returns the invalid fd, so
// each caller must check valid() itself.
UniqueFd Connect(int port) {
  UniqueFd fd = ConnectLoopback(port);
  if (!fd.valid()) ADD_FAILURE() << "connect to port " << port << " failed: errno " << errno;
  return fd;
}

// The welcome packet of `text`: it goes out just before the game state.
ByteVec WelcomePacket(const std::string& text) {
  // The length prefix counts the text plus 7 bytes: "Willkommen" (10 bytes) gives 17.
  ByteVec welcome;
  wire::U16(welcome, static_cast<unsigned>(text.size() + 7));
  wire::Raw(welcome, Hex("05 00 34 31 0A"));
  wire::Text(welcome, text);
  return welcome;
}

// A client that logs `name` in (into the slot of creature `id`, with
// `others` in view) and has read the welcome packet of `welcomeText`, if
// any, and its game state: the start pattern plus `tile`.
UniqueFd LoginAndCheck(int port, const std::string& name, const TileFn& tile = PatternTile,
                       const std::optional<std::string>& welcomeText = std::nullopt, unsigned id = 1,
                       const std::vector<Creature>& others = {}) {
  // On a failed connect, return at once, so the failure Connect already added is the only report.
  UniqueFd client = Connect(port);
  if (!client.valid()) return client;
  SendAll(client.get(), InFrame(LoginBody(name, "pw")));
  // The expected bytes are the welcome packet, if one is asked for, followed directly by the game
  // state. A missing, extra or misplaced welcome therefore fails the hex comparison.
  ByteVec expected = welcomeText ? WelcomePacket(*welcomeText) : ByteVec{};
  wire::Raw(expected, ExpectedGameState({id, name, 100, 100}, 1, others, tile));
  EXPECT_EQ(ToHex(ReadUpTo(client.get(), expected.size(), 5000)), ToHex(expected)) << "login of " << name;
  return client;
}

// Reads the single byte at WorldMap::Index(x, y) without loading the whole map. If the file is
// missing or too short, get fails and c stays 0.
std::uint8_t MapByteAt(const std::string& path, int x, int y) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(WorldMap::Index(x, y)));
  char c = 0;
  in.get(c);
  return static_cast<std::uint8_t>(c);
}

// Each test gets its own temporary folder and a 120-second watchdog. Args asks for port 0, whose
// real number ListeningPort reports, and turns autosave off, so only signals and the stop write
// the map. Tests add flags or overwrite fixed positions in this list.
class ServerdTest : public ::testing::Test {
 protected:
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args{"--port", "0", "--data-dir", data_, "--autosave", "0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::string LogPath(const std::string& name) const { return dir_.File(name + ".log"); }

  Watchdog watchdog_{120s};
  TempDir dir_;
  std::string data_ = dir_.File("data");  // made by the server itself
  std::string map_ = dir_.File("data/Server.map");
};

// The chat command "paint77#" leaves 77 at 100,99. The first server's stop must save that tile,
// and the second server, started with --map auto, must load the file instead of a fresh map. Bo's
// game state shows this through that one changed tile.
TEST_F(ServerdTest, PaintSurvivesStopAndRestart) {
  PrepareAccounts(data_, {"Alrik", "Bo"});
  {
    ServerdProcess serverd(Args({}), LogPath("first"));
    const int port = serverd.ListeningPort();
    ASSERT_GT(port, 0) << serverd.Log();
    UniqueFd client = LoginAndCheck(port, "Alrik");
    SendAll(client.get(), InFrame(ChatBody("paint77#")));
    // Waiting for any reply means the server has handled the paint before the signals are sent.
    ASSERT_FALSE(ReadUpTo(client.get(), 1, 5000).empty()) << "no answer to the paint";

    // The slot dump: one line per slot.
    ASSERT_TRUE(serverd.Signal(SIGUSR1));
    // The dump has one line per slot, 0 to 9. Waiting for slot 9 puts the whole dump in the log
    // before slots 0 and 1 are checked.
    ASSERT_TRUE(serverd.WaitForLine("event=slot slot=9 ")) << serverd.Log();
    EXPECT_TRUE(serverd.WaitForLine("event=slot slot=0 state=connected name=Alrik x=100 y=100 z=7 bytes_waiting=0"))
        << serverd.Log();
    // The trailing $ anchors the match at the end of the line: a free slot prints nothing after
    // its state.
    EXPECT_TRUE(serverd.WaitForLine("event=slot slot=1 state=free$")) << serverd.Log();

    ASSERT_TRUE(serverd.Signal(SIGTERM));
    EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
    EXPECT_TRUE(serverd.WaitForLine("event=map_save .*bytes=64000000 .*result=ok")) << serverd.Log();
    EXPECT_TRUE(serverd.WaitForLine("event=shutdown phase=done result=ok exit=0")) << serverd.Log();
  }
  ASSERT_EQ(fs::file_size(map_), kMapBytes);
  EXPECT_EQ(MapByteAt(map_, 100, 99), 77);

  ServerdProcess again(Args({"--map", "auto"}), LogPath("second"));
  const int port = again.ListeningPort();
  ASSERT_GT(port, 0) << again.Log();
  UniqueFd client = LoginAndCheck(port, "Bo", [](long long x, long long y) -> std::uint8_t {
    return x == 100 && y == 99 ? 77 : PatternTile(x, y);
  });
  // SIGINT must stop the server just as SIGTERM does, with status 0.
  ASSERT_TRUE(again.Signal(SIGINT));
  EXPECT_EQ(again.WaitExit(), 0) << again.Log();
}

TEST_F(ServerdTest, AutosaveWritesTheMapWithoutASignal) {
  std::vector<std::string> args = Args({});
  // Index 5 of Args holds the value after --autosave, so this turns on a one-second autosave
  // without adding a second --autosave flag.
  args[5] = "1";  // --autosave 1
  ServerdProcess serverd(args, LogPath("autosave"));
  ASSERT_GT(serverd.ListeningPort(), 0) << serverd.Log();
  ASSERT_TRUE(serverd.WaitForLine("event=map_save .*result=ok", 1, 15s)) << serverd.Log();
  EXPECT_TRUE(serverd.WaitForLine("event=autosave .*result=ok")) << serverd.Log();
  EXPECT_EQ(fs::file_size(map_), kMapBytes);
  EXPECT_EQ(MapByteAt(map_, 1, 0), 5);  // the start pattern
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
}

TEST_F(ServerdTest, ATakenPortEndsTheStartWithItsCause) {
  // Keeps a loopback port listening for the whole test, so the server's bind to it fails with
  // errno 98, "Address already in use".
  UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder.get(), 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  std::vector<std::string> args = Args({});
  // Index 1 of Args holds the --port value.
  args[1] = port;
  ServerdProcess serverd(args, LogPath("taken"));
  EXPECT_EQ(serverd.WaitExit(), 1) << serverd.Log();
  EXPECT_TRUE(serverd.WaitForLine("level=error event=bind address=127.0.0.1 port=" + port +
                                  " result=failed step=bind .*errno=98 error=\"Address already in use\""))
      << serverd.Log();
  // The bind failure must end the start before the map file is created.
  EXPECT_FALSE(fs::exists(map_)) << "a failed start must not touch the map file";
}

TEST_F(ServerdTest, ATakenWebPortEndsTheStartWithItsCause) {
  UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder.get(), 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  // Only the web listener gets the taken port; the game port stays 0, so the failure can only come
  // from --http. players=hidden is the state without --http-players.
  ServerdProcess serverd(Args({"--http", "127.0.0.1:" + port}), LogPath("web-taken"));
  EXPECT_EQ(serverd.WaitExit(), 1) << serverd.Log();
  EXPECT_TRUE(serverd.WaitForLine("level=error event=http_listening address=127.0.0.1 port=" + port +
                                  " players=hidden msg=.* result=failed step=bind .*errno=98"))
      << serverd.Log();
}

TEST_F(ServerdTest, SighupReadsTheWelcomeFileAgainAndKeepsItWhenMissing) {
  const std::string welcome = dir_.File("welcome.txt");
  std::ofstream(welcome) << "Willkommen";
  PrepareAccounts(data_, {"Al", "Bo", "Cy"});
  ServerdProcess serverd(Args({"--welcome-file", welcome}), LogPath("welcome"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  // Each login takes the next slot while the earlier clients stay connected. So Bo is creature 2
  // and sees Al, and Cy is creature 3 and sees both.
  UniqueFd first = LoginAndCheck(port, "Al", PatternTile, "Willkommen");

  std::ofstream(welcome, std::ios::trunc) << "Neuer Tag";
  ASSERT_TRUE(serverd.Signal(SIGHUP));
  // bytes=9 is the length of "Neuer Tag", so the reload read the new text, not the old one.
  ASSERT_TRUE(serverd.WaitForLine("event=welcome_load .*bytes=9 result=ok")) << serverd.Log();
  const Creature al{1, "Al", 100, 100};
  UniqueFd second = LoginAndCheck(port, "Bo", PatternTile, "Neuer Tag", 2, {al});

  // With the file gone, SIGHUP logs an error and keeps the last text; Cy still gets "Neuer Tag"
  // and the server keeps running.
  fs::remove(welcome);
  ASSERT_TRUE(serverd.Signal(SIGHUP));
  EXPECT_TRUE(serverd.WaitForLine("level=error event=welcome_load .*result=failed step=open .*kept=\"the previous message\""))
      << serverd.Log();
  UniqueFd third = LoginAndCheck(port, "Cy", PatternTile, "Neuer Tag", 3, {al, {2, "Bo", 100, 100}});

  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
}

TEST_F(ServerdTest, AClientNameCannotForgeALogLine) {
  // 26 bytes: the name field holds 30.
  const std::string name = "A\nlevel=error event=x\x1b[2J\"";
  PrepareAccounts(data_, {name});
  ServerdProcess serverd(Args({}), LogPath("forge"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  UniqueFd client = LoginAndCheck(port, name);
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();

  int logins = 0;
  // Every line must start with time=, so the newline in the name cannot open a forged line, and no
  // raw escape byte may reach the log. The one login line must carry the name quoted, with its
  // newline, escape and quote written as backslash escapes.
  for (const std::string& line : serverd.LogLines()) {
    EXPECT_EQ(line.rfind("time=", 0), 0u) << "a line of its own: " << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    if (line.find("event=login ") != std::string::npos) {
      ++logins;
      EXPECT_NE(line.find(R"(name="A\nlevel=error event=x\x1b[2J\"")"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(logins, 1) << serverd.Log();
}

// Two signals: the second, arriving while the final save is written, is
// logged and changes nothing.
TEST_F(ServerdTest, ASecondStopSignalDuringTheSaveLetsItFinish) {
  // Args keeps autosave off, so the stop's save is the only save, and phase=saving marks the
  // window in which the second signal should land.
  ServerdProcess serverd(Args({}), LogPath("twice"));
  ASSERT_GT(serverd.ListeningPort(), 0) << serverd.Log();
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  ASSERT_TRUE(serverd.WaitForLine("event=shutdown phase=saving", 1, 5s)) << serverd.Log();
  const bool delivered = serverd.Signal(SIGINT);
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
  EXPECT_EQ(fs::file_size(map_), kMapBytes);
  // 64 MB take long enough to write that the second signal practically
  // always arrives in time; when the process had ended, there is nothing to log.
  if (delivered) {
    EXPECT_TRUE(serverd.WaitForLine("level=warn event=signal signal=SIGINT msg=\"already stopping")) << serverd.Log();
  }
}

// The map file at start: a wrong-sized one is never overwritten.
TEST_F(ServerdTest, AWrongSizedMapFileIsMovedAsideOrStopsTheStart) {
  fs::create_directories(data_);
  // The 9-byte content gives a file of the wrong size.
  std::ofstream(map_, std::ios::binary) << "too short";
  {
    // --map load refuses the wrong-sized file: the start ends with status 1 and the file keeps its
    // 9 bytes.
    ServerdProcess strict(Args({"--map", "load"}), LogPath("load"));
    EXPECT_EQ(strict.WaitExit(), 1) << strict.Log();
    EXPECT_TRUE(strict.WaitForLine("level=error event=map_start .*wrong size")) << strict.Log();
    EXPECT_EQ(fs::file_size(map_), 9u);
  }
  // --map auto renames the file aside, logs the new path in its to= field and starts on a fresh
  // map. The stop then writes that map at full size, while the moved file keeps its 9 bytes.
  ServerdProcess serverd(Args({"--map", "auto"}), LogPath("auto"));
  ASSERT_TRUE(serverd.WaitForLine("event=ready")) << serverd.Log();
  const auto moved = serverd.WaitForLine("level=warn event=map_moved_aside .*bytes=9 ");
  ASSERT_TRUE(moved) << serverd.Log();
  const std::string aside = ServerdProcess::Field(*moved, "to");
  EXPECT_EQ(fs::file_size(aside), 9u);
  EXPECT_NE(aside.find("Server.map.wrong-size-"), std::string::npos);
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
  EXPECT_EQ(fs::file_size(map_), kMapBytes);
  EXPECT_EQ(fs::file_size(aside), 9u);
}

TEST(ServerdCommandLine, AWrongFlagEndsWithStatusTwoAndSaysWhy) {
  TempDir dir;
  // A bad flag must end the process with status 2, which sets it apart from the status 1 of a
  // failed start. The log carries the parser's exact message.
  ServerdProcess serverd({"--port", "65536"}, dir.File("log"));
  EXPECT_EQ(serverd.WaitExit(), 2);
  EXPECT_NE(serverd.Log().find("--port: '65536' is no port number from 0 to 65535"), std::string::npos) << serverd.Log();
}

}  // namespace
