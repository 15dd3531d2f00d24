#include "world/WorldMap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/UniqueFd.h"

namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::unique_ptr<WorldMap> WorldMap::Create() {
  std::unique_ptr<std::uint8_t[]> tiles(new (std::nothrow) std::uint8_t[kMapBytes]);
  if (!tiles) return nullptr;
  return std::unique_ptr<WorldMap>(new WorldMap(std::move(tiles)));
}

void WorldMap::FillInitialPattern() {
  for (int x = 0; x < kMapWidth; ++x) {
    std::memset(tiles_.get() + Index(x, 0), (x % 2 == 1) ? 5 : 0, kMapHeight);
  }
}

Status WorldMap::SaveToFile(const std::string& path) const {
  const std::string temp = path + ".tmp";
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return Status::Error(Status::Step::kCreate, temp, errno);

  auto failAndRemove = [&](Status::Step step, const std::string& name, int error) {
    ::unlink(temp.c_str());
    return Status::Error(step, name, error);
  };

  const std::uint8_t* p = tiles_.get();
  std::size_t left = kMapBytes;
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failAndRemove(Status::Step::kWrite, temp, errno);
    }
    if (n == 0) return failAndRemove(Status::Step::kWrite, temp, ENOSPC);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return failAndRemove(Status::Step::kSync, temp, errno);
  if (!fd.Close()) return failAndRemove(Status::Step::kClose, temp, errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return failAndRemove(Status::Step::kRename, path, errno);

  // The rename is durable only once the folder that holds the entry is flushed.
  const std::string dir = DirectoryOf(path);
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd.valid()) return Status::Error(Status::Step::kOpenFolder, dir, errno);
  if (::fsync(dirFd.get()) != 0) return Status::Error(Status::Step::kSyncFolder, dir, errno);
  return Status::Ok();
}

Status WorldMap::LoadFromFile(const std::string& path, std::size_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Status::Error(Status::Step::kOpen, path, errno);

  std::uint8_t* p = tiles_.get();
  std::size_t left = kMapBytes;
  while (left > 0) {
    const ssize_t n = ::read(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error(Status::Step::kRead, path, errno);
    }
    if (n == 0) break;  // a short file fills what it holds
    p += n;
    left -= static_cast<std::size_t>(n);
    if (bytesRead) *bytesRead += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}
