// The terminal console driven as an operator drives it: the program runs in a
// tmux pane of 80 x 24 (TERM=xterm-256color), keys go in with send-keys, the
// screen comes back with capture-pane, and loopback clients log in meanwhile.
// Every wait is bounded by a deadline; nothing here measures time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/UniqueFd.h"
#include "support/Accounts.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kWaitLimit = 20s;  // a bound for a busy machine, not a measure
constexpr auto kPollStep = 50ms;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs a shell command and returns what it printed (and its exit status).
std::string Run(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return output;
}

bool HaveTmux() {
  int status = 0;
  Run("command -v tmux", &status);
  return status == 0;
}

// One tmux server of its own (a unique socket name) running the console.
class Pane {
 public:
  // `args` are passed to the console after its name (already quoted).
  Pane(int cols, int rows, const std::string& args = "") {
    static int counter = 0;
    socket_ = "quellmoor-tty-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    EXPECT_EQ(::setenv("LANG", "C.UTF-8", 1), 0) << std::strerror(errno);
    // A test run inside tmux starts a server of its own all the same.
    EXPECT_EQ(::unsetenv("TMUX"), 0) << std::strerror(errno);
    const std::string program = std::string("env TERM=xterm-256color LANG=C.UTF-8 ") + Quote(QUELLMOOR_TTY_BINARY) +
                                (args.empty() ? "" : " " + args);
    Tmux("-f /dev/null new-session -d -s console -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
         " -c " + Quote(dir_) + " " + Quote(program));
  }
  ~Pane() {
    Tmux("kill-server");
  }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  std::string Tmux(const std::string& args, int* status = nullptr) const {
    return Run("tmux -L " + Quote(socket_) + " " + args, status);
  }
  // Named keys (Tab, BTab, Enter, Escape, Space, F2 ...), one argument each.
  void Keys(const std::vector<std::string>& keys) const {
    std::string args = "send-keys -t console";
    for (const auto& key : keys) args += " " + Quote(key);
    Tmux(args);
  }
  void Type(const std::string& text) const { Tmux("send-keys -t console -l " + Quote(text)); }
  std::string Screen() const { return Tmux("capture-pane -p -t console"); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string screen = Screen();
    std::size_t start = 0;
    while (start < screen.size()) {
      std::size_t end = screen.find('\n', start);
      if (end == std::string::npos) end = screen.size();
      lines.push_back(screen.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  // The console's working folder, removed with the pane.
  const std::string& dir() const { return dir_; }
  bool Alive() const {
    int status = 0;
    Tmux("has-session -t console", &status);
    return status == 0;
  }

  // Waits until the screen shows (or no longer shows) `text`.
  bool WaitFor(const std::string& text, bool present = true) const {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if ((Screen().find(text) != std::string::npos) == present) return true;
      std::this_thread::sleep_for(kPollStep);
    }
    return false;
  }
  bool WaitForExit() const {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Alive()) return true;
      std::this_thread::sleep_for(kPollStep);
    }
    return false;
  }

 private:
  std::string socket_;
  TempDir scratch_;  // the console's working folder, removed with this object
  std::string dir_ = scratch_.path().string();
};

// A game client on the loopback address.
class Client {
 public:
  explicit Client(int port) : socket_(ConnectLoopback(port)), fd_(socket_.get()), connected_(socket_.valid()) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  // A login frame: two length bytes for the body, body bytes 2 and 3 = 1,
  // the name at 7 and the password at 37.
  void LogIn(const std::string& name, const std::string& password) const {
    std::vector<unsigned char> body(37 + password.size() + 1, 0);
    body[2] = 1;
    body[3] = 1;
    std::copy(name.begin(), name.end(), body.begin() + 7);
    std::copy(password.begin(), password.end(), body.begin() + 37);
    std::vector<unsigned char> frame{static_cast<unsigned char>(body.size() & 0xFF),
                                     static_cast<unsigned char>(body.size() >> 8)};
    frame.insert(frame.end(), body.begin(), body.end());
    ASSERT_EQ(::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }

  // Reads until at least `count` bytes have come or the deadline passes.
  std::vector<unsigned char> Receive(std::size_t count) const {
    std::vector<unsigned char> bytes;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      std::array<unsigned char, 4096> buffer{};
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    return bytes;
  }

 private:
  UniqueFd socket_;
  int fd_ = -1;
  bool connected_ = false;
};

bool PortRefuses(int port) {
  Client probe(port);
  return !probe.connected();
}

class TtyConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(TtyConsoleTest, OpensWithTheDefaultsAndEscapeEndsItWithoutValidating) {
  Pane pane(80, 24);
  ASSERT_TRUE(pane.WaitFor("WSAStartup erfolgreich durchgeführt!")) << pane.Screen();
  const auto lines = pane.Lines();
  ASSERT_GE(lines.size(), 24u);
  EXPECT_NE(lines[0].find("Experimental Quellmoor Server Emulator"), std::string::npos);
  // The controls on their cells: OK at column 65 of row 1, the octets on row 5
  // at columns 4, 11, 19 and 26, the port at 4 of row 9, the status at 2 of 21.
  EXPECT_EQ(lines[1].find("[    OK     ]"), 65u) << lines[1];
  EXPECT_EQ(lines[5].substr(4, 23), "127    0       0      1");
  EXPECT_EQ(lines[9].substr(4, 4), "7171");
  EXPECT_NE(lines[21].find("WSAStartup"), std::string::npos);
  EXPECT_NE(lines[22].find("Client con."), std::string::npos);
  EXPECT_EQ(lines[3].find("127.0.0.1"), std::string::npos) << "the address text starts empty";
  EXPECT_EQ(lines[22].find("YES!"), std::string::npos);

