// Switching on, and the clock-driven loop that accepts clients and reads their
// frames, end to end over real loopback TCP. The test drives the ticks and a
// fake clock; every read is bounded and a watchdog ends a blocked server.
#include <gtest/gtest.h>
#include <poll.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/ServerRig.h"
#include "support/StatusRecorder.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// A socket listening on 127.0.0.1 at a port the system picks.
UniqueFd ListenAnywhere(int& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd.get(), 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// The status texts in the order they were shown, each once.
std::vector<std::string> SwitchOnTexts(Server& server, const std::string& address, std::int32_t port) {
  StatusRecorder status(server);
  server.SwitchOn(address, port);
  return status.shown;
}

TEST(SwitchOn, ListensAndCreatesTheMapInStartPattern) {
  TempDir dir;
  Server server(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")});
  EXPECT_EQ(SwitchOnTexts(server, "127.0.0.1", 0),
            (std::vector<std::string>{"Socket erstellt!", "Bind hat gefuntzt!", "Heyo listen ist eingeschaltet!"}));
  EXPECT_TRUE(server.listening());
  EXPECT_GT(server.BoundPort(), 0);
  ASSERT_NE(server.map(), nullptr);
  EXPECT_EQ(server.map()->TileAt(1, 7999), 5);
  EXPECT_EQ(server.map()->TileAt(2, 5), 0);
}

// The failure texts in their order; the map is made all the same.
void ExpectBindAndListenFail(const std::string& address, std::int32_t port) {
  SCOPED_TRACE(address + ":" + std::to_string(port));
  TempDir dir;
  Server server(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")});
  EXPECT_EQ(SwitchOnTexts(server, address, port),
            (std::vector<std::string>{"Socket erstellt!", "Bind fehlgeschlagen!", "GRMBL listen hat net funktioniert!"}));
  EXPECT_FALSE(server.listening());
  ASSERT_NE(server.map(), nullptr);
  EXPECT_EQ(server.map()->TileAt(7999, 0), 5);
}

TEST(SwitchOn, PortInUseFailsBindThenListen) {
  int busyPort = 0;
  UniqueFd busy = ListenAnywhere(busyPort);
  ExpectBindAndListenFail("127.0.0.1", busyPort);
}

TEST(SwitchOn, UnparsableAddressFailsBindThenListen) {
  ExpectBindAndListenFail("127.0.0.300", 0);
  ExpectBindAndListenFail("kein Rechner", 0);
}

TEST(SwitchOn, PortIsCutToSixteenBitsAndASecondSwitchOnCannotRebind) {
  int port = 0;
  { UniqueFd probe = ListenAnywhere(port); }  // a port that was free a moment ago
  TempDir dir;
  Server server(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")});
  StatusRecorder status(server);
  server.SwitchOn("127.0.0.1", 65536 + port);
  ASSERT_TRUE(server.listening()) << status.statusText();
  EXPECT_EQ(server.BoundPort(), port);

  server.map()->SetTile(2, 2, 9);
  server.SwitchOn("127.0.0.1", port);  // the first listener still holds the port
  EXPECT_EQ(status.statusText(), "GRMBL listen hat net funktioniert!");
  EXPECT_FALSE(server.listening());
  EXPECT_EQ(server.map()->TileAt(2, 2), 0) << "a fresh map in the start pattern";
}

class PollLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetSleepFunction([](std::chrono::milliseconds) {});
    server.SetNowFunction([this] { return now; });
    server.SwitchOn("127.0.0.1", 0);
    ASSERT_TRUE(server.listening()) << status.statusText();
    port = server.BoundPort();
  }

  UniqueFd Connect(int receiveBuffer = 0) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (receiveBuffer > 0) ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const int yes = 1;  // each send goes out at once, however small
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    timeval limit{3, 0};  // bounds the connect
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "errno " << errno;
    return fd;
  }
  // Connects and ticks once; returns the slot the connection was taken into.
  int ConnectAndAccept(UniqueFd& client, int receiveBuffer = 0) {
    client = Connect(receiveBuffer);
    const int before = server.lastAcceptedSlot();
    server.OnTick();
    EXPECT_EQ(server.lastAcceptedSlot(), before + 1);
    return server.lastAcceptedSlot();
  }
  // Logs `name` in over the wire and reads the `expected` bytes of the answer.
  void LoginOverWire(int fd, const std::string& name, std::size_t expected = 916) {
    SendAll(fd, InFrame(LoginBody(name, "pw")));
    server.OnTick();
    EXPECT_EQ(ReadUpTo(fd, expected).size(), expected);
  }
  void Advance(std::chrono::seconds by) { now += by; }
  // Waits (at most 2 s) until bytes a client sent have reached slot i's
  // socket, so that the next tick is sure to see them.
  void AwaitArrival(int i) {
    pollfd check{server.connection(i).socket.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&check, 1, 2000), 1) << "nothing arrived at slot " << i;
  }

  Watchdog watchdog{60s};
  TempDir dir;
  Server server{ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")}};
  StatusRecorder status{server};
  SteadyTime now = std::chrono::steady_clock::now();
  int port = 0;
};

TEST_F(PollLoop, AcceptsOneClientPerTickInSlotOrder) {
  status.SetClientText("");
  const int showsBefore = status.shows;
  UniqueFd first = Connect();
  UniqueFd second = Connect();
  server.OnTick();
  EXPECT_EQ(server.lastAcceptedSlot(), 0);
  EXPECT_EQ(status.clientText(), "YES!");
  EXPECT_GE(status.shows - showsBefore, 1);
  server.OnTick();
  EXPECT_EQ(server.lastAcceptedSlot(), 1);
  server.OnTick();
  EXPECT_EQ(server.lastAcceptedSlot(), 1);

  LoginOverWire(first.get(), "Al");
  EXPECT_EQ(server.slot(0).creatureId, 1u);
  EXPECT_FALSE(server.slot(1).HasCharacter());
  EXPECT_TRUE(QuietFor(second.get()));
}

TEST_F(PollLoop, OneFramePerSlotPerTick) {
  UniqueFd a, b;
  ConnectAndAccept(a);
  ConnectAndAccept(b);
  LoginOverWire(a.get(), "Al");
  LoginOverWire(b.get(), "Bo", 916 + 46);
  ReadUpTo(a.get(), 57);  // b's arrival

  ByteVec two = InFrame(TurnBody(1));
  wire::Raw(two, InFrame(TurnBody(2)));
  SendAll(a.get(), two);
  SendAll(b.get(), InFrame(ChatBody("hi")));
  server.OnTick();
  EXPECT_EQ(ToHex(ReadUpTo(a.get(), 17 + 16)),
            ToHex(Hex("11 00 19 00 64 00 64 00 07 02 01 FA 01 01 00 00 00"
                      " 10 00 65 00 64 00 64 00 07 53 42 6F 09 68 69 00")));
  EXPECT_EQ(server.slot(0).direction, 1);
  server.OnTick();
  EXPECT_EQ(ToHex(ReadUpTo(a.get(), 17)), "11 00 19 00 64 00 64 00 07 02 01 FA 02 01 00 00 00");
  EXPECT_EQ(server.slot(0).direction, 2);
  server.OnTick();
  EXPECT_TRUE(QuietFor(a.get(), 50));
}

TEST_F(PollLoop, FrameSplitAcrossTicksIsDispatchedWhenWhole) {
  UniqueFd a;
  ConnectAndAccept(a);
  LoginOverWire(a.get(), "Al");
  const ByteVec frame = InFrame(TurnBody(3));  // 04 00 0A 00 03 00
  const std::size_t cuts[] = {0, 1, 3, 6};
  for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
    SendAll(a.get(), ByteVec(frame.begin() + static_cast<std::ptrdiff_t>(cuts[k]),
                             frame.begin() + static_cast<std::ptrdiff_t>(cuts[k + 1])));
    server.OnTick();
    if (k + 2 < std::size(cuts)) {
      EXPECT_TRUE(QuietFor(a.get(), 30)) << "after " << cuts[k + 1] << " bytes";
    }
  }
  EXPECT_EQ(ToHex(ReadUpTo(a.get(), 17)), "11 00 19 00 64 00 64 00 07 02 01 FA 03 01 00 00 00");
}

