// ControlAnswer: the answer to one control command as it is built, logfmt
// lines like the log's (without time, level and event), so that grep and awk
// work on both. The answer always ends in a line of its own that tells the
// client it is complete (app/ControlProtocol.h): `ok`, or `error="..."` when
// the command failed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ControlProtocol.h"
#include "app/Logfmt.h"

class ControlAnswer {
 public:
  // One line of fields. A line added with AppendVerbatim (another format's
  // text, the metrics) must hold no line break and be neither `ok` nor start
  // with `error=`, which would end the answer early.
  using Line = LogfmtFields;

  // The closing line of a failed command: `error=` and `why`, with its '\n'.
  static std::string FailureText(std::string_view why) {
    return std::string(kControlErrorPrefix) + LogfmtValue(why) + "\n";
  }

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

  // Every line with its '\n', then the closing line.
  std::string Text() const {
    std::string text;
    for (const Line& line : lines_) text.append(line.text()).append("\n");
    if (error_) return text + FailureText(*error_);
    return text.append(kControlOk).append("\n");
  }

 private:
  std::vector<Line> lines_;
  std::optional<std::string> error_;
  bool deferred_ = false;
  std::vector<std::pair<std::string, std::string>> logFields_;
};
