// FileOps: the few file steps every writer of the server needs, in one place:
// the folder a path lies in, writing a whole buffer, replacing a file
// durably, and flushing a folder so that a file created or renamed in it
// survives a crash.
//
// Everything but DirectoryOf makes only async-signal-safe system calls and
// allocates nothing, so the map writer may use it in a child of fork(2) made
// by a multi-threaded process.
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

// A durable replace of a file, in two steps that every writer of the
// server shares (the map, its backups, the character file, the map tool's
// pictures):
//
//   const int fd = OpenReplacement(temporary, 0644);   // beside the target
//   ... WriteAll(fd, ...) ...; on a failure: AbandonReplacement(fd, temporary)
//   const StepError done = CommitReplacement(fd, temporary, target, folder);
//
// A reader of the target sees the old file or the new one whole, never half
// of one, and after a crash the new file is there only if the commit ended.
// All of these make only async-signal-safe system calls and allocate
// nothing, so the forked map writer of a multi-threaded process uses them.

// Creates the temporary file `path` of a replace for writing, new: a file
// left there by a killed writer is removed first (a link is removed, never
// followed), then the file is made with O_CREAT | O_EXCL | O_NOFOLLOW, so a
// link planted at the name can never redirect the write. The descriptor, or
// -1 with errno set.
int OpenReplacement(const char* path, int mode);

// Finishes a replace: flushes `fd` to disk, closes it, renames `temporary`
// over `target` and flushes `folder` (the one holding both). `fd` is closed
// in every case; when a step up to the rename fails the temporary file is
// removed and the target is untouched. The failed step is kSync, kClose,
// kRename, kOpenFolder or kSyncFolder with errno.
StepError CommitReplacement(int fd, const char* temporary, const char* target, const char* folder);

// Gives up a replace: closes `fd` and removes `temporary`.
void AbandonReplacement(int fd, const char* temporary);

// Flushes `fd` to disk and closes it (closed in every case): kSync or kClose.
StepError SyncAndClose(int fd);

enum class RenameMode { kReplace, kNoReplace };

// Renames `from` to `to` and flushes `folder` (the one holding both), so that
// the rename survives a crash. With kNoReplace an existing `to` is never
// replaced: the rename fails with kRename and EEXIST. Nothing is removed on a
// failure.
StepError RenameDurably(const char* from, const char* to, const char* folder, RenameMode mode);

// Flushes the entries of `folder` to disk (after a create or a rename in it).
// The failure is kOpenFolder or kSyncFolder with errno.
StepError SyncFolder(const char* folder);