  // An invalid octet does not stop Escape.
  pane.Keys({"Tab", "Tab"});
  pane.Type("12a");
  ASSERT_TRUE(pane.WaitFor("12a")) << pane.Screen();
  pane.Keys({"Escape"});
  EXPECT_TRUE(pane.WaitForExit()) << pane.Screen();
}

TEST_F(TtyConsoleTest, OkWarnsAboutAnOutOfRangePortAndClosesOnceItIsValid) {
  Pane pane(80, 24);
  ASSERT_TRUE(pane.WaitFor("WSAStartup erfolgreich durchgeführt!")) << pane.Screen();
  // From "OK" the port field is the ninth stop: Abbrechen, four octets,
  // Einschalten, address, status, port. Tab selects its text; typing replaces it.
  pane.Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});
  pane.Type("30001");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Geben Sie bitte eine ganze Zahl zwischen 0 und 30000 ein.")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("zwischen 0 und 30000", false)) << pane.Screen();
  EXPECT_TRUE(pane.Alive());
  // The focus is back on the port field with its text selected.
  pane.Type("7171");
  ASSERT_TRUE(pane.WaitFor("    7171 ")) << pane.Screen();
  pane.Keys({"Enter"});
  EXPECT_TRUE(pane.WaitForExit()) << pane.Screen();
}

TEST_F(TtyConsoleTest, LogFileGetsTheSwitchOnStepsAsLogLines) {
  Pane pane(80, 24, "--log-file console.log");
  ASSERT_TRUE(pane.WaitFor("WSAStartup erfolgreich durchgeführt!")) << pane.Screen();
  // Port 0 (the system picks one), then "Einschalten" three stops back.
  pane.Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});
  pane.Type("0");
  pane.Keys({"BTab", "BTab", "BTab", "Space"});
  ASSERT_TRUE(pane.WaitFor("Heyo listen ist eingeschaltet!")) << pane.Screen();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForExit()) << pane.Screen();

  std::ifstream in(pane.dir() + "/console.log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* event : {"event=socket result=ok", "event=bind address=127.0.0.1 port=0 result=ok",
                            "event=listen address=127.0.0.1 port=", "event=map_create"}) {
    EXPECT_NE(log.find(event), std::string::npos) << event << " missing in:\n" << log;
  }
  EXPECT_EQ(log.find("level=error"), std::string::npos) << log;
}

