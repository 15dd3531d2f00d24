// The unattended server's command line, and how its log names signals.
#include <gtest/gtest.h>

#include <csignal>

#include "app/headless/ServerdOptions.h"
#include "app/headless/SignalFd.h"

namespace {

using Action = ParsedCommandLine::Action;

ParsedCommandLine Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "quellmoor-serverd");
  return ParseServerdCommandLine(words);
}

TEST(ServerdOptions, DefaultsWithoutFlags) {
  const ParsedCommandLine parsed = Parse({});
  ASSERT_EQ(parsed.action, Action::kRun);
  EXPECT_EQ(parsed.options.bindAddress, "127.0.0.1");
  EXPECT_EQ(parsed.options.port, 7171);
  EXPECT_EQ(parsed.options.dataDir, ".");
  EXPECT_EQ(parsed.options.welcomeFile, "");
  EXPECT_EQ(parsed.options.mapStart, MapStart::kAuto);
  EXPECT_EQ(parsed.options.autosave, std::chrono::seconds(300));
}

TEST(ServerdOptions, EveryFlagInBothSpellings) {
  const ParsedCommandLine parsed = Parse({"--bind", "0.0.0.0", "--port=65535", "--data-dir", "/var/lib/q",
                                          "--welcome-file=motd.txt", "--map", "fresh", "--autosave=0"});
  ASSERT_EQ(parsed.action, Action::kRun) << parsed.error;
  EXPECT_EQ(parsed.options.bindAddress, "0.0.0.0");
  EXPECT_EQ(parsed.options.port, 65535);
  EXPECT_EQ(parsed.options.dataDir, "/var/lib/q");
  EXPECT_EQ(parsed.options.welcomeFile, "motd.txt");
  EXPECT_EQ(parsed.options.mapStart, MapStart::kFresh);
  EXPECT_EQ(parsed.options.autosave, std::chrono::seconds(0));
  EXPECT_EQ(Parse({"--port", "0"}).options.port, 0);
  EXPECT_EQ(Parse({"--map", "load"}).options.mapStart, MapStart::kLoad);
}

TEST(ServerdOptions, HelpAndVersionWinOverWhatFollows) {
  EXPECT_EQ(Parse({"--help", "--port", "x"}).action, Action::kHelp);
  EXPECT_EQ(Parse({"--version"}).action, Action::kVersion);
  EXPECT_NE(ServerdUsage("quellmoor-serverd").find("--autosave SECONDS"), std::string::npos);
}

struct BadCase {
  const char* name;
  std::vector<std::string> words;
  std::string error;
};

class ServerdOptionsError : public ::testing::TestWithParam<BadCase> {};

TEST_P(ServerdOptionsError, IsAUsageErrorThatNamesTheFault) {
  const ParsedCommandLine parsed = Parse(GetParam().words);
  EXPECT_EQ(parsed.action, Action::kUsageError);
  EXPECT_EQ(parsed.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerdOptionsError,
    ::testing::Values(
        BadCase{"port_too_high", {"--port", "65536"}, "--port: '65536' is no port number from 0 to 65535"},
        BadCase{"port_negative", {"--port", "-1"}, "--port: '-1' is no port number from 0 to 65535"},
        BadCase{"port_trailing_text", {"--port", "71x"}, "--port: '71x' is no port number from 0 to 65535"},
        BadCase{"port_leading_blank", {"--port", " 80"}, "--port: ' 80' is no port number from 0 to 65535"},
        BadCase{"port_empty", {"--port", ""}, "--port: '' is no port number from 0 to 65535"},
        BadCase{"port_without_value", {"--port"}, "--port needs a value"},
        BadCase{"bind_host_name", {"--bind", "localhost"}, "--bind: 'localhost' is no IPv4 address (for example 127.0.0.1 or 0.0.0.0)"},
        BadCase{"bind_ipv6", {"--bind", "::1"}, "--bind: '::1' is no IPv4 address (for example 127.0.0.1 or 0.0.0.0)"},
        BadCase{"map_unknown_mode", {"--map", "new"}, "--map: 'new' is none of auto, load, fresh"},
        BadCase{"autosave_negative", {"--autosave", "-5"}, "--autosave: '-5' is no number of seconds from 0 to 86400"},
        BadCase{"autosave_huge", {"--autosave", "99999999999999999999"},
                "--autosave: '99999999999999999999' is no number of seconds from 0 to 86400"},
        BadCase{"data_dir_empty", {"--data-dir="}, "--data-dir: the folder name is empty"},
        BadCase{"unknown_long_option", {"--verbose"}, "unknown option '--verbose'"},
        BadCase{"short_option", {"-p", "1"}, "unknown option '-p'"},
        BadCase{"positional_argument", {"7171"}, "unexpected argument '7171'"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// A signal the server acts on has its name; any other still says which one
// it was, so a log line never reads the same for two different signals.
TEST(SignalNames, NamedOrNumbered) {
  EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(SignalName(SIGUSR1), "SIGUSR1");
  EXPECT_EQ(SignalName(SIGUSR2), "SIG" + std::to_string(SIGUSR2));
  EXPECT_EQ(SignalName(0), "SIG0");
}

}  // namespace
