// The console's logic driven through a fake front end: the opening, field
// validation, the welcome-message editor, switching on with the clock, and
// the map commands' notifications.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/CServerDlg.h"
#include "app/EventWords.h"
#include "app/Texts.h"
#include "app/WelcomeMessage.h"
#include "base/UniqueFd.h"
#include "support/Accounts.h"
#include "support/ServerRig.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

struct Message {
  std::string caption;
  std::string text;
  MessageKind kind;
};

// A front end that keeps the fields as strings and records every request.
class FakeView : public ConsoleView {
 public:
  std::string FieldText(int id) const override {
    const auto it = fields.find(id);
    return it == fields.end() ? std::string() : it->second;
  }
  void SetFieldText(int id, const std::string& text) override { fields[id] = text; }
  void FocusControl(int id) override { focus = id; }
  void ShowMessage(const std::string& caption, const std::string& text, MessageKind kind) override {
    messages.push_back({caption, text, kind});
  }
  std::optional<std::string> RunWelcomeEditor(const std::string& initialText) override {
    editorOpenedWith.push_back(initialText);
    return editorAnswer;
  }
  void RunAboutBox() override { ++aboutBoxes; }
  void CloseConsole(ConsoleResult r) override { result = r; }
  void StartTimer(std::chrono::milliseconds period) override {
    ++timerStarts;
    timerPeriod = period;
    timerRunning = true;
  }
  void StopTimer() override { timerRunning = false; }

  std::map<int, std::string> fields;
  int focus = 0;
  std::vector<Message> messages;
  std::vector<std::string> editorOpenedWith;
  std::optional<std::string> editorAnswer;
  int aboutBoxes = 0;
  std::optional<ConsoleResult> result;
  int timerStarts = 0;
  std::chrono::milliseconds timerPeriod{0};
  bool timerRunning = false;
};

const std::string kRangeOctet = "Geben Sie bitte eine ganze Zahl zwischen 0 und 255 ein.";
const std::string kRangePort = "Geben Sie bitte eine ganze Zahl zwischen 0 und 30000 ein.";
const std::string kNoInteger = "Geben Sie bitte eine ganze Zahl ein.";

class ConsoleLogicTest : public ::testing::Test {
 protected:
  ConsoleLogicTest() : dlg(view, ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")}) {
    dlg.OnInitDialog();
  }

  TempDir dir;
  FakeView view;
  CServerDlg dlg;
};

TEST_F(ConsoleLogicTest, OpensWithDefaultsStatusAndFocusOnOk) {
  EXPECT_EQ(view.fields[kIdOctet1], "127");
  EXPECT_EQ(view.fields[kIdOctet2], "0");
  EXPECT_EQ(view.fields[kIdOctet3], "0");
  EXPECT_EQ(view.fields[kIdOctet4], "1");
  EXPECT_EQ(view.fields[kIdPort], "7171");
  EXPECT_EQ(view.fields[kIdAddressText], "");
  EXPECT_EQ(view.fields[kIdClientText], "");
  EXPECT_EQ(view.fields[kIdStatusText], "WSAStartup erfolgreich durchgeführt!");
  EXPECT_EQ(view.focus, kIdOk);
  EXPECT_TRUE(view.messages.empty());
  EXPECT_FALSE(dlg.clockMarkSet());
}

// How far the text fields were taken: the address and status texts are read
// after the fourth octet, the client text after the port.
enum class TextsTaken { kNone, kAddressAndStatus, kAll };

// One OK press with some fields edited: what is warned, where the focus goes
// and what the members hold afterwards.
struct ValidationCase {
  const char* name;
  std::map<int, std::string> edits;
  bool closes;
  std::string warning;  // empty: none
  int focus;
  std::array<std::int32_t, 4> octets;
  std::int32_t port;
  TextsTaken texts;
};

void PrintTo(const ValidationCase& c, std::ostream* out) { *out << c.name; }

