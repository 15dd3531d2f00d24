/*
 * Ties the game thread to the web server. Each Publish marks stale tiles and posts a snapshot, and
 * copier wake-ups are served on the loop's turns between ticks.
 */
#include "app/headless/WebFeed.h"

WebFeed::WebFeed(HttpSettings settings, MetricsRecorder& metrics)
    : metrics_(metrics),
      tiles_(versions_, copier_, Palette::Default()),
      http_(std::move(settings), board_, versions_, tiles_) {}

WebFeed::~WebFeed() { Stop(); }

Status WebFeed::Start(Server& server) {
  // This runs before the listener starts, so the first request already finds a snapshot.
  Publish(server);
  return http_.Start();
}

void WebFeed::Attach(EventLoop& loop, const Server& server) {
  loop.WatchFd(wakeFd(), POLLIN, [this, &server](short revents) {
    if (revents & POLLIN) ServeCopies(server);
  });
}

void WebFeed::Stop() {
  // Waiting renders give up first, so that the web threads can end.
  copier_.Stop();
  http_.Stop();
}

void WebFeed::Publish(Server& server) {
  if (WorldMap* map = server.map()) {
    ChangedBlocks changed = map->TakeChangedBlocks();
    // A new map generation sets every block, so every tile gets a new version.
    if (server.mapGeneration() != lastMapGeneration_) changed.set();
    lastMapGeneration_ = server.mapGeneration();
    versions_.MarkChanged(changed);
  }
  board_.Publish(metrics_.MakeSnapshot(server));
}
