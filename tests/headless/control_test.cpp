// The control socket as an operator and a misbehaving local program meet it:
// the real quellmoor-serverd in a temporary folder, the real quellmoorctl,
// and raw Unix-socket clients, while a game client over loopback keeps being
// served.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ctl/PasswordInput.h"
#include "headless/CtlProcess.h"
#include "headless/HttpClient.h"
#include "headless/ServerdProcess.h"
#include "support/ServerRig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A raw client of the control socket, non-blocking.
UniqueFd ConnectControl(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "connect to " << path << ": errno " << errno;
    return UniqueFd();
  }
  return fd;
}

// Everything `fd` receives until its end of stream, within `ms`; "<open>"
// is appended when the stream had not ended by then.
std::string ReadToEnd(int fd, int ms) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return text + "<open>";
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("RUNTIME_DIRECTORY"); }

  // Starts the daemon with `more` flags and logs a game client in as slot 0.
  void Start(std::vector<std::string> more = {}) {
    PrepareAccounts(data_, accounts_);
    std::vector<std::string> args{"--port", "0", "--data-dir", data_, "--autosave", "0", "--control-socket", socket_};
    args.insert(args.end(), more.begin(), more.end());
    serverd_.emplace(args, dir_.File("serverd.log"));
    port_ = serverd_->ListeningPort();
    ASSERT_GT(port_, 0) << serverd_->Log();
    ASSERT_TRUE(serverd_->WaitForLine("event=ready")) << serverd_->Log();
    game_ = Login("Alrik", 1);
  }
  UniqueFd Login(const std::string& name, unsigned id, const std::vector<Creature>& others = {}) {
    UniqueFd client = ConnectLoopback(port_);
    EXPECT_TRUE(client.valid());
    SendAll(client.get(), InFrame(LoginBody(name, "pw")));
    ByteVec expected = welcome_;
    wire::Raw(expected, ExpectedGameState({id, name, 100, 100}, 1, others, PatternTile));
    EXPECT_EQ(ToHex(ReadUpTo(client.get(), expected.size(), 5000)), ToHex(expected)) << "login of " << name;
    return client;
  }
  // The game goes on: a chat line of the game client comes back in time.
  void ExpectGameServed(const std::string& text) {
    const ByteVec line = ExpectedChatLine("Alrik", 100, 100, text);
    SendAll(game_.get(), InFrame(ChatBody(text)));
    EXPECT_EQ(ToHex(ReadUpTo(game_.get(), line.size(), 2000)), ToHex(line)) << "the game client was not served";
  }
  // After a paint, `metrics` answers the Prometheus text that promtool
  // accepts, with the game's counts and `httpOk` answers of code 200.
  void ExpectMetrics(int httpOk) {
    ExpectGameServed("paint9#");
    std::this_thread::sleep_for(200ms);
    Drain(game_.get());

    const CtlRun metrics = Run({"metrics"});
    ASSERT_EQ(metrics.exit, 0) << metrics.err;
    EXPECT_EQ(metrics.err, "");
    EXPECT_TRUE(metrics.out.starts_with("# HELP quellmoor_")) << metrics.out;
    EXPECT_EQ(metrics.out.find("\nok\n"), std::string::npos) << "the closing line is the client's, not the text's";
    EXPECT_EQ(metrics.out.find("Alrik"), std::string::npos);
    for (const std::string& line : std::vector<std::string>{
             "\nquellmoor_players_connected 1\n", "\nquellmoor_slots_used 1\n", "\nquellmoor_map_changes_total 1\n",
             "\nquellmoor_frames_received_total 2\n", "\nquellmoor_map_saves_total{result=\"ok\"} 0\n",
             "\nquellmoor_http_requests_total{code=\"200\"} " + std::to_string(httpOk) + "\n"})
      EXPECT_NE(metrics.out.find(line), std::string::npos) << line << " in\n" << metrics.out;
    // The ticks are counted by the game loop itself, not by the web server.
    const std::size_t ticks = metrics.out.find("\nquellmoor_ticks_total ");
    ASSERT_NE(ticks, std::string::npos) << metrics.out;
    EXPECT_GT(std::atof(metrics.out.c_str() + ticks + 23), 0) << metrics.out;
    EXPECT_TRUE(serverd_->WaitForLine("event=control client=.* command=metrics result=ok")) << Log();

    if (::access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool (package prometheus) is not installed";
    std::ofstream(dir_.File("ctl-metrics.txt"), std::ios::binary) << metrics.out;
    const std::string command = "/usr/bin/promtool check metrics < " + dir_.File("ctl-metrics.txt") + " > " +
                                dir_.File("promtool.txt") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(dir_.File("promtool.txt"));
    EXPECT_EQ(ReadText(dir_.File("promtool.txt")), "") << "promtool's remarks";
  }
  CtlRun Run(std::vector<std::string> command) {
    command.insert(command.begin(), {"--socket", socket_});
    return Ctl(dir_, command);
  }
  std::string Log() const { return serverd_->Log(); }

  // Refuses a login of `name` with `password` as a refused client sees it:
  // not one byte, then the end of the connection.
  void ExpectRefused(const std::string& name, const std::string& password) {
    UniqueFd client = ConnectLoopback(port_);
    SendAll(client.get(), InFrame(LoginBody(name, password)));
    EXPECT_TRUE(SeesEndOfStream(client.get(), 6000)) << name << " was not refused";
  }
  // Logs `name` in with `password`: the game state arrives.
  UniqueFd ExpectLoggedIn(const std::string& name, const std::string& password) {
    UniqueFd client = ConnectLoopback(port_);
    SendAll(client.get(), InFrame(LoginBody(name, password)));
    EXPECT_FALSE(ReadUpTo(client.get(), 1, 6000).empty()) << name << " was not logged in\n" << Log();
    return client;
  }
  std::string CharacterFile() const { return data_ + "/Spieler.dat"; }

  Watchdog watchdog_{180s};
  std::vector<std::string> accounts_{"Alrik", "Bo"};  // the character file at Start, each with "pw"
  TempDir dir_;
  std::string data_ = dir_.File("data");
  std::string socket_ = dir_.File("control.sock");
  std::optional<ServerdProcess> serverd_;
  int port_ = -1;
  UniqueFd game_;
  ByteVec welcome_;  // the welcome packet a login gets before its game state
};

