// What the unattended server tells the service manager, caught on a datagram
// socket of the test's own that stands in for NOTIFY_SOCKET.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>

#include "headless/ServerdClients.h"
#include "headless/ServerdProcess.h"

namespace {

using namespace std::chrono_literals;

// A bound Unix datagram socket; Receive collects what arrives.
class FakeNotifySocket {
 public:
  explicit FakeNotifySocket(std::string path) : path_(std::move(path)) {
    fd_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path_;
  }
  const std::string& path() const { return path_; }

  // Waits up to `limit` for a message starting with `prefix`, keeping every
  // message seen on the way; returns the matching one or "".
  std::string WaitFor(const std::string& prefix, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t i = checked_; i < messages.size(); ++i) {
        if (messages[i].rfind(prefix, 0) == 0) {
          checked_ = i + 1;
          return messages[i];
        }
      }
      checked_ = messages.size();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !AwaitReadable(fd_.get(), static_cast<int>(left.count()))) return "";
      char buffer[4096];
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) messages.emplace_back(buffer, static_cast<std::size_t>(n));
    }
  }

  std::vector<std::string> messages;

 private:
  std::string path_;
  UniqueFd fd_;
  std::size_t checked_ = 0;
};

TEST(ServerdNotify, ReadyStatusWatchdogReloadAndStop) {
  Watchdog watchdog{60s};
  TempDir dir;
  FakeNotifySocket manager(dir.File("notify"));
  const std::vector<ServerdProcess::EnvVar> env{{"NOTIFY_SOCKET", manager.path()},
                                                {"WATCHDOG_USEC", "1000000"},
                                                {"WATCHDOG_PID", ServerdProcess::kOwnPid}};
  PrepareAccounts(dir.File("data"), {"Al"});
  ServerdProcess serverd({"--port", "0", "--data-dir", dir.File("data"), "--autosave", "0", "--backups", "0"},
                         dir.File("serverd.log"), env);
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();

  EXPECT_EQ(manager.WaitFor("READY=1"), "READY=1");
  EXPECT_EQ(manager.WaitFor("STATUS="), "STATUS=0 connected, 0 of 10 slots used, round 1, not saved yet");
  // Every half second from the loop: two within a good two seconds.
  EXPECT_EQ(manager.WaitFor("WATCHDOG=1", 3s), "WATCHDOG=1");
  EXPECT_EQ(manager.WaitFor("WATCHDOG=1", 3s), "WATCHDOG=1");

  UniqueFd client = LoginAs(port, "Al", 1);
  EXPECT_EQ(manager.WaitFor("STATUS="), "STATUS=1 connected, 1 of 10 slots used, round 1, not saved yet");

  ASSERT_TRUE(serverd.Signal(SIGHUP));
  EXPECT_EQ(manager.WaitFor("RELOADING=1"), "RELOADING=1");
  EXPECT_EQ(manager.WaitFor("READY=1"), "READY=1");

  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();
  EXPECT_EQ(manager.WaitFor("STOPPING=1"), "STOPPING=1");

  // Only changes are sent: no status line twice in a row.
  std::vector<std::string> statuses;
  for (const std::string& m : manager.messages)
    if (m.rfind("STATUS=", 0) == 0) statuses.push_back(m);
  EXPECT_EQ(std::adjacent_find(statuses.begin(), statuses.end()), statuses.end());
}

}  // namespace
