// The metrics unit: what the recorder counts from events and ticks, the one
// record of the latest save that status, status.json and metrics read, and
// the Prometheus text, pinned byte for byte (dashboards, alert rules and
// recorded series depend on every name, label and help text).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "app/headless/MetricsText.h"
#include "app/headless/ServerStats.h"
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
  ServerStats stats(false);
  for (std::chrono::microseconds tick : {50us, 300us, 300us, 4000us, 200000us}) stats.OnTick(server, tick);
  for (EventKind kind : {EventKind::kUrgentData, EventKind::kFrameStalled, EventKind::kFrameStalled,
                         EventKind::kLoginTimeout, EventKind::kCharacterStored, EventKind::kCharacterNotStored,
                         EventKind::kLogin, EventKind::kLogin})
    stats.OnServerEvent(Event(kind));
  ServerEvent refused = Event(EventKind::kLoginRefused);
  refused.refusal = Refusal::kThrottled;
  stats.OnServerEvent(refused);
  stats.OnServerEvent(Saved(Status::Ok(), 120ms));
  stats.OnServerEvent(Saved(Status::Error(Status::Step::kWrite, "Server.map", 28), 30s));
  HttpRequestCounts http;
  for (int code : {200, 200, 404, 418}) http.Count(code);

  EXPECT_EQ(FormatMetrics(*stats.MakeSnapshot(server), http), ReadFile(QUELLMOOR_METRICS_GOLDEN));
}

}  // namespace