class ConsoleValidationTest : public ConsoleLogicTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(ConsoleValidationTest, OkTakesFieldsInOrderAndStopsAtTheFirstFailure) {
  const ValidationCase& c = GetParam();
  const std::string addressBefore = dlg.addressText();
  const std::string statusBefore = dlg.statusText();
  const std::string clientBefore = dlg.clientText();
  view.fields[kIdAddressText] = "1.2.3.4";
  view.fields[kIdStatusText] = "anders";
  view.fields[kIdClientText] = "x y";
  for (const auto& [id, text] : c.edits) view.fields[id] = text;

  dlg.OnOk();

  EXPECT_EQ(view.result.has_value(), c.closes);
  if (c.closes) {
    EXPECT_EQ(*view.result, ConsoleResult::kOk);
  }
  if (c.warning.empty()) {
    EXPECT_TRUE(view.messages.empty());
  } else {
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, c.warning);
    EXPECT_EQ(view.messages[0].kind, MessageKind::kWarning);
    EXPECT_EQ(view.focus, c.focus);
  }
  EXPECT_EQ(dlg.octets(), c.octets);
  EXPECT_EQ(dlg.port(), c.port);
  const bool addressAndStatus = c.texts != TextsTaken::kNone;
  EXPECT_EQ(dlg.addressText(), addressAndStatus ? "1.2.3.4" : addressBefore);
  EXPECT_EQ(dlg.statusText(), addressAndStatus ? "anders" : statusBefore);
  EXPECT_EQ(dlg.clientText(), c.texts == TextsTaken::kAll ? "x y" : clientBefore);
}

constexpr auto kNone = TextsTaken::kNone;
constexpr auto kAddressAndStatus = TextsTaken::kAddressAndStatus;
constexpr auto kAll = TextsTaken::kAll;

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleValidationTest,
    ::testing::Values(
        ValidationCase{"Defaults", {}, true, "", 0, {127, 0, 0, 1}, 7171, kAll},
        ValidationCase{"PortAboveRange", {{kIdPort, "30001"}}, false, kRangePort, kIdPort, {127, 0, 0, 1}, 30001,
                       kAddressAndStatus},
        // 9 is taken before 256 fails; 256 is kept as read, the port after
        // it is not read.
        ValidationCase{"SecondOctetAboveRange",
                       {{kIdOctet1, "9"}, {kIdOctet2, "256"}, {kIdPort, "1234"}},
                       false, kRangeOctet, kIdOctet2, {9, 256, 0, 1}, 7171, kNone},
        ValidationCase{"NegativeOctet", {{kIdOctet4, "-1"}}, false, kRangeOctet, kIdOctet4, {127, 0, 0, -1}, 7171,
                       kNone},
        ValidationCase{"TrailingLetter", {{kIdOctet1, "12a"}}, false, kNoInteger, kIdOctet1, {127, 0, 0, 1}, 7171,
                       kNone},
        ValidationCase{"BlanksAround", {{kIdOctet1, " 12 "}, {kIdOctet2, "\t+7\t"}, {kIdOctet3, "010"}},
                       true, "", 0, {12, 7, 10, 1}, 7171, kAll},
        ValidationCase{"EmptyOctet", {{kIdOctet3, ""}}, false, kNoInteger, kIdOctet3, {127, 0, 0, 1}, 7171, kNone},
        ValidationCase{"EmptyPort", {{kIdPort, ""}}, false, kNoInteger, kIdPort, {127, 0, 0, 1}, 7171,
                       kAddressAndStatus},
        ValidationCase{"OnlyBlanks", {{kIdPort, " \t "}}, false, kNoInteger, kIdPort, {127, 0, 0, 1}, 7171,
                       kAddressAndStatus},
        ValidationCase{"BlankInside", {{kIdPort, "71 71"}}, false, kNoInteger, kIdPort, {127, 0, 0, 1}, 7171,
                       kAddressAndStatus},
        ValidationCase{"TwoSigns", {{kIdPort, "+-5"}}, false, kNoInteger, kIdPort, {127, 0, 0, 1}, 7171,
                       kAddressAndStatus},
        ValidationCase{"Hexadecimal", {{kIdPort, "0x10"}}, false, kNoInteger, kIdPort, {127, 0, 0, 1}, 7171,
                       kAddressAndStatus},
        // Beyond 32 bits a number is no integer at all; just inside it is an
        // integer out of range.
        ValidationCase{"Beyond32Bits", {{kIdPort, "2147483648"}}, false, kNoInteger, kIdPort, {127, 0, 0, 1}, 7171,
                       kAddressAndStatus},
        ValidationCase{"Lowest32Bit", {{kIdPort, "-2147483648"}}, false, kRangePort, kIdPort, {127, 0, 0, 1},
                       -2147483647 - 1, kAddressAndStatus}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleLogicTest, TextFieldsAreTakenWhole) {
  view.fields[kIdAddressText] = "1.2.3.4";
  view.fields[kIdStatusText] = "anders";
  view.fields[kIdClientText] = "x y";
  ASSERT_TRUE(dlg.TakeFields());
  EXPECT_EQ(dlg.addressText(), "1.2.3.4");
  EXPECT_EQ(dlg.statusText(), "anders");
  EXPECT_EQ(dlg.clientText(), "x y");
}