TEST_F(TtyConsoleTest, ServesClientsWhileTheEditorAndTheAboutBoxAreOpen) {
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  Pane pane(80, 24);
  ASSERT_TRUE(pane.WaitFor("WSAStartup erfolgreich durchgeführt!")) << pane.Screen();
  // The two characters that log in below, read at "Einschalten".
  WriteAccounts(pane.dir() + "/Spieler.dat", {"Hugo", "Olga"}, "geheim");

  // Port, then "Einschalten" (three stops back) with Space.
  pane.Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});
  pane.Type(std::to_string(port));
  pane.Keys({"BTab", "BTab", "BTab", "Space"});
  ASSERT_TRUE(pane.WaitFor("Heyo listen ist eingeschaltet!")) << pane.Screen();
  EXPECT_TRUE(pane.WaitFor("127.0.0.1")) << pane.Screen();
  // "Starte!!!!" five stops on, with Enter.
  pane.Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Enter"});

  Client first(port);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(pane.WaitFor("YES!")) << pane.Screen();

  // The editor ("Message of the Day schreiben" is the next stop). While it is
  // open the first client logs in and is served, without a welcome packet.
  pane.Keys({"Tab", "Enter"});
  ASSERT_TRUE(pane.WaitFor("Welcome Message")) << pane.Screen();
  EXPECT_TRUE(pane.WaitFor("│Quellmoor Offline Server Emulator v0.1│")) << pane.Screen();
  first.LogIn("Hugo", "geheim");
  const auto firstBytes = first.Receive(8);
  ASSERT_GE(firstBytes.size(), 8u);
  EXPECT_FALSE(firstBytes[2] == 0x05 && firstBytes[4] == '4' && firstBytes[5] == '1') << "no welcome packet yet";

  pane.Type("Grüß Gott");
  ASSERT_TRUE(pane.WaitFor("Grüß Gott")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Welcome Message", false)) << pane.Screen();

  // The about box through the console's menu; a second client logs in while
  // it is open and gets the new welcome packet first.
  pane.Keys({"F2"});
  ASSERT_TRUE(pane.WaitFor("Info über brunnmark...")) << pane.Screen();
  pane.Type("o");
  ASSERT_TRUE(pane.WaitFor("Server Emulator Info")) << pane.Screen();
  EXPECT_TRUE(pane.WaitFor("Quellmoor Offline v0.1")) << pane.Screen();
  Client second(port);
  ASSERT_TRUE(second.connected());
  second.LogIn("Olga", "geheim");
  const std::string text = "Grüß Gott";  // 11 bytes
  const std::vector<unsigned char> expected{0x12, 0x00, 0x05, 0x00, '4', '1', 0x0A};
  const auto secondBytes = second.Receive(expected.size() + text.size());
  ASSERT_GE(secondBytes.size(), expected.size() + text.size());
  EXPECT_EQ(std::vector<unsigned char>(secondBytes.begin(), secondBytes.begin() + 7), expected);
  EXPECT_EQ(std::string(secondBytes.begin() + 7, secondBytes.begin() + 18), text);
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Server Emulator Info", false)) << pane.Screen();

  // Escape ends the program; the listener goes with it.
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForExit()) << pane.Screen();
  EXPECT_TRUE(PortRefuses(port));
}

TEST_F(TtyConsoleTest, SaveMapBeforeSwitchingOnTellsSoInANotificationBox) {
  Pane pane(80, 24);
  ASSERT_TRUE(pane.WaitFor("WSAStartup erfolgreich durchgeführt!")) << pane.Screen();
  pane.Keys({"BTab", "BTab", "Enter"});  // "OK" back to "Load Map", then "Save map"
  ASSERT_TRUE(pane.WaitFor("Server Notification")) << pane.Screen();
  EXPECT_TRUE(pane.WaitFor("Es gibt noch keine Karte zum Speichern.")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Server Notification", false)) << pane.Screen();
  pane.Keys({"Escape"});
  EXPECT_TRUE(pane.WaitForExit()) << pane.Screen();
}

// A left click as an xterm reports it (SGR encoding, 1-based), press and release.
std::string ClickAt(int col, int row) {
  const std::string at = std::to_string(col + 1) + ";" + std::to_string(row + 1);
  return "\x1b[<0;" + at + "M\x1b[<0;" + at + "m";
}

TEST_F(TtyConsoleTest, MouseClicksPressButtonsAndOpenTheMenu) {
  Pane pane(80, 24);
  ASSERT_TRUE(pane.WaitFor("WSAStartup erfolgreich durchgeführt!")) << pane.Screen();
  pane.Type(ClickAt(40, 1));  // "Message of the Day schreiben" at 34,1
  ASSERT_TRUE(pane.WaitFor("┌─ Welcome Message ─")) << pane.Screen();
  // The editor (60 x 17 cells) is centred over the console: its "Abbrechen"
  // stands at 11 + 44, 4 + 3.
  pane.Type(ClickAt(57, 7));
  ASSERT_TRUE(pane.WaitFor("Welcome Message", false)) << pane.Screen();
  pane.Type(ClickAt(1, 0));  // the menu mark
  ASSERT_TRUE(pane.WaitFor("│ Info über brunnmark... │")) << pane.Screen();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("Info über brunnmark...", false)) << pane.Screen();
  // F2 then Enter shows the about box: the menu opens on its entry, not on
  // "Schließen".
  pane.Keys({"F2"});
  ASSERT_TRUE(pane.WaitFor("│ Info über brunnmark... │")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Server Emulator Info")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Server Emulator Info", false)) << pane.Screen();
  EXPECT_TRUE(pane.Alive());
  pane.Type(ClickAt(70, 3));  // "Abbrechen"
  EXPECT_TRUE(pane.WaitForExit()) << pane.Screen();
}

