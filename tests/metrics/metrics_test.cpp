// The metrics unit: what the recorder counts from events and ticks, the one
// record of the latest save that status, status.json and metrics read, and
// the Prometheus text, pinned byte for byte (dashboards, alert rules and
// recorded series depend on every name, label and help text).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "app/headless/StatusJson.h"
#include "app/metrics/MetricsText.h"
#include "app/metrics/MetricsRecorder.h"
#include "server/Server.h"

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ServerEvent Event(EventKind kind, Status status = {}) { return ServerEvent(kind, 0, std::move(status)); }

ServerEvent Saved(Status status, std::chrono::milliseconds duration) {
  ServerEvent event(EventKind::kMapSaved, -1, std::move(status), "Server.map");
  event.bytes = 64'000'000;
  event.duration = duration;
  return event;
}

// A run of every kind the text has a sample for, with durations chosen to
// land in known buckets (and one beyond the last).
TEST(MetricsText, IsTheSameTextByteForByte) {
  Server server(ServerFiles{"unused.map", "unused.dat"});
  MetricsRecorder metrics(false);
  for (std::chrono::microseconds tick : {50us, 300us, 300us, 4000us, 200000us}) metrics.OnTick(server, tick);
  for (EventKind kind : {EventKind::kUrgentData, EventKind::kFrameStalled, EventKind::kFrameStalled,
                         EventKind::kLoginTimeout, EventKind::kCharacterStored, EventKind::kCharacterNotStored,
                         EventKind::kLogin, EventKind::kLogin})
    metrics.OnServerEvent(Event(kind));
  ServerEvent refused = Event(EventKind::kLoginRefused);
  refused.refusal = Refusal::kThrottled;
  metrics.OnServerEvent(refused);
  metrics.OnServerEvent(Saved(Status::Ok(), 120ms));
  metrics.OnServerEvent(Saved(Status::Error(Status::Step::kWrite, "Server.map", 28), 30s));
  HttpRequestCounts http;
  for (int code : {200, 200, 404, 418}) http.Count(code);

  EXPECT_EQ(FormatMetrics(*metrics.MakeSnapshot(server), http), ReadFile(QUELLMOOR_METRICS_GOLDEN));
}

// Each save is recorded once, at one clock reading, and every reader takes
// it from there: a failed save after a good one is the latest save, while
// the status line's "saved" time stays the good one's.
TEST(SaveRecord, IsTheLatestSaveAndKeepsTheLastGoodOne) {
  using Wall = std::chrono::system_clock;
  const Wall::time_point good = Wall::from_time_t(1'797'500'000);  // 2026-12-17T09:33:20Z
  Wall::time_point now = good;
  Server server(ServerFiles{"unused.map", "unused.dat"});
  MetricsRecorder metrics(false);
  metrics.SetWallClock([&now] { return now; });
  EXPECT_NE(StatusJson(*metrics.MakeSnapshot(server), "1").find("\"last_save\":null}"), std::string::npos);

  metrics.OnServerEvent(Saved(Status::Ok(), 120ms));
  now = good + 90s + 250ms;
  metrics.OnServerEvent(Saved(Status::Error(Status::Step::kWrite, "Server.map", ENOSPC), 2s));

  const SaveRecord& save = metrics.lastSave();
  EXPECT_EQ(save.finished, 2);
  EXPECT_EQ(save.at, now);
  EXPECT_EQ(save.status.step(), Status::Step::kWrite);
  EXPECT_EQ(save.bytes, 64'000'000u);
  EXPECT_EQ(save.duration, 2s);
  EXPECT_TRUE(save.anyGood);
  EXPECT_EQ(save.lastGoodAt, good);

  const auto snapshot = metrics.MakeSnapshot(server);
  EXPECT_EQ(snapshot->lastSave.at, save.at);
  const std::string json = StatusJson(*snapshot, "1");
  EXPECT_NE(json.find("\"last_save\":{\"time\":\"2026-12-17T09:34:50Z\",\"result\":\"failed\","
                      "\"error\":\"write Server.map: No space left on device\"}"),
            std::string::npos)
      << json;
}

}  // namespace
