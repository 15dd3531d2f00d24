// UtcTime: a point in time as UTC text, in each of the forms the server
// writes. Every caller passes the time it means to print; nothing here reads
// the clock.
#pragma once

#include <chrono>
#include <string>

enum class UtcStyle {
  kLog,             // 2026-12-17T03:21:18.123Z: the log's time= field
  kIso,             // 2026-12-17T03:21:18Z: /status.json
  kFileStamp,       // 20261217T032118Z: a file kept or moved aside
  kFileStampMillis, // 20261217T032118.123Z: a backup's name
  kClock,           // 03:21:18Z: the time of day on the status line
};

std::string FormatUtc(std::chrono::system_clock::time_point when, UtcStyle style);
