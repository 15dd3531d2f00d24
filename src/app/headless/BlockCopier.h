// BlockCopier: how a web thread gets the map bytes under deepest tiles
// without ever reading the live map. It posts a request and wakes the game
// loop through an eventfd; the game loop, between ticks, copies the blocks
// (64 KiB each, a bounded number per wake) and hands them back with the
// version each was copied at. The web thread waits a bounded time; the game
// thread never waits for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

#include "app/headless/TileVersions.h"
#include "base/UniqueFd.h"
#include "render/TilePixels.h"

class BlockCopier {
 public:
  // Blocks copied per wake of the game loop at most (4 MiB, well under a
  // millisecond); more wait for the next wake, which comes at once.
  static constexpr int kBlocksPerServe = 64;

  BlockCopier();
  BlockCopier(const BlockCopier&) = delete;
  BlockCopier& operator=(const BlockCopier&) = delete;

  // The descriptor the game loop polls for POLLIN; readable while requests wait.
  int wakeFd() const { return wake_.get(); }

  // Web thread: fills each of `blocks` (their x and y say which deepest
  // tile) and versions[i] with the version block i was copied at. Waits at
  // most `limit`. False when the time ran out, there is no map, or the
  // copier has stopped; then the blocks' contents are unspecified.
  // REQUIRES: versions.size() == blocks.size().
  bool Copy(std::span<MapBlock> blocks, std::span<std::uint64_t> versions, std::chrono::milliseconds limit);

  // Game thread: copies for waiting requests out of `map` (nullptr: none
  // there, the requests fail), at most kBlocksPerServe blocks. Never blocks:
  // while a web thread holds the queue for an instant it returns at once and
  // the wake descriptor stays readable.
  void CopyWanted(const WorldMap* map, const TileVersions& versions);

  // Any thread: every waiting and later request fails at once.
  void Stop();

 private:
  struct Request {
    std::span<MapBlock> blocks;
    std::span<std::uint64_t> versions;
    std::size_t next = 0;  // blocks copied so far
    bool done = false;
    bool ok = true;
  };
  void Wake();
  void Drain();

  UniqueFd wake_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<Request*> queue_;  // guarded by mutex_
  bool stopped_ = false;        // guarded by mutex_
};
