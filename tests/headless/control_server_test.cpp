// The control socket's server alone, driven pass by pass with a fake clock:
// how it cuts lines, answers in order, bounds a line, and paces commands.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/headless/ControlServer.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.SetNowFunction([this] { return now_; });
    server_.SetLineHandler([this](ControlClientId client, std::string_view line) {
      lines_.emplace_back(line);
      if (answerAtOnce_) server_.SendAnswer(client, "echo=" + std::string(line) + "\nok\n");
      else waiting_.push_back(client);
    });
    std::string why;
    ASSERT_TRUE(server_.Open(path_, &why).ok()) << why;
  }
  UniqueFd Connect() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Pass();  // accepted
    return fd;
  }
  // One turn of the daemon's loop, without waiting.
  void Pass() {
    std::vector<pollfd> fds;
    server_.AddPollFds(fds);
    ::poll(fds.data(), fds.size(), 0);
    server_.RunPass(fds);
  }
  static void Send(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // What has arrived; "<end>" once the server has closed the connection
  // (a close with bytes of ours unread reaches us as ECONNRESET, after the
  // bytes it sent).
  static std::string Received(int fd) {
    std::string text;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
      else return n == 0 || errno == ECONNRESET ? text + "<end>" : text;
    }
  }

  TempDir dir_;
  std::string path_ = dir_.File("c.sock");
  ControlServer server_;
  ControlServer::SteadyTime now_ = std::chrono::steady_clock::now();
  std::vector<std::string> lines_;
  std::vector<ControlClientId> waiting_;
  bool answerAtOnce_ = true;
};

// Several lines in one send are handed on one at a time, each only after the
// one before was answered, and answered in their order.
TEST_F(ControlServerTest, PipelinedLinesAreAnsweredOneAfterAnotherInOrder) {
  answerAtOnce_ = false;
  UniqueFd c = Connect();
  Send(c.get(), "status\r\nslots\nhelp\n");
  for (int k = 0; k < 3; ++k) Pass();
  ASSERT_EQ(lines_, std::vector<std::string>{"status"}) << "no second line before the first is answered";
  server_.SendAnswer(waiting_.back(), "ok\n");
  Pass();
  server_.SendAnswer(waiting_.back(), "error=\"x\"\n");
  Pass();
  server_.SendAnswer(waiting_.back(), "ok\n");
  EXPECT_EQ(lines_, (std::vector<std::string>{"status", "slots", "help"}));
  EXPECT_EQ(Received(c.get()), "ok\nerror=\"x\"\nok\n");
  server_.SendAnswer(12345, "ok\n");  // a client that is not there: nothing happens
}

// The longest line is 4096 bytes with its newline; one byte more, or 4096
// bytes without a newline yet, ends the client with an error line.
TEST_F(ControlServerTest, LineLimitIsExactlyFourKiB) {
  const struct {
    std::string bytes;
    bool accepted;
  } cases[] = {
      {std::string(4095, 'a') + "\n", true},
      {std::string(4096, 'a') + "\n", false},
      {std::string(4096, 'a'), false},
      {"ok\n" + std::string(4096, 'b'), false},  // the second line is too long
  };
  for (const auto& c : cases) {
    lines_.clear();
    UniqueFd client = Connect();
    Send(client.get(), c.bytes);
    for (int k = 0; k < 4; ++k) Pass();
    const std::string got = Received(client.get());
    if (c.accepted) {
      ASSERT_EQ(lines_.size(), 1u);
      EXPECT_EQ(lines_[0].size(), 4095u);
      EXPECT_EQ(got.substr(got.size() - 3), "ok\n");
    } else {
      EXPECT_TRUE(got.ends_with("error=\"line longer than 4096 bytes\"\n<end>")) << c.bytes.size() << ": " << got.substr(0, 80);
    }
  }
}

// Silence, or a line that never ends, is dropped after 5 s; a client that is
// waiting for its answer is not.
TEST_F(ControlServerTest, IdleAndHalfLinesTimeOutButAWaitingClientDoesNot) {
  UniqueFd idle = Connect();
  UniqueFd half = Connect();
  Send(half.get(), "sta");
  answerAtOnce_ = false;
  UniqueFd asking = Connect();
  Send(asking.get(), "save\n");
  Pass();
  now_ += 5s;
  Pass();
  EXPECT_EQ(Received(idle.get()), "") << "not before the time is over";
  now_ += 1ms;
  Pass();
  EXPECT_EQ(Received(idle.get()), "error=\"no command within 5 s\"\n<end>");
  EXPECT_EQ(Received(half.get()), "error=\"no complete line within 5 s\"\n<end>");
  EXPECT_EQ(Received(asking.get()), "");
  server_.SendAnswer(waiting_.back(), "ok\n");
  EXPECT_EQ(Received(asking.get()), "ok\n");
  EXPECT_EQ(server_.clientCount(), 1u);
}

// A burst of 50 commands runs at once; after it, commands run at the rate,
// the rest wait unread and none is lost.
TEST_F(ControlServerTest, CommandsBeyondTheBurstWaitForTheRate) {
  std::vector<UniqueFd> clients;
  for (int k = 0; k < 6; ++k) {
    clients.push_back(Connect());
    std::string many;
    for (int n = 0; n < 20; ++n) many += "c" + std::to_string(k) + "\n";
    Send(clients.back().get(), many);
  }
  for (int k = 0; k < 40; ++k) Pass();
  EXPECT_EQ(lines_.size(), 50u);
  EXPECT_GT(server_.MillisecondsUntilWork(), 0);
  now_ += 20ms;  // 10 more at 500 a second
  for (int k = 0; k < 40; ++k) Pass();
  EXPECT_EQ(lines_.size(), 60u);
  for (int k = 0; k < 200 && lines_.size() < 120; ++k) {
    now_ += 100ms;
    Pass();
  }
  EXPECT_EQ(lines_.size(), 120u) << "every command is served in the end";
  EXPECT_EQ(server_.MillisecondsUntilWork(), -1);
}

// Where the socket file goes and what it may replace.
TEST(ControlServerOpen, ReplacesOnlyAStaleSocket) {
  TempDir dir;
  const std::string path = dir.File("c.sock");
  std::string why;
  {
    ControlServer first;
    ASSERT_TRUE(first.Open(path, &why).ok());
    EXPECT_EQ(why, "");
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    ControlServer second;
    const Status taken = second.Open(path, &why);
    EXPECT_EQ(taken.errorCode(), EADDRINUSE) << why;
    first.Close();
    EXPECT_FALSE(std::filesystem::exists(path)) << "a clean close removes the file";
  }
  // A socket nobody listens on any more.
  UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  stale.Reset();
  ControlServer after;
  EXPECT_TRUE(after.Open(path, &why).ok());
  EXPECT_EQ(why, "replaced a stale socket that no server listened on");
  after.Close();

  const std::string tooLong = dir.File(std::string(120, 'x'));
  EXPECT_EQ(ControlServer().Open(tooLong, &why).errorCode(), ENAMETOOLONG);
}

}  // namespace
