// CharacterRecorder: the accounts worker. Everything slow about characters
// runs here, off the game's thread: hashing a created character's password
// (about 50 ms and 19 MiB) and appending its record, flushed to disk, to the
// character file; and checking a login's password against the stored hash
// (as slow, by design). The tick hands a job over and goes on; one worker
// thread does the jobs strictly in the order they came, and leaves one
// outcome per job for a later tick to collect.
//
// The worker also owns the index of accounts (name -> stored hash): it is
// replaced whole at switch-on and grows with every stored creation. Only the
// worker verifies; the game thread keeps its own set of taken names for the
// creation check.
//
// A new kind of job (say, replacing one account's hash and rewriting the
// file whole) is one more Job kind and one more branch in RunJobs: the order
// of jobs keeps a login behind the creation or change it depends on.
//
// The worker starts with the first job and lives as long as the recorder. A
// child made by fork(2) (the tests run creations in one) has no worker even
// when the parent had one: the recorder notices the new process and starts a
// fresh one there.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Status.h"
#include "players/AccountIndex.h"
#include "players/Password.h"
#include "players/PlayerSlot.h"

// What became of one job.
struct CharacterOutcome {
  enum class Kind {
    kStored,   // a creation: status ok once the record is on disk
    kVerdict,  // a login check: accepted, or why not
    kPasswordChanged,  // an operator's new password: status ok once the rewritten file is durable
  };
  Kind kind = Kind::kStored;
  int slot = -1;
  int round = 0;  // the slot round the job was queued in
  std::string name;
  Status status;
  bool accepted = false;       // kVerdict: the password matched
  bool unknownName = false;    // kVerdict, refused; kPasswordChanged: no character of that name
  bool ambiguousName = false;  // kPasswordChanged: several names equal it without case, none exactly
};

class CharacterRecorder {
 public:
  explicit CharacterRecorder(std::string path);
  // Finishes every job still queued before it returns: no creation is lost
  // to a clean exit.
  ~CharacterRecorder();
  CharacterRecorder(const CharacterRecorder&) = delete;
  CharacterRecorder& operator=(const CharacterRecorder&) = delete;

  // Replaces the index of accounts. Jobs queued before it still see the old
  // one; call Drain first to have them all done.
  void ReplaceIndex(AccountIndex index);
  // Adds one account to the index (as a preloaded test account).
  void AddToIndex(std::string name, std::string hash);
  // The names of the index, in the file's order.
  std::vector<std::string> Names() const;

  // Queues the record of `character`, just created in `slot`. The password
  // is hashed on the worker and wiped on every path; once the record is
  // stored the name joins the index.
  void EnqueueCreation(int slot, int round, const PlayerSlot& character, Password password);
  // Queues a login check of `name` with `password`. An unknown name is
  // checked against a dummy hash of the standard cost, so that the verdict
  // takes as long either way.
  void EnqueueVerify(int slot, int round, std::string name, Password password);

  // Queues a new password for the character `name`: exactly that name,
  // else the one name that equals it with ASCII letters compared without
  // case (the outcome's name is the one found). The password is hashed on
  // the worker and the character file rewritten whole with that record's
  // hash replaced; then the index has the new hash, so that every login
  // queued after this job is checked against it. The password is wiped on
  // every path.
  void EnqueuePasswordChange(std::string name, Password password);

  // True when outcomes wait to be taken. One atomic load: cheap enough for
  // every tick.
  bool HasOutcomes() const;
  // The outcomes finished since the last call, in the order of the jobs.
  // Does not wait for the worker's current job.
  std::vector<CharacterOutcome> TakeOutcomes();
  // Blocks until every job queued so far has its outcome.
  void Drain();

 private:
  struct Job {
    CharacterOutcome::Kind kind;
    int slot;
    int round;
    PlayerSlot character;  // a creation's character; a check's name in character.name
    Password password;
  };
  // Everything the worker shares with the game's thread.
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable wake;      // the worker: jobs arrived, or stop
    std::condition_variable finished;  // Drain: a group of jobs is done
    std::deque<Job> jobs;
    std::vector<CharacterOutcome> outcomes;
    std::size_t unfinished = 0;        // queued or in the worker's hands
    bool stop = false;
    bool workerWaiting = false;        // the worker sleeps on `wake`: a new job must wake it
    std::atomic<bool> outcomesReady{false};
    AccountIndex index;                // read and grown by the worker, replaced by the game thread
    std::thread worker;
    pid_t owner = 0;                   // the process the worker runs in
  };

  // Starts the worker if this process has none yet.
  void EnsureWorker();
  void Enqueue(Job job);
  void RunWorker(Shared& shared);
  // Hashed records not yet appended, each with the index of its outcome.
  struct PendingRecords {
    std::vector<std::vector<std::uint8_t>> records;
    std::vector<std::size_t> outcomeOf;
    std::vector<std::string> hashes;
  };
  // Does one group of jobs in order; creations queued one after the other
  // share one flush.
  void RunJobs(Shared& shared, std::deque<Job>& group, std::vector<CharacterOutcome>& done);
  // Appends the pending records with one flush; the stored ones join the index.
  void StoreRecords(Shared& shared, PendingRecords& pending, std::vector<CharacterOutcome>& done);
  // The creation of `job` (the outcome at `at`), hashed and added to `pending`.
  void HashCreation(Job& job, CharacterOutcome& outcome, std::size_t at, PendingRecords& pending);
  // The login check of `job`, in `outcome`.
  void CheckLogin(Shared& shared, Job& job, CharacterOutcome& outcome);
  // The password change of `job`, in `outcome`.
  void ChangePassword(Shared& shared, Job& job, CharacterOutcome& outcome);
  // The dummy hash for unknown names, made on the worker at first use.
  const std::string& DummyHash();

  std::string path_;
  std::unique_ptr<Shared> shared_;
  std::string dummyHash_;  // the worker's alone
};
