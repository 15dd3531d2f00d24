#include "base/UtcTime.h"

#include <cstdio>
#include <ctime>

std::string FormatUtc(std::chrono::system_clock::time_point when, UtcStyle style) {
  const auto sinceEpoch = when.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const int millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count());
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  const int year = utc.tm_year + 1900, month = utc.tm_mon + 1;
  char text[64];
  switch (style) {
    case UtcStyle::kLog:
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, utc.tm_mday, utc.tm_hour,
                    utc.tm_min, utc.tm_sec, millis);
      break;
    case UtcStyle::kIso:
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, utc.tm_mday, utc.tm_hour,
                    utc.tm_min, utc.tm_sec);
      break;
    case UtcStyle::kFileStamp:
      std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", year, month, utc.tm_mday, utc.tm_hour, utc.tm_min,
                    utc.tm_sec);
      break;
    case UtcStyle::kFileStampMillis:
      std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", year, month, utc.tm_mday, utc.tm_hour,
                    utc.tm_min, utc.tm_sec, millis);
      break;
    case UtcStyle::kClock:
      std::snprintf(text, sizeof text, "%02d:%02d:%02dZ", utc.tm_hour, utc.tm_min, utc.tm_sec);
      break;
  }
  return text;
}