TEST_F(ControlTest, EveryCommandAnswersAndActs) {
  Start();
  struct stat info{};
  ASSERT_EQ(::lstat(socket_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0660u);

  CtlRun status = Run({"status"});
  EXPECT_EQ(status.exit, 0) << status.err;
  EXPECT_TRUE(ServerdProcess::Matches(status.out, "version=.* pid=.* uptime_s=.* round=1 connected=1 slots_used=1 slots_max=10 "
                                                  "last_save=none last_save_result=none map_changed=yes"))
      << status.out;

  CtlRun slots = Run({"slots"});
  EXPECT_EQ(slots.exit, 0);
  EXPECT_EQ(std::count(slots.out.begin(), slots.out.end(), '\n'), kSlotCount) << slots.out;
  EXPECT_TRUE(ServerdProcess::Matches(slots.out, "slot=0 state=connected name=Alrik x=100 y=100 z=7 bytes_waiting=0"))
      << slots.out;
  EXPECT_TRUE(ServerdProcess::Matches(slots.out, "\nslot=9 state=free\n")) << slots.out;

  CtlRun help = Run({"help"});
  EXPECT_EQ(help.exit, 0);
  for (const char* name : {"status", "slots", "save", "reload", "kick", "metrics", "characters", "password", "help"})
    EXPECT_NE(help.out.find(std::string("command=") + name + " "), std::string::npos) << name << "\n" << help.out;
  EXPECT_NE(help.out.find("closes the connection of slot SLOT (0 to 9, as slots numbers them)"), std::string::npos)
      << help.out;

  // save answers once the file is there, whole; then the map counts as saved
  // until the next paint.
  CtlRun save = Run({"save"});
  EXPECT_EQ(save.exit, 0) << save.err;
  EXPECT_TRUE(ServerdProcess::Matches(save.out, "file=" + data_ + "/Server.map bytes=64000000 duration_ms=.* result=ok\n"))
      << save.out;
  EXPECT_EQ(fs::file_size(data_ + "/Server.map"), kMapBytes);
  EXPECT_TRUE(ServerdProcess::Matches(Run({"status"}).out, "last_save_result=ok map_changed=no"));
  ExpectGameServed("paint9#");
  std::this_thread::sleep_for(200ms);
  Drain(game_.get());  // the paint packet behind the chat line
  EXPECT_TRUE(ServerdProcess::Matches(Run({"status"}).out, "last_save_result=ok map_changed=yes"));

  CtlRun reload = Run({"reload"});
  EXPECT_EQ(reload.exit, 0) << reload.err;
  EXPECT_NE(reload.out.find("nothing to read"), std::string::npos) << reload.out;

  // kick: the client sees its connection end, the slot counts as dropped.
  CtlRun kick = Run({"kick", "0"});
  EXPECT_EQ(kick.exit, 0) << kick.err;
  EXPECT_EQ(kick.out, "slot=0 state=dropped\n");
  EXPECT_TRUE(SeesEndOfStream(game_.get(), 3000));
  EXPECT_TRUE(serverd_->WaitForLine("event=kick slot=0 peer=127.0.0.1 name=Alrik")) << Log();
  EXPECT_TRUE(ServerdProcess::Matches(Run({"slots"}).out, "slot=0 state=dropped name=Alrik"));
  EXPECT_TRUE(ServerdProcess::Matches(Run({"status"}).out, "connected=0 slots_used=1 "));

  for (const char* line : {"status", "slots", "help", "save", "reload", "kick"})
    EXPECT_TRUE(serverd_->WaitForLine(std::string("event=control client=.* command=") + line + " .*result=ok")) << line;
  ASSERT_TRUE(serverd_->Signal(SIGTERM));
  EXPECT_EQ(serverd_->WaitExit(), 0) << Log();
  EXPECT_FALSE(fs::exists(socket_)) << "the socket file is removed at the stop";
}

// `metrics` prints exactly the Prometheus text, nothing before or after it,
// so that a pipe into promtool (or a textfile collector) takes it as it is;
// it counts without the web server too, and with it also its requests.
TEST_F(ControlTest, MetricsArePrometheusTextWithoutTheWebServer) {
  Start();
  ExpectMetrics(0);
}

TEST_F(ControlTest, MetricsArePrometheusTextWithTheWebServer) {
  Start({"--http", "127.0.0.1:0"});
  const auto web = serverd_->WaitForLine("event=http_listening ");
  ASSERT_TRUE(web) << Log();
  EXPECT_EQ(HttpGet(std::stoi(ServerdProcess::Field(*web, "port")), "/status.json").code, 200);
  ExpectMetrics(1);
}

// Unknown commands and bad arguments answer an error and change nothing.
TEST_F(ControlTest, BadCommandsAnswerAnErrorAndChangeNothing) {
  Start();
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"frobnicate"}, "error=\"unknown command 'frobnicate'; try help\"\n"},
      {{"STATUS"}, "error=\"unknown command 'STATUS'; try help\"\n"},
      {{"kick"}, "error=\"wrong arguments; usage: kick SLOT\"\n"},
      {{"kick", "0", "1"}, "error=\"wrong arguments; usage: kick SLOT\"\n"},
      {{"status", "now"}, "error=\"wrong arguments; usage: status\"\n"},
      {{"metrics", "all"}, "error=\"wrong arguments; usage: metrics\"\n"},
      {{"kick", "x"}, "error=\"SLOT must be a slot number from 0 to 9, not 'x'\"\n"},
      {{"kick", "-1"}, "error=\"SLOT must be a slot number from 0 to 9, not '-1'\"\n"},
      {{"kick", "10"}, "error=\"SLOT must be a slot number from 0 to 9, not '10'\"\n"},
      {{"kick", "0x0"}, "error=\"SLOT must be a slot number from 0 to 9, not '0x0'\"\n"},
      {{"kick", "3"}, "error=\"slot 3 has no connected client\"\n"},
  };
  for (const auto& c : cases) {
    const CtlRun run = Run(c.words);
    EXPECT_EQ(run.exit, 1) << c.words[0];
    EXPECT_EQ(run.err, c.error);
  }
  EXPECT_TRUE(ServerdProcess::Matches(Run({"slots"}).out, "slot=0 state=connected name=Alrik"));
  ExpectGameServed("still here");
  EXPECT_TRUE(serverd_->WaitForLine("level=warn event=control client=.* command=kick args=10 result=failed error=")) << Log();

  // A slot kicked once is refused the second time.
  EXPECT_EQ(Run({"kick", "0"}).exit, 0);
  const CtlRun again = Run({"kick", "0"});
  EXPECT_EQ(again.exit, 1);
  EXPECT_EQ(again.out, "slot=0 state=dropped\n");

  // Both ends keep the same line limit: the longest command quellmoorctl
  // sends is read whole by the server (and answered as an unknown command),
  // one byte more is refused before it is sent.
  const std::string longest(4095, 'x');
  const CtlRun whole = Run({longest});
  EXPECT_EQ(whole.exit, 1);
  EXPECT_EQ(whole.err, "error=\"unknown command '" + longest.substr(0, 64) + "...'; try help\"\n");
  const CtlRun over = Run({longest + "x"});
  EXPECT_EQ(over.exit, 2);
  EXPECT_NE(over.err.find("the command is longer than 4095 bytes"), std::string::npos) << over.err;
}

