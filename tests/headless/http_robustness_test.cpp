// The web server under malformed, huge, slow and many-at-once requests, all
// bounded in count and time: every one is refused with a 4xx or closed, the
// game client beside them is answered every tick throughout, and nothing of
// it reaches the game (no frame, no slot, no map change).
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "headless/HttpClient.h"
#include "headless/WebRig.h"

namespace {

using namespace std::chrono_literals;

// The metric's value in a /metrics page, or -1.
long long Metric(const std::string& page, const std::string& name) {
  const std::size_t at = page.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stoll(page.substr(at + name.size() + 2));
}

struct Hostile {
  const char* what;
  std::string request;
};

std::vector<Hostile> HostileRequests() {
  const std::string longName(100 * 1024, 'a');
  std::string junk(4096, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 7919 % 256);
  return {
      {"no request line", "\r\n\r\nxyz\r\n\r\n"},
      {"no version", "GET /\r\n\r\n"},
      {"unknown version", "GET / HTTP/7.3\r\nHost: a\r\n\r\n"},
      {"header without colon", "GET / HTTP/1.1\r\nHost: a\r\nnocolon\r\n\r\n"},
      {"no host in 1.1", "GET / HTTP/1.1\r\n\r\n"},
      {"binary junk", junk + "\r\n\r\n"},
      {"huge url", "GET /" + longName + " HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"huge header", "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + longName + "\r\n\r\n"},
      {"post with a body", "POST /status.json HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n" + longName},
      {"tile path out of range", "GET /tiles/5/99999/0.png HTTP/1.1\r\nHost: a\r\n\r\n"},
  };
}

class HttpRobustness : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.started().ok());
    client_ = ConnectLoopback(rig_.gamePort());
    ASSERT_TRUE(client_.valid());
    SendAll(client_.get(), InFrame(LoginBody("Alrik", "pw")));
    ASSERT_FALSE(ReadUpTo(client_.get(), 1, 5000).empty());
    ReadUpTo(client_.get(), 1u << 20, 200);  // the rest of the login
    ++framesSent_;
  }

  // One turn from the game client; true when its answer arrived in time.
  bool TurnAnswered() {
    SendAll(client_.get(), InFrame(TurnBody(static_cast<unsigned>(framesSent_ % 4))));
    ++framesSent_;
    return !ReadUpTo(client_.get(), 1, 2000).empty();
  }

  // Turns, one every tick or so, while `busy` holds; the late ones counted.
  int TurnsWhile(const std::atomic<bool>& busy, int atMost) {
    int late = 0;
    for (int i = 0; i < atMost && busy; ++i) {
      if (!TurnAnswered()) ++late;
      std::this_thread::sleep_for(50ms);
    }
    return late;
  }

  // What reached the game: frames counted by the server, the map and slots.
  void ExpectNothingReachedTheGame() {
    rig_.AwaitTicks();
    const std::string metrics = HttpGet(rig_.httpPort(), "/metrics").body;
    EXPECT_EQ(Metric(metrics, "quellmoor_frames_received_total"), framesSent_) << metrics;
    EXPECT_EQ(Metric(metrics, "quellmoor_map_changes_total"), 0);
    EXPECT_EQ(Metric(metrics, "quellmoor_slots_used"), 1);
    EXPECT_EQ(Metric(metrics, "quellmoor_players_connected"), 1);
  }

  Watchdog watchdog_{180s};
  WebRig rig_{false, std::chrono::milliseconds(50)};
  UniqueFd client_;
  long long framesSent_ = 0;
};

TEST_F(HttpRobustness, MalformedAndHugeRequestsGetA4xxOrAClose) {
  std::atomic<bool> busy{true};
  std::thread attacker([&] {
    for (int round = 0; round < 3; ++round) {
      for (const Hostile& h : HostileRequests()) {
        const HttpAnswer answer = HttpRaw(rig_.httpPort(), h.request, 5000);
        // A 4xx, or (for bytes that are no HTTP at all) a closed connection;
        // a version the library does not speak gets its 505.
        const bool refused = answer.code == 0 || (answer.code >= 400 && answer.code < 500) || answer.code == 505;
        EXPECT_TRUE(refused) << h.what << ": " << answer.code;
        EXPECT_NE(answer.code, 200) << h.what;
      }
    }
    busy = false;
  });
  const int late = TurnsWhile(busy, 400);
  attacker.join();
  EXPECT_EQ(late, 0) << "game answers that took longer than 2 s";
  EXPECT_EQ(HttpGet(rig_.httpPort(), "/status.json").code, 200) << "the web server still serves";
  ExpectNothingReachedTheGame();
}

