/*
 * Escapes values for logfmt and joins key=value fields into one line. LogfmtValue leaves a value
 * bare when it is non-empty printable ASCII without quote, equals sign or backslash. Otherwise it
 * quotes the value, escaping special and control bytes, invalid UTF-8 and C1 code points, and
 * copies valid multi-byte UTF-8 as it is. LogfmtFields::Add escapes through LogfmtValue, and the
 * numeric overloads and AddStatus all go through it.
 */
#include "app/Logfmt.h"

#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence of two to four bytes at the start of
// `s` (no overlong forms, no surrogates, nothing beyond U+10FFFF), or 0.
std::size_t Utf8SequenceLength(std::string_view s) {
  // Reads bytes as unsigned so comparisons with 0x80 and above work whatever the sign of char.
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  // C0 and C1 are excluded as leads because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 the second byte must be A0 or more to rule out overlong forms; after ED at most 9F
    // to rule out surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After F0 the second byte must be 90 or more (no overlong form); after F4 at most 8F (nothing
    // past U+10FFFF).
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the value counts as invalid.
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

bool IsBare(std::string_view value) {
  // An empty value is quoted, so it is written as key="".
  if (value.empty()) return false;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Space, control bytes, DEL and every non-ASCII byte force quoting.
    if (u <= 0x20 || u >= 0x7F || c == '"' || c == '=' || c == '\\') return false;
  }
  return true;
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buffer[16];
  // "%0*x" pads to `digits` hex digits: byte 0x1B with 2 gives "\x1b".
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

}  // namespace

std::string LogfmtValue(std::string_view value) {
  if (IsBare(value)) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < value.size()) {
    const auto u = static_cast<unsigned char>(value[i]);
    if (u < 0x80) {
      switch (value[i]) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (u < 0x20 || u == 0x7F) {
            AppendHex(out, "\\x", u, 2);
          } else {
            out += value[i];
          }
      }
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(value.substr(i));
    if (length == 0) {
      // An invalid byte is escaped alone and decoding resumes at the next byte.
      AppendHex(out, "\\x", u, 2);
      ++i;
      continue;
    }
    // U+0080..U+009F are encoded C2 80..C2 9F: terminals take some of them
    // as control sequences.
    if (length == 2 && u == 0xC2 && static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
      AppendHex(out, "\\u", static_cast<unsigned char>(value[i + 1]), 4);
    } else {
      out.append(value.substr(i, length));
    }
    i += length;
  }
  out += '"';
  return out;
}

LogfmtFields& LogfmtFields::Add(std::string_view key, std::string_view value) {
  // The space goes only between fields, never before the first.
  if (!text_.empty()) text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += LogfmtValue(value);
  return *this;
}

LogfmtFields& LogfmtFields::Add(std::string_view key, long long value) { return Add(key, std::to_string(value)); }

LogfmtFields& LogfmtFields::Add(std::string_view key, std::uint64_t value) { return Add(key, std::to_string(value)); }

LogfmtFields& LogfmtFields::AddStatus(const Status& status) {
  if (status.ok()) return Add("result", "ok");
  Add("result", "failed");
  Add("step", Status::StepName(status.step()));
  if (!status.subject().empty()) Add("on", status.subject());
  // errno and its message are written only when the status carries a nonzero code.
  if (status.errorCode() != 0) {
    Add("errno", status.errorCode());
    Add("error", status.SystemMessage());
  }
  return *this;
}

LogfmtFields& LogfmtFields::AppendVerbatim(std::string_view text) {
  text_ += text;
  return *this;
}
