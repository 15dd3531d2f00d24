// OutputFile: writing a finished picture so that a failed or interrupted run
// never leaves a half-written file under the picture's name, and a crash
// right after the run never leaves an empty or torn one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Status.h"

// Writes `bytes` to path + ".tmp" beside `path`, flushes it to disk, renames
// it over `path` and flushes the folder (the durable replace of FileOps.h).
// On failure the temporary file is removed and the Status names `path`, the
// step (kCreate, kWrite, kSync, kClose, kRename, kOpenFolder, kSyncFolder)
// and the system error.
Status WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
