#include "server/CharacterRecorder.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include "base/ThreadPriority.h"
#include "players/CharacterFile.h"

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
    // untouched (the parent still owns it) and this process starts afresh,
    // with an empty index.
    (void)shared_.release();
    shared_ = std::make_unique<Shared>();
  }
  shared_->owner = self;
  shared_->worker = std::thread([this, shared = shared_.get()] { RunWorker(*shared); });
}

void CharacterRecorder::ReplaceIndex(AccountIndex index) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->index = std::move(index);
}

void CharacterRecorder::AddToIndex(std::string name, std::string hash) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->index.Add(std::move(name), std::move(hash));
}

std::vector<std::string> CharacterRecorder::Names() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->index.Names();
}

void CharacterRecorder::Enqueue(Job job) {
  EnsureWorker();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    ++shared_->unfinished;
    wake = shared_->workerWaiting;
  }
  // A busy worker looks at the queue again before it sleeps: only a
  // sleeping one costs the tick a wake-up call.
  if (wake) shared_->wake.notify_one();
}

void CharacterRecorder::EnqueueCreation(int slot, int round, const PlayerSlot& character, Password password) {
  Enqueue(Job{CharacterOutcome::Kind::kStored, slot, round, character, std::move(password)});
}

void CharacterRecorder::EnqueueVerify(int slot, int round, std::string name, Password password) {
  Job job{CharacterOutcome::Kind::kVerdict, slot, round, PlayerSlot{}, std::move(password)};
  job.character.name = std::move(name);
  Enqueue(std::move(job));
}

void CharacterRecorder::EnqueuePasswordChange(std::string name, Password password) {
  Job job{CharacterOutcome::Kind::kPasswordChanged, -1, 0, PlayerSlot{}, std::move(password)};
  job.character.name = std::move(name);
  Enqueue(std::move(job));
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

const std::string& CharacterRecorder::DummyHash() {
  if (dummyHash_.empty()) {
    // A random password nobody knows, hashed at the standard cost: checking
    // an unknown name costs what checking a known one does.
    unsigned char random[Password::kMaxBytes];
    randombytes_buf(random, sizeof random);
    const Password unknowable(std::span<const std::uint8_t>(random, sizeof random));
    sodium_memzero(random, sizeof random);
    if (!HashPassword(unknowable, dummyHash_).ok()) dummyHash_.clear();
  }
  return dummyHash_;
}

void CharacterRecorder::RunWorker(Shared& shared) {
  // The worker gives way to the game's thread: lowered, it never holds a
  // core the game's thread wakes up for. A machine that is never idle slows
  // the records down, never the tick.
  (void)LowerThreadPriority();

  std::unique_lock<std::mutex> lock(shared.mutex);
  for (;;) {
    shared.workerWaiting = true;
    shared.wake.wait(lock, [&] { return shared.stop || !shared.jobs.empty(); });
    shared.workerWaiting = false;
    if (shared.jobs.empty()) return;  // stop, with nothing left to do
    // Everything queued so far forms one group: creations that arrive while
    // a hash runs share the next disk flush.
    std::deque<Job> group;
    group.swap(shared.jobs);
    lock.unlock();

    std::vector<CharacterOutcome> done;
    RunJobs(shared, group, done);
    group.clear();  // every password left is wiped here at the latest

    lock.lock();
    for (CharacterOutcome& outcome : done) shared.outcomes.push_back(std::move(outcome));
    shared.outcomesReady.store(true, std::memory_order_release);
    shared.unfinished -= done.size();
    shared.finished.notify_all();
  }
}

void CharacterRecorder::StoreRecords(Shared& shared, PendingRecords& pending, std::vector<CharacterOutcome>& done) {
  if (pending.records.empty()) return;
  const std::vector<Status> stored = AppendCharacterRecords(path_, pending.records);
  std::lock_guard<std::mutex> lock(shared.mutex);
  for (std::size_t k = 0; k < stored.size(); ++k) {
    CharacterOutcome& outcome = done[pending.outcomeOf[k]];
    outcome.status = stored[k];
    // Only a record on disk is an account: after a restart the file is all
    // there is.
    if (stored[k].ok()) shared.index.Add(outcome.name, std::move(pending.hashes[k]));
  }
  pending = PendingRecords{};
}

void CharacterRecorder::HashCreation(Job& job, CharacterOutcome& outcome, std::size_t at, PendingRecords& pending) {
  std::string hash;
  outcome.status = HashPassword(job.password, hash);
  job.password.Wipe();
  if (!outcome.status.ok()) return;
  pending.records.push_back(EncodeCharacterRecord(job.character, hash));
  pending.outcomeOf.push_back(at);
  pending.hashes.push_back(std::move(hash));
}

void CharacterRecorder::CheckLogin(Shared& shared, Job& job, CharacterOutcome& outcome) {
  std::optional<AccountIndex::Account> account;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (const AccountIndex::Account* found = shared.index.Find(job.character.name)) account = *found;
  }
  if (account && account->usable) {
    outcome.accepted = VerifyPassword(account->hash, job.password);
  } else {
    // Unknown, or a hash beyond the cost limits: the dummy takes the same
    // time and never matches.
    const std::string& dummy = DummyHash();
    if (!dummy.empty()) (void)VerifyPassword(dummy, job.password);
    outcome.accepted = false;
    outcome.unknownName = !account;
  }
  job.password.Wipe();
}

