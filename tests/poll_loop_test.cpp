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
#include <thread>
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
  TempDir dir;
  Server server(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")});
  StatusRecorder status(server);
  // A port that was free a moment ago; should another process take it before
  // the switch-on, another one is tried.
  int port = 0;
  for (int attempt = 0; attempt < 5 && !server.listening(); ++attempt) {
    { UniqueFd probe = ListenAnywhere(port); }
    server.SwitchOn("127.0.0.1", 65536 + port);
  }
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
    listener = FindListener(port);
    ASSERT_GE(listener, 0);
  }

  UniqueFd Connect(int receiveBuffer = 0) {
    UniqueFd fd = ConnectLoopback(port, {.receiveBuffer = receiveBuffer});
    EXPECT_TRUE(fd.valid()) << "errno " << errno;
    return fd;
  }
  // Connects, waits until the connection is in the accept queue and ticks
  // once; returns the slot the connection was taken into.
  int ConnectAndAccept(UniqueFd& client, int receiveBuffer = 0) {
    client = Connect(receiveBuffer);
    EXPECT_TRUE(AwaitAcceptQueue(listener, 1)) << "the connection never reached the accept queue";
    const int before = server.lastAcceptedSlot();
    server.OnTick();
    EXPECT_EQ(server.lastAcceptedSlot(), before + 1);
    return server.lastAcceptedSlot();
  }
  // Sends `bytes` from a client and waits until they have reached slot i's
  // socket, so that the next tick is sure to see them.
  void Send(int fd, int i, const ByteVec& bytes, int flags = 0) {
    SendAll(fd, bytes, flags);
    AwaitArrival(i);
  }
  // Logs `name` in over the wire from slot i's client and reads the
  // `expected` bytes of the answer.
  // The account is made for it first; ticks go on until the check's verdict
  // has been acted on.
  void LoginOverWire(int fd, int i, const std::string& name, std::size_t expected = 916) {
    server.PreloadAccount(name, CheapHash("pw"));
    Send(fd, i, InFrame(LoginBody(name, "pw")));
    server.OnTick();
    for (int k = 0; k < 400 && server.connection(i).checking; ++k) {
      std::this_thread::sleep_for(5ms);
      server.OnTick();
    }
    EXPECT_FALSE(server.connection(i).checking) << "no verdict for " << name;
    EXPECT_EQ(ReadUpTo(fd, expected).size(), expected);
  }
  void Advance(std::chrono::seconds by) { now += by; }
  // Waits (at most 2 s) until something a client sent (bytes, urgent data or
  // its close) has reached slot i's socket.
  void AwaitArrival(int i) { ASSERT_TRUE(AwaitReadable(server.connection(i).socket.get())) << "nothing arrived at slot " << i; }
  // Has slot i's client chat `text`, and reads the line's echo back.
  void ChatAndEcho(int fd, int i, const std::string& text) {
    const ByteVec line = ExpectedChatLine(server.slot(i).name, server.slot(i).x, server.slot(i).y, text);
    Send(fd, i, InFrame(ChatBody(text)));
    server.OnTick();
    EXPECT_EQ(ReadUpTo(fd, line.size()).size(), line.size());
  }
  // Chats 60000-byte lines for slot `speaker` (straight into the handler)
  // until at least `bytes` wait for `reader`, which never reads.
  void PileUpFor(int reader, int speaker, int speakerFd, std::size_t bytes) {
    const std::string big(60000, 'c');
    const std::size_t lineSize = ExpectedChatLine(server.slot(speaker).name, 100, 100, big).size();
    for (int k = 0; k < 400 && server.connection(reader).pending() < bytes && !server.connection(reader).closedByServer;
         ++k) {
      server.HandleChat(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()),
                        speaker);
      ASSERT_EQ(ReadUpTo(speakerFd, lineSize).size(), lineSize);
    }
    ASSERT_GE(server.connection(reader).pending(), bytes);
    ASSERT_FALSE(server.connection(reader).closedByServer);
  }
  // The last event's kind and slot, and the status text it left.
  void ExpectGivenUp(int i, EventKind kind, const std::string& text) {
    EXPECT_TRUE(server.connection(i).closedByServer);
    ASSERT_FALSE(status.events.empty());
    EXPECT_EQ(status.events.back().kind, kind);
    EXPECT_EQ(status.events.back().slot, i);
    EXPECT_EQ(status.statusText(), text);
  }

  Watchdog watchdog{60s};
  TempDir dir;
  Server server{ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")}};
  StatusRecorder status{server};
  SteadyTime now = std::chrono::steady_clock::now();
  int port = 0;
  int listener = -1;
};

