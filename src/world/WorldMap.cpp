#include "world/WorldMap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Failure(const char* step, const std::string& path, int error) {
  return std::string(step) + " von \"" + path + "\" fehlgeschlagen: " + std::strerror(error);
}

// Closes a descriptor on every way out of a function.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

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

MapFileResult WorldMap::SaveToFile(const std::string& path) const {
  const std::string temp = path + ".tmp";
  FdGuard fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return {false, Failure("Anlegen", temp, errno)};

  auto failAndRemove = [&](const char* step, const std::string& name, int error) {
    ::unlink(temp.c_str());
    return MapFileResult{false, Failure(step, name, error)};
  };

  const std::uint8_t* p = tiles_.get();
  std::size_t left = kMapBytes;
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failAndRemove("Schreiben", temp, errno);
    }
    if (n == 0) return failAndRemove("Schreiben", temp, ENOSPC);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return failAndRemove("Sichern", temp, errno);
  if (!fd.Close()) return failAndRemove("Schließen", temp, errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return failAndRemove("Umbenennen", path, errno);

  // The rename is durable only once the folder that holds the entry is flushed.
  const std::string dir = DirectoryOf(path);
  FdGuard dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) return {false, Failure("Öffnen des Ordners", dir, errno)};
  if (::fsync(dirFd.get()) != 0) return {false, Failure("Sichern des Ordners", dir, errno)};
  return {};
}

MapFileResult WorldMap::LoadFromFile(const std::string& path) {
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {false, Failure("Öffnen", path, errno)};

  std::uint8_t* p = tiles_.get();
  std::size_t left = kMapBytes;
  while (left > 0) {
    const ssize_t n = ::read(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {false, Failure("Lesen", path, errno)};
    }
    if (n == 0) break;  // a short file fills what it holds
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}