TEST_F(ConsoleLogicTest, CancelClosesWithoutReadingAnyField) {
  view.fields[kIdOctet1] = "abc";
  view.fields[kIdPort] = "99999";
  dlg.OnCancel();
  ASSERT_TRUE(view.result.has_value());
  EXPECT_EQ(*view.result, ConsoleResult::kCancel);
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(dlg.port(), 7171);
}

TEST_F(ConsoleLogicTest, AboutEntryRunsAFreshBoxEachTime) {
  dlg.OnAbout();
  dlg.OnAbout();
  EXPECT_EQ(view.aboutBoxes, 2);
}

TEST_F(ConsoleLogicTest, WelcomeEditorStoresThePacketOnOkAndClearsItOtherwise) {
  view.editorAnswer = "abc";
  dlg.EditWelcomeMessage();
  EXPECT_EQ(ToHex(dlg.server().welcomePacket()), "0A 00 05 00 34 31 0A 61 62 63");

  // The editor opens with the default text, not the stored one.
  view.editorAnswer = "";
  dlg.EditWelcomeMessage();
  EXPECT_EQ(ToHex(dlg.server().welcomePacket()), "07 00 05 00 34 31 0A");

  view.editorAnswer = std::nullopt;
  dlg.EditWelcomeMessage();
  EXPECT_TRUE(dlg.server().welcomePacket().empty());

  ASSERT_EQ(view.editorOpenedWith.size(), 3u);
  for (const auto& text : view.editorOpenedWith) EXPECT_EQ(text, "Quellmoor Offline Server Emulator v0.1");
}

TEST(WelcomePacket, LengthPrefixCountsItselfAndNeverWraps) {
  const PacketString hi = BuildWelcomePacket("Hi");
  EXPECT_EQ(std::vector<std::uint8_t>(hi.data(), hi.data() + hi.size()),
            (std::vector<std::uint8_t>{0x09, 0x00, 0x05, 0x00, '4', '1', 0x0A, 'H', 'i'}));

  const PacketString p249 = BuildWelcomePacket(std::string(249, 'x'));
  ASSERT_EQ(p249.size(), 256u);
  EXPECT_EQ(p249[0], 0x00);
  EXPECT_EQ(p249[1], 0x01);

  // The longest text that fits fills the prefix to 0xFFFF; a longer one is cut.
  const PacketString longest = BuildWelcomePacket(std::string(kMaxWelcomeTextBytes, 'x'));
  EXPECT_EQ(longest.size(), 65535u);
  EXPECT_EQ(BuildWelcomePacket(std::string(70000, 'x')), longest);

  // A cut never splits a character: "ü" (two bytes) that would straddle the
  // limit goes as a whole.
  const std::string text = std::string(kMaxWelcomeTextBytes - 1, 'x') + "\xC3\xBC";
  const PacketString cut = BuildWelcomePacket(text);
  EXPECT_EQ(cut.size(), kMaxWelcomeTextBytes - 1 + 7);
  EXPECT_EQ(cut[0] + 256 * cut[1], static_cast<int>(cut.size()));
}

