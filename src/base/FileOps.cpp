#include "base/FileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::string DirectoryOf(const std::string& path) {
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
    if (n == 0) {
      error = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return error;
}

int CreateTemporaryFile(const char* path, int mode) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path, flags, mode);
  if (fd >= 0 || errno != EEXIST) return fd;
  // A leftover (or something planted): take the name back. unlink removes a
  // link itself; a folder at the name stays and the open fails.
  if (::unlink(path) != 0 && errno != ENOENT) {
    errno = EEXIST;
    return -1;
  }
  fd = ::open(path, flags, mode);
  return fd;
}

StepError SyncFolder(const char* folder) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {Status::Step::kOpenFolder, errno};
  StepError result;
  if (::fsync(fd) != 0) result = {Status::Step::kSyncFolder, errno};
  ::close(fd);
  return result;
}
