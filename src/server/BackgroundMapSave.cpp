#include "server/BackgroundMapSave.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/ThreadPriority.h"

namespace {

// What the writer sends back through its pipe as soon as the map file is
// durable (or failed): a writer killed later, while it compresses the backup,
// has still saved the map.
struct WriterReport {
  int step;            // Status::Step of the failure, kNone when durable
  int errorCode;
  long long finishedNs;  // CLOCK_MONOTONIC when the file was durable (or failed)
};
// Sent after it when a backup was planned and the save succeeded.
struct BackupReport {
  int step;  // Status::Step of the failure, kNone when the backup is durable
  int errorCode;
  unsigned long long bytes;
  long long compressNs;
  int pruned;
};

// Reads one report of `size` bytes; false when the writer ended without it.
bool ReadReport(int fd, void* report, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, report, size);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(size);
}

long long MonotonicNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The writer's process as it must be before it writes: out of the server's
// way, holding none of its descriptors, deaf to the console's interrupts.
void SetUpWriterProcess(int reportFd) {
  // The scheduler lets a new child run first, on the server's own core when
  // the other is busy: the server would then wait a whole time slice of the
  // writer's before its fork returns. The writer hands the core straight
  // back and, lowered, gives it up whenever the server's thread wakes, also
  // while it compresses the backup.
  (void)LowerThreadPriority();
  ::sched_yield();
  // The server's sockets stay with the server: a client the server closes
  // during the save must see its connection end now, not when the save is
  // done. Only the report pipe and the standard streams are kept.
  if (reportFd > 3) ::close_range(3, static_cast<unsigned>(reportFd) - 1, 0);
  ::close_range(static_cast<unsigned>(reportFd) + 1, UINT_MAX, 0);
  // An interrupt meant for the console (Ctrl-C, a service stop) goes to the
  // whole process group; the server waits for the save on its way out, so
  // the writer finishes instead of leaving the old file behind for nothing.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
}

// The backup is the snapshot just saved, compressed; older ones are pruned
// only after it is durable.
void WriteBackupAndReport(const WorldMap& map, MapBackupPlan& backup, std::chrono::system_clock::time_point when,
                          int reportFd) {
  backup.NameFor(when);
  const MapBackupOutcome kept = WriteMapBackup(map.data(), kMapBytes, backup);
  BackupReport done{static_cast<int>(kept.error.step), kept.error.errorCode, kept.bytes, kept.compressNs, 0};
  if (kept.error.ok()) done.pruned = PruneBackups(backup);
  (void)!::write(reportFd, &done, sizeof done);
}

// The child's whole life: only async-signal-safe calls from here on.
[[noreturn]] void RunWriter(const WorldMap& map, const MapFilePaths& paths, MapBackupPlan* backup,
                            std::chrono::system_clock::time_point backupTime, int reportFd) {
  SetUpWriterProcess(reportFd);
  const StepError outcome = WriteMapFile(map.data(), kMapBytes, paths);
  const WriterReport report{static_cast<int>(outcome.step), outcome.errorCode, MonotonicNowNs()};
  // A pipe takes this much at once; if the server has gone, nobody reads it.
  (void)!::write(reportFd, &report, sizeof report);
  // After a failed save there is nothing to keep a copy of, and nothing old
  // is pruned.
  if (outcome.ok() && backup != nullptr) WriteBackupAndReport(map, *backup, backupTime, reportFd);
  ::_exit(0);
}

}  // namespace

BackgroundMapSave::~BackgroundMapSave() {
  if (running()) (void)Wait();
}

void BackgroundMapSave::SetBackups(const std::string& mapFile, int keep) {
  backupsOn_ = keep > 0;
  if (!backupsOn_) return;
  // The plan (the compressor's memory, the names) is made once and kept for
  // every later save, also while backups are off: preparing it anew would
  // fall on the thread that starts the save.
  if (backups_ && backups_->ready() && backupsFile_ == mapFile) {
    backups_->SetKeep(keep);
    return;
  }
  backups_ = std::make_unique<MapBackupPlan>(mapFile, keep);
  backupsFile_ = mapFile;
}