TEST_F(PollLoop, LengthCountsTheBodyOnlyAndEmptyFramesAreQuiet) {
  UniqueFd a;
  ConnectAndAccept(a);
  LoginOverWire(a.get(), "Al");
  status.SetStatusText("vorher");
  ByteVec bytes = Hex("00 00");
  wire::Raw(bytes, InFrame(ChatBody(std::string(252, 'b'))));  // header 00 01
  SendAll(a.get(), bytes);
  server.OnTick();
  EXPECT_TRUE(QuietFor(a.get(), 30));
  EXPECT_EQ(status.statusText(), "vorher");
  server.OnTick();
  EXPECT_EQ(ToHex(ReadUpTo(a.get(), 266)), ToHex(ExpectedChatLine("Al", 100, 100, std::string(252, 'b'))));
}

TEST_F(PollLoop, UrgentDataClosesTheSlot) {
  UniqueFd a, b;
  const int sa = ConnectAndAccept(a);
  ConnectAndAccept(b);
  LoginOverWire(a.get(), "Al");
  LoginOverWire(b.get(), "Bo", 916 + 46);
  ReadUpTo(a.get(), 57);

  SendAll(a.get(), Hex("21"), MSG_OOB);
  server.OnTick();
  EXPECT_TRUE(server.connection(sa).closedByServer);
  EXPECT_EQ(status.statusText(), "Voll krass Kacke beim recv()en gebaut!");
  EXPECT_TRUE(SeesEndOfStream(a.get()));
  EXPECT_TRUE(server.slot(sa).HasCharacter()) << "the record stays as it was";

  status.SetStatusText("danach");
  SendAll(b.get(), InFrame(ChatBody("hi")));
  server.OnTick();
  EXPECT_EQ(ReadUpTo(b.get(), 16).size(), 16u);
  EXPECT_EQ(status.statusText(), "danach") << "the closed slot is no longer polled";
}

