// The shipped fail2ban filter against lines the real quellmoor-serverd
// wrote: real clients over loopback log in wrongly, and fail2ban-regex finds
// exactly the refusals that count, each with the client's address, also when
// a name is made to look like another address.
#include <cstdlib>
#include <string>
#include <vector>

#include "headless/CtlProcess.h"
#include "headless/ServerdProcess.h"
#include "support/ServerRig.h"

namespace {

using namespace std::chrono_literals;

TEST(Fail2banFilter, MatchesTheRefusalsTheDaemonLogsWithTheirAddress) {
  if (::access("/usr/bin/fail2ban-regex", X_OK) != 0) GTEST_SKIP() << "fail2ban-regex (package fail2ban) is not installed";
  Watchdog watchdog{120s};
  TempDir dir;
  const std::string data = dir.File("data");
  PrepareAccounts(data, {"Alrik"});
  ServerdProcess serverd({"--port", "0", "--data-dir", data, "--autosave", "0", "--control-socket", "none"},
                         dir.File("serverd.log"));
  const int port = serverd.ListeningPort();
  ASSERT_GT(port, 0) << serverd.Log();
  ASSERT_TRUE(serverd.WaitForLine("event=ready")) << serverd.Log();

  // Three refusals that count (a wrong password, an unknown name, a name
  // that carries a forged address) and two that do not (a taken name at
  // creation, and a right login, which is no refusal at all).
  CreationFields taken;
  taken.name = "alrik";
  const std::vector<ByteVec> frames = {
      InFrame(LoginBody("Alrik", "falsch")),
      InFrame(LoginBody("Niemand", "x")),
      InFrame(LoginBody("peer=10.9.9.9 reason=throttled", "x")),
      InFrame(CreationBody(taken)),
      InFrame(LoginBody("Alrik", "pw")),
  };
  std::vector<UniqueFd> clients;
  for (const ByteVec& frame : frames) {
    clients.push_back(ConnectLoopback(port));
    ASSERT_TRUE(clients.back().valid());
    SendAll(clients.back().get(), frame);
  }
  ASSERT_TRUE(serverd.WaitForLine("event=login_refused ", 3)) << serverd.Log();
  ASSERT_TRUE(serverd.WaitForLine("event=create_refused .*reason=name_taken")) << serverd.Log();
  ASSERT_TRUE(serverd.WaitForLine("event=login slot=.* name=Alrik")) << serverd.Log();
  ASSERT_TRUE(serverd.Signal(SIGTERM));
  EXPECT_EQ(serverd.WaitExit(), 0) << serverd.Log();

  const std::string report = dir.File("fail2ban-regex.txt");
  const std::string command = "/usr/bin/fail2ban-regex -v " + dir.File("serverd.log") + " " +
                              QUELLMOOR_FAIL2BAN_FILTER + " > " + report + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(report);
  const std::string text = ReadText(report);
  // Every line of the log has its time understood; three of them match.
  const int lines = static_cast<int>(serverd.LogLines().size());
  EXPECT_NE(text.find("Lines: " + std::to_string(lines) + " lines, 0 ignored, 3 matched"), std::string::npos) << text;
  EXPECT_NE(text.find("[" + std::to_string(lines) + "] ^time="), std::string::npos) << "date template hits\n" << text;
  std::size_t hits = 0;
  for (std::size_t at = text.find("|      127.0.0.1  "); at != std::string::npos; at = text.find("|      127.0.0.1  ", at + 1))
    ++hits;
  EXPECT_EQ(hits, 3u) << text;
  EXPECT_EQ(text.find("10.9.9.9  "), std::string::npos) << "a name's forged address was taken\n" << text;
}

}  // namespace