TEST_F(HttpRobustness, ConnectionsBeyondThirtyTwoWaitAndIdleOnesAreTimedOut) {
  // 40 connections with half a request each, held open. The server takes
  // them in the order they came: the first 32, while the last 8 wait in the
  // listen queue.
  std::vector<UniqueFd> held;
  for (int i = 0; i < 40; ++i) {
    UniqueFd fd = ConnectLoopback(rig_.httpPort());
    ASSERT_TRUE(fd.valid());
    SendAll(fd.get(), ByteVec{'G', 'E', 'T', ' ', '/'});
    held.push_back(std::move(fd));
  }
  // The last one completes its request: it is not served while 32 are held.
  const std::string rest = "status.json HTTP/1.1\r\nHost: a\r\n\r\n";
  SendAll(held.back().get(), ByteVec(rest.begin(), rest.end()));
  EXPECT_TRUE(QuietFor(held.back().get(), 500)) << "a 33rd connection was served";
  EXPECT_TRUE(TurnAnswered()) << "the game is served while the web server is full";

  // The held connections send nothing more: each is closed after 10 s
  // without progress, the waiting ones once taken in, and then the last
  // one's request is answered.
  std::atomic<bool> busy{true};
  std::string answer;
  std::thread waiter([&] {
    int closed = 0;
    for (std::size_t i = 0; i + 1 < held.size(); ++i) {
      if (SeesEndOfStream(held[i].get(), 25000)) ++closed;
    }
    EXPECT_EQ(closed, 39);
    const ByteVec got = ReadUpTo(held.back().get(), 12, 5000);
    answer.assign(got.begin(), got.end());
    busy = false;
  });
  const int late = TurnsWhile(busy, 800);
  waiter.join();
  EXPECT_EQ(late, 0);
  EXPECT_EQ(answer, "HTTP/1.1 200") << "the waiting request was not served once the server had room";
  EXPECT_EQ(HttpGet(rig_.httpPort(), "/status.json", "", 2000).code, 200) << "the web server takes requests again";
  ExpectNothingReachedTheGame();
}

TEST_F(HttpRobustness, ManyTileRequestsAtOnceLeaveTheGameOnTime) {
  std::atomic<bool> busy{true};
  std::atomic<int> answered{0};
  std::vector<std::thread> fetchers;
  for (int t = 0; t < 8; ++t) {
    fetchers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const int x = (t * 40 + i) % 32, y = (t * 7 + i) % 32;
        if (HttpGet(rig_.httpPort(), "/tiles/5/" + std::to_string(x) + "/" + std::to_string(y) + ".png").code == 200)
          ++answered;
      }
    });
  }
  std::thread joiner([&] {
    for (std::thread& f : fetchers) f.join();
    busy = false;
  });
  const int late = TurnsWhile(busy, 600);
  joiner.join();
  EXPECT_EQ(late, 0);
  EXPECT_EQ(answered, 320);
  ExpectNothingReachedTheGame();
}

// Sends a request that is never finished (no blank line after its headers)
// one byte every 250 ms, 20 s at most, and expects the server to close the
// connection without an answer at the request's deadline of 2 s, counted
// from the first byte sent here.
void ExpectADripCutAtItsDeadline(int fd) {
  const std::string request = "GET /status.json HTTP/1.1\r\nHost: a\r\nX-Drip: " + std::string(40, 'x');
  const auto firstByte = std::chrono::steady_clock::now();
  bool closed = false;
  std::string received;
  for (std::size_t i = 0; i < request.size() && !closed; ++i) {
    if (::send(fd, &request[i], 1, MSG_NOSIGNAL) != 1) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 250) > 0) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      closed = n <= 0;
    }
  }
  const auto took = std::chrono::steady_clock::now() - firstByte;
  EXPECT_TRUE(closed || SeesEndOfStream(fd, 1000)) << "still open after the whole drip";
  EXPECT_GE(took, 1500ms) << "closed before its deadline";
  EXPECT_LE(took, 3500ms) << "closed long after its deadline";
  EXPECT_EQ(received, "") << "an unfinished request gets no answer";
}

// A web server whose requests have 2 s each, and one connection to it.
struct OneConnection {
  WebRig rig{false, 20ms, {.requestDeadline = 2s}};
  UniqueFd fd = ConnectLoopback(rig.httpPort());
};

// A client that trickles a request in, one byte every 250 ms, is never idle
// for the library's time-out; the request's deadline (2 s here, counted from
// its first byte) closes it all the same, without an answer.
TEST(HttpDeadline, ASlowDripIsClosedByTheRequestDeadline) {
  Watchdog watchdog(60s);
  OneConnection web;
  ASSERT_TRUE(web.rig.started().ok());
  ASSERT_TRUE(web.fd.valid());
  std::this_thread::sleep_for(1500ms);  // the time before the first byte does not count
  ExpectADripCutAtItsDeadline(web.fd.get());
}