// The sentence of a failed step, as the map commands' boxes and the status
// line show it. The subject is a file name and may hold anything, the
// pattern's own markers included: it stays as it is.
TEST(FailureWords, StepSubjectAndSystemTextMakeOneSentence) {
  struct Case {
    Status status;
    std::string words;
  };
  const Case cases[] = {
      {Status::Ok(), ""},
      {Status::Error(Status::Step::kWrite, "Server.map.tmp", ENOSPC),
       "Schreiben von \"Server.map.tmp\" fehlgeschlagen: No space left on device"},
      {Status::Error(Status::Step::kSyncFolder, "/srv/q", EIO),
       "Sichern des Ordners von \"/srv/q\" fehlgeschlagen: Input/output error"},
      {Status::Error(Status::Step::kNoMap, "Server.map", 0), "Zugriff auf die Karte von \"Server.map\" fehlgeschlagen"},
      {Status::Error(Status::Step::kOpen, "a%1b%2c", ENOENT),
       "Öffnen von \"a%1b%2c\" fehlgeschlagen: No such file or directory"},
      {Status::Error(Status::Step::kLock, "./quellmoor.lock", ENOLCK),
       "Sperren von \"./quellmoor.lock\" fehlgeschlagen: No locks available"},
      // An address text that names no address is no failed bind.
      {Status::Error(Status::Step::kAddress, "999.1.1.1", EADDRNOTAVAIL),
       "Lesen der Adresse von \"999.1.1.1\" fehlgeschlagen: Cannot assign requested address"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeFailure(c.status), c.words);
}

TEST_F(ConsoleLogicTest, SwitchOnListensAndTheClockAcceptsAClient) {
  view.fields[kIdPort] = "0";  // any free port

  dlg.SwitchOn();
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(view.fields[kIdAddressText], "127.0.0.1");
  EXPECT_EQ(view.fields[kIdStatusText], "Heyo listen ist eingeschaltet!");
  ASSERT_NE(dlg.server().map(), nullptr);
  const int port = dlg.server().BoundPort();
  ASSERT_GT(port, 0);

  UniqueFd client = ConnectLoopback(port);
  ASSERT_TRUE(client.valid());

  // Switching on starts no timer, and only the front end's timer calls
  // OnTick: the clock button is what starts serving. (The fake's timer never
  // fires; the ticks below stand in for it.)
  EXPECT_EQ(view.timerStarts, 0);
  EXPECT_FALSE(view.timerRunning);
  EXPECT_EQ(dlg.server().lastAcceptedSlot(), -1) << "a client was taken without a tick";
  dlg.ToggleClock();
  EXPECT_TRUE(view.timerRunning);
  EXPECT_EQ(view.timerPeriod, std::chrono::milliseconds(250));
  EXPECT_TRUE(dlg.clockMarkSet());

  // The connection is in the listen queue once connect returns; a few ticks
  // at most cover a slow kernel.
  for (int tick = 0; tick < 20 && dlg.server().lastAcceptedSlot() < 0; ++tick) {
    dlg.OnTick();
    if (dlg.server().lastAcceptedSlot() < 0) ::usleep(10'000);
  }
  EXPECT_EQ(dlg.server().lastAcceptedSlot(), 0);
  EXPECT_EQ(view.fields[kIdClientText], "YES!");
}

TEST_F(ConsoleLogicTest, SwitchOnClearsTheClockMarkButLeavesTheTimerRunning) {
  dlg.ToggleClock();
  ASSERT_TRUE(dlg.clockMarkSet());
  view.fields[kIdPort] = "0";  // any free port
  dlg.SwitchOn();
  EXPECT_FALSE(dlg.clockMarkSet());
  EXPECT_TRUE(view.timerRunning);

  // The next press starts the clock afresh instead of stopping it.
  dlg.ToggleClock();
  EXPECT_EQ(view.timerStarts, 2);
  EXPECT_TRUE(view.timerRunning);
  dlg.ToggleClock();
  EXPECT_FALSE(view.timerRunning);
}

TEST_F(ConsoleLogicTest, SwitchOnGoesOnAfterAFailingField) {
  view.fields[kIdOctet4] = "300";
  view.fields[kIdPort] = "0";
  dlg.SwitchOn();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].text, kRangeOctet);
  EXPECT_EQ(view.fields[kIdAddressText], "127.0.0.300");
  EXPECT_EQ(view.fields[kIdOctet4], "300");
  EXPECT_NE(dlg.server().map(), nullptr);
}

