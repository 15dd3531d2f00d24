// The real quellmoor-serverd watched from outside as a supervisor does:
// /healthz while its game loop really stops (a test hook blocks the loop),
// and the per-address limit on the game port, over loopback.
#include <thread>

#include "headless/CtlProcess.h"
#include "headless/HttpClient.h"
#include "headless/ServerdClients.h"
#include "headless/ServerdProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ServerdHealth : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("RUNTIME_DIRECTORY"); }

  void Start(std::vector<std::string> more, const std::vector<ServerdProcess::EnvVar>& env = {}) {
    std::vector<std::string> args{"--port", "0", "--data-dir", dir_.File("data"), "--autosave", "0",
                                  "--control-socket", socket_};
    args.insert(args.end(), more.begin(), more.end());
    serverd_.emplace(args, dir_.File("serverd.log"), env);
    port_ = serverd_->ListeningPort();
    ASSERT_GT(port_, 0) << serverd_->Log();
    ASSERT_TRUE(serverd_->WaitForLine("event=ready")) << serverd_->Log();
  }
  CtlRun Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--socket", socket_};
    all.insert(all.end(), args.begin(), args.end());
    return ::Ctl(dir_, all);
  }

  Watchdog watchdog_{120s};
  TempDir dir_;
  std::string socket_ = dir_.File("control.sock");
  std::optional<ServerdProcess> serverd_;
  int port_ = -1;
};

// /healthz is 200 while the loop ticks and 503 once it has not ticked for
// 5 s, while /status.json still answers from the last copy; it is 200 again
// as soon as the loop runs.
TEST_F(ServerdHealth, HealthzTellsAHungGameLoop) {
  Start({"--http", "127.0.0.1:0"}, {{"QUELLMOOR_TEST_HOOKS", "1"}});
  EXPECT_TRUE(serverd_->WaitForLine("level=warn event=test_hooks ")) << serverd_->Log();
  const auto web = serverd_->WaitForLine("event=http_listening ");
  ASSERT_TRUE(web);
  EXPECT_TRUE(ServerdProcess::Matches(*web, "connections_max=32 per_address_max=none")) << *web;
  const int http = std::stoi(ServerdProcess::Field(*web, "port"));

  const HttpAnswer healthy = HttpGet(http, "/healthz", "", 5000);
  EXPECT_EQ(healthy.code, 200) << healthy.body;
  EXPECT_EQ(healthy.body.rfind("ok: last tick ", 0), 0u) << healthy.body;

  const auto stallSent = Clock::now();
  CtlRun stall;
  std::thread stalling([&] { stall = Ctl({"test-stall", "7"}); });
  HttpAnswer hung;
  auto hungAt = Clock::now();
  while (Clock::now() - stallSent < 9s) {
    hung = HttpGet(http, "/healthz", "", 2000);
    hungAt = Clock::now();
    if (hung.code != 200) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(hung.code, 503) << hung.body;
  EXPECT_EQ(hung.body.rfind("no tick for ", 0), 0u) << hung.body;
  EXPECT_GE(hungAt - stallSent, 4500ms) << "503 before five seconds without a tick";
  EXPECT_EQ(HttpGet(http, "/status.json", "", 2000).code, 200) << "the last copy is still served";

  stalling.join();
  EXPECT_EQ(stall.exit, 0) << stall.out << stall.err;
  EXPECT_NE(stall.out.find("stalled_s=7"), std::string::npos) << stall.out;
  int code = 0;
  for (int i = 0; i < 20 && code != 200; ++i) {
    code = HttpGet(http, "/healthz", "", 2000).code;
    if (code != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(code, 200) << "healthy again once the loop runs";
}

// Without QUELLMOOR_TEST_HOOKS=1 the hook does not exist, and help never
// lists it.
TEST_F(ServerdHealth, TheStallHookIsOffWithoutTheTestEnvironment) {
  Start({});
  const CtlRun stall = Ctl({"test-stall", "1"});
  EXPECT_EQ(stall.exit, 1);
  EXPECT_NE(stall.err.find("unknown command 'test-stall'"), std::string::npos) << stall.err;
  const CtlRun help = Ctl({"help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_EQ(help.out.find("test"), std::string::npos) << help.out;
  EXPECT_EQ(serverd_->CountLines("event=test_hooks"), 0) << serverd_->Log();
}

// With --max-per-address 2 a third connection from 127.0.0.1 is closed at
// once and takes no slot; it is logged once, the next refusal within the
// minute not again; a slot whose client left no longer counts.
TEST_F(ServerdHealth, MaxPerAddressClosesTheConnectionBeyondIt) {
  Start({"--max-per-address", "2"});
  EXPECT_TRUE(serverd_->WaitForLine("event=start .*max_per_address=2")) << serverd_->Log();
  UniqueFd a = ConnectTo(port_);
  UniqueFd b = ConnectTo(port_);
  ASSERT_TRUE(serverd_->WaitForLine("event=accept slot=1 ")) << serverd_->Log();

  UniqueFd c = ConnectTo(port_);
  EXPECT_TRUE(SeesEndOfStream(c.get(), 3000)) << "the third connection stays open";
  EXPECT_TRUE(serverd_->WaitForLine("level=warn event=accept_refused peer=127.0.0.1 reason=max_per_address refused=1 "))
      << serverd_->Log();
  UniqueFd d = ConnectTo(port_);
  EXPECT_TRUE(SeesEndOfStream(d.get(), 3000));
  const CtlRun status = Ctl({"status"});
  EXPECT_NE(status.out.find(" slots_used=2 "), std::string::npos) << status.out;

  a.Reset();
  ASSERT_TRUE(serverd_->WaitForLine("event=disconnect slot=0 ")) << serverd_->Log();
  UniqueFd e = ConnectTo(port_);
  EXPECT_TRUE(serverd_->WaitForLine("event=accept slot=2 ")) << serverd_->Log();
  EXPECT_TRUE(QuietFor(e.get(), 300)) << "taken into a slot, not closed";
  EXPECT_EQ(serverd_->CountLines("event=accept_refused"), 1) << serverd_->Log();
  EXPECT_EQ(serverd_->CountLines("event=accept "), 3) << serverd_->Log();
}

}  // namespace
