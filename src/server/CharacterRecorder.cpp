#include "server/CharacterRecorder.h"

#include <pthread.h>
#include <sched.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>


#include "players/CharacterFile.h"

namespace {

void Wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

CharacterRecorder::CharacterRecorder(std::string path) : path_(std::move(path)), shared_(std::make_unique<Shared>()) {}

CharacterRecorder::~CharacterRecorder() {
  if (!shared_->worker.joinable()) return;
  if (shared_->owner != ::getpid()) {
    (void)shared_.release();  // a forked copy: the worker is the parent's
    return;
  }
  Drain();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_one();
  shared_->worker.join();
}

void CharacterRecorder::EnsureWorker() {
  const pid_t self = ::getpid();
  if (shared_->worker.joinable() && shared_->owner == self) return;
  if (shared_->worker.joinable()) {
    // A forked copy of the recorder: the parent's worker does not exist
    // here, and its lock may have been held at the fork. That state is left
    // untouched (the parent still owns it) and this process starts afresh.
    (void)shared_.release();
    shared_ = std::make_unique<Shared>();
  }
  shared_->owner = self;
  shared_->worker = std::thread([this, shared = shared_.get()] { RunWorker(*shared); });
}

void CharacterRecorder::Enqueue(int slot, const PlayerSlot& character) {
  EnsureWorker();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->jobs.push_back(Job{slot, character});
    ++shared_->unfinished;
  }
  shared_->wake.notify_one();
}

bool CharacterRecorder::HasOutcomes() const { return shared_->outcomesReady.load(std::memory_order_acquire); }

std::vector<CharacterOutcome> CharacterRecorder::TakeOutcomes() {
  std::vector<CharacterOutcome> taken;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  taken.swap(shared_->outcomes);
  shared_->outcomesReady.store(false, std::memory_order_release);
  return taken;
}

void CharacterRecorder::Drain() {
  if (!shared_->worker.joinable()) return;  // nothing was ever queued
  EnsureWorker();
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->finished.wait(lock, [&] { return shared_->unfinished == 0; });
}

void CharacterRecorder::RunWorker(Shared& shared) {
  // The worker gives way to the game's thread: as a batch thread it never
  // preempts the thread that woke it, so a creation's tick is not cut short
  // by the hash it just queued, and a lower nice value keeps it behind the
  // game where the two share a core. (SCHED_IDLE would give way further but
  // can starve the records on a machine that never idles, and a closing
  // console waits for them.) Both are best effort.
  sched_param batch{};
  (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);

  std::unique_lock<std::mutex> lock(shared.mutex);
  for (;;) {
    shared.wake.wait(lock, [&] { return shared.stop || !shared.jobs.empty(); });
    if (shared.jobs.empty()) return;  // stop, with nothing left to store
    // Everything queued so far forms one group with one flush: creations
    // that arrive while a hash runs share the next disk flush.
    std::deque<Job> group;
    group.swap(shared.jobs);
    lock.unlock();

    std::vector<CharacterOutcome> done(group.size());
    std::vector<std::vector<std::uint8_t>> records;
    std::vector<std::size_t> recordOf;  // index into `done` of each record
    for (std::size_t i = 0; i < group.size(); ++i) {
      Job& job = group[i];
      done[i].slot = job.slot;
      done[i].name = job.character.name;
      std::string hash;
      done[i].status = HashPassword(job.character.password, hash);
      Wipe(job.character.password);
      if (!done[i].status.ok()) continue;
      records.push_back(EncodeCharacterRecord(job.character, hash));
      recordOf.push_back(i);
    }
    if (!records.empty()) {
      const std::vector<Status> stored = AppendCharacterRecords(path_, records);
      for (std::size_t k = 0; k < stored.size(); ++k) done[recordOf[k]].status = stored[k];
    }

    lock.lock();
    for (CharacterOutcome& outcome : done) shared.outcomes.push_back(std::move(outcome));
    shared.outcomesReady.store(true, std::memory_order_release);
    shared.unfinished -= group.size();
    shared.finished.notify_all();
  }
}
