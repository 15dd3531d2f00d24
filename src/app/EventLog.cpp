#include "app/EventLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/FileOps.h"
#include "server/Server.h"

namespace {

// Length of the valid UTF-8 sequence of two to four bytes at the start of
// `s` (no overlong forms, no surrogates, nothing beyond U+10FFFF), or 0.
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

bool IsBare(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '"' || c == '=' || c == '\\') return false;
  }
  return true;
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo: return "info";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kError: return "error";
  }
  return "info";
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

std::string LogTimestamp(std::chrono::system_clock::time_point when) {
  const auto sinceEpoch = when.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return buffer;
}

LogLine::LogLine(LogLevel level, std::string_view event) : level_(level), event_(event) {
  fields_ = "event=" + LogfmtValue(event);
}

LogLine& LogLine::Add(std::string_view key, std::string_view value) {
  fields_ += ' ';
  fields_ += key;
  fields_ += '=';
  fields_ += LogfmtValue(value);
  return *this;
}

LogLine& LogLine::Add(std::string_view key, long long value) { return Add(key, std::to_string(value)); }

LogLine& LogLine::Add(std::string_view key, std::uint64_t value) { return Add(key, std::to_string(value)); }

LogLine& LogLine::AddStatus(const Status& status) {
  if (status.ok()) return Add("result", "ok");
  Add("result", "failed");
  Add("step", Status::StepName(status.step()));
  if (!status.subject().empty()) Add("on", status.subject());
  if (status.errorCode() != 0) {
    Add("errno", status.errorCode());
    Add("error", status.SystemMessage());
  }
  return *this;
}

Status EventLog::OpenFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return Status::Error(Status::Step::kOpen, path, errno);
  owned_.Reset(fd);
  fd_ = fd;
  return Status::Ok();
}

void EventLog::Write(const LogLine& line) {
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  std::string text = "time=" + LogTimestamp(now) + " level=" + LevelName(line.level()) + " " + line.fields() + "\n";
  // One write per line; a short write (a full pipe that then broke) is
  // finished off, and a failing log must never stop the server.
  (void)WriteAll(fd_, text.data(), text.size());
}

const char* RefusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone: return "none";
    case Refusal::kUnknownName: return "unknown_name";
    case Refusal::kWrongPassword: return "wrong_password";
    case Refusal::kThrottled: return "throttled";
    case Refusal::kBusy: return "busy";
    case Refusal::kNameTaken: return "name_taken";
    case Refusal::kNoAccounts: return "no_accounts";
  }
  return "none";
}

