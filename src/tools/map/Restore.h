// Restore: puts a world back from one of the server's backups. The backup
// (zstd, as the server's saves write them) is read whole and checked to be
// exactly one map before the folder is touched; then, holding the folder's
// lock so that no server starts meanwhile, the current Server.map is kept
// under Server.map.before-restore-<UTC time> and the restored map takes its
// place, flushed to disk.
#pragma once

#include "tools/map/MapTool.h"

// Runs a restore command. REQUIRES: command.action is kRestore.
MapToolResult RunRestore(const MapCommandLine& command);
