// The logfmt log: values that cannot break a line, and the line each core
// event becomes.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/EventLog.h"
#include "support/TestSupport.h"

namespace {

// One row of the value table. `what` becomes the test's name suffix through the lambda at the end
// of the instantiation, so it may hold only letters, digits and underscores, as gtest requires.
struct ValueCase {
  const char* what;
  std::string in;
  std::string out;
};

class LogfmtValueTest : public ::testing::TestWithParam<ValueCase> {};

// Each row checks LogfmtValue alone. The table shows plain values and addresses passing bare. A
// value that is empty, holds a blank, '=', quote, backslash or control byte, or is not valid UTF-8
// comes back quoted with those bytes escaped.
TEST_P(LogfmtValueTest, Escapes) { EXPECT_EQ(LogfmtValue(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, LogfmtValueTest,
    ::testing::Values(
        ValueCase{"bare", "Alrik", "Alrik"},
        ValueCase{"address", "127.0.0.1:5000", "127.0.0.1:5000"},
        ValueCase{"empty", "", R"("")"},
        ValueCase{"blank", "a b", R"("a b")"},
        ValueCase{"equals", "a=b", R"("a=b")"},
        ValueCase{"quote_and_backslash", "say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
        ValueCase{"line_breaks", "a\nb\rc\td", R"("a\nb\rc\td")"},
        ValueCase{"forged_line", "x\ntime=1 level=error event=forged", R"("x\ntime=1 level=error event=forged")"},
        ValueCase{"terminal_escape", "\x1b[31mred", R"("\x1b[31mred")"},
        ValueCase{"nul_and_del", std::string("a\0b\x7f", 4), R"("a\x00b\x7f")"},
        ValueCase{"utf8_kept", "Bj\xc3\xb6rn \xe2\x82\xac", "\"Bj\xc3\xb6rn \xe2\x82\xac\""},
        ValueCase{"latin1_byte", "Bj\xf6rn", R"("Bj\xf6rn")"},
        ValueCase{"truncated_sequence", "\xe2\x82", R"("\xe2\x82")"},
        ValueCase{"overlong_slash", "\xc0\xaf", R"("\xc0\xaf")"},
        ValueCase{"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
        ValueCase{"c1_control", "a\xc2\x9b" "31m", R"("a\u009b31m")"},
        ValueCase{"four_byte_kept", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.what); });

// The log written into a file, with the time fixed.
class EventLogTest : public ::testing::Test {
 protected:
  // Every test gets a fresh log file in its own temp folder. The clock is pinned so the time=
  // field is fixed: 1797477678123 ms gives the "time=2026-12-17T03:21:18.123Z " prefix the
  // expectations use, milliseconds included.
  EventLogTest() {
    EXPECT_TRUE(log_.OpenFile(path_).ok());
    log_.SetWallClock([] { return std::chrono::system_clock::time_point{std::chrono::milliseconds(1797477678123LL)}; });
  }
  // Reads the whole file in binary, so line ends and escaped bytes are compared exactly as
  // written.
  std::string Written() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static ServerEvent Event(EventKind kind, int slot = -1, std::string text = {}, Status status = {}) {
    ServerEvent event(kind, slot, std::move(status), std::move(text));
    if (slot >= 0) event.peer = "10.0.0." + std::to_string(slot);
    return event;
  }
  // The text carries the refused name, and `why` becomes the reason= field, e.g. kWrongPassword
  // gives reason=wrong_password.
  static ServerEvent Refused(EventKind kind, int slot, std::string name, Refusal why) {
    ServerEvent event = Event(kind, slot, std::move(name));
    event.refusal = why;
    return event;
  }

  // Declaration order matters here. dir_ must be built before path_ uses it, and the constructor
  // body opens path_. Members are destroyed in reverse, so log_ closes its file before dir_
  // removes the folder.
  TempDir dir_;
  std::string path_ = dir_.File("server.log");
  EventLog log_;
};

// The events are logged in the order of the list below, and the expected text follows that order
// line by line. The shared `bytes` field is printed under a name that depends on the kind. For
// example, 3 becomes refused=3 on accept_refused, 2 becomes round=2 on slots_renewed, 12 becomes
// characters=12 on accounts_load, and 2 becomes count=2 on character_file_duplicates.
TEST_F(EventLogTest, EachEventIsOneLine) {
  ServerEvent bind = Event(EventKind::kBound, -1, "127.0.0.1", Status::Error(Status::Step::kBind, "127.0.0.1:7171", 98));
  bind.port = 7171;
  ServerEvent saved = Event(EventKind::kMapSaved, -1, "/var/lib/quellmoor/Server.map");
  saved.bytes = 64000000;
  saved.duration = std::chrono::milliseconds(412);
  ServerEvent notStored = Event(EventKind::kCharacterNotStored, 2, "Bo",
                                Status::Error(Status::Step::kWrite, "Spieler.dat", 28));
  ServerEvent refused = Event(EventKind::kAcceptRefused, -1, "192.0.2.7");
  refused.bytes = 3;

  ServerEvent loaded = Event(EventKind::kAccountsLoaded, -1, "/d/Spieler.dat");
  loaded.bytes = 12;
  ServerEvent unreadable = Event(EventKind::kAccountsLoaded, -1, "/d/Spieler.dat",
                                 Status::Error(Status::Step::kRead, "/d/Spieler.dat", 21));
  ServerEvent narrowed = Event(EventKind::kCharacterFileNarrowed, -1, "/d/Spieler.dat");
  // The old mode is printed in octal, old_mode=0644, next to new_mode=0600.
  narrowed.mode = 0644;
  ServerEvent torn = Event(EventKind::kTornRecordSetAside, -1, "/d/Spieler.dat.torn-20261217T032118Z");
  torn.offset = 500;
  torn.bytes = 37;
  ServerEvent damaged = Event(EventKind::kDamagedRecord, -1, "/d/Spieler.dat");
  damaged.offset = 120;
  damaged.bytes = 80;
  ServerEvent twice = Event(EventKind::kDuplicateNames, -1, "Al,Bo");
  twice.bytes = 2;
  ServerEvent renewed = Event(EventKind::kSlotsRenewed);
  renewed.bytes = 2;

  for (const ServerEvent& e : {bind, Event(EventKind::kAccepted, 3, "127.0.0.1:50514"), refused,
                               Event(EventKind::kSlotsFull, 9), renewed,
                               Event(EventKind::kLogin, 3, "Alrik"), Event(EventKind::kFrameStalled, 4),
                               Event(EventKind::kKicked, 5, "Al rik"), saved, notStored,
                               Refused(EventKind::kLoginRefused, 6, "Alrik", Refusal::kWrongPassword),
                               Refused(EventKind::kCreateRefused, 7, "alrik", Refusal::kNameTaken),
                               Event(EventKind::kLoginTimeout, 8), loaded, unreadable, narrowed, torn, damaged, twice}) {
    log_.OnServerEvent(e);
  }
  // Every line starts with the pinned time, and fields follow in a fixed order per event kind.
  const std::string t = "time=2026-12-17T03:21:18.123Z ";
  EXPECT_EQ(Written(),
            t + "level=error event=bind address=127.0.0.1 port=7171 result=failed step=bind on=127.0.0.1:7171 errno=98 "
                "error=\"Address already in use\"\n" +
            t + "level=info event=accept slot=3 slots_used=4 slots_max=10 peer=127.0.0.1:50514\n" +
            t + "level=warn event=accept_refused peer=192.0.2.7 reason=max_per_address refused=3 msg=\"the address "
                "holds as many slots as allowed; logged at most once a minute per address\"\n" +
            t + "level=warn event=slots_used_up slots_max=10 msg=\"all ten slots used: no more connections until restart\"\n" +
            t + "level=info event=slots_renewed round=2\n" +
            t + "level=info event=login slot=3 name=Alrik\n" +
            t + "level=warn event=give_up slot=4 peer=10.0.0.4 reason=frame_stalled\n" +
            t + "level=info event=kick slot=5 peer=10.0.0.5 name=\"Al rik\" msg=\"the operator closed the slot's connection\"\n" +
            t + "level=info event=map_save file=/var/lib/quellmoor/Server.map bytes=64000000 duration_ms=412 result=ok\n" +
            t + "level=error event=character_store slot=2 name=Bo result=failed step=write on=Spieler.dat errno=28 "
                "error=\"No space left on device\"\n" +
            t + "level=warn event=login_refused slot=6 name=Alrik peer=10.0.0.6 reason=wrong_password\n" +
            t + "level=warn event=create_refused slot=7 name=alrik peer=10.0.0.7 reason=name_taken\n" +
            t + "level=warn event=give_up slot=8 peer=10.0.0.8 reason=login_timeout\n" +
            t + "level=info event=accounts_load file=/d/Spieler.dat characters=12 result=ok\n" +
            t + "level=error event=accounts_load file=/d/Spieler.dat msg=\"every login and creation is refused until the "
                "file can be read\" result=failed step=read on=/d/Spieler.dat errno=21 error=\"Is a directory\"\n" +
            t + "level=warn event=character_file_mode file=/d/Spieler.dat old_mode=0644 new_mode=0600 "
                "msg=\"group and others may no longer read the character file\"\n" +
            t + "level=warn event=character_file_torn offset=500 bytes=37 aside=/d/Spieler.dat.torn-20261217T032118Z "
                "msg=\"a record cut short was set aside and the file cut back to its last whole record\" result=ok\n" +
            t + "level=warn event=character_file_damaged file=/d/Spieler.dat offset=120 bytes=80 "
                "msg=\"a record without a readable name and hash was skipped\"\n" +
            t + "level=warn event=character_file_duplicates count=2 names=Al,Bo "
                "msg=\"each name's first record counts; later ones are passed over\"\n");
}

// A departure is one line however often the core reports the slot again; a
// backup that failed is a warning of its own after a good save.
TEST_F(EventLogTest, RepeatsAreSkippedAndBackupsLogged) {
  // Each event is logged once unrepeated, then five times marked repeated. Only the unrepeated
  // report produces a line.
  ServerEvent closed = Event(EventKind::kClientClosed, 1);
  // The subject "client 3" holds a blank, so it is written quoted as on="client 3". errno 110
  // renders as "Connection timed out".
  ServerEvent failed = Event(EventKind::kReceiveFailed, 2, {}, Status::Error(Status::Step::kReceive, "client 3", 110));
  ServerEvent kept = Event(EventKind::kBackupSaved, -1, "/d/backups/Server.map.20261217T032118.123Z.zst");
  kept.bytes = 123456;
  kept.duration = std::chrono::milliseconds(85);
  // No duration is set, so the failed backup prints compress_ms=0. Its level is warn, not error.
  ServerEvent lost = Event(EventKind::kBackupSaved, -1, "/d/backups/x.zst",
                           Status::Error(Status::Step::kWrite, "/d/backups/x.zst.tmp", 28));
  // `e` is a copy, so setting `repeated` leaves `closed` and `failed` untouched. The third and
  // fourth rounds therefore start unrepeated and log again, giving closedLine and failedLine twice
  // each.
  for (ServerEvent e : {closed, failed, closed, failed}) {
    log_.OnServerEvent(e);
    e.repeated = true;
    for (int tick = 0; tick < 5; ++tick) log_.OnServerEvent(e);
  }
  log_.OnServerEvent(kept);
  log_.OnServerEvent(lost);
  const std::string t = "time=2026-12-17T03:21:18.123Z ";
  const std::string closedLine = t + "level=info event=disconnect slot=1 peer=10.0.0.1 reason=closed_by_client\n";
  const std::string failedLine = t + "level=warn event=disconnect slot=2 peer=10.0.0.2 reason=receive_failed result=failed step=recv "
                                     "on=\"client 3\" errno=110 error=\"Connection timed out\"\n";
  EXPECT_EQ(Written(),
            closedLine + failedLine + closedLine + failedLine +
            t + "level=info event=backup file=/d/backups/Server.map.20261217T032118.123Z.zst bytes=123456 compress_ms=85 "
                "result=ok\n" +
            t + "level=warn event=backup file=/d/backups/x.zst compress_ms=0 result=failed step=write "
                "on=/d/backups/x.zst.tmp errno=28 error=\"No space left on device\"\n");
}

// The failed OpenFile returns ENOENT, and the log keeps writing to server.log. The still_here line
// lands in the file the constructor opened.
TEST_F(EventLogTest, OpeningAMissingFolderFailsAndKeepsTheOldTarget) {
  const Status status = log_.OpenFile(dir_.File("no/such/folder/log"));
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.errorCode(), ENOENT);
  log_.Write(LogLine(LogLevel::kInfo, "still_here"));
  EXPECT_NE(Written().find("event=still_here"), std::string::npos);
}

}  // namespace
