// EventLog: the operator's log, one logfmt line per fact, for example
//   time=2026-12-17T03:21:18.123Z level=info event=accept slot=3 slots_used=4 slots_max=10 peer=127.0.0.1:50514
// It is an EventSink, so it writes the same events the console words as its
// status texts, plus the lines that are a front end's own (the listening
// address, autosaves, signals, the slot dump, the shutdown).
//
// Every value is escaped (app/Logfmt.h). Passwords are never handed to the
// log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/Logfmt.h"
#include "base/Status.h"
#include "base/UniqueFd.h"
#include "server/ServerEvents.h"

enum class LogLevel { kInfo, kWarn, kError };


// One line under construction: time, level and event first, then the fields
// in the order they are added (LogfmtFields writes them).
class LogLine {
 public:
  LogLine(LogLevel level, std::string_view event);
  // Any value LogfmtFields::Add takes.
  template <typename Value>
  LogLine& Add(std::string_view key, const Value& value) {
    fields_.Add(key, value);
    return *this;
  }
  // A failed status as result=failed step=... on=... errno=... error="..."; an
  // ok one as result=ok.
  LogLine& AddStatus(const Status& status) {
    fields_.AddStatus(status);
    return *this;
  }

  LogLevel level() const { return level_; }
  const std::string& event() const { return event_; }
  // The fields after time and level (event= first), without a line break.
  const std::string& fields() const { return fields_.text(); }

 private:
  LogLevel level_;
  std::string event_;
  LogfmtFields fields_;
};

// The log's name of a refusal's reason ("unknown_name", "wrong_password", ...).
const char* RefusalName(Refusal refusal);

class EventLog : public EventSink {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // Writes to `fd`, which stays open and stays the caller's (stderr: 2).
  explicit EventLog(int fd = 2) : fd_(fd) {}
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // From now on writes to the file at `path` instead, appending (created with
  // mode 0640 when missing). On failure returns the system's reason and keeps
  // writing where it did.
  Status OpenFile(const std::string& path);

  // Tests fix the time.
  void SetWallClock(WallClock clock) { clock_ = std::move(clock); }

  // One line, written with one write(2) so that lines from several writers
  // never interleave.
  void Write(const LogLine& line);

  void OnServerEvent(const ServerEvent& event) override;

 private:
  UniqueFd owned_;  // the log file, when the log has one of its own
  int fd_ = -1;
  WallClock clock_;
};
