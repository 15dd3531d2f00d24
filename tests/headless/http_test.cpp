// The web server in one process with a live Server: its routes and refusals,
// tiles that follow paints (only the stale ones drawn again, 304 for the
// rest), the status and metrics pages, and the player markers' privacy rule.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <fstream>
#include <regex>

#include "headless/HttpClient.h"
#include "headless/WebRig.h"
#include "base/ThreadPriority.h"
#include "render/PngDecoder.h"

namespace {

using namespace std::chrono_literals;

DecodedPng Decode(const HttpAnswer& answer) {
  return DecodePng(reinterpret_cast<const std::uint8_t*>(answer.body.data()), answer.body.size());
}

// This process's resident memory in bytes, from /proc.
std::size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

void Paint(WebRig& rig, int x, int y, unsigned value) {
  rig.OnGameThread([=](Server& s) { s.map()->SetTile(x, y, value); });
  rig.AwaitTicks();
}

TEST(HttpRoutes, AnswerCodes) {
  Watchdog watchdog(60s);
  WebRig rig;
  ASSERT_TRUE(rig.started().ok());
  const struct {
    const char* method;
    const char* path;
    int code;
  } cases[] = {
      {"GET", "/", 200},
      {"HEAD", "/", 200},
      {"GET", "/map.js", 200},
      {"GET", "/leaflet/leaflet.js", 200},
      {"GET", "/status.json", 200},
      {"GET", "/metrics", 200},
      {"GET", "/healthz", 200},
      {"GET", "/changes.json?since=0", 200},
      {"GET", "/changes.json?since=-1", 400},
      {"GET", "/tiles/0/0/0.png", 200},
      {"GET", "/tiles/5/31/31.png", 200},
      {"GET", "/tiles/5/32/0.png", 404},     // one beyond the last column
      {"GET", "/tiles/6/0/0.png", 404},      // below the deepest zoom
      {"GET", "/tiles/-1/0/0.png", 404},
      {"GET", "/tiles/0/0/0", 404},
      {"GET", "/tiles/0/0/0.jpg", 404},
      {"GET", "/tiles/0/0/0/0.png", 404},
      {"GET", "/tiles/00000/0/0.png", 404},  // numbers of five digits and more are never tiles
      {"GET", "/tiles/+1/0/0.png", 404},
      {"GET", "/tiles/1//0.png", 404},
      {"GET", "/tiles/../../etc/passwd", 404},
      {"GET", "/leaflet/../../../etc/passwd", 404},
      {"GET", "/players.json", 404},  // markers are off
      {"GET", "/nothing-here", 404},
      {"POST", "/", 405},
      {"PUT", "/tiles/0/0/0.png", 405},
      {"DELETE", "/status.json", 405},
      {"OPTIONS", "/nothing-here", 405},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = Http(rig.httpPort(), c.method, c.path);
    EXPECT_EQ(answer.code, c.code) << c.method << " " << c.path;
    if (c.code == 405) {
      EXPECT_EQ(answer.Header("allow"), "GET, HEAD") << c.method << " " << c.path;
    }
  }
  EXPECT_EQ(HttpGet(rig.httpPort(), "/tiles/0/0/0.png").Header("content-type"), "image/png");
}

std::string SourceFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page's files as served are the tree's own, byte for byte; the page's
// marks carry the server's tile grid and nothing else is left to fill in.
TEST(HttpPage, ServesTheTreesFilesWithTheTileGridWrittenIn) {
  Watchdog watchdog(60s);
  WebRig rig;
  ASSERT_TRUE(rig.started().ok());
  const std::string dir = QUELLMOOR_PAGE_DIR;
  EXPECT_EQ(HttpGet(rig.httpPort(), "/map.js").body, SourceFile(dir + "/map.js"));
  EXPECT_EQ(HttpGet(rig.httpPort(), "/map.css").body, SourceFile(dir + "/map.css"));

  std::string page = SourceFile(dir + "/index.html");
  const std::pair<std::string, std::string> marks[] = {
      {"@PLAYERS@", "0"},   {"@TILE_SIZE@", "256"},   {"@MIN_ZOOM@", "0"},
      {"@MAX_ZOOM@", "5"},  {"@WORLD_TILES@", "8000"}, {"@MAP_TILES_PER_UNIT@", "32"},
  };
  for (const auto& [mark, value] : marks) {
    const std::size_t at = page.find(mark);
    ASSERT_NE(at, std::string::npos) << mark;
    page.replace(at, mark.size(), value);
  }
  EXPECT_EQ(page.find('@'), std::string::npos) << "a mark the server does not fill in:\n" << page;
  EXPECT_EQ(HttpGet(rig.httpPort(), "/").body, page);
}

TEST(HttpTiles, APaintRedrawsOnlyTheTilesOverItAndTheRestAnswer304) {
  Watchdog watchdog(60s);
  WebRig rig;
  ASSERT_TRUE(rig.started().ok());
  const int port = rig.httpPort();

  // Every tile of the path from the top down to (300, 5000), and a neighbour
  // at each zoom that does not cover it.
  struct Place {
    std::string path;
    std::string etag;
  };
  std::vector<Place> over, beside;
  for (int z = 0; z <= kMaxZoom; ++z) {
    const int shift = kMaxZoom - z;
    const int x = 300 / 256 >> shift, y = 5000 / 256 >> shift;
    over.push_back({"/tiles/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png", ""});
    if (z > 0) beside.push_back({"/tiles/" + std::to_string(z) + "/" + std::to_string(x ^ 1) + "/" + std::to_string(y) + ".png", ""});
  }
  for (auto* list : {&over, &beside}) {
    for (Place& p : *list) {
      const HttpAnswer answer = HttpGet(port, p.path);
      ASSERT_EQ(answer.code, 200) << p.path;
      p.etag = answer.Header("etag");
      ASSERT_FALSE(p.etag.empty()) << p.path;
      EXPECT_EQ(HttpGet(port, p.path, "If-None-Match: " + p.etag + "\r\n").code, 304) << p.path;
    }
  }
  const std::string before = HttpGet(port, "/changes.json?since=0").body;
  const std::smatch version = [&] {
    std::smatch m;
    std::regex_search(before, m, std::regex("\"version\":([0-9]+)"));
    return m;
  }();
  ASSERT_FALSE(version.empty()) << before;

  Paint(rig, 300, 5000, 200);

  for (const Place& p : over) {
    const HttpAnswer answer = HttpGet(port, p.path, "If-None-Match: " + p.etag + "\r\n");
    EXPECT_EQ(answer.code, 200) << p.path << " still answers 304 after the paint";
    EXPECT_NE(answer.Header("etag"), p.etag) << p.path;
  }
  for (const Place& p : beside) {
    EXPECT_EQ(HttpGet(port, p.path, "If-None-Match: " + p.etag + "\r\n").code, 304) << p.path << " was made stale";
  }
  // The page is told of exactly one changed deepest tile.
  const HttpAnswer changes = HttpGet(port, "/changes.json?since=" + version[1].str());
  EXPECT_NE(changes.body.find("\"tiles\":[[1,19]]"), std::string::npos) << changes.body;

  // The deepest tile shows the value at its pixel; zoomed all the way out,
  // the lone painted tile is still its own pixel (32 map tiles a pixel).
  const DecodedPng deepest = Decode(HttpGet(port, over.back().path));
  ASSERT_TRUE(deepest.ok);
  EXPECT_EQ(deepest.At(300 - 256, 5000 - 19 * 256), 200);
  EXPECT_EQ(deepest.At(301 - 256, 5000 - 19 * 256), StartPatternAt(301));
  const DecodedPng top = Decode(HttpGet(port, over.front().path));
  ASSERT_TRUE(top.ok);
  EXPECT_EQ(top.At(300 / 32, 5000 / 32), 200);
  // The right and bottom edge beyond the world are transparent.
  EXPECT_TRUE(top.Transparent(255, 0));
  EXPECT_FALSE(top.Transparent(249, 249));
}

TEST(HttpTiles, TheWholePyramidCachedStaysWellUnderTheMapsSize) {
  Watchdog watchdog(240s);
  WebRig rig;
  ASSERT_TRUE(rig.started().ok());
  // A busy world: a paint in every deepest tile, so no tile is the plain pattern.
  rig.OnGameThread([](Server& s) {
    for (int x = 0; x < kMapWidth; x += 97)
      for (int y = 0; y < kMapHeight; y += 89) s.map()->SetTile(x, y, static_cast<unsigned>(x + y) % 256);
  });
  rig.AwaitTicks();
  ASSERT_EQ(HttpGet(rig.httpPort(), "/").code, 200);  // the page is open
  const std::size_t residentBefore = ResidentBytes();  // the map and the server, nothing cached yet
  for (int z = kMaxZoom; z >= 0; --z) {
    for (int x = 0; x < TilesPerSide(z); ++x) {
      for (int y = 0; y < TilesPerSide(z); ++y) {
        ASSERT_EQ(HttpGet(rig.httpPort(), "/tiles/" + std::to_string(z) + "/" + std::to_string(x) + "/" +
                                              std::to_string(y) + ".png").code, 200);
      }
    }
  }
  const std::size_t cached = rig.web().CachedTileBytes();
  const std::size_t grown = ResidentBytes() - residentBefore;
  std::printf("whole pyramid cached: %.1f MiB of pictures, resident memory grew by %.1f MiB\n",
              static_cast<double>(cached) / (1 << 20), static_cast<double>(grown) / (1 << 20));
  EXPECT_LT(cached, 48u << 20);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks in quarantine and adds its shadow
  // memory, so resident memory says nothing about the cache there.
  (void)grown;
#else
  EXPECT_LT(grown, 64u << 20) << "resident memory beyond the map";
#endif
}

TEST(HttpStatus, StatusAndMetricsFollowTheGame) {
  Watchdog watchdog(60s);
  WebRig rig;
  ASSERT_TRUE(rig.started().ok());
  UniqueFd client = ConnectLoopback(rig.gamePort());
  ASSERT_TRUE(client.valid());
  SendAll(client.get(), InFrame(LoginBody("Alrik", "pw")));
  ASSERT_FALSE(ReadUpTo(client.get(), 1, 5000).empty());
  SendAll(client.get(), InFrame(ChatBody("paint9#")));
  ASSERT_FALSE(ReadUpTo(client.get(), 1, 5000).empty());
  rig.AwaitTicks();

  const std::string status = HttpGet(rig.httpPort(), "/status.json").body;
  for (const char* field : {"\"version\":\"9.9.9-test\"", "\"round\":1", "\"players_connected\":1",
                            "\"slots_used\":1,\"slots_total\":10,", "\"last_save\":null", "\"uptime_seconds\":"}) {
    EXPECT_NE(status.find(field), std::string::npos) << field << " in " << status;
  }
  rig.OnGameThread([](Server& s) { s.SaveMap(); });
  rig.AwaitTicks();
  EXPECT_NE(HttpGet(rig.httpPort(), "/status.json").body.find("\"result\":\"ok\""), std::string::npos);

  const HttpAnswer metrics = HttpGet(rig.httpPort(), "/metrics");
  ASSERT_EQ(metrics.code, 200);
  for (const char* line : {"quellmoor_players_connected 1\n", "quellmoor_slots_used 1\n",
                           "quellmoor_frames_received_total 2\n", "quellmoor_map_changes_total 1\n",
                           "quellmoor_map_saves_total{result=\"ok\"} 1\n",
                           "quellmoor_clients_given_up_total{reason=\"urgent_data\"} 0\n",
                           "quellmoor_characters_stored_total{result=\"stored\"} 0\n",
                           "quellmoor_http_requests_total{code=\"200\"} ", "quellmoor_tick_duration_seconds_bucket{le=\"+Inf\"} ",
                           "quellmoor_map_save_duration_seconds_count 1\n"}) {
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << " in\n" << metrics.body;
  }
  const std::size_t bytesIn = InFrame(LoginBody("Alrik", "pw")).size() + InFrame(ChatBody("paint9#")).size();
  EXPECT_NE(metrics.body.find("quellmoor_received_bytes_total " + std::to_string(bytesIn) + "\n"), std::string::npos)
      << metrics.body;
  EXPECT_EQ(metrics.body.find("Alrik"), std::string::npos);

  // Prometheus's own checker judges the format.
  if (::access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool (package prometheus) is not installed";
  TempDir dir;
  std::ofstream(dir.File("metrics.txt"), std::ios::binary) << metrics.body;
  const std::string command = "/usr/bin/promtool check metrics < " + dir.File("metrics.txt") + " > " +
                              dir.File("promtool.txt") + " 2>&1";
  const int result = std::system(command.c_str());
  std::ifstream said(dir.File("promtool.txt"));
  const std::string output((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  EXPECT_EQ(result, 0) << output;
  EXPECT_EQ(output, "") << "promtool's remarks";
}

// Names and positions only with the markers on; a name is escaped so that it
// can never become markup or break the JSON.
TEST(HttpPlayers, MarkersOnlyWhenAskedFor) {
  Watchdog watchdog(60s);
  for (const bool show : {false, true}) {
    SCOPED_TRACE(show ? "with markers" : "without markers");
    WebRig rig(show);
    ASSERT_TRUE(rig.started().ok());
    UniqueFd client = ConnectLoopback(rig.gamePort());
    ASSERT_TRUE(client.valid());
    SendAll(client.get(), InFrame(LoginBody("Zed<b>\"\xe4", "pw")));
    ASSERT_FALSE(ReadUpTo(client.get(), 1, 5000).empty());
    rig.AwaitTicks();
    std::string everything;
    for (const char* path : {"/", "/map.js", "/status.json", "/metrics", "/changes.json?since=0", "/players.json"}) {
      everything += HttpGet(rig.httpPort(), path).body;
    }
    EXPECT_EQ(everything.find("Zed") != std::string::npos, show);
    EXPECT_EQ(everything.find("<b>"), std::string::npos);
    const HttpAnswer players = HttpGet(rig.httpPort(), "/players.json");
    if (show) {
      EXPECT_EQ(players.body, "{\"players\":[{\"name\":\"Zed\\u003cb\\u003e\\\"\\u00e4\",\"x\":100,\"y\":100}]}\n");
    } else {
      EXPECT_EQ(players.code, 404);
    }
  }
}

// The ids of this process's threads.
std::set<pid_t> Threads() {
  std::set<pid_t> ids;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
    ::closedir(tasks);
  }
  return ids;
}

TEST(HttpThreads, EveryThreadOfTheWebServerGivesWayToTheGameThread) {
  // Whether this machine lets a thread lower itself at all.
  ThreadPriority allowed = ThreadPriority::kUnchanged;
  std::thread probe([&] { allowed = LowerThreadPriority(); });
  probe.join();
  if (allowed != ThreadPriority::kLowered) GTEST_SKIP() << "this machine refuses lowering a thread";

  Server server;
  server.SwitchOn("127.0.0.1", 0);
  MetricsRecorder metrics(false);
  const std::set<pid_t> before = Threads();
  WebFeed web(HttpSettings{"127.0.0.1", 0, false, "test", StaticFiles::kLeafletDir}, metrics);
  ASSERT_TRUE(web.Start(server).ok());
  // A request served, so that the library's threads have all run.
  EXPECT_EQ(HttpGet(web.port(), "/status.json").code, 200);
  int started = 0;
  for (const pid_t tid : Threads()) {
    if (before.count(tid) != 0) continue;
    ++started;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), kBackgroundNice) << "thread " << tid;
    EXPECT_EQ(::sched_getscheduler(tid), SCHED_BATCH) << "thread " << tid;
  }
  EXPECT_GE(started, static_cast<int>(HttpServer::kWorkerThreads));
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), 0) << "the starting thread was lowered";
  EXPECT_EQ(::sched_getscheduler(::gettid()), SCHED_OTHER);
  web.Stop();
}

}  // namespace