// One answer off a connection that stays open: the head, then as many body
// bytes as it announces. Code 0 when the connection ended first or nothing
// whole came within `timeoutMs`.
HttpAnswer ReadOneAnswer(int fd, int timeoutMs) {
  std::string raw;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos) {
      const HttpAnswer head = ParseHttpAnswer(raw);
      const std::string length = head.Header("content-length");
      if (!length.empty() && raw.size() >= end + 4 + std::stoul(length)) return head;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    raw.append(buffer, static_cast<std::size_t>(n));
  }
}

// A browser keeps a few connections and fetches every tile over them: a
// connection that asked for no close carries one whole request after
// another, for longer than one request's deadline, and each request has a
// deadline of its own, counted from its own first byte. A GET that carries
// a body has it read and dropped: the request after it is served as usual.
TEST(HttpDeadline, AKeptConnectionServesRequestAfterRequestAndTimesEachOnItsOwn) {
  Watchdog watchdog(60s);
  OneConnection web;
  ASSERT_TRUE(web.rig.started().ok());
  ASSERT_TRUE(web.fd.valid());
  const std::string requests[] = {
      "GET /status.json HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /status.json HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello",
      "GET /status.json HTTP/1.1\r\nHost: a\r\n\r\n",
  };
  const auto opened = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(1200ms);
    const std::string& request = requests[i];
    ASSERT_EQ(::send(web.fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const HttpAnswer answer = ReadOneAnswer(web.fd.get(), 5000);
    ASSERT_EQ(answer.code, 200) << "request " << i + 1 << " on the kept connection";
    EXPECT_NE(answer.Header("connection"), "close");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 2s) << "the connection did not outlive one deadline";

  // The next request is dripped in; its own deadline cuts it, the time
  // since the last answer not counted.
  std::this_thread::sleep_for(1500ms);
  ExpectADripCutAtItsDeadline(web.fd.get());
}

// The deadline is the client's: once the request is in, an answer that
// takes longer (the game thread is late to copy a tile's map bytes) still
// goes out.
TEST(HttpDeadline, ASlowAnswerIsNotCutOnceTheRequestIsIn) {
  Watchdog watchdog(60s);
  WebRig rig(false, 20ms, {.requestDeadline = 1s});
  ASSERT_TRUE(rig.started().ok());
  std::thread stall([&] { rig.OnGameThread([](Server&) { std::this_thread::sleep_for(2500ms); }); });
  std::this_thread::sleep_for(100ms);
  const auto asked = std::chrono::steady_clock::now();
  const HttpAnswer tile = HttpGet(rig.httpPort(), "/tiles/5/3/19.png", "", 10000);
  const auto took = std::chrono::steady_clock::now() - asked;
  stall.join();
  EXPECT_EQ(tile.code, 200);
  EXPECT_GE(took, 1500ms) << "the answer came before the deadline: nothing was shown";
}

// Beyond the per-address limit a connection is closed at once; the limit is
// for one address, and a loopback listener has none by default.
TEST(HttpLimits, ConnectionsBeyondThePerAddressLimitAreClosed) {
  Watchdog watchdog(60s);
  WebRig rig(false, 20ms, {.perAddressLimit = 3});
  ASSERT_TRUE(rig.started().ok());
  std::vector<UniqueFd> held;
  for (int i = 0; i < 5; ++i) {
    UniqueFd fd = ConnectLoopback(rig.httpPort());
    ASSERT_TRUE(fd.valid());
    SendAll(fd.get(), ByteVec{'G', 'E', 'T', ' ', '/'});
    held.push_back(std::move(fd));
  }
  int refused = 0;
  for (const UniqueFd& fd : held) refused += SeesEndOfStream(fd.get(), 300) ? 1 : 0;
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(HttpGet(rig.httpPort(), "/healthz", "", 2000).code, 0) << "a fourth connection from the address";

  held.clear();
  // The library frees a connection once its own thread has seen it close.
  int code = 0;
  for (int i = 0; i < 20 && code != 200; ++i) {
    code = HttpGet(rig.httpPort(), "/healthz", "", 2000).code;
    if (code != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(code, 200);
}

TEST(HttpLimits, PerAddressLimitOnlyOffLoopback) {
  const struct {
    const char* address;
    unsigned limit;
  } cases[] = {
      {"127.0.0.1", 0},   {"127.1.2.3", 0},  {"127.255.255.255", 0},
      {"0.0.0.0", HttpServer::kPerAddressLimit},    {"192.168.1.5", HttpServer::kPerAddressLimit},
      {"126.255.255.255", HttpServer::kPerAddressLimit}, {"128.0.0.1", HttpServer::kPerAddressLimit},
  };
  for (const auto& c : cases) EXPECT_EQ(PerAddressLimitFor(c.address), c.limit) << c.address;
}

}  // namespace
