// SnapshotBoard hands the latest GameSnapshot from the game thread to the
// web threads: the game thread replaces it, readers keep the one they took
// for as long as they need it. Neither side ever waits for the other beyond
// the copy of a pointer, and no reader touches what the game thread writes.
#pragma once

#include <memory>
#include <mutex>

#include "app/metrics/GameSnapshot.h"

class SnapshotBoard {
 public:
  SnapshotBoard() : latest_(std::make_shared<const GameSnapshot>()) {}
  // Game thread: the new snapshot replaces the old one. The old one is let
  // go outside the lock (a reader may still hold it).
  void Publish(std::shared_ptr<const GameSnapshot> snapshot) {
    {
      std::lock_guard lock(mutex_);
      latest_.swap(snapshot);
    }
  }
  // Any thread: the latest snapshot (never null).
  std::shared_ptr<const GameSnapshot> Latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  // Held only to swap or copy one pointer, never while anything else is done.
  mutable std::mutex mutex_;
  std::shared_ptr<const GameSnapshot> latest_;
};