Status BackgroundMapSave::Start(const WorldMap& map, const std::string& path) {
  if (running()) return Status::Error(Status::Step::kBusy, path, 0);
  paths_.emplace(path);
  // The backup's memory is settled before the fork, and the time it is
  // named after; the writer writes the name.
  MapBackupPlan* backup = backupsOn_ && backups_->ready() ? backups_.get() : nullptr;
  backupTime_ = std::chrono::system_clock::now();
  backupPlanned_ = backup != nullptr;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Status::Error(Status::Step::kPipe, paths_->temporary, errno);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  started_ = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return Status::Error(Status::Step::kFork, paths_->temporary, errno);
  if (pid == 0) RunWriter(map, *paths_, backup, backupTime_, writeEnd.get());
  pid_ = pid;
  result_ = std::move(readEnd);
  return Status::Ok();
}

std::optional<MapSaveOutcome> BackgroundMapSave::Poll() {
  int waitStatus = 0;
  const pid_t r = ::waitpid(pid_, &waitStatus, WNOHANG);
  if (r == 0) return std::nullopt;  // still writing
  if (r < 0 && errno == EINTR) return std::nullopt;
  // r < 0 otherwise means someone else reaped the writer (SIGCHLD ignored):
  // its report, if it wrote one, is still in the pipe.
  return Collect(waitStatus, r == pid_);
}

MapSaveOutcome BackgroundMapSave::Wait() {
  int waitStatus = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &waitStatus, 0);
  } while (r < 0 && errno == EINTR);
  return Collect(waitStatus, r == pid_);
}

MapSaveOutcome BackgroundMapSave::Collect(int waitStatus, bool reaped) {
  // The same name the writer gave its backup.
  if (backupPlanned_) backups_->NameFor(backupTime_);
  MapSaveOutcome outcome;
  outcome.file = paths_->file;
  WriterReport report{};
  const bool reported = ReadReport(result_.get(), &report, sizeof report);
  const auto finished = reported ? std::chrono::steady_clock::time_point(std::chrono::nanoseconds(report.finishedNs))
                                 : std::chrono::steady_clock::now();
  outcome.duration = std::chrono::duration_cast<std::chrono::milliseconds>(finished - started_);
  if (!reported) {
    // The writer died before it could report (killed, or out of memory).
    // The file is still the old one; its temporary file may lie beside it,
    // and goes now rather than with the next save.
    ::unlink(paths_->temporary.c_str());
    const int why = reaped && WIFSIGNALED(waitStatus) ? EINTR : ECHILD;
    outcome.status = Status::Error(Status::Step::kWrite, paths_->temporary, why);
  } else if (report.step != static_cast<int>(Status::Step::kNone)) {
    const auto step = static_cast<Status::Step>(report.step);
    outcome.status = Status::Error(step, paths_->SubjectOf(step), report.errorCode);
    // The data reached the file before a failure in the rename or later.
    if (step == Status::Step::kOpenFolder || step == Status::Step::kSyncFolder) outcome.bytes = kMapBytes;
  } else {
    outcome.bytes = kMapBytes;
    if (backupPlanned_) {
      outcome.backupTried = true;
      outcome.backupFile = backups_->file();
      BackupReport done{};
      if (!ReadReport(result_.get(), &done, sizeof done)) {
        // Killed while compressing: the map is saved, the backup is not.
        ::unlink(backups_->temporary().c_str());
        const int why = reaped && WIFSIGNALED(waitStatus) ? EINTR : ECHILD;
        outcome.backupStatus = Status::Error(Status::Step::kWrite, backups_->temporary(), why);
      } else {
        const auto step = static_cast<Status::Step>(done.step);
        if (step != Status::Step::kNone) outcome.backupStatus = Status::Error(step, backups_->SubjectOf(step), done.errorCode);
        outcome.backupBytes = done.bytes;
        outcome.compressTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(done.compressNs));
        outcome.backupsPruned = done.pruned;
      }
    } else if (backupsOn_ && !backups_->ready()) {
      // The compressor's memory could not be had when backups were set up.
      outcome.backupTried = true;
      outcome.backupStatus = Status::Error(Status::Step::kAllocate, backups_->folder(), ENOMEM);
    }
  }
  pid_ = 0;
  result_.Reset();
  return outcome;
}