TEST_F(ConsoleLogicTest, MapCommandsTellTheOperatorWhatHappened) {
  // No map before the first switch-on: a warning that says what to do.
  dlg.OnSaveMap();
  dlg.OnLoadMap();
  ASSERT_EQ(view.messages.size(), 2u);
  for (const Message& m : view.messages) {
    EXPECT_EQ(m.kind, MessageKind::kWarning);
    EXPECT_NE(m.text.find("Einschalten"), std::string::npos) << m.text;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("Server.map")));

  view.fields[kIdPort] = "0";  // any free port
  dlg.SwitchOn();
  view.messages.clear();

  // Loading a file that is not there fails honestly and names the cause.
  dlg.OnLoadMap();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].kind, MessageKind::kWarning);
  EXPECT_EQ(view.messages[0].text.rfind(texts::kMapLoadFailed, 0), 0u) << view.messages[0].text;
  EXPECT_GT(view.messages[0].text.size(), texts::kMapLoadFailed.size());

  view.messages.clear();
  dlg.OnSaveMap();
  // The save's box comes from a later tick, once the file is durable.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (view.messages.empty() && std::chrono::steady_clock::now() < deadline) {
    dlg.OnTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  dlg.OnLoadMap();
  ASSERT_EQ(view.messages.size(), 2u);
  EXPECT_EQ(view.messages[0].caption, "Server Notification");
  EXPECT_EQ(view.messages[0].text, "Server map save complete.");
  EXPECT_EQ(view.messages[0].kind, MessageKind::kPlain);
  EXPECT_EQ(view.messages[1].caption, "Server Notification");
  EXPECT_EQ(view.messages[1].text, "Server map load complete.");
  EXPECT_EQ(view.messages[1].kind, MessageKind::kPlain);
  EXPECT_EQ(std::filesystem::file_size(dir.File("Server.map")), 64'000'000u);
}