TEST_F(PollLoop, AcceptsOneClientPerTickInSlotOrder) {
  status.SetClientText("");
  const int showsBefore = status.shows;
  UniqueFd first = Connect();
  UniqueFd second = Connect();
  ASSERT_TRUE(AwaitAcceptQueue(listener, 2));
  server.OnTick();
  EXPECT_EQ(server.lastAcceptedSlot(), 0);
  EXPECT_EQ(status.clientText(), "YES!");
  EXPECT_GE(status.shows - showsBefore, 1);
  server.OnTick();
  EXPECT_EQ(server.lastAcceptedSlot(), 1);
  server.OnTick();
  EXPECT_EQ(server.lastAcceptedSlot(), 1);

  LoginOverWire(first.get(), 0, "Al");
  EXPECT_EQ(server.slot(0).creatureId, 1u);
  EXPECT_FALSE(server.slot(1).HasCharacter());
  EXPECT_TRUE(QuietFor(second.get()));
}

TEST_F(PollLoop, OneFramePerSlotPerTick) {
  UniqueFd a, b;
  const int sa = ConnectAndAccept(a);
  const int sb = ConnectAndAccept(b);
  LoginOverWire(a.get(), sa, "Al");
  LoginOverWire(b.get(), sb, "Bo", 916 + 46);
  ReadUpTo(a.get(), 57);  // b's arrival

  ByteVec two = InFrame(TurnBody(1));
  wire::Raw(two, InFrame(TurnBody(2)));
  Send(a.get(), sa, two);
  Send(b.get(), sb, InFrame(ChatBody("hi")));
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
  const int sa = ConnectAndAccept(a);
  LoginOverWire(a.get(), sa, "Al");
  const ByteVec frame = InFrame(TurnBody(3));  // 04 00 0A 00 03 00
  const std::size_t cuts[] = {0, 1, 3, 6};
  for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
    Send(a.get(), sa, ByteVec(frame.begin() + static_cast<std::ptrdiff_t>(cuts[k]),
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
  const int sa = ConnectAndAccept(a);
  LoginOverWire(a.get(), sa, "Al");
  status.SetStatusText("vorher");
  ByteVec bytes = Hex("00 00");
  wire::Raw(bytes, InFrame(ChatBody(std::string(252, 'b'))));  // header 00 01
  Send(a.get(), sa, bytes);
  server.OnTick();
  EXPECT_TRUE(QuietFor(a.get(), 30));
  EXPECT_EQ(status.statusText(), "vorher");
  server.OnTick();
  EXPECT_EQ(ToHex(ReadUpTo(a.get(), 266)), ToHex(ExpectedChatLine("Al", 100, 100, std::string(252, 'b'))));
}

TEST_F(PollLoop, UrgentDataClosesTheSlot) {
  UniqueFd a, b;
  const int sa = ConnectAndAccept(a);
  const int sb = ConnectAndAccept(b);
  LoginOverWire(a.get(), sa, "Al");
  LoginOverWire(b.get(), sb, "Bo", 916 + 46);
  ReadUpTo(a.get(), 57);

  Send(a.get(), sa, Hex("21"), MSG_OOB);
  server.OnTick();
  ExpectGivenUp(sa, EventKind::kUrgentData, "Voll krass Kacke beim recv()en gebaut!");
  EXPECT_TRUE(SeesEndOfStream(a.get()));
  EXPECT_TRUE(server.slot(sa).HasCharacter()) << "the record stays as it was";

  status.SetStatusText("danach");
  Send(b.get(), sb, InFrame(ChatBody("hi")));
  server.OnTick();
  EXPECT_EQ(ReadUpTo(b.get(), 16).size(), 16u);
  EXPECT_EQ(status.statusText(), "danach") << "the closed slot is no longer polled";
}

TEST_F(PollLoop, ClientThatClosesKeepsItsSlotAndSendingToItIsHarmless) {
  UniqueFd a, b;
  const int sa = ConnectAndAccept(a);
  const int sb = ConnectAndAccept(b);
  LoginOverWire(a.get(), sa, "Al");
  LoginOverWire(b.get(), sb, "Bo", 916 + 46);
  ReadUpTo(a.get(), 57);  // b's arrival: leave nothing unread, so the close is an orderly one
  a.Reset();
  AwaitArrival(sa);
  server.OnTick();
  EXPECT_EQ(status.statusText(), "Connection von Client beendet!");
  ASSERT_FALSE(status.events.empty());
  EXPECT_EQ(status.events.back().kind, EventKind::kClientClosed);
  EXPECT_EQ(status.events.back().slot, sa);
  EXPECT_FALSE(server.connection(sa).closedByServer);
  EXPECT_EQ(server.slotState(sa), SlotState::kGone);
  EXPECT_EQ(server.slotState(sb), SlotState::kConnected);

  for (int i = 0; i < 3; ++i) {  // each line is also sent to the departed client
    ChatAndEcho(b.get(), sb, "hi");
  }
  // The console is told on every tick; only the first is the departure
  // itself, the rest are marked as repeats (the log skips them).
  int departures = 0, repeats = 0;
  for (const ServerEvent& e : status.events) {
    if (e.kind != EventKind::kClientClosed) continue;
    (e.repeated ? repeats : departures) += 1;
  }
  EXPECT_EQ(departures, 1);
  EXPECT_GE(repeats, 3);
  EXPECT_EQ(status.statusText(), "Connection von Client beendet!");
  UniqueFd c;
  EXPECT_EQ(ConnectAndAccept(c), 2) << "a slot is never handed out twice";
}

// A new round is only for a server whose ten slots are all handed out and
// none of them still has its client; then slot 0 is free again and the next
// connection gets it with a fresh record.
TEST_F(PollLoop, ANewRoundOfSlotsWaitsUntilNoClientIsLeft) {
  std::vector<UniqueFd> clients(kSlotCount);
  for (int i = 0; i < kSlotCount; ++i) ASSERT_EQ(ConnectAndAccept(clients[i]), i);
  LoginOverWire(clients[0].get(), 0, "Al");
  EXPECT_FALSE(server.RenewSlotsIfEmpty()) << "all ten still connected";

  for (int i = 0; i < kSlotCount - 1; ++i) clients[i].Reset();  // slot 9 stays
  for (int k = 0; k < 3; ++k) {
    AwaitArrival(0);
    server.OnTick();
  }
  for (int i = 0; i < kSlotCount - 1; ++i) {
    AwaitArrival(i);
    server.PollSlot(i);
    EXPECT_EQ(server.slotState(i), SlotState::kGone) << "slot " << i;
  }
  EXPECT_FALSE(server.RenewSlotsIfEmpty()) << "slot 9's client is still there";
  EXPECT_EQ(server.slotRound(), 1);
  EXPECT_EQ(server.lastAcceptedSlot(), kSlotCount - 1);

  clients[9].Reset();
  AwaitArrival(9);
  server.PollSlot(9);
  ASSERT_EQ(server.slotState(9), SlotState::kGone);
  EXPECT_TRUE(server.RenewSlotsIfEmpty());
  EXPECT_EQ(server.slotRound(), 2);
  EXPECT_EQ(server.lastAcceptedSlot(), -1);
  for (int i = 0; i < kSlotCount; ++i) {
    EXPECT_EQ(server.slotState(i), SlotState::kFree);
    EXPECT_FALSE(server.slot(i).HasCharacter());
    EXPECT_TRUE(server.outgoing(i).empty());
  }
  EXPECT_FALSE(server.RenewSlotsIfEmpty()) << "nothing to renew in a fresh round";

  UniqueFd next;
  ASSERT_EQ(ConnectAndAccept(next), 0);
  EXPECT_EQ(server.slotState(0), SlotState::kConnected);
  LoginOverWire(next.get(), 0, "Bo");  // a full, lone login: nobody of the old round is in view
}

// Accepted connections are probed while idle, so that a peer that vanished
// without closing is found dead in about two minutes.
TEST_F(PollLoop, AcceptedConnectionsHaveKeepalive) {
  UniqueFd a;
  const int sa = ConnectAndAccept(a);
  const int fd = server.connection(sa).socket.get();
  auto option = [fd](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 6);
}

// A reset (the client closes with bytes unread, or with a zero linger time)
// makes the receive fail; the operator is told, the slot keeps its record.
TEST_F(PollLoop, ClientThatResetsIsAFailedReceive) {
  UniqueFd a, b;
  const int sa = ConnectAndAccept(a);
  const int sb = ConnectAndAccept(b);
  LoginOverWire(a.get(), sa, "Al");
  LoginOverWire(b.get(), sb, "Bo", 916 + 46);
  ReadUpTo(a.get(), 57);
  const linger abort{1, 0};
  ASSERT_EQ(::setsockopt(a.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  a.Reset();
  AwaitArrival(sa);
  server.OnTick();
  EXPECT_EQ(status.statusText(), "recv() fehlgeschlagen !");
  ASSERT_FALSE(status.events.empty());
  EXPECT_EQ(status.events.back().kind, EventKind::kReceiveFailed);
  EXPECT_EQ(status.events.back().slot, sa);
  EXPECT_EQ(server.slotState(sa), SlotState::kGone);
  EXPECT_TRUE(server.slot(sa).HasCharacter());
  ChatAndEcho(b.get(), sb, "hi");
}

TEST_F(PollLoop, ClientStallingMidFrameIsGivenUpAfterTenSeconds) {
  UniqueFd a, b;
  ConnectAndAccept(b);  // the staller is client 2, slot 1
  const int sa = ConnectAndAccept(a);
  LoginOverWire(a.get(), sa, "Al");

  Send(a.get(), sa, Hex("04 00 0A"));
  server.OnTick();
  Advance(9s);
  server.OnTick();
  EXPECT_FALSE(server.connection(sa).closedByServer);
  Send(a.get(), sa, Hex("00 01 00"));
  server.OnTick();
  EXPECT_EQ(ReadUpTo(a.get(), 17).size(), 17u) << "completed in time, the frame is dispatched";

  Send(a.get(), sa, Hex("04"));
  server.OnTick();
  Advance(9s);
  server.OnTick();
  EXPECT_FALSE(server.connection(sa).closedByServer) << "the time counts from this frame's first byte";
  Advance(2s);
  server.OnTick();
  ExpectGivenUp(sa, EventKind::kFrameStalled, "Client 2 hängt: getrennt!");
  EXPECT_TRUE(SeesEndOfStream(a.get()));
}

// A kick closes exactly the connected slot it names: the client sees its
// stream end, the slot counts as dropped and is passed over from then on.
// Every other slot number is refused and changes nothing.
TEST_F(PollLoop, KickClosesAConnectedSlotAndRefusesEveryOther) {
  UniqueFd a, b;
  const int sa = ConnectAndAccept(a);
  const int sb = ConnectAndAccept(b);
  LoginOverWire(a.get(), sa, "Al");
  LoginOverWire(b.get(), sb, "Bo", 916 + 46);
  ReadUpTo(a.get(), 57);

  ASSERT_TRUE(server.KickSlot(sa).ok());
  ExpectGivenUp(sa, EventKind::kKicked, "Client 1 vom Betreiber getrennt!");
  EXPECT_EQ(status.events.back().text, "Al");
  EXPECT_EQ(server.slotState(sa), SlotState::kDropped);
  EXPECT_TRUE(SeesEndOfStream(a.get()));

  const std::size_t events = status.events.size();
  for (const int refused : {sa, sb + 1, kSlotCount - 1, -1, kSlotCount}) {
    const Status kick = server.KickSlot(refused);
    EXPECT_EQ(kick.step(), Status::Step::kNoClient) << "slot " << refused;
  }
  EXPECT_EQ(status.events.size(), events) << "a refused kick reports nothing";
  EXPECT_EQ(server.slotState(sb), SlotState::kConnected);
  ChatAndEcho(b.get(), sb, "hi");
}

// A client that reads nothing while another chats: ticks go on, its stream
// stays whole and in order, and it is given up in the round whose output
// would take what waits for it past 1 MiB, the limit the README promises.
TEST_F(PollLoop, ClientThatNeverReadsIsGivenUpWhenMoreThanOneMiBWaits) {
  constexpr std::size_t kOneMiB = 1024 * 1024;
  UniqueFd a, b;
  const int sa = ConnectAndAccept(a, 4096);
  const int sb = ConnectAndAccept(b);
  LoginOverWire(a.get(), sa, "Al");
  LoginOverWire(b.get(), sb, "Bo", 916 + 46);

  const std::string big(60000, 'c');
  const ByteVec bigLine = ExpectedChatLine("Bo", 100, 100, big);
  const ByteVec smallLine = ExpectedChatLine("Bo", 100, 100, "hi");
  ByteVec expectedForA = ExpectedArrival({2, "Bo", 100, 100});
  int rounds = 0;
  std::size_t waitingBefore = 0;
  for (; rounds < 400 && !server.connection(sa).closedByServer; ++rounds) {
    waitingBefore = server.connection(sa).pending();
    server.HandleChat(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()), sb);
    Send(b.get(), sb, InFrame(ChatBody("hi")));
    server.OnTick();
    ASSERT_EQ(ReadUpTo(b.get(), bigLine.size() + smallLine.size()).size(), bigLine.size() + smallLine.size())
        << "round " << rounds;
    wire::Raw(expectedForA, bigLine);
    wire::Raw(expectedForA, smallLine);
    if (!server.connection(sa).closedByServer) {
      ASSERT_LE(server.connection(sa).pending(), kOneMiB) << "round " << rounds << ": kept with more than 1 MiB waiting";
    }
  }
  ASSERT_TRUE(server.connection(sa).closedByServer) << "after " << rounds << " rounds";
  // The client reads nothing, so all of this round's output was added to
  // what waited: the limit was passed, not merely neared.
  EXPECT_GT(waitingBefore + bigLine.size() + smallLine.size(), kOneMiB) << "given up with " << waitingBefore << " waiting";
  ExpectGivenUp(sa, EventKind::kBacklogOverflow, "Client 1 überlastet: getrennt!");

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

  ChatAndEcho(b.get(), sb, "hi");
}

// The send-stall limit is ten seconds without progress: a client that takes
// nothing for 9 s stays, one that takes nothing for 11 s goes, and one that
// takes a little every 5 s stays however long its backlog lasts.
TEST_F(PollLoop, ClientThatTakesNothingForTenSecondsIsGivenUp) {
  UniqueFd a, b;
  const int sb = ConnectAndAccept(b);
  const int sa = ConnectAndAccept(a, 4096);  // client 2
  LoginOverWire(b.get(), sb, "Bo");
  LoginOverWire(a.get(), sa, "Al", 916 + 46);
  ReadUpTo(b.get(), 57);  // a's arrival
  PileUpFor(sa, sb, b.get(), 1);

  const SteadyTime stalledSince = server.connection(sa).lastSendProgress;
  now = stalledSince + 9s;
  server.OnTick();
  EXPECT_FALSE(server.connection(sa).closedByServer) << "given up after 9 s";
  now = server.connection(sa).lastSendProgress + 11s;
  server.OnTick();
  ExpectGivenUp(sa, EventKind::kSendStalled, "Client 2 liest nicht: getrennt!");
  EXPECT_FALSE(server.connection(sb).closedByServer);
}

TEST_F(PollLoop, SlowClientThatKeepsReadingIsKept) {
  UniqueFd a, b;
  const int sa = ConnectAndAccept(a, 4096);
  const int sb = ConnectAndAccept(b);
  LoginOverWire(a.get(), sa, "Al");
  LoginOverWire(b.get(), sb, "Bo", 916 + 46);
  PileUpFor(sa, sb, b.get(), 200 * 1024);  // far more than 30 s of reading takes

  for (int round = 1; round <= 6; ++round) {  // 30 s, a few KiB every 5 s
    Advance(5s);
    ASSERT_EQ(ReadUpTo(a.get(), 4096).size(), 4096u) << "round " << round;
    // Tick until the kernel has room for more of the backlog again
    // (bounded); then the client has made progress.
    const std::size_t before = server.connection(sa).pending();
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    do {
      server.OnTick();
      if (server.connection(sa).pending() < before || server.connection(sa).closedByServer) break;
      std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_FALSE(server.connection(sa).closedByServer) << "a reading client was given up after " << 5 * round << " s";
  }
  EXPECT_GT(server.connection(sa).pending(), 0u) << "the backlog lasted the whole run";
}

TEST_F(PollLoop, TenSlotsAndThenNoMore) {
  std::vector<UniqueFd> clients(10);
  for (int i = 0; i < 10; ++i) {
    status.SetClientText("");
    EXPECT_EQ(ConnectAndAccept(clients[static_cast<std::size_t>(i)]), i);
    EXPECT_EQ(status.clientText(), "YES!");
  }
  LoginOverWire(clients[9].get(), 9, "Zehn");
  EXPECT_EQ(server.slot(9).creatureId, 10u);

  UniqueFd eleventh = Connect();
  ASSERT_TRUE(AwaitAcceptQueue(listener, 1));
  clients[0].Reset();  // a departed client frees nothing
  for (int i = 0; i < 3; ++i) server.OnTick();
  EXPECT_EQ(server.lastAcceptedSlot(), 9);
  SendAll(eleventh.get(), InFrame(LoginBody("Elf", "pw")));
  server.OnTick();
  EXPECT_TRUE(QuietFor(eleventh.get(), 100));
}

}  // namespace

// With a per-address limit, a connection beyond it is closed at accept and
// takes no slot; the next one waiting is looked at in the same tick. Each
// address is reported once a minute with the refusals since its last report,
// and a slot whose client left no longer counts.
TEST_F(PollLoop, ConnectionsBeyondThePerAddressLimitTakeNoSlot) {
  server.SetMaxPerAddress(2);
  UniqueFd a, b;
  ASSERT_EQ(ConnectAndAccept(a), 0);
  ASSERT_EQ(ConnectAndAccept(b), 1);
  // Both log in, so that the login time-out does not give them up while the
  // clock moves on by a minute below.
  LoginOverWire(a.get(), 0, "Al");
  LoginOverWire(b.get(), 1, "Bo", 916 + 46);

  auto refusals = [this] {
    std::vector<std::uint64_t> counts;
    for (const ServerEvent& e : status.events)
      if (e.kind == EventKind::kAcceptRefused) counts.push_back(e.bytes);
    return counts;
  };
  UniqueFd c = Connect();
  UniqueFd d = Connect();
  ASSERT_TRUE(AwaitAcceptQueue(listener, 2));
  server.OnTick();
  EXPECT_EQ(server.lastAcceptedSlot(), 1) << "refused connections take no slot";
  EXPECT_TRUE(SeesEndOfStream(c.get()));
  EXPECT_TRUE(SeesEndOfStream(d.get())) << "the second one waiting was refused in the same tick";
  EXPECT_EQ(refusals(), (std::vector<std::uint64_t>{1})) << "one report for the address";
  EXPECT_EQ(status.events.back().text, "127.0.0.1");
  EXPECT_EQ(status.statusText(), "Verbindung von 127.0.0.1 abgewiesen: zu viele von dieser Adresse!");

  Advance(59s);
  UniqueFd e = Connect();
  ASSERT_TRUE(AwaitAcceptQueue(listener, 1));
  server.OnTick();
  EXPECT_TRUE(SeesEndOfStream(e.get()));
  EXPECT_EQ(refusals().size(), 1u) << "still within the minute";
  Advance(2s);
  UniqueFd f = Connect();
  ASSERT_TRUE(AwaitAcceptQueue(listener, 1));
  server.OnTick();
  EXPECT_TRUE(SeesEndOfStream(f.get()));
  EXPECT_EQ(refusals(), (std::vector<std::uint64_t>{1, 3})) << "d, e and f since the first report";

  // Slot 0's client leaves: its slot is gone and no longer counts.
  a.Reset();
  AwaitArrival(0);
  server.PollSlot(0);
  ASSERT_EQ(server.slotState(0), SlotState::kGone);
  UniqueFd g;
  EXPECT_EQ(ConnectAndAccept(g), 2);
  EXPECT_EQ(server.slotState(2), SlotState::kConnected);
}
