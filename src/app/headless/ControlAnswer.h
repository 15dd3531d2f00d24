// ControlAnswer: the answer to one control command as it is built, logfmt
// lines like the log's (without time, level and event), so that grep and awk
// work on both. The answer always ends in a line of its own that tells the
// client it is complete: `ok`, or `error="..."` when the command failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/EventLog.h"
#include "base/Status.h"

class ControlAnswer {
 public:
  // One line of fields under construction.
  class Line {
   public:
    Line& Add(std::string_view key, std::string_view value) {
      if (!text_.empty()) text_ += ' ';
      text_.append(key).append("=").append(LogfmtValue(value));
      return *this;
    }
    Line& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
    Line& Add(std::string_view key, const std::string& value) { return Add(key, std::string_view(value)); }
    Line& Add(std::string_view key, long long value) { return Add(key, std::string_view(std::to_string(value))); }
    Line& Add(std::string_view key, int value) { return Add(key, static_cast<long long>(value)); }
    Line& Add(std::string_view key, unsigned value) { return Add(key, static_cast<long long>(value)); }
    Line& Add(std::string_view key, std::uint64_t value) { return Add(key, std::string_view(std::to_string(value))); }
    // result=ok, or result=failed step=... on=... errno=... error="..." as
    // in the log.
    Line& AddStatus(const Status& status) {
      LogLine line(LogLevel::kInfo, "");
      line.AddStatus(status);
      // The status's fields without the leading "event=\"\"".
      const std::string& fields = line.fields();
      const std::string_view rest = std::string_view(fields).substr(fields.find(' ') + 1);
      if (!text_.empty()) text_ += ' ';
      text_.append(rest);
      return *this;
    }
    // `text` as it is, for answers that carry another format's lines (the
    // metrics). It must hold no line break and be neither `ok` nor start
    // with `error=`, which would end the answer early.
    Line& Verbatim(std::string_view text) {
      text_.append(text);
      return *this;
    }
    const std::string& text() const { return text_; }

   private:
    std::string text_;
  };

  // A new line at the end of the answer.
  Line& AddLine() { return lines_.emplace_back(); }
  // The command failed because `why`; the lines so far still go out before
  // the closing error line.
  void Fail(std::string_view why) { error_ = std::string(why); }
  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }

  // A field for the command's log line (the `control` event) in place of
  // the arguments, for a command whose arguments must not be logged.
  void LogField(std::string_view key, std::string_view value) { logFields_.emplace_back(key, value); }
  const std::vector<std::pair<std::string, std::string>>& logFields() const { return logFields_; }

  // The answer comes later (the command waits for something without
  // blocking the loop); the caller sends nothing now.
  void Defer() { deferred_ = true; }
  bool deferred() const { return deferred_; }

  // Every line with its '\n', then `ok` or `error="..."`.
  std::string Text() const {
    std::string text;
    for (const Line& line : lines_) text.append(line.text()).append("\n");
    text.append(error_ ? "error=" + LogfmtValue(*error_) : std::string("ok")).append("\n");
    return text;
  }

 private:
  std::vector<Line> lines_;
  std::optional<std::string> error_;
  bool deferred_ = false;
  std::vector<std::pair<std::string, std::string>> logFields_;
};