// Clients that connect and say nothing, send half a line, send a megabyte
// without a newline, never read, or come as a ninth: each is dropped with
// an error line where it can still read one, and meanwhile the game client
// is served on time.
TEST_F(ControlTest, MisbehavingClientsAreDroppedAndCostTheGameNothing) {
  Start();
  std::vector<UniqueFd> idle;
  for (int k = 0; k < 7; ++k) idle.push_back(ConnectControl(socket_));
  UniqueFd half = ConnectControl(socket_);
  ASSERT_EQ(::send(half.get(), "sta", 3, 0), 3);
  ExpectGameServed("eight waiting");

  UniqueFd ninth = ConnectControl(socket_);
  EXPECT_EQ(ReadToEnd(ninth.get(), 3000), "error=\"too many control clients: at most 8 at once\"\n");
  ExpectGameServed("ninth refused");

  // The idle ones and the half line run out of time.
  EXPECT_EQ(ReadToEnd(half.get(), 9000), "error=\"no complete line within 5 s\"\n");
  for (const UniqueFd& fd : idle) EXPECT_EQ(ReadToEnd(fd.get(), 3000), "error=\"no command within 5 s\"\n");
  ExpectGameServed("after the time-outs");

  // A megabyte without a newline: refused after the first 4 KiB.
  UniqueFd flood = ConnectControl(socket_);
  const std::string chunk(64 * 1024, 'x');
  std::size_t sent = 0;
  const auto floodEnd = std::chrono::steady_clock::now() + 5s;
  while (sent < 1024 * 1024 && std::chrono::steady_clock::now() < floodEnd) {
    const ssize_t n = ::send(flood.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (errno == EAGAIN) std::this_thread::sleep_for(1ms);
    else break;  // the server has closed it
  }
  EXPECT_EQ(ReadToEnd(flood.get(), 3000), "error=\"line longer than 4096 bytes\"\n");
  ExpectGameServed("after the flood");

  // A client that sends commands and never reads: its answers pile up to the
  // bound (or stop moving for 5 s) and it is dropped.
  UniqueFd deaf = ConnectControl(socket_);
  const std::string commands = [] {
    std::string many;
    for (int k = 0; k < 500; ++k) many += "slots\n";
    return many;
  }();
  const auto deafEnd = std::chrono::steady_clock::now() + 15s;
  bool dropped = false;
  while (!dropped && std::chrono::steady_clock::now() < deafEnd) {
    const ssize_t n = ::send(deaf.get(), commands.data(), commands.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN) dropped = true;  // EPIPE: the server closed it
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(dropped) << "the client that never reads was not dropped";
  bool logged = false;
  for (const auto logEnd = std::chrono::steady_clock::now() + 10s; !logged && std::chrono::steady_clock::now() < logEnd;
       std::this_thread::sleep_for(10ms)) {
    for (const std::string& line : serverd_->LogLines())
      logged = logged || ServerdProcess::Matches(line, "event=control_client .*reason=output_overflow") ||
               ServerdProcess::Matches(line, "event=control_client .*reason=send_stalled");
  }
  EXPECT_TRUE(logged) << Log();
  ExpectGameServed("after the deaf client");

  for (const char* reason : {"too_many_clients", "timeout", "line_too_long"})
    EXPECT_TRUE(serverd_->WaitForLine(std::string("level=warn event=control_client client=.* reason=") + reason)) << reason;
  const CtlRun status = Run({"status"});
  EXPECT_EQ(status.exit, 0) << "the socket still serves: " << status.err;
}

// A save asked for while another runs waits for it and then saves again:
// two saves, both answered with their own result.
TEST_F(ControlTest, SaveDuringASaveSavesAgain) {
  Start();
  std::optional<CtlRun> first;
  std::thread other([&] { first = Run({"save"}); });
  const CtlRun second = Run({"save"});
  other.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->exit, 0) << first->err;
  EXPECT_EQ(second.exit, 0) << second.err;
  EXPECT_TRUE(ServerdProcess::Matches(second.out, "bytes=64000000 .*result=ok")) << second.out;
  EXPECT_TRUE(serverd_->WaitForLine("event=map_save .*result=ok", 2)) << Log();
  EXPECT_TRUE(serverd_->WaitForLine("event=control .*command=save result=ok", 2)) << Log();
}

TEST_F(ControlTest, ReloadReadsTheWelcomeFileOrSaysWhyNot) {
  const std::string welcome = dir_.File("motd.txt");
  WriteFile(welcome, {'H', 'i'});
  welcome_ = Hex("09 00 05 00 34 31 0A 48 69");
  Start({"--welcome-file", welcome});
  WriteFile(welcome, {'H', 'o'});
  EXPECT_EQ(Run({"reload"}).exit, 0);
  // A new login now gets the new text first.
  UniqueFd client = ConnectLoopback(port_);
  SendAll(client.get(), InFrame(LoginBody("Bo", "pw")));
  const ByteVec hello = ReadUpTo(client.get(), 9, 5000);
  EXPECT_EQ(ToHex(hello), "09 00 05 00 34 31 0A 48 6F");

  fs::remove(welcome);
  const CtlRun failed = Run({"reload"});
  EXPECT_EQ(failed.exit, 1);
  EXPECT_TRUE(ServerdProcess::Matches(failed.out, "file=" + welcome + " result=failed step=open .*errno=2")) << failed.out;
  EXPECT_EQ(failed.err, "error=\"the welcome file cannot be read; the old message stays\"\n");
}

// Where the socket goes, and what is never taken over.
TEST_F(ControlTest, SocketPathIsNeverStolen) {
  // Something that is no socket stays, and the start fails naming it.
  WriteFile(socket_, {'x'});
  {
    ServerdProcess blocked({"--port", "0", "--data-dir", data_, "--control-socket", socket_}, dir_.File("blocked.log"));
    EXPECT_EQ(blocked.WaitExit(), 1) << blocked.Log();
    EXPECT_TRUE(blocked.WaitForLine("level=error event=control_socket path=" + socket_ + " result=failed step=bind .*"
                                    "msg=\"something that is no socket is in the way; it is left alone\""))
        << blocked.Log();
  }
  EXPECT_EQ(ReadFile(socket_), (std::vector<std::uint8_t>{'x'}));
  fs::remove(socket_);

  // A socket left behind by a crashed run is replaced.
  {
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_.c_str());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  Start();
  EXPECT_TRUE(serverd_->WaitForLine("event=control_socket .*result=ok msg=\"replaced a stale socket")) << Log();

  // A second server on the same socket does not take it from the first.
  ServerdProcess second({"--port", "0", "--data-dir", dir_.File("data2"), "--control-socket", socket_},
                        dir_.File("second.log"));
  EXPECT_EQ(second.WaitExit(), 1) << second.Log();
  EXPECT_TRUE(second.WaitForLine("event=control_socket .*errno=98 .*msg=\"another server answers on this socket")) << second.Log();
  EXPECT_EQ(Run({"status"}).exit, 0) << "the first server keeps its socket";
}

TEST_F(ControlTest, DefaultPathIsTheDataFolderAndNoneTurnsItOff) {
  {
    ServerdProcess serverd({"--port", "0", "--data-dir", data_}, dir_.File("default.log"));
    ASSERT_TRUE(serverd.WaitForLine("event=ready")) << serverd.Log();
    EXPECT_EQ(Ctl(dir_, {"--socket", data_ + "/control.sock", "status"}).exit, 0);
    // The environment stands in for --socket.
    ::setenv("QUELLMOOR_CONTROL_SOCKET", (data_ + "/control.sock").c_str(), 1);
    EXPECT_EQ(Ctl(dir_, {"status"}).exit, 0);
    ::unsetenv("QUELLMOOR_CONTROL_SOCKET");
    ASSERT_TRUE(serverd.Signal(SIGTERM));
    EXPECT_EQ(serverd.WaitExit(), 0);
  }
  ServerdProcess off({"--port", "0", "--data-dir", data_, "--control-socket", "none"}, dir_.File("off.log"));
  ASSERT_TRUE(off.WaitForLine("event=ready")) << off.Log();
  EXPECT_FALSE(fs::exists(data_ + "/control.sock"));
  const CtlRun none = Ctl(dir_, {"--socket", data_ + "/control.sock", "status"});
  EXPECT_EQ(none.exit, 3);
  EXPECT_TRUE(ServerdProcess::Matches(none.err, "error=\"no server answers\" socket=.* errno=2 ")) << none.err;
}

// quellmoorctl's own command line, and a server that never answers.
// password: the new password comes from standard input (its first 30
// bytes, as at login), the name matches without case, the file is rewritten
// whole with only that record's hash replaced and stays 0600, and the next
// logins take the new password and refuse the old. The password is in no
// log line and no output.
TEST_F(ControlTest, PasswordFromStandardInputReplacesOnlyThatRecordsHash) {
  accounts_ = {"Alrik", "Bo", "Cara"};
  Start();
  const ByteVec before = ReadFile(CharacterFile());
  const std::string typed = "neu geheim-0123456789-abcdefghijKLMNOP";  // 38 bytes
  const std::string counted = typed.substr(0, 30);

  const CtlRun run = Ctl(dir_, {"--socket", socket_, "password", "bo"}, typed + "\n");
  ASSERT_EQ(run.exit, 0) << run.err << Log();
  EXPECT_EQ(run.out, "name=Bo file=" + CharacterFile() + " result=ok\n");
  EXPECT_NE(run.err.find("only the first 30 of the password's 38 bytes count"), std::string::npos) << run.err;

  struct stat info{};
  ASSERT_EQ(::stat(CharacterFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(data_))
    EXPECT_EQ(entry.path().filename().string().find("Spieler.dat."), std::string::npos) << entry.path() << " left over";

  // Alrik's record before and Cara's after are the same bytes; Bo's differs
  // in its hash alone, which holds the 30 bytes that count.
  const ByteVec after = ReadFile(CharacterFile());
  const auto find = [](const ByteVec& bytes, const std::string& text) {
    return static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) - bytes.begin());
  };
  const std::size_t bo = find(before, "Bo$argon2id$"), cara = find(before, "Cara$argon2id$");
  ASSERT_LT(cara, before.size());
  ASSERT_EQ(find(after, "Bo$argon2id$"), bo);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + bo, after.begin())) << "Alrik's record changed";
  const std::size_t caraLength = before.size() - cara;
  ASSERT_GT(after.size(), caraLength);
  EXPECT_TRUE(std::equal(before.begin() + cara, before.end(), after.end() - caraLength)) << "Cara's record changed";
  const std::string details = "000HereYou@x.invalidTest";
  const std::size_t boEnd = after.size() - caraLength;
  const std::size_t restLength = details.size() + CreatedRecordTail().size();
  const std::string newHash(after.begin() + bo + 2, after.begin() + boEnd - restLength);
  EXPECT_TRUE(std::equal(before.begin() + cara - restLength, before.begin() + cara, after.begin() + boEnd - restLength))
      << "Bo's details or tail changed";
  EXPECT_TRUE(newHash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << newHash;
  EXPECT_EQ(crypto_pwhash_str_verify(newHash.c_str(), counted.data(), counted.size()), 0);
  EXPECT_NE(crypto_pwhash_str_verify(newHash.c_str(), "pw", 2), 0);

  ExpectRefused("Bo", "pw");
  EXPECT_TRUE(serverd_->WaitForLine("event=login_refused slot=1 name=Bo peer=127.0.0.1 reason=wrong_password")) << Log();
  UniqueFd bob = ExpectLoggedIn("Bo", counted);
  EXPECT_TRUE(serverd_->WaitForLine("event=login slot=2 name=Bo")) << Log();

  EXPECT_TRUE(serverd_->WaitForLine("level=info event=control client=.* command=password name=Bo result=ok$")) << Log();
  for (const std::string& text : {Log(), run.out, run.err}) {
    EXPECT_EQ(text.find("geheim"), std::string::npos) << text;
    EXPECT_EQ(text.find("$argon2id"), std::string::npos) << text;
  }
}

