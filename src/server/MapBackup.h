// MapBackup: the compressed copy of the map that a save leaves beside the map
// file, backups/Server.map.<UTC time>.zst, and the pruning that keeps only the
// newest few. The copy is written by the save's child process from the same
// snapshot as the map file, so a backup is always exactly a saved map; it
// restores with `zstd -d`.
//
// The child of a multi-threaded server may only make async-signal-safe calls:
// the compressor's memory, its output buffer and every name are made here,
// in the server, before the fork, and the writer (WriteMapBackup, PruneBackups)
// allocates nothing. zstd's static context runs inside that fixed workspace.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/FileOps.h"

// zstd's level for backups: fast, and the map's long runs still shrink well.
inline constexpr int kBackupCompressionLevel = 3;

class MapBackupPlan {
 public:
  // Backups of `mapFile` go to the folder "backups" beside it; the `keep`
  // newest are kept. Allocates the compressor's workspace (a few MB);
  // ready() tells whether that worked. REQUIRES: keep >= 1.
  MapBackupPlan(const std::string& mapFile, int keep);
  ~MapBackupPlan();
  MapBackupPlan(const MapBackupPlan&) = delete;
  MapBackupPlan& operator=(const MapBackupPlan&) = delete;

  // Names the next backup after `when` (UTC, to the millisecond):
  // backups/Server.map.20261217T120310.123Z.zst. The plan is named at its
  // making; every later naming writes the stamp in place, allocates nothing
  // and is async-signal-safe: the save's writer names its backup itself,
  // after the fork, and the server names it again from the same time when
  // it reads the writer's report. (Naming before the fork cost the thread
  // that starts the save a page fault on each page it wrote.)
  void NameFor(std::chrono::system_clock::time_point when);

  // True when the workspace could be allocated.
  bool ready() const { return workspace_ != nullptr; }
  int keep() const { return keep_; }
  void SetKeep(int keep) { keep_ = keep < 1 ? 1 : keep; }
  const std::string& folder() const { return folder_; }
  const std::string& file() const { return file_; }
  const std::string& temporary() const { return temporary_; }
  // The name a failed step concerns, for its Status.
  const std::string& SubjectOf(Status::Step step) const;

  // True when `name` (a bare file name) is a backup of this map:
  // "<map name>.", 8 digits, 'T', 6 digits, '.', 3 digits, "Z.zst". Nothing
  // else in the folder is ever removed.
  bool IsBackupName(std::string_view name) const;

 private:
  friend struct MapBackupWriter;
  int keep_;
  std::string parent_;     // the map's folder, flushed when "backups" was made
  std::string folder_;     // <parent>/backups
  std::string prefix_;     // "Server.map."
  std::string file_;       // the next backup
  std::string name_;       // its bare name
  std::string temporary_;  // file_ + ".tmp"
  void* workspace_ = nullptr;
  std::size_t workspaceBytes_ = 0;
  std::unique_ptr<std::uint8_t[]> output_;  // compressed bytes on their way to the file
  std::size_t outputBytes_ = 0;
};

// What WriteMapBackup came to, as plain values.
struct MapBackupOutcome {
  StepError error;                 // none when the backup is durable
  std::uint64_t bytes = 0;         // compressed size
  std::int64_t compressNs = 0;     // compressing and writing, before the flush
  int pruned = 0;                  // older backups removed
};

// Compresses `size` bytes at `data` into plan.temporary(), flushes it, renames
// it to plan.file() and flushes the folder (made when missing); on a failure
// the temporary file is removed. Async-signal-safe, allocates nothing.
// REQUIRES: plan.ready(), NameFor called.
MapBackupOutcome WriteMapBackup(const std::uint8_t* data, std::size_t size, MapBackupPlan& plan);

// Removes the oldest backups (by the time in their names) until plan.keep()
// are left; plan.file() itself is never removed. Only names IsBackupName
// accepts are touched. Returns how many were removed. Async-signal-safe,
// allocates nothing.
int PruneBackups(const MapBackupPlan& plan);
