// The unattended server's command line, and how its log names signals.
#include <gtest/gtest.h>

#include <csignal>

#include "app/headless/ServerdOptions.h"
#include "app/headless/SignalFd.h"

namespace {

using Action = ParsedCommandLine::Action;

// Puts the program name in front as word zero, the way argv arrives. Parse({}) yields defaults
// while a bare word is an "unexpected argument", so the parser must pass over word zero rather
// than read it as a value.
ParsedCommandLine Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "quellmoor-serverd");
  return ParseServerdCommandLine(words);
}

// A run without flags binds to loopback on port 7171, uses the current folder for data, autosaves
// every 300 seconds, keeps five backups and renews slot rounds. The zero, the empty strings and
// the false values are the "off" state of each optional feature.
TEST(ServerdOptions, DefaultsWithoutFlags) {
  const ParsedCommandLine parsed = Parse({});
  ASSERT_EQ(parsed.action, Action::kRun);
  EXPECT_EQ(parsed.options.bindAddress, "127.0.0.1");
  EXPECT_EQ(parsed.options.port, 7171);
  EXPECT_EQ(parsed.options.dataDir, ".");
  EXPECT_EQ(parsed.options.welcomeFile, "");
  EXPECT_EQ(parsed.options.mapStart, MapStart::kAuto);
  EXPECT_EQ(parsed.options.autosave, std::chrono::seconds(300));
  EXPECT_EQ(parsed.options.slotRounds, SlotRounds::kRenew);
  EXPECT_EQ(parsed.options.backups, 5);
  EXPECT_EQ(parsed.options.maxPerAddress, 0) << "no per-address limit by default";
  EXPECT_EQ(parsed.options.httpAddress, "") << "the web page is off by default";
  EXPECT_FALSE(parsed.options.httpPlayers);
  EXPECT_FALSE(parsed.options.uncheckedLogins) << "logins are checked by default";
}

// --http takes one ADDR:PORT word, which the parser splits into httpAddress and httpPort. The
// second call checks the =VALUE spelling and that port 0 is accepted here, as it is for --port.
TEST(ServerdOptions, WebPageAndMarkers) {
  const ParsedCommandLine parsed = Parse({"--http", "127.0.0.1:8080", "--http-players"});
  ASSERT_EQ(parsed.action, Action::kRun) << parsed.error;
  EXPECT_EQ(parsed.options.httpAddress, "127.0.0.1");
  EXPECT_EQ(parsed.options.httpPort, 8080);
  EXPECT_TRUE(parsed.options.httpPlayers);
  EXPECT_EQ(Parse({"--http=0.0.0.0:0"}).options.httpPort, 0);
}

// Mixes "--flag value" and "--flag=value" in one command line, so every flag is parsed in at least
// one spelling. The upper edges 65535 and 0 backups sit inside the allowed ranges.
TEST(ServerdOptions, EveryFlagInBothSpellings) {
  const ParsedCommandLine parsed = Parse({"--bind", "0.0.0.0", "--port=65535", "--data-dir", "/var/lib/q",
                                          "--welcome-file=motd.txt", "--map", "fresh", "--autosave=0",
                                          "--slot-rounds", "once", "--backups=0", "--max-per-address=3"});
  ASSERT_EQ(parsed.action, Action::kRun) << parsed.error;
  EXPECT_EQ(parsed.options.bindAddress, "0.0.0.0");
  EXPECT_EQ(parsed.options.port, 65535);
  EXPECT_EQ(parsed.options.dataDir, "/var/lib/q");
  EXPECT_EQ(parsed.options.welcomeFile, "motd.txt");
  EXPECT_EQ(parsed.options.mapStart, MapStart::kFresh);
  EXPECT_EQ(parsed.options.autosave, std::chrono::seconds(0));
  EXPECT_EQ(parsed.options.slotRounds, SlotRounds::kOnce);
  EXPECT_EQ(parsed.options.backups, 0);
  EXPECT_EQ(parsed.options.maxPerAddress, 3);
  // The single calls cover the other spelling of several flags, the top of the 0–10 range, port 0,
  // and the enum values (renew, load) the long command line above does not use.
  EXPECT_EQ(Parse({"--max-per-address", "10"}).options.maxPerAddress, 10);
  EXPECT_EQ(Parse({"--slot-rounds=renew", "--backups", "12"}).options.slotRounds, SlotRounds::kRenew);
  EXPECT_EQ(Parse({"--backups", "12"}).options.backups, 12);
  EXPECT_EQ(Parse({"--port", "0"}).options.port, 0);
  EXPECT_EQ(Parse({"--map", "load"}).options.mapStart, MapStart::kLoad);
  // --unchecked-logins takes no value; its presence alone sets the flag.
  EXPECT_TRUE(Parse({"--unchecked-logins"}).options.uncheckedLogins);
}

