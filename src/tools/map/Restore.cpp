#include "tools/map/Restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/DataDirLock.h"
#include "base/FileOps.h"
#include "base/UniqueFd.h"
#include "base/UtcTime.h"
#include "world/WorldMap.h"

namespace {

MapToolResult Refused(const std::string& subject, const std::string& cause) {
  return MapToolResult{kMapToolFailed, subject + ": " + cause, {}};
}

MapToolResult SystemRefusal(const std::string& subject, const std::string& what, int error) {
  return Refused(subject, what + ": " + std::strerror(error));
}

std::string NotABackup(const std::string& why) { return "not a map backup: " + why + "; nothing was changed"; }
std::string Corrupt(std::size_t zstdError) { return NotABackup(std::string("corrupt (") + ZSTD_getErrorName(zstdError) + ")"); }
std::string TooLong() {
  return NotABackup("it holds more than " + std::to_string(kMapBytes) + " bytes, a map has exactly " +
                    std::to_string(kMapBytes));
}

// The backup's map, decompressed. `map` receives exactly kMapBytes bytes or
// the answer is a refusal; a backup of concatenated frames is read as one.
MapToolResult Decompress(const std::string& backup, std::unique_ptr<std::uint8_t[]>& map) {
  UniqueFd fd(::open(backup.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return SystemRefusal(backup, "cannot open", errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return SystemRefusal(backup, "cannot read", errno);
  if (!S_ISREG(info.st_mode)) return Refused(backup, NotABackup("not a regular file"));

  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!stream) return Refused(backup, "no memory for the decompressor");
  // One byte more than a map: a backup that fills it is too long, found
  // without holding the whole of an arbitrarily long output.
  constexpr std::size_t kRoom = kMapBytes + 1;
  map.reset(new (std::nothrow) std::uint8_t[kRoom]);
  if (!map) return Refused(backup, "no memory for the map");
  const std::size_t chunkBytes = ZSTD_DStreamInSize();
  const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[chunkBytes]);

  ZSTD_outBuffer out{map.get(), kRoom, 0};
  std::uint64_t read = 0;
  std::size_t frameLeft = 0;  // 0 once a frame is complete and flushed
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.get(), chunkBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemRefusal(backup, "cannot read", errno);
    if (n == 0) break;
    read += static_cast<std::uint64_t>(n);
    ZSTD_inBuffer in{chunk.get(), static_cast<std::size_t>(n), 0};
    while (in.pos < in.size) {
      frameLeft = ZSTD_decompressStream(stream.get(), &out, &in);
      if (ZSTD_isError(frameLeft)) return Refused(backup, Corrupt(frameLeft));
      if (out.pos == kRoom) return Refused(backup, TooLong());
    }
  }
  if (read == 0) return Refused(backup, NotABackup("the file is empty"));
  // The last frame may still hold output that did not fit a call.
  while (frameLeft != 0) {
    ZSTD_inBuffer none{nullptr, 0, 0};
    const std::size_t before = out.pos;
    frameLeft = ZSTD_decompressStream(stream.get(), &out, &none);
    if (ZSTD_isError(frameLeft)) return Refused(backup, Corrupt(frameLeft));
    if (out.pos == kRoom) return Refused(backup, TooLong());
    if (frameLeft != 0 && out.pos == before) return Refused(backup, NotABackup("it ends in the middle (truncated)"));
  }
  if (out.pos != kMapBytes) {
    return Refused(backup, NotABackup("it holds " + std::to_string(out.pos) + " bytes, a map has exactly " +
                                      std::to_string(kMapBytes)));
  }
  return {};
}

// Keeps the current map under a name of its own: a second link to it, so
// that Server.map is never missing, not even for a moment, and then the
// restored map replaces the name atomically. Never replaces a file: the
// first free name of base, base-2, base-3, ... is taken.
MapToolResult KeepOldMap(const std::string& mapFile, std::string* keptAs) {
  const std::string base =
      mapFile + ".before-restore-" + FormatUtc(std::chrono::system_clock::now(), UtcStyle::kFileStamp);
  for (int attempt = 1; attempt <= 100; ++attempt) {
    *keptAs = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (::link(mapFile.c_str(), keptAs->c_str()) == 0) return {};
    if (errno == EEXIST) continue;
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
      // A file system without hard links: move it aside instead (Server.map
      // is then missing until the restored map is renamed into place).
      if (::renameat2(AT_FDCWD, mapFile.c_str(), AT_FDCWD, keptAs->c_str(), RENAME_NOREPLACE) == 0) return {};
      if (errno == EEXIST) continue;
    }
    return SystemRefusal(mapFile, "cannot keep the current map as " + *keptAs, errno);
  }
  return Refused(mapFile, "cannot keep the current map: every name " + base + "-N is taken");
}

