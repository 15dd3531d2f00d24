#include "tools/map/OutputFile.h"

#include "base/FileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

Status WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string temporary = path + ".tmp";
  const int fd = CreateTemporaryFile(temporary.c_str(), 0644);
  if (fd < 0) return Status::Error(Status::Step::kCreate, path, errno);
  auto fail = [&](Status::Step step, int error) {
    ::unlink(temporary.c_str());
    return Status::Error(step, path, error);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(Status::Step::kWrite, error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(Status::Step::kClose, errno);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return fail(Status::Step::kRename, errno);
  return Status::Ok();
}
