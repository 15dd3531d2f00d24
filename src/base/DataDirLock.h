// DataDirLock: one server per data folder. Every program that writes a
// folder's Server.map or Spieler.dat (the consoles, the unattended server,
// the map tool's restore) first takes an exclusive flock(2) on the file
// `quellmoor.lock` in that folder and keeps it until it ends. A second one
// on the same folder finds the lock taken and refuses to start, so that two
// servers never overwrite each other's saves. The kernel drops the lock
// with the last descriptor of its open file, so a killed holder leaves it
// free (a save's forked child keeps it until that save is written).
//
// The file holds the holder's pid as text, for the message of whoever is
// refused; it is never removed (removing it would let two holders lock two
// different files of the same name).
#pragma once

#include <string>
#include <string_view>

#include "base/Status.h"
#include "base/UniqueFd.h"

inline constexpr std::string_view kDataDirLockName = "quellmoor.lock";

class DataDirLock {
 public:
  DataDirLock() = default;
  DataDirLock(DataDirLock&&) noexcept = default;
  DataDirLock& operator=(DataDirLock&&) noexcept = default;

  // Takes the lock of `folder` without waiting, creating the lock file when
  // it is not there. On success held() is true and the file holds this
  // process's pid.
  // When another open file of it holds the lock (another process, or another
  // DataDirLock of this one), the Status is kLock on the lock file with no
  // system error, and `holder`, when given, receives the pid written in the
  // file (0 when none can be read). The lock file not opening is kOpen with
  // the system's error, one that is no regular file kFormat.
  // A lock already held is released first.
  Status Acquire(const std::string& folder, long* holder = nullptr);

  bool held() const { return fd_.valid(); }
  // The lock file's path, once Acquire was called.
  const std::string& path() const { return path_; }
  void Release() { fd_.Reset(); }

  // The lock file of `folder`.
  static std::string PathIn(const std::string& folder);

 private:
  UniqueFd fd_;
  std::string path_;
};