void EventLog::OnServerEvent(const ServerEvent& event) {
  // A fact that persists is logged when it begins, not once per tick.
  if (event.repeated) return;
  const bool failed = !event.status.ok();
  const LogLevel failLevel = failed ? LogLevel::kError : LogLevel::kInfo;
  auto slotLine = [&event](LogLevel level, std::string_view name) {
    LogLine line(level, name);
    line.Add("slot", event.slot);
    return line;
  };
  // A log watcher acts on the address: every departure names it.
  auto peerLine = [&](LogLevel level, std::string_view name) {
    LogLine line = slotLine(level, name);
    line.Add("peer", event.peer);
    return line;
  };
  auto giveUp = [&](std::string_view reason) { Write(peerLine(LogLevel::kWarn, "give_up").Add("reason", reason)); };
  auto refused = [&](std::string_view name) {
    Write(slotLine(LogLevel::kWarn, name)
              .Add("name", event.text)
              .Add("peer", event.peer)
              .Add("reason", RefusalName(event.refusal)));
  };

  switch (event.kind) {
    case EventKind::kSocketCreated:
      Write(LogLine(failLevel, "socket").AddStatus(event.status));
      break;
    case EventKind::kBound:
      Write(LogLine(failLevel, "bind").Add("address", event.text).Add("port", event.port).AddStatus(event.status));
      break;
    case EventKind::kListening:
      Write(LogLine(failLevel, "listen").Add("address", event.text).Add("port", event.port).AddStatus(event.status));
      break;
    case EventKind::kMapCreated:
      Write(LogLine(failLevel, "map_create").Add("bytes", static_cast<std::uint64_t>(kMapBytes)).AddStatus(event.status));
      break;
    case EventKind::kAccepted:
      Write(slotLine(LogLevel::kInfo, "accept")
                .Add("slots_used", event.slot + 1)
                .Add("slots_max", kSlotCount)
                .Add("peer", event.text));
      break;
    case EventKind::kSlotsFull:
      // Worded for a run that never renews its slots; a front end with
      // rounds words this fact itself.
      Write(LogLine(LogLevel::kWarn, "slots_used_up")
                .Add("slots_max", kSlotCount)
                .Add("msg", "all ten slots used: no more connections until restart"));
      break;
    case EventKind::kSlotsRenewed:
      Write(LogLine(LogLevel::kInfo, "slots_renewed").Add("round", event.bytes));
      break;
    case EventKind::kAcceptRefused:
      Write(LogLine(LogLevel::kWarn, "accept_refused")
                .Add("peer", event.text)
                .Add("reason", "max_per_address")
                .Add("refused", event.bytes)
                .Add("msg", "the address holds as many slots as allowed; logged at most once a minute per address"));
      break;
    case EventKind::kClientClosed:
      Write(peerLine(LogLevel::kInfo, "disconnect").Add("reason", "closed_by_client"));
      break;
    case EventKind::kReceiveFailed:
      Write(peerLine(LogLevel::kWarn, "disconnect").Add("reason", "receive_failed").AddStatus(event.status));
      break;
    case EventKind::kUrgentData: giveUp("urgent_data"); break;
    case EventKind::kSendStalled: giveUp("send_stalled"); break;
    case EventKind::kBacklogOverflow: giveUp("backlog_overflow"); break;
    case EventKind::kFrameStalled: giveUp("frame_stalled"); break;
    case EventKind::kLoginTimeout: giveUp("login_timeout"); break;
    case EventKind::kKicked: {
      LogLine line = peerLine(LogLevel::kInfo, "kick");
      if (!event.text.empty()) line.Add("name", event.text);
      Write(line.Add("msg", "the operator closed the slot's connection"));
      break;
    }
    case EventKind::kLogin:
      Write(slotLine(LogLevel::kInfo, "login").Add("name", event.text));
      break;
    case EventKind::kCreation:
      Write(slotLine(LogLevel::kInfo, "create").Add("name", event.text));
      break;
    case EventKind::kCharacterStored:
      Write(slotLine(LogLevel::kInfo, "character_store").Add("name", event.text).AddStatus(event.status));
      break;
    case EventKind::kCharacterNotStored:
      Write(slotLine(LogLevel::kError, "character_store").Add("name", event.text).AddStatus(event.status));
      break;
    case EventKind::kLoginRefused: refused("login_refused"); break;
    case EventKind::kCreateRefused: refused("create_refused"); break;
    case EventKind::kAccountsLoaded: {
      LogLine line(failLevel, "accounts_load");
      line.Add("file", event.text);
      if (!failed) line.Add("characters", event.bytes);
      if (failed) line.Add("msg", "every login and creation is refused until the file can be read");
      Write(line.AddStatus(event.status));
      break;
    }
    case EventKind::kCharacterFileNarrowed: {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", event.mode);
      Write(LogLine(LogLevel::kWarn, "character_file_mode")
                .Add("file", event.text)
                .Add("old_mode", std::string_view(mode))
                .Add("new_mode", "0600")
                .Add("msg", "group and others may no longer read the character file"));
      break;
    }
    case EventKind::kTornRecordSetAside:
      Write(LogLine(failed ? LogLevel::kError : LogLevel::kWarn, "character_file_torn")
                .Add("offset", event.offset)
                .Add("bytes", event.bytes)
                .Add("aside", event.text)
                .Add("msg", "a record cut short was set aside and the file cut back to its last whole record")
                .AddStatus(event.status));
      break;
    case EventKind::kDamagedRecord:
      Write(LogLine(LogLevel::kWarn, "character_file_damaged")
                .Add("file", event.text)
                .Add("offset", event.offset)
                .Add("bytes", event.bytes)
                .Add("msg", "a record without a readable name and hash was skipped"));
      break;
    case EventKind::kDuplicateNames:
      Write(LogLine(LogLevel::kWarn, "character_file_duplicates")
                .Add("count", event.bytes)
                .Add("names", event.text)
                .Add("msg", "each name's first record counts; later ones are passed over"));
      break;
    case EventKind::kPasswordChanged:
      // The daemon's control line (command=password) tells the outcome, once.
      break;
    case EventKind::kMapSaved:
    case EventKind::kMapLoaded:
      Write(LogLine(failLevel, event.kind == EventKind::kMapSaved ? "map_save" : "map_load")
                .Add("file", event.text)
                .Add("bytes", event.bytes)
                .Add("duration_ms", static_cast<long long>(event.duration.count()))
                .AddStatus(event.status));
      break;
    case EventKind::kBackupSaved: {
      // A backup that failed leaves the save itself good: a warning.
      LogLine line(failed ? LogLevel::kWarn : LogLevel::kInfo, "backup");
      line.Add("file", event.text);
      if (!failed) line.Add("bytes", event.bytes);
      Write(line.Add("compress_ms", static_cast<long long>(event.duration.count())).AddStatus(event.status));
      break;
    }
  }
}