TEST_F(PollLoop, ClientThatClosesKeepsItsSlotAndSendingToItIsHarmless) {
  UniqueFd a, b;
  const int sa = ConnectAndAccept(a);
  ConnectAndAccept(b);
  LoginOverWire(a.get(), "Al");
  LoginOverWire(b.get(), "Bo", 916 + 46);
  ReadUpTo(a.get(), 57);  // b's arrival: leave nothing unread, so the close is an orderly one
  a.Reset();
  server.OnTick();
  EXPECT_EQ(status.statusText(), "Connection von Client beendet!");
  EXPECT_FALSE(server.connection(sa).closedByServer);

  for (int i = 0; i < 3; ++i) {  // each line is also sent to the departed client
    SendAll(b.get(), InFrame(ChatBody("hi")));
    server.OnTick();
    EXPECT_EQ(ReadUpTo(b.get(), 16).size(), 16u) << "round " << i;
  }
  UniqueFd c;
  EXPECT_EQ(ConnectAndAccept(c), 2) << "a slot is never handed out twice";
}

TEST_F(PollLoop, ClientStallingMidFrameIsGivenUpAfterTenSeconds) {
  UniqueFd a;
  const int sa = ConnectAndAccept(a);
  LoginOverWire(a.get(), "Al");

  SendAll(a.get(), Hex("04 00 0A"));
  AwaitArrival(sa);
  server.OnTick();
  Advance(9s);
  server.OnTick();
  EXPECT_FALSE(server.connection(sa).closedByServer);
  SendAll(a.get(), Hex("00 01 00"));
  server.OnTick();
  EXPECT_EQ(ReadUpTo(a.get(), 17).size(), 17u) << "completed in time, the frame is dispatched";

  SendAll(a.get(), Hex("04"));
  AwaitArrival(sa);
  server.OnTick();
  Advance(9s);
  server.OnTick();
  EXPECT_FALSE(server.connection(sa).closedByServer) << "the time counts from this frame's first byte";
  Advance(2s);
  server.OnTick();
  EXPECT_TRUE(server.connection(sa).closedByServer);
  EXPECT_TRUE(SeesEndOfStream(a.get()));
}

