#include "app/headless/BlockCopier.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

BlockCopier::BlockCopier() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void BlockCopier::Wake() {
  const std::uint64_t one = 1;
  // A full counter (never in practice) is still readable: the wake is not lost.
  (void)!::write(wake_.get(), &one, sizeof one);
}

void BlockCopier::Drain() {
  std::uint64_t count = 0;
  (void)!::read(wake_.get(), &count, sizeof count);
}

bool BlockCopier::Copy(std::span<MapBlock> blocks, std::span<std::uint64_t> versions, std::chrono::milliseconds limit) {
  if (blocks.empty()) return true;
  if (!wake_.valid()) return false;
  Request request{blocks, versions};
  std::unique_lock lock(mutex_);
  if (stopped_) return false;
  queue_.push_back(&request);
  Wake();
  finished_.wait_for(lock, limit, [&] { return request.done; });
  if (!request.done) {
    // The game thread has not got to it: it must never write into these
    // blocks once this call has returned.
    queue_.erase(std::remove(queue_.begin(), queue_.end(), &request), queue_.end());
    return false;
  }
  return request.ok;
}

void BlockCopier::CopyWanted(const WorldMap* map, const TileVersions& versions) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a web thread is posting: the wake stays readable, so this comes again
  Drain();
  int budget = kBlocksPerServe;
  while (!queue_.empty() && budget > 0) {
    Request& request = *queue_.front();
    if (!map) {
      request.ok = false;
    } else {
      while (request.next < request.blocks.size() && budget > 0) {
        MapBlock& block = request.blocks[request.next];
        CopyMapBlock(map->data(), block.x, block.y, block);
        request.versions[request.next] = versions.Of(kMaxZoom, block.x, block.y);
        ++request.next;
        --budget;
      }
      if (request.next < request.blocks.size()) break;  // the rest at the next wake
    }
    request.done = true;
    queue_.pop_front();
  }
  if (!queue_.empty()) Wake();
  lock.unlock();
  finished_.notify_all();
}

void BlockCopier::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (Request* request : queue_) {
      request->ok = false;
      request->done = true;
    }
    queue_.clear();
  }
  finished_.notify_all();
}
