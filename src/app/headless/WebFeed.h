// WebFeed: the game thread's side of the web server. After every tick it
// marks the tiles that paints made stale and publishes a snapshot of the
// counters and slots; between ticks it copies the map blocks that web
// threads asked for. It owns the web server and everything the two sides
// share; the counting itself is its owner's (MetricsRecorder), which goes on
// without a web server too. Game thread only, apart from what the web
// threads reach through the published copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "app/headless/BlockCopier.h"
#include "app/headless/EventLoop.h"
#include "app/headless/HttpServer.h"
#include "app/headless/LiveTiles.h"
#include "app/headless/SnapshotBoard.h"
#include "app/headless/TileVersions.h"
#include "app/metrics/MetricsRecorder.h"
#include "server/Server.h"

class WebFeed {
 public:
  // `metrics` is counted by the owner (events and ticks) and must outlive the
  // feed; its player markers follow the recorder's own setting.
  WebFeed(HttpSettings settings, MetricsRecorder& metrics);
  ~WebFeed();
  WebFeed(const WebFeed&) = delete;
  WebFeed& operator=(const WebFeed&) = delete;

  // Publishes the first snapshot of `server` and starts the web server.
  Status Start(Server& server);
  // Stops the web server; waiting tile requests fail. Safe to call twice.
  void Stop();

  // Registers the wake-up with `loop`: wanted tile blocks are copied out of
  // `server`'s map on the loop's turns, between ticks. Both must outlive
  // the feed's registration, which lasts as long as the feed.
  void Attach(EventLoop& loop, const Server& server);

  // The same by hand: the descriptor to poll (POLLIN) and the copying.
  int wakeFd() const { return copier_.wakeFd(); }
  // Copies a bounded number of wanted tile blocks out of the server's map.
  void ServeCopies(const Server& server) { copier_.CopyWanted(server.map(), versions_); }

  // After each tick, once the metrics have counted it: stale tiles marked,
  // snapshot published.
  void AfterTick(Server& server) { Publish(server); }

  int port() const { return http_.port(); }
  const std::string& missingFiles() const { return http_.missingFiles(); }
  // The web threads' answers by code (atomics: any thread may read them).
  const HttpRequestCounts& requestCounts() const { return http_.requestCounts(); }
  // For the memory figure.
  std::size_t CachedTileBytes() { return tiles_.CachedBytes(); }

 private:
  void Publish(Server& server);

  MetricsRecorder& metrics_;
  SnapshotBoard board_;
  TileVersions versions_;
  BlockCopier copier_;
  LiveTiles tiles_;
  HttpServer http_;
  // The map generation published last: a new map makes every tile stale.
  std::uint64_t lastMapGeneration_ = 0;
};