// The control socket's path: the flag, else systemd's runtime folder (the
// first of its list), else the data folder; "none" turns it off.
TEST(ServerdOptions, ControlSocketPathFollowsFlagThenRuntimeFolderThenDataFolder) {
  ServerdOptions options;
  options.dataDir = "/var/lib/q";
  // A null runtime folder and an empty one both count as unset, so /var/lib/q gives
  // /var/lib/q/control.sock.
  EXPECT_EQ(ControlSocketPath(options, nullptr), "/var/lib/q/control.sock");
  EXPECT_EQ(ControlSocketPath(options, ""), "/var/lib/q/control.sock");
  EXPECT_EQ(ControlSocketPath(options, "/run/quellmoor"), "/run/quellmoor/control.sock");
  EXPECT_EQ(ControlSocketPath(options, "/run/a:/run/b"), "/run/a/control.sock");
  // controlSocket is filled through the parser, so this also checks that the path is stored as
  // given. A path set by flag beats the runtime folder.
  options.controlSocket = Parse({"--control-socket", "/tmp/c.sock"}).options.controlSocket;
  EXPECT_EQ(ControlSocketPath(options, "/run/quellmoor"), "/tmp/c.sock");
  // The word none gives an empty path even with a runtime folder set. The empty form
  // "--control-socket=" is a usage error (see the error cases), so an empty result can only mean
  // none.
  options.controlSocket = Parse({"--control-socket=none"}).options.controlSocket;
  EXPECT_EQ(ControlSocketPath(options, "/run/quellmoor"), "");
}

// "--port x" would be a usage error on its own, yet the action stays kHelp, so the parse stops at
// --help. The usage text is checked only for the line that names the SECONDS argument of
// --autosave.
TEST(ServerdOptions, HelpAndVersionWinOverWhatFollows) {
  EXPECT_EQ(Parse({"--help", "--port", "x"}).action, Action::kHelp);
  EXPECT_EQ(Parse({"--version"}).action, Action::kVersion);
  EXPECT_NE(ServerdUsage("quellmoor-serverd").find("--autosave SECONDS"), std::string::npos);
}

// name becomes the test's suffix, so it may hold only letters, digits and underscores. words go
// after the program name. error is the exact message expected.
struct BadCase {
  const char* name;
  std::vector<std::string> words;
  std::string error;
};

class ServerdOptionsError : public ::testing::TestWithParam<BadCase> {};

// The whole message must match, not just part of it, so any change to the wording of an error
// fails here.
TEST_P(ServerdOptionsError, IsAUsageErrorThatNamesTheFault) {
  const ParsedCommandLine parsed = Parse(GetParam().words);
  EXPECT_EQ(parsed.action, Action::kUsageError);
  EXPECT_EQ(parsed.error, GetParam().error);
}

// For a port, only plain decimal digits pass: a sign, trailing text, a leading blank or an empty
// word all fail, as does 65536, one past the range. The ranges are 0–65535 for ports, 0–86400
// seconds for autosave (a 20-digit value must fail, not wrap), 0–1000 for backups and 0–10 for
// max-per-address. Any dash word that is not a known long flag is refused, and so is any bare
// word.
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
        BadCase{"slot_rounds_unknown", {"--slot-rounds", "twice"}, "--slot-rounds: 'twice' is neither once nor renew"},
        BadCase{"backups_negative", {"--backups", "-1"}, "--backups: '-1' is no number of backups from 0 to 1000"},
        BadCase{"backups_text", {"--backups", "five"}, "--backups: 'five' is no number of backups from 0 to 1000"},
        BadCase{"max_per_address_beyond_slots", {"--max-per-address", "11"},
                "--max-per-address: '11' is no number of slots from 0 to 10"},
        BadCase{"max_per_address_negative", {"--max-per-address=-1"},
                "--max-per-address: '-1' is no number of slots from 0 to 10"},
        BadCase{"data_dir_empty", {"--data-dir="}, "--data-dir: the folder name is empty"},
        BadCase{"control_socket_empty", {"--control-socket="}, "--control-socket: the path is empty (none turns the socket off)"},
        BadCase{"unknown_long_option", {"--verbose"}, "unknown option '--verbose'"},
        BadCase{"short_option", {"-p", "1"}, "unknown option '-p'"},
        BadCase{"positional_argument", {"7171"}, "unexpected argument '7171'"},
        BadCase{"http_without_port", {"--http", "127.0.0.1"},
                "--http: '127.0.0.1' is no ADDR:PORT with an IPv4 address (for example 127.0.0.1:8080)"},
        BadCase{"http_host_name", {"--http", "localhost:80"},
                "--http: 'localhost:80' is no ADDR:PORT with an IPv4 address (for example 127.0.0.1:8080)"},
        BadCase{"http_port_too_high", {"--http", "127.0.0.1:65536"},
                "--http: '127.0.0.1:65536' is no ADDR:PORT with an IPv4 address (for example 127.0.0.1:8080)"},
        BadCase{"http_players_without_http", {"--http-players"},
                "--http-players: there is no page without --http ADDR:PORT"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// A signal the server acts on has its name; any other still says which one
// it was, so a log line never reads the same for two different signals.
TEST(SignalNames, NamedOrNumbered) {
  // SIGUSR2 has no name of its own and prints as "SIG" plus its number. Its value varies between
  // platforms, so the expectation builds it with to_string. Even 0, which is no signal, reads
  // SIG0.
  EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(SignalName(SIGUSR1), "SIGUSR1");
  EXPECT_EQ(SignalName(SIGUSR2), "SIG" + std::to_string(SIGUSR2));
  EXPECT_EQ(SignalName(0), "SIG0");
}

}  // namespace
