#include "base/DataDirLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The pid the lock file holds: its leading decimal digits, 0 when none.
long ReadHolder(int fd) {
  char text[32];
  ssize_t n;
  do {
    n = ::pread(fd, text, sizeof text, 0);
  } while (n < 0 && errno == EINTR);
  long pid = 0;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9' && pid < 100'000'000; ++i) pid = pid * 10 + (text[i] - '0');
  return pid;
}

// Writes the pid over the file's start, then cuts what an older, longer
// pid left behind: a reader sees the old pid or the new one, never an empty
// file. The pid is for messages only; a folder we may not write keeps the
// file as it is and the lock works all the same.
void WriteHolder(int fd) {
  const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
  if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return;
  // A leftover tail after the newline is ignored by readers anyway.
  const int cut = ::ftruncate(fd, static_cast<off_t>(text.size()));
  static_cast<void>(cut);
}

}  // namespace

std::string DataDirLock::PathIn(const std::string& folder) {
  std::string path = folder.empty() ? std::string(".") : folder;
  if (path.back() != '/') path += '/';
  return path + std::string(kDataDirLockName);
}

Status DataDirLock::Acquire(const std::string& folder, long* holder) {
  Release();
  if (holder) *holder = 0;
  path_ = PathIn(folder);
  // O_NONBLOCK: a FIFO under the lock's name must not hang the start.
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | kFlags, 0644));
  if (!fd.valid() && (errno == EACCES || errno == EROFS)) {
    // A lock file made by another user, or a read-only folder: a read-only
    // descriptor locks as well.
    fd.Reset(::open(path_.c_str(), O_RDONLY | kFlags));
  }
  if (!fd.valid()) return Status::Error(Status::Step::kOpen, path_, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Status::Error(Status::Step::kOpen, path_, errno);
  if (!S_ISREG(info.st_mode)) return Status::Error(Status::Step::kFormat, path_, 0);

  int locked;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno != EWOULDBLOCK) return Status::Error(Status::Step::kLock, path_, errno);
    if (holder) *holder = ReadHolder(fd.get());
    return Status::Error(Status::Step::kLock, path_, 0);
  }
  WriteHolder(fd.get());
  fd_ = std::move(fd);
  return Status::Ok();
}