TEST_F(ConsoleLogicTest, SaveMapRunsBesideTheClockAndClosingWaitsForIt) {
  view.fields[kIdPort] = "0";  // any free port
  dlg.SwitchOn();
  view.messages.clear();

  // The command returns at once; the box comes when the file is durable.
  dlg.OnSaveMap();
  EXPECT_TRUE(view.messages.empty());
  ASSERT_TRUE(dlg.server().mapSaveRunning());

  // Pressed again, or "Load Map", while the file is written: nothing starts,
  // the operator is told to wait; the map in memory stays as it is.
  dlg.server().map()->SetTile(0, 0, 42);
  dlg.OnSaveMap();
  dlg.OnLoadMap();
  ASSERT_EQ(view.messages.size(), 2u);
  for (const Message& m : view.messages) {
    EXPECT_EQ(m.text, texts::kMapSaveBusy);
    EXPECT_EQ(m.kind, MessageKind::kWarning);
  }
  EXPECT_EQ(dlg.server().map()->TileAt(0, 0), 42);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (view.messages.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    dlg.OnTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(view.messages.size(), 3u) << "the save was never reported";
  EXPECT_EQ(view.messages[2].text, "Server map save complete.");
  EXPECT_EQ(view.messages[2].kind, MessageKind::kPlain);

  // Closing while a save is written waits for it and still says how it went.
  view.messages.clear();
  dlg.OnSaveMap();
  dlg.OnCancel();
  EXPECT_EQ(view.result, ConsoleResult::kCancel);
  EXPECT_FALSE(dlg.server().mapSaveRunning());
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].text, "Server map save complete.");
  EXPECT_EQ(std::filesystem::file_size(dir.File("Server.map")), 64'000'000u);
  EXPECT_FALSE(std::filesystem::exists(dir.File("Server.map.tmp")));
}

// The console reads the character file at every "Einschalten": a wrong
// login is refused with a German status text and nothing sent, a right one
// answered; a character created in between counts after the next switch-on.
TEST_F(ConsoleLogicTest, SwitchOnReadsTheAccountsAndAWrongLoginIsRefused) {
  Watchdog watchdog{60s};
  WriteAccounts(dir.File("Spieler.dat"), {"Alrik"}, "geheim");
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  view.fields[kIdPort] = std::to_string(port);
  dlg.SwitchOn();
  ASSERT_EQ(dlg.statusText(), "Heyo listen ist eingeschaltet!");
  dlg.server().SetSleepFunction([](std::chrono::milliseconds) {});
  // Ticks until `done` or 10 s have passed.
  auto tickUntil = [&](const std::function<bool()>& done) {
    for (int k = 0; k < 2000 && !done(); ++k) {
      dlg.OnTick();
      std::this_thread::sleep_for(5ms);
    }
    return done();
  };

  UniqueFd wrong = ConnectLoopback(port);
  ASSERT_TRUE(tickUntil([&] { return dlg.server().lastAcceptedSlot() == 0; }));
  SendAll(wrong.get(), InFrame(LoginBody("Alrik", "falsch")));
  ASSERT_TRUE(tickUntil([&] { return dlg.statusText() == "Anmeldung von Client 1 abgewiesen: Passwort falsch"; }))
      << dlg.statusText();
  EXPECT_TRUE(QuietFor(wrong.get(), 50)) << "nothing is sent to a refused client";

  UniqueFd right = ConnectLoopback(port);
  ASSERT_TRUE(tickUntil([&] { return dlg.server().lastAcceptedSlot() == 1; }));
  SendAll(right.get(), InFrame(LoginBody("Alrik", "geheim")));
  const ByteVec expected = ExpectedGameState({2, "Alrik", 100, 100}, 1, {});
  ByteVec got;
  tickUntil([&] {
    const ByteVec more = Drain(right.get());
    got.insert(got.end(), more.begin(), more.end());
    return got.size() >= expected.size();
  });
  EXPECT_EQ(ToHex(got), ToHex(expected));

  UniqueFd creator = ConnectLoopback(port);
  ASSERT_TRUE(tickUntil([&] { return dlg.server().lastAcceptedSlot() == 2; }));
  SendAll(creator.get(), InFrame(CreationBody({"Bo", "pw", "", "", "", "", ""})));
  ASSERT_TRUE(tickUntil([&] { return dlg.server().slot(2).HasCharacter(); }));
  view.fields[kIdPort] = std::to_string(FreeLoopbackPort());
  dlg.SwitchOn();  // stores the pending record first, then reads the file
  EXPECT_EQ(dlg.server().AccountNames(), (std::vector<std::string>{"Alrik", "Bo"}));
}

}  // namespace
