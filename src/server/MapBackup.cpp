#include "server/MapBackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_initStaticCCtx, ZSTD_estimateCStreamSize
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/UtcTime.h"

// The static context lives in a workspace the caller provides: the one way to
// compress without the library allocating, as the forked writer must.
static_assert(ZSTD_VERSION_NUMBER >= 10400, "zstd 1.4 or later");

namespace {

constexpr std::string_view kSuffix = ".zst";
// "20261217T120310.123Z"
constexpr std::size_t kStampLength = 20;

std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

MapBackupPlan::MapBackupPlan(const std::string& mapFile, int keep)
    : keep_(keep < 1 ? 1 : keep),
      parent_(DirectoryOf(mapFile)),
      folder_(parent_ + "/backups"),
      prefix_(BaseName(mapFile) + ".") {
  workspaceBytes_ = ZSTD_estimateCStreamSize(kBackupCompressionLevel);
  // The static context wants 8-byte alignment; malloc gives more.
  workspace_ = std::malloc(workspaceBytes_);
  outputBytes_ = ZSTD_CStreamOutSize();
  output_ = std::make_unique<std::uint8_t[]>(outputBytes_);
  // Named once here, so that every later naming writes in place.
  NameFor(std::chrono::system_clock::now());
}

MapBackupPlan::~MapBackupPlan() { std::free(workspace_); }

void MapBackupPlan::NameFor(std::chrono::system_clock::time_point when) {
  char stamp[kUtcTextRoom];
  const std::size_t length = FormatUtcInto(when, UtcStyle::kFileStampMillis, stamp);
  if (name_.empty()) {
    name_ = prefix_ + std::string(stamp, length) + std::string(kSuffix);
    file_ = folder_ + "/" + name_;
    temporary_ = file_ + ".tmp";
    return;
  }
  // Named before: only the stamp is written over, in place. A stamp of
  // another length (a year past 9999) leaves the names as they were.
  if (length != kStampLength || name_.size() != prefix_.size() + kStampLength + kSuffix.size()) return;
  const std::size_t inFile = folder_.size() + 1 + prefix_.size();
  std::memcpy(name_.data() + prefix_.size(), stamp, length);
  std::memcpy(file_.data() + inFile, stamp, length);
  std::memcpy(temporary_.data() + inFile, stamp, length);
}

const std::string& MapBackupPlan::SubjectOf(Status::Step step) const {
  switch (step) {
    case Status::Step::kRename: return file_;
    case Status::Step::kOpenFolder:
    case Status::Step::kSyncFolder: return folder_;
    default: return temporary_;
  }
}

bool MapBackupPlan::IsBackupName(std::string_view name) const {
  if (name.size() != prefix_.size() + kStampLength + kSuffix.size()) return false;
  if (name.substr(0, prefix_.size()) != prefix_) return false;
  if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  const std::string_view stamp = name.substr(prefix_.size(), kStampLength);
  for (std::size_t i = 0; i < kStampLength; ++i) {
    const char c = stamp[i];
    const bool fits = i == 8 ? c == 'T' : i == 15 ? c == '.' : i == 19 ? c == 'Z' : IsDigit(c);
    if (!fits) return false;
  }
  return true;
}

// Befriended by the plan: the writer reads its prepared memory.
struct MapBackupWriter {
  static MapBackupOutcome Write(const std::uint8_t* data, std::size_t size, MapBackupPlan& plan) {
    MapBackupOutcome outcome;
    const char* temp = plan.temporary_.c_str();
    if (::mkdir(plan.folder_.c_str(), 0755) == 0) {
      // A folder made now is durable only once its parent is flushed.
      if (const StepError synced = SyncFolder(plan.parent_.c_str()); !synced.ok()) {
        outcome.error = synced;
        return outcome;
      }
    } else if (errno != EEXIST) {
      outcome.error = {Status::Step::kCreate, errno};
      return outcome;
    }

    const int fd = OpenReplacement(temp, 0644);
    if (fd < 0) {
      outcome.error = {Status::Step::kCreate, errno};
      return outcome;
    }
    auto fail = [&](Status::Step step, int error) {
      AbandonReplacement(fd, temp);
      outcome.error = {step, error};
      return outcome;
    };

    const std::int64_t started = MonotonicNs();
    ZSTD_CCtx* context = ZSTD_initStaticCCtx(plan.workspace_, plan.workspaceBytes_);
    if (context == nullptr) return fail(Status::Step::kCompress, ENOMEM);
    // The content size and a checksum go into the frame: `zstd -d` checks both.
    if (ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kBackupCompressionLevel)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context, size))) {
      return fail(Status::Step::kCompress, EINVAL);
    }
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
      ZSTD_outBuffer out{plan.output_.get(), plan.outputBytes_, 0};
      const std::size_t left = ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
      if (ZSTD_isError(left)) return fail(Status::Step::kCompress, ENOMEM);
      if (const int error = WriteAll(fd, plan.output_.get(), out.pos)) return fail(Status::Step::kWrite, error);
      outcome.bytes += out.pos;
      if (left == 0) break;
    }
    outcome.compressNs = MonotonicNs() - started;

    outcome.error = CommitReplacement(fd, temp, plan.file_.c_str(), plan.folder_.c_str());
    return outcome;
  }
};

MapBackupOutcome WriteMapBackup(const std::uint8_t* data, std::size_t size, MapBackupPlan& plan) {
  return MapBackupWriter::Write(data, size, plan);
}

int PruneBackups(const MapBackupPlan& plan) {
  const int dir = ::open(plan.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  // Each pass counts the backups and finds the oldest (the stamps sort as
  // text); one is removed per pass until `keep` are left. Only a handful are
  // ever over the count, and nothing here needs memory beyond the stack.
  const std::string_view newest = std::string_view(plan.file()).substr(plan.folder().size() + 1);
  int removed = 0;
  for (int pass = 0; pass < 10000; ++pass) {
    if (::lseek(dir, 0, SEEK_SET) != 0) break;
    char oldest[NAME_MAX + 1] = "";
    int count = 0;
    alignas(8) char entries[8192];
    bool readFailed = false;
    for (;;) {
      const ssize_t n = ::getdents64(dir, entries, sizeof entries);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readFailed = true;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        const std::string_view name(entry->d_name);
        if (!plan.IsBackupName(name)) continue;
        ++count;
        if (name == newest) continue;  // never the one just written
        if (oldest[0] == '\0' || name < std::string_view(oldest)) {
          std::memcpy(oldest, name.data(), name.size());
          oldest[name.size()] = '\0';
        }
      }
    }
    if (readFailed || count <= plan.keep() || oldest[0] == '\0') break;
    if (::unlinkat(dir, oldest, 0) != 0) break;
    ++removed;
  }
  ::close(dir);
  return removed;
}