// The folder's lock, for the caller to hold to the end: no server runs on
// the folder now, and none can start until the restored map is in place.
MapToolResult LockFolder(const std::string& folder, DataDirLock& lock) {
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) != 0) return SystemRefusal(folder, "cannot open the data folder", errno);
  if (!S_ISDIR(folderInfo.st_mode)) return Refused(folder, "not a folder");
  long holder = 0;
  const Status locked = lock.Acquire(folder, &holder);
  if (locked.step() == Status::Step::kLock && locked.errorCode() == 0) {
    return Refused(folder, (holder > 0 ? "in use by pid " + std::to_string(holder) : std::string("in use")) +
                               ": stop the server on this folder first; nothing was changed");
  }
  if (!locked.ok()) {
    return Refused(locked.subject(), std::string("cannot lock the data folder: ") +
                                         (locked.errorCode() ? std::strerror(locked.errorCode()) : "not a regular file"));
  }
  return {};
}

// The restored map in the new file `temporary`, flushed to disk, owned by
// whoever owned the old map (`old`, when there is one) and with its mode.
// Removed again on a failure.
MapToolResult WriteRestoredMap(const std::uint8_t* map, const std::string& temporary, const struct stat* old) {
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return SystemRefusal(temporary, "cannot create", errno);
  auto fail = [&temporary](const std::string& what, int error) {
    ::unlink(temporary.c_str());
    return SystemRefusal(temporary, what, error);
  };
  if (old && S_ISREG(old->st_mode)) {
    // The restored map belongs to whoever owned the old one (a service's
    // user), where this process may give it away; its mode is the old one's.
    if (::fchown(fd.get(), old->st_uid, old->st_gid) != 0 && errno != EPERM) return fail("cannot chown", errno);
    if (::fchmod(fd.get(), old->st_mode & 07777) != 0) return fail("cannot chmod", errno);
  }
  if (const int error = WriteAll(fd.get(), map, kMapBytes); error != 0) return fail("cannot write", error);
  if (const StepError done = SyncAndClose(fd.Release()); !done.ok())
    return fail(done.step == Status::Step::kSync ? "cannot flush" : "cannot close", done.errorCode);
  return {};
}

}  // namespace

MapToolResult RunRestore(const MapCommandLine& command) {
  const std::string& backup = command.mapFile;
  const std::string& folder = command.dataDir;

  // 1. The backup, whole and checked, before anything in the folder changes.
  std::unique_ptr<std::uint8_t[]> map;
  if (MapToolResult read = Decompress(backup, map); read.exitCode != kMapToolOk) return read;

  // 2. The folder's lock, held to the end.
  DataDirLock lock;
  if (MapToolResult locked = LockFolder(folder, lock); locked.exitCode != kMapToolOk) return locked;

  // 3. The restored map in a file of its own beside Server.map, flushed.
  const std::string mapFile = (folder.back() == '/' ? folder : folder + "/") + "Server.map";
  const std::string temporary = mapFile + ".restore-" + std::to_string(::getpid()) + ".tmp";
  struct stat old {};
  const bool hasOld = ::lstat(mapFile.c_str(), &old) == 0;
  if (!hasOld && errno != ENOENT) return SystemRefusal(mapFile, "cannot look at the current map", errno);
  if (MapToolResult written = WriteRestoredMap(map.get(), temporary, hasOld ? &old : nullptr);
      written.exitCode != kMapToolOk)
    return written;

  // 4. The current map kept, then the restored one renamed into place.
  std::string keptAs;
  if (hasOld) {
    if (MapToolResult kept = KeepOldMap(mapFile, &keptAs); kept.exitCode != kMapToolOk) {
      ::unlink(temporary.c_str());
      return kept;
    }
  }
  const StepError renamed = RenameDurably(temporary.c_str(), mapFile.c_str(), folder.c_str(), RenameMode::kReplace);
  if (renamed.step == Status::Step::kRename) {
    ::unlink(temporary.c_str());
    // The old map stays where it was (or under the kept name, when it had
    // to be moved).
    return SystemRefusal(mapFile, "cannot rename the restored map into place", renamed.errorCode);
  }
  if (!renamed.ok()) return SystemRefusal(folder, "cannot flush the folder", renamed.errorCode);

  MapToolResult done;
  done.output = "restored " + mapFile + " from " + backup +
                (hasOld ? "; the previous map is " + keptAs : std::string("; there was no previous map")) + "\n";
  return done;
}
