// CharacterRecorder: stores created characters in the character file off the
// game's thread. Hashing a password costs about 50 ms and 19 MiB, and a
// record is stored only once it is flushed to disk; neither may hold up the
// tick. The tick hands the character over and goes on; one worker thread
// hashes, appends and flushes, strictly in the order of the creations, and
// leaves one outcome per record for a later tick to collect.
//
// The worker starts with the first creation and lives as long as the
// recorder. A child made by fork(2) (the tests run creations in one) has no
// worker even when the parent had one: the recorder notices the new process
// and starts a fresh one there.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Status.h"
#include "players/PlayerSlot.h"

// What became of one creation's record.
struct CharacterOutcome {
  int slot = -1;
  std::string name;
  Status status;  // ok once the record is on disk
};

class CharacterRecorder {
 public:
  explicit CharacterRecorder(std::string path);
  // Stores every record still queued before it returns: no creation is lost
  // to a clean exit.
  ~CharacterRecorder();
  CharacterRecorder(const CharacterRecorder&) = delete;
  CharacterRecorder& operator=(const CharacterRecorder&) = delete;

  // Queues the record of `character`, just created in `slot`. The password
  // is hashed on the worker and then wiped from the queued copy.
  void Enqueue(int slot, const PlayerSlot& character);

  // True when outcomes wait to be taken. One atomic load: cheap enough for
  // every tick.
  bool HasOutcomes() const;
  // The outcomes finished since the last call, in the order of the creations.
  // Does not wait for the worker's current record.
  std::vector<CharacterOutcome> TakeOutcomes();
  // Blocks until every record queued so far has its outcome.
  void Drain();

 private:
  struct Job {
    int slot;
    PlayerSlot character;
  };
  // Everything the worker shares with the game's thread.
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;      // the worker: jobs arrived, or stop
    std::condition_variable finished;  // Drain: a group of records is done
    std::deque<Job> jobs;
    std::vector<CharacterOutcome> outcomes;
    std::size_t unfinished = 0;        // queued or in the worker's hands
    bool stop = false;
    std::atomic<bool> outcomesReady{false};
    std::thread worker;
    pid_t owner = 0;                   // the process the worker runs in
  };

  // Starts the worker if this process has none yet.
  void EnsureWorker();
  void RunWorker(Shared& shared);

  std::string path_;
  std::unique_ptr<Shared> shared_;
};
