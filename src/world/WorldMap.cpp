#include "world/WorldMap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/UniqueFd.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELLMOOR_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUELLMOOR_ASAN 1
#endif
#ifdef QUELLMOOR_ASAN
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

// The size of a transparent huge page on x86-64 and arm64 with 4 KiB pages.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

}  // namespace

MapFilePaths::MapFilePaths(const std::string& path) : file(path), temporary(path + ".tmp"), folder(DirectoryOf(path)) {}

const std::string& MapFilePaths::SubjectOf(Status::Step step) const {
  switch (step) {
    case Status::Step::kRename: return file;
    case Status::Step::kOpenFolder:
    case Status::Step::kSyncFolder: return folder;
    default: return temporary;
  }
}

StepError WriteMapFile(const std::uint8_t* data, std::size_t bytes, const MapFilePaths& paths) {
  const char* temp = paths.temporary.c_str();
  // Made new: a temporary file left by a killed save is removed first, and a
  // link planted at its name is never followed.
  const int fd = OpenReplacement(temp, 0644);
  if (fd < 0) return {Status::Step::kCreate, errno};
  if (const int error = WriteAll(fd, data, bytes)) {
    AbandonReplacement(fd, temp);
    return {Status::Step::kWrite, error};
  }
  return CommitReplacement(fd, temp, paths.file.c_str(), paths.folder.c_str());
}

std::unique_ptr<WorldMap> WorldMap::Create() {
  std::unique_ptr<WorldMap> map;
  (void)Create(&map, "map");
  return map;
}

Status WorldMap::Create(std::unique_ptr<WorldMap>* map, const std::string& subject) {
  map->reset();
  // Huge pages need a 2 MiB-aligned start: map one huge page more than the
  // store needs and give back what lies before and after the aligned part.
  const std::size_t storeBytes = (kMapBytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const std::size_t reserve = storeBytes + kHugePageBytes;
  void* raw = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return Status::Error(Status::Step::kAllocate, subject, errno);
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::size_t before = aligned - start;
  const std::size_t after = reserve - before - storeBytes;
  if (before > 0) ::munmap(raw, before);
  if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + storeBytes), after);
  auto* tiles = reinterpret_cast<std::uint8_t*>(aligned);
  // Where the kernel has no transparent huge pages (or they are switched
  // off) the advice fails and the store is used with small pages as it is.
  const bool advised = ::madvise(tiles, storeBytes, MADV_HUGEPAGE) == 0;
  // The rounding beyond the last tile is no part of the map: under
  // AddressSanitizer a read or write there is reported, as it was while the
  // map came from new[]. (Before the first tile and after the rounding
  // nothing is mapped at all.)
  ASAN_POISON_MEMORY_REGION(tiles + kMapBytes, storeBytes - kMapBytes);
  map->reset(new WorldMap(tiles, storeBytes, advised));
  return Status::Ok();
}

WorldMap::~WorldMap() {
  ASAN_UNPOISON_MEMORY_REGION(tiles_ + kMapBytes, mappedBytes_ - kMapBytes);
  ::munmap(tiles_, mappedBytes_);
}

void WorldMap::FillInitialPattern() {
  changedBlocks_.set();
  for (int x = 0; x < kMapWidth; ++x) {
    std::memset(tiles_ + Index(x, 0), StartPatternAt(x), kMapHeight);
  }
}

Status WorldMap::SaveToFile(const std::string& path) const {
  const MapFilePaths paths(path);
  const StepError outcome = WriteMapFile(tiles_, kMapBytes, paths);
  if (outcome.step != Status::Step::kNone) {
    return Status::Error(outcome.step, paths.SubjectOf(outcome.step), outcome.errorCode);
  }
  return Status::Ok();
}

Status WorldMap::LoadFromFile(const std::string& path, std::size_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Status::Error(Status::Step::kOpen, path, errno);

  changedBlocks_.set();
  std::uint8_t* p = tiles_;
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