// A client that reads nothing while another chats: ticks go on, its stream
// stays whole and in order, and it is given up once more than 1 MiB waits.
TEST_F(PollLoop, ClientThatNeverReadsIsGivenUpWhenTooMuchWaits) {
  UniqueFd a, b;
  const int sa = ConnectAndAccept(a, 4096);
  const int sb = ConnectAndAccept(b);
  LoginOverWire(a.get(), "Al");
  LoginOverWire(b.get(), "Bo", 916 + 46);

  const std::string big(60000, 'c');
  const ByteVec bigLine = ExpectedChatLine("Bo", 100, 100, big);
  const ByteVec smallLine = ExpectedChatLine("Bo", 100, 100, "hi");
  ByteVec expectedForA = ExpectedArrival({2, "Bo", 100, 100});
  int rounds = 0;
  for (; rounds < 400 && !server.connection(sa).closedByServer; ++rounds) {
    server.HandleChat(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()), sb);
    SendAll(b.get(), InFrame(ChatBody("hi")));
    server.OnTick();
    ASSERT_EQ(ReadUpTo(b.get(), bigLine.size() + smallLine.size()).size(), bigLine.size() + smallLine.size())
        << "round " << rounds;
    wire::Raw(expectedForA, bigLine);
    wire::Raw(expectedForA, smallLine);
    EXPECT_TRUE(server.connection(sa).closedByServer || server.connection(sa).pending() <= kMaxSendBacklog);
  }
  EXPECT_TRUE(server.connection(sa).closedByServer) << "after " << rounds << " rounds";

  // What reached the client is an unbroken prefix of what was meant for it.
  ByteVec got;
  std::uint8_t buf[65536];
  for (int i = 0; i < 2000; ++i) {
    pollfd p{a.get(), POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = ::recv(a.get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  ASSERT_LE(got.size(), expectedForA.size());
  EXPECT_GT(got.size(), 0u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expectedForA.begin())) << "the stream was broken or reordered";

  SendAll(b.get(), InFrame(ChatBody("hi")));
  server.OnTick();
  EXPECT_EQ(ToHex(ReadUpTo(b.get(), 16)), ToHex(smallLine));
}

TEST_F(PollLoop, ClientThatTakesNothingForTenSecondsIsGivenUp) {
  UniqueFd a, b;
  const int sa = ConnectAndAccept(a, 4096);
  const int sb = ConnectAndAccept(b);
  LoginOverWire(a.get(), "Al");
  LoginOverWire(b.get(), "Bo", 916 + 46);

  const std::string big(60000, 'c');
  const std::size_t lineSize = ExpectedChatLine("Bo", 100, 100, big).size();
  for (int i = 0; i < 400 && server.connection(sa).pending() == 0 && !server.connection(sa).closedByServer; ++i) {
    server.HandleChat(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()), sb);
    ASSERT_EQ(ReadUpTo(b.get(), lineSize).size(), lineSize);
  }
  ASSERT_GT(server.connection(sa).pending(), 0u);
  ASSERT_FALSE(server.connection(sa).closedByServer);
  server.OnTick();
  EXPECT_FALSE(server.connection(sa).closedByServer);
  for (int round = 0; round < 10 && !server.connection(sa).closedByServer; ++round) {
    Advance(11s);
    server.OnTick();
  }
  EXPECT_TRUE(server.connection(sa).closedByServer);
  EXPECT_FALSE(server.connection(sb).closedByServer);
}

TEST_F(PollLoop, TenSlotsAndThenNoMore) {
  std::vector<UniqueFd> clients(10);
  for (int i = 0; i < 10; ++i) {
    status.SetClientText("");
    EXPECT_EQ(ConnectAndAccept(clients[static_cast<std::size_t>(i)]), i);
    EXPECT_EQ(status.clientText(), "YES!");
  }
  LoginOverWire(clients[9].get(), "Zehn");
  EXPECT_EQ(server.slot(9).creatureId, 10u);

  UniqueFd eleventh = Connect();
  clients[0].Reset();  // a departed client frees nothing
  for (int i = 0; i < 3; ++i) server.OnTick();
  EXPECT_EQ(server.lastAcceptedSlot(), 9);
  SendAll(eleventh.get(), InFrame(LoginBody("Elf", "pw")));
  server.OnTick();
  EXPECT_TRUE(QuietFor(eleventh.get(), 100));
}

}  // namespace