void CharacterRecorder::RunJobs(Shared& shared, std::deque<Job>& group, std::vector<CharacterOutcome>& done) {
  done.resize(group.size());
  PendingRecords pending;
  for (std::size_t i = 0; i < group.size(); ++i) {
    Job& job = group[i];
    CharacterOutcome& outcome = done[i];
    outcome.kind = job.kind;
    outcome.slot = job.slot;
    outcome.round = job.round;
    outcome.name = job.character.name;
    switch (job.kind) {
      case CharacterOutcome::Kind::kStored:
        HashCreation(job, outcome, i, pending);
        break;
      case CharacterOutcome::Kind::kVerdict:
        // A login waits for the creations queued before it: the name it
        // asks for may be one of them.
        StoreRecords(shared, pending, done);
        CheckLogin(shared, job, outcome);
        break;
      case CharacterOutcome::Kind::kPasswordChanged:
        // The file is rewritten from what is on disk: records queued before
        // must be there first.
        StoreRecords(shared, pending, done);
        ChangePassword(shared, job, outcome);
        job.password.Wipe();
        break;
    }
  }
  StoreRecords(shared, pending, done);
}

void CharacterRecorder::ChangePassword(Shared& shared, Job& job, CharacterOutcome& outcome) {
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.index.Find(job.character.name) == nullptr) {
      const std::string folded = FoldName(job.character.name);
      int matches = 0;
      std::string found;
      for (const std::string& name : shared.index.Names()) {
        if (FoldName(name) == folded) {
          found = name;
          ++matches;
        }
      }
      // Several: the outcome keeps the name as asked, for the operator's error.
      if (matches == 1) outcome.name = std::move(found);
      outcome.unknownName = matches == 0;
      outcome.ambiguousName = matches > 1;
    }
  }
  if (outcome.unknownName || outcome.ambiguousName) {
    outcome.status = Status::Error(Status::Step::kFormat, outcome.name, 0);
    return;
  }

  std::string hash;
  outcome.status = HashPassword(job.password, hash);
  job.password.Wipe();
  if (!outcome.status.ok()) return;

  std::vector<std::uint8_t> bytes;
  bool exists = false;
  outcome.status = ReadCharacterFile(path_, &bytes, &exists);
  if (!outcome.status.ok()) return;
  // The record the index took the account from: the first one of the name.
  const CharacterFileScan scan = ScanCharacterFile(bytes);
  const StoredCharacter* record = nullptr;
  for (const StoredCharacter& character : scan.characters) {
    if (character.name == outcome.name) {
      record = &character;
      break;
    }
  }
  if (record == nullptr) {
    // Known to the index but not in the file (an account put there by hand
    // in a test): nothing to rewrite.
    outcome.status = Status::Error(Status::Step::kFormat, path_, ENOENT);
    return;
  }
  outcome.status = ReplaceCharacterFile(path_, WithReplacedHash(bytes, *record, hash));
  if (!outcome.status.ok()) return;
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.index.ReplaceHash(outcome.name, std::move(hash));
}
