// FileOps: the few file steps every writer of the server needs, in one place:
// the folder a path lies in, writing a whole buffer, and flushing a folder so
// that a file created or renamed in it survives a crash.
//
// WriteAll and SyncFolder make only async-signal-safe system calls and
// allocate nothing, so the map writer may use them in a child of fork(2)
// made by a multi-threaded process.
#pragma once

#include <cstddef>
#include <string>

#include "base/Status.h"

// A failed step and the system's error number, as plain values (kNone and 0
// when it worked): what an allocation-free writer can hand back.
struct StepError {
  Status::Step step = Status::Step::kNone;
  int errorCode = 0;
  bool ok() const { return step == Status::Step::kNone; }
};

// The folder holding `path`: "." for a bare name, "/" for a name in the root,
// else everything before the last '/'.
std::string DirectoryOf(const std::string& path);

// Writes all `size` bytes at `data` to `fd`, going on after an interrupted or
// short write. Returns 0 when everything was written, else the system's error
// number (ENOSPC when the system took nothing without saying why).
// `written`, when given, receives the bytes that did get written.
// Async-signal-safe.
int WriteAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);

// Creates the temporary file `path` of a save for writing, new: a file left
// there by a killed save is removed first (a link is removed, never
// followed), then the file is made with O_CREAT | O_EXCL | O_NOFOLLOW, so a
// link planted at the name can never redirect the save. The descriptor, or
// -1 with errno set. Async-signal-safe.
int CreateTemporaryFile(const char* path, int mode);

// Flushes the entries of `folder` to disk (after a create or a rename in it).
// The failure is kOpenFolder or kSyncFolder with errno. Async-signal-safe.
StepError SyncFolder(const char* folder);
