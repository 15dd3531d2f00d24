/*
 * Formats a time point as UTC text without the C library. The time is floored to milliseconds and
 * split into a civil date and a time of day with the std::chrono calendar types. PutNumber then
 * writes each field into a fixed buffer. The style decides whether the date, the separators and
 * the milliseconds appear. FormatUtc wraps the same buffer writer and returns a std::string.
 */
#include "base/UtcTime.h"

namespace {

// Writes `value` with at least `width` digits, zero-padded, at `at`; a
// negative value gets a leading '-'. Returns the position after it.
std::size_t PutNumber(char* text, std::size_t at, long long value, int width) {
  // The sign is written first and the digits come from the magnitude, so -5 with width 2 becomes
  // "-05".
  if (value < 0) {
    text[at++] = '-';
    value = -value;
  }
  char digits[24];
  int count = 0;
  // A do-while loop, so a value of 0 still writes one digit "0".
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  // Zeros are added up to the width only, never cut: 7 at width 2 gives "07", and 12345 at width 4
  // stays "12345".
  for (int pad = count; pad < width; ++pad) text[at++] = '0';
  while (count > 0) text[at++] = digits[--count];
  return at;
}

}  // namespace

std::size_t FormatUtcInto(std::chrono::system_clock::time_point when, UtcStyle style, char (&text)[kUtcTextRoom]) {
  using namespace std::chrono;
  // The calendar is worked out by plain arithmetic (no gmtime, no printf):
  // nothing here reads or writes the C library's state.
  const auto millisSinceEpoch = floor<milliseconds>(when.time_since_epoch());
  // floor rounds toward the earlier day, so a time before 1970 still has a time of day that is not
  // negative: one millisecond before the epoch gives 1969-12-31 and 23:59:59.999.
  const sys_days day = floor<days>(sys_time<milliseconds>(millisSinceEpoch));
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> clock(sys_time<milliseconds>(millisSinceEpoch) - day);
  const long long year = static_cast<int>(date.year());
  const long long month = static_cast<unsigned>(date.month()), dayOfMonth = static_cast<unsigned>(date.day());
  const long long hours = clock.hours().count(), minutes = clock.minutes().count(),
                  seconds = clock.seconds().count(), millis = clock.subseconds().count();
  // Only kLog and kIso put dashes in the date; kFileStamp and kFileStampMillis write it as eight
  // digits in a row.
  const bool dashes = style == UtcStyle::kLog || style == UtcStyle::kIso;
  std::size_t at = 0;
  if (style != UtcStyle::kClock) {
    at = PutNumber(text, at, year, 4);
    if (dashes) text[at++] = '-';
    at = PutNumber(text, at, month, 2);
    if (dashes) text[at++] = '-';
    at = PutNumber(text, at, dayOfMonth, 2);
    text[at++] = 'T';
  }
  // Colons are left out only in the two file-stamp styles, so that their names carry no ':'.
  const bool colons = style != UtcStyle::kFileStamp && style != UtcStyle::kFileStampMillis;
  at = PutNumber(text, at, hours, 2);
  if (colons) text[at++] = ':';
  at = PutNumber(text, at, minutes, 2);
  if (colons) text[at++] = ':';
  at = PutNumber(text, at, seconds, 2);
  // Only kLog and kFileStampMillis append ".mmm". kIso and kClock stop at whole seconds, because
  // the milliseconds were already floored away.
  if (style == UtcStyle::kLog || style == UtcStyle::kFileStampMillis) {
    text[at++] = '.';
    at = PutNumber(text, at, millis, 3);
  }
  text[at++] = 'Z';
  // The NUL is written after 'Z' but not counted in the returned length, which FormatUtc uses to
  // build its string.
  text[at] = '\0';
  return at;
}

std::string FormatUtc(std::chrono::system_clock::time_point when, UtcStyle style) {
  char text[kUtcTextRoom];
  const std::size_t length = FormatUtcInto(when, style, text);
  return std::string(text, length);
}
