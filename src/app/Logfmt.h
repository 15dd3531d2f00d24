// Logfmt: key=value fields as the log and the control socket's answers write
// them, so that grep and awk work on both. LogfmtValue escapes one value;
// LogfmtFields appends escaped pairs to one line.
//
// Every value is escaped: bytes a client sent (names, peers) can hold
// newlines, quotes or escape sequences, and none of them may start a line of
// its own or paint a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Status.h"

// `value` as a logfmt value: unchanged when it is a non-empty run of
// printable ASCII other than blank, '"', '=' and '\'; otherwise in double
// quotes, with '"' and '\' backslash-escaped, \n \r \t named, every other
// control byte, DEL and any byte that is not part of valid UTF-8 as \xHH.
// Valid UTF-8 beyond ASCII stays as it is, except the C1 controls
// (U+0080..U+009F), which are written as \u0080..\u009f.
std::string LogfmtValue(std::string_view value);

// One line of fields, separated by one blank, in the order they are added.
class LogfmtFields {
 public:
  LogfmtFields& Add(std::string_view key, std::string_view value);
  LogfmtFields& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  LogfmtFields& Add(std::string_view key, const std::string& value) { return Add(key, std::string_view(value)); }
  LogfmtFields& Add(std::string_view key, long long value);
  LogfmtFields& Add(std::string_view key, int value) { return Add(key, static_cast<long long>(value)); }
  LogfmtFields& Add(std::string_view key, unsigned value) { return Add(key, static_cast<long long>(value)); }
  LogfmtFields& Add(std::string_view key, std::uint64_t value);
  // A failed status as result=failed step=... on=... errno=... error="..."; an
  // ok one as result=ok.
  LogfmtFields& AddStatus(const Status& status);
  // `text` as it is, for a line that carries another format's text (the
  // metrics): no escape, no separator.
  LogfmtFields& AppendVerbatim(std::string_view text);

  // The fields, without a line break.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};
