// UtcTime: a point in time as UTC text, in each of the forms the server
// writes. Every caller passes the time it means to print; nothing here reads
// the clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

enum class UtcStyle {
  kLog,             // 2026-12-17T03:21:18.123Z: the log's time= field
  kIso,             // 2026-12-17T03:21:18Z: /status.json
  kFileStamp,       // 20261217T032118Z: a file kept or moved aside
  kFileStampMillis, // 20261217T032118.123Z: a backup's name
  kClock,           // 03:21:18Z: the time of day on the status line
};

std::string FormatUtc(std::chrono::system_clock::time_point when, UtcStyle style);

// Room for the longest of the texts above and its terminating NUL (a
// calendar year has at most five digits and a sign).
inline constexpr std::size_t kUtcTextRoom = 32;
// The same text written into `out`, NUL-terminated; returns its length.
// Allocates nothing and touches no state of the C library (no gmtime, no
// printf): async-signal-safe, for a child made by fork(2) and for a path
// that must not write to memory the last fork left shared.
std::size_t FormatUtcInto(std::chrono::system_clock::time_point when, UtcStyle style, char (&out)[kUtcTextRoom]);