// Every refused password command changes nothing and never echoes the
// password: quellmoorctl's own refusals (exit 2, nothing sent), the
// server's (exit 1), and a raw client's malformed lines.
TEST_F(ControlTest, PasswordRefusalsChangeNothingAndEchoNoPassword) {
  accounts_ = {"Alrik", "Bo", "BOB", "bob"};
  Start();
  const ByteVec before = ReadFile(CharacterFile());
  const struct {
    std::vector<std::string> args;
    std::string input;
    int exit;
    std::string error;
  } cases[] = {
      {{"password", "Nobody"}, "geheim1\n", 1, "no character is named 'Nobody'"},
      {{"password", "Bob"}, "geheim2\n", 1, "several characters' names equal 'Bob' but for case"},
      {{"password", "Bo"}, "\n", 2, "the password is empty"},
      {{"password", "Bo"}, "", 2, "no password on standard input"},
      {{"password", "Bo"}, std::string("geh\0eim3\n", 9), 2, "zero byte"},
      {{"password"}, "geheim4\n", 2, "exactly one NAME"},
      {{"password", "Bo", "geheim5"}, "", 2, "exactly one NAME"},
      {{"password", "Bo\\q"}, "geheim6\n", 2, "broken escape"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--socket", socket_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CtlRun run = Ctl(dir_, args, c.input);
    EXPECT_EQ(run.exit, c.exit) << c.error << "\n" << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("geheim"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(serverd_->WaitForLine("level=warn event=control client=.* command=password name=Nobody result=failed")) << Log();

  // A hand-made line with one word too many, and one whose password holds
  // a zero byte: refused, and the words are not repeated anywhere.
  for (const std::string line : {"password Bo geheim7 extra\n", "password Bo geheim8\\x00\n"}) {
    UniqueFd raw = ConnectControl(socket_);
    SendAll(raw.get(), ByteVec(line.begin(), line.end()));
    const std::string answer = ReadToEnd(raw.get(), 3000);
    EXPECT_TRUE(answer.starts_with("error=")) << answer;
    EXPECT_EQ(answer.find("geheim"), std::string::npos) << answer;
  }
  EXPECT_TRUE(serverd_->WaitForLine("command=password name=Bo result=failed error=.*zero byte")) << Log();
  EXPECT_TRUE(serverd_->WaitForLine("command=password result=failed error=\"wrong arguments")) << Log();
  EXPECT_EQ(Log().find("geheim"), std::string::npos) << Log();
  EXPECT_EQ(ReadFile(CharacterFile()), before);
  ExpectLoggedIn("Bo", "pw");
}

// characters: the count, then each name as the log escapes client bytes,
// and never a hash; such a name, given as printed, is what password takes.
TEST_F(ControlTest, CharactersListsEscapedNamesThatPasswordTakesBack) {
  accounts_ = {"Alrik", "Bo", "a b\"c\x1b"};
  Start();
  const CtlRun list = Run({"characters"});
  ASSERT_EQ(list.exit, 0) << list.err;
  EXPECT_EQ(list.out, "characters=3\nname=Alrik\nname=Bo\nname=\"a b\\\"c\\x1b\"\n");
  EXPECT_EQ(list.out.find("argon2id"), std::string::npos);

  const CtlRun changed = Ctl(dir_, {"--socket", socket_, "password", "a b\\\"c\\x1b"}, "geheim\n");
  EXPECT_EQ(changed.exit, 0) << changed.err;
  EXPECT_TRUE(changed.out.starts_with("name=\"a b\\\"c\\x1b\" file=")) << changed.out;
  ExpectLoggedIn("a b\"c\x1b", "geheim");
}

TEST_F(ControlTest, CtlCommandLineAndSilentServer) {
  const struct {
    std::vector<std::string> args;
    int exit;
  } cases[] = {
      {{}, 2},
      {{"--socket"}, 2},
      {{"--socket", ""}, 2},
      {{"--timeout", "0", "status"}, 2},
      {{"--timeout", "x", "status"}, 2},
      {{"--verbose", "status"}, 2},
      {{"kick", "1\nsave"}, 2},
      {{"--help"}, 0},
      {{"--version"}, 0},
  };
  for (const auto& c : cases) {
    const CtlRun run = Ctl(dir_, c.args);
    EXPECT_EQ(run.exit, c.exit) << (c.args.empty() ? "(none)" : c.args[0]) << "\n" << run.err;
  }
  EXPECT_NE(Ctl(dir_, {"--help"}).out.find("\n  kick SLOT   closes the connection of slot SLOT (0 to 9)\n"),
            std::string::npos);

  // Listening, but never answering: the time-out ends the wait with 3.
  UniqueFd silent(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_.c_str());
  ASSERT_EQ(::bind(silent.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent.get(), 4), 0);
  const CtlRun late = Run({"--timeout", "1", "status"});
  EXPECT_EQ(late.exit, 3);
  EXPECT_NE(late.err.find("time-out"), std::string::npos) << late.err;
}

// The new password as quellmoorctl reads it from a pipe: one line, its
// ending ('\n' or "\r\n") not counted, the first 30 bytes kept.
TEST(PasswordInput, ReadsOneLineAndSaysWhatIsWrongWithIt) {
  struct Case {
    std::string input;
    std::string kept;
    std::size_t lineBytes;
    std::string error;
  };
  const Case cases[] = {
      {"geheim\nnext line\n", "geheim", 6, ""},
      {"geheim\r\n", "geheim", 6, ""},
      {"ge\rheim\r", "ge\rheim", 7, ""},  // no line break at the end: the '\r' belongs to the text
      {std::string(31, 'x') + "\n", std::string(30, 'x'), 31, ""},
      {"", "", 0, "no password on standard input"},
      {"\n", "", 0, "the password is empty"},
      {std::string("a\0b\n", 4), "", 3, "the password holds a zero byte, which no client can send"},
      {std::string(4097, 'x'), "", 4097, "the password line is longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    ::close(fds[1]);
    const PasswordInput read = ReadPasswordLine(fds[0], "prompt: ");
    ::close(fds[0]);
    EXPECT_EQ(std::string(read.bytes.data(), read.size), c.kept) << c.input.substr(0, 20);
    EXPECT_EQ(read.lineBytes, c.lineBytes) << c.input.substr(0, 20);
    EXPECT_EQ(read.error, c.error) << c.input.substr(0, 20);
  }
}

}  // namespace