TEST_F(TtyConsoleTest, SmallTerminalAsksForTheSizeAndTheConsoleAppearsWhenItGrows) {
  Pane pane(60, 20);
  ASSERT_TRUE(pane.WaitFor("80x24")) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("Einschalten"), std::string::npos);
  pane.Tmux("resize-window -t console -x 80 -y 24");
  ASSERT_TRUE(pane.WaitFor("WSAStartup erfolgreich durchgeführt!")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("Einschalten"), std::string::npos);
  pane.Keys({"Escape"});
  EXPECT_TRUE(pane.WaitForExit()) << pane.Screen();
}

// The program started directly (no tmux) with `in` and `out` as its standard
// input and output and its standard error into a pipe, in a fresh folder.
class DirectRun {
 public:
  DirectRun(int in, int out) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2: " << std::strerror(errno);
      return;
    }
    static char kTerm[] = "TERM=xterm";
    static char kLang[] = "LANG=C.UTF-8";
    char* env[] = {kTerm, kLang, nullptr};
    char* argv[] = {const_cast<char*>(QUELLMOOR_TTY_BINARY), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(pipeFds[1], STDERR_FILENO) < 0 ||
          ::chdir(dir_.c_str()) != 0) {
        ::_exit(127);
      }
      ::execve(argv[0], argv, env);
      ::_exit(127);
    }
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(pipeFds[1]);
    errors_ = pipeFds[0];
  }
  ~DirectRun() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (errors_ >= 0) ::close(errors_);
  }
  DirectRun(const DirectRun&) = delete;
  DirectRun& operator=(const DirectRun&) = delete;

  // Waits (bounded) for the program to end and returns its wait status, or
  // -1 when it did not end in time (it is then killed).
  int WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        return status;
      }
      if (done < 0 || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  // What it wrote to standard error (after it has ended).
  std::string Errors() const {
    std::string text;
    std::array<char, 1024> buffer{};
    ssize_t n = 0;
    while (errors_ >= 0 && (n = ::read(errors_, buffer.data(), buffer.size())) > 0) text.append(buffer.data(), n);
    return text;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int errors_ = -1;
  TempDir scratch_;  // the console's working folder, removed with this object
  std::string dir_ = scratch_.path().string();
};

// A bound for a busy machine: the refusal comes before any waiting.
constexpr auto kExitLimit = 5s;

TEST(TtyConsoleStartTest, RefusesWithOneLineWhenInputOrOutputIsNoTerminal) {
  const UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(devNull.get() >= 0) << std::strerror(errno);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
  const UniqueFd masterFd(master);
  const UniqueFd slaveFd(slave);
  ASSERT_EQ(::fcntl(master, F_SETFD, FD_CLOEXEC), 0) << std::strerror(errno);
  ASSERT_EQ(::fcntl(slave, F_SETFD, FD_CLOEXEC), 0) << std::strerror(errno);
  struct Case {
    const char* name;
    int in;
    int out;
  };
  const std::vector<Case> cases{{"input and output /dev/null", devNull.get(), devNull.get()},
                                {"input /dev/null, output a terminal", devNull.get(), slave},
                                {"input a terminal, output /dev/null", slave, devNull.get()}};
  for (const Case& c : cases) {
    DirectRun run(c.in, c.out);
    const int status = run.WaitForExit(kExitLimit);
    ASSERT_NE(status, -1) << c.name << ": still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.name << ": status " << status;
    const std::string errors = run.Errors();
    EXPECT_NE(errors.find("must be a terminal"), std::string::npos) << c.name << ": " << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << c.name << ": " << errors;
  }
}

// The terminal goes away under a running console (its other side closes):
// the console ends as with "Abbrechen", without spinning on a dead input.
TEST(TtyConsoleStartTest, EndOfInputClosesTheConsoleAsCancel) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0) << std::strerror(errno);
  UniqueFd masterFd(master);
  // Only this process may hold the terminal's other side, or closing it
  // would not hang up.
  ASSERT_EQ(::fcntl(master, F_SETFD, FD_CLOEXEC), 0) << std::strerror(errno);
  {
    DirectRun run(slave, slave);
    ::close(slave);
    // Read what it draws until the console is up (so the terminal's buffer
    // never fills), then hang up.
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (screen.find("WSAStartup") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{masterFd.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      std::array<char, 4096> buffer{};
      const ssize_t n = ::read(masterFd.get(), buffer.data(), buffer.size());
      if (n <= 0) break;
      screen.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ASSERT_NE(screen.find("WSAStartup"), std::string::npos) << screen;
    masterFd = UniqueFd();
    const int status = run.WaitForExit(kWaitLimit);
    ASSERT_NE(status, -1) << "still running after the terminal went away";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
