// OutputFile: writing a finished picture so that a failed or interrupted run
// never leaves a half-written file under the picture's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Status.h"

// Writes `bytes` to path + ".tmp" beside `path`, then renames it over `path`.
// On failure the temporary file is removed and the Status names `path`, the
// step (kCreate, kWrite, kClose, kRename) and the system error.
Status WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
