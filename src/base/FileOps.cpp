/*
 * Wraps raw system calls for durable file replacement: OpenReplacement creates a fresh temporary,
 * WriteAll fills it, and CommitReplacement syncs, closes and renames it over the target, then
 * syncs the folder. AbandonReplacement is the exit after a failed write. Failures come back as a
 * StepError holding the step and errno, so these paths allocate nothing.
 */
#include "base/FileOps.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

std::string DirectoryOf(const std::string& path) {
  // "/srv/Server.map" gives "/srv", "Server.map" gives ".", "/x" gives "/".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int WriteAll(int fd, const void* data, std::size_t size, std::size_t* written) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    // A write that takes nothing would loop forever; ENOSPC ends it.
    if (n == 0) {
      error = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return error;
}

int OpenReplacement(const char* path, int mode) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path, flags, mode);
  if (fd >= 0 || errno != EEXIST) return fd;
  // A leftover (or something planted): take the name back. unlink removes a
  // link itself; a folder at the name stays and the open fails.
  if (::unlink(path) != 0 && errno != ENOENT) {
    // ENOENT means the name is already gone, so the second open still runs; any other unlink
    // failure is reported as EEXIST.
    errno = EEXIST;
    return -1;
  }
  fd = ::open(path, flags, mode);
  return fd;
}

StepError SyncAndClose(int fd) {
  StepError result;
  if (::fsync(fd) != 0) result = {Status::Step::kSync, errno};
  // close runs even after a failed fsync, and the fsync error is the one kept when both fail.
  if (::close(fd) != 0 && result.ok()) result = {Status::Step::kClose, errno};
  return result;
}

StepError CommitReplacement(int fd, const char* temporary, const char* target, const char* folder) {
  StepError result = SyncAndClose(fd);
  // There is no rename after a failed sync, so the target is never replaced by a file that may not
  // be on disk.
  if (result.ok() && ::rename(temporary, target) != 0) result = {Status::Step::kRename, errno};
  if (!result.ok()) {
    ::unlink(temporary);
    return result;
  }
  // The rename is durable only once the folder that holds the entry is flushed.
  return SyncFolder(folder);
}

void AbandonReplacement(int fd, const char* temporary) {
  ::close(fd);
  ::unlink(temporary);
}

StepError RenameDurably(const char* from, const char* to, const char* folder, RenameMode mode) {
  const unsigned flags = mode == RenameMode::kNoReplace ? RENAME_NOREPLACE : 0;
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags) != 0) return {Status::Step::kRename, errno};
  return SyncFolder(folder);
}

StepError SyncFolder(const char* folder) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {Status::Step::kOpenFolder, errno};
  StepError result;
  if (::fsync(fd) != 0) result = {Status::Step::kSyncFolder, errno};
  ::close(fd);
  return result;
}
