// BackgroundMapSave: "Save map" without stopping the game. The map is written
// by a child process made with fork(2), which sees the map exactly as it was
// at the fork: the kernel shares every page between the two processes and
// copies a page only when the server writes to it afterwards (a paint copies
// the one 4 KiB page it touches). The server's thread pays only for the fork
// itself, a millisecond or two for the 64 MB map, and goes on ticking while
// the child writes, flushes and renames.
//
// Why a child rather than a copy-on-write map inside WorldMap and a writer
// thread: the snapshot costs no code on the hot path (SetTile and data() stay
// plain memory accesses, nothing checks a "being saved" flag), the consistency
// comes from the kernel rather than from chunk bookkeeping of our own, and a
// writer that is killed or fails cannot harm the map in memory, which lives in
// another process. The price: the child may only make async-signal-safe calls
// (WriteMapFile allocates nothing), and each save forks the whole process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/Status.h"
#include "base/UniqueFd.h"
#include "server/MapBackup.h"
#include "world/WorldMap.h"

// What a finished save came to.
struct MapSaveOutcome {
  Status status;                       // ok once the file is durable
  std::string file;                    // the map file
  std::uint64_t bytes = 0;             // bytes written: kMapBytes when ok
  std::chrono::milliseconds duration{0};  // from the command until durable

  // The backup, when backups are on and the save succeeded.
  bool backupTried = false;
  Status backupStatus;                 // ok once the backup is durable
  std::string backupFile;
  std::uint64_t backupBytes = 0;       // compressed size
  std::chrono::milliseconds compressTime{0};
  int backupsPruned = 0;               // older backups removed after it
};

class BackgroundMapSave {
 public:
  BackgroundMapSave() = default;
  // Waits for a running save: the file is never left to a writer nobody reaps.
  ~BackgroundMapSave();
  BackgroundMapSave(const BackgroundMapSave&) = delete;
  BackgroundMapSave& operator=(const BackgroundMapSave&) = delete;

  // From the next save on, each successful save also leaves a compressed
  // copy of the same snapshot in the folder "backups" beside `mapFile`,
  // keeping the `keep` newest; 0 turns backups off. A backup that fails is
  // reported in the outcome and never fails the save. REQUIRES: !running().
  void SetBackups(const std::string& mapFile, int keep);

  // Starts writing the map as it is now to `path`. Returns ok when the writer
  // runs; kBusy while an earlier save is still running (nothing is started);
  // kCreate with errno when no pipe or process could be made.
  Status Start(const WorldMap& map, const std::string& path);

  bool running() const { return pid_ > 0; }
  // The writer's process id while it runs, else 0 (tests kill it).
  pid_t writerPid() const { return pid_; }

  // Without waiting: the outcome once the writer has finished, else nothing.
  // REQUIRES: running().
  std::optional<MapSaveOutcome> Poll();
  // Waits until the writer has finished. REQUIRES: running().
  MapSaveOutcome Wait();

 private:
  MapSaveOutcome Collect(int waitStatus, bool reaped);

  pid_t pid_ = 0;
  UniqueFd result_;  // read end of the pipe the writer reports on
  std::optional<MapFilePaths> paths_;
  std::unique_ptr<MapBackupPlan> backups_;  // made before any fork: the writer allocates nothing
  std::string backupsFile_;                 // the map file backups_ was made for
  bool backupsOn_ = false;
  bool backupPlanned_ = false;              // the running save also writes a backup
  std::chrono::steady_clock::time_point started_{};
  std::chrono::system_clock::time_point backupTime_{};  // the running save's backup is named after it
};
