/*
 * Turns server events into logfmt lines and writes each to one descriptor. A LogLine gathers its
 * fields through LogfmtFields, beginning with event=. Write puts time and level in front and a
 * line break after. OnServerEvent drops repeated events, takes the level from the event's status
 * or kind, and builds lines with small lambdas so that slot and peer fields keep one order.
 * OpenFile moves writing from the descriptor given at construction to an appended file the log
 * holds itself.
 */
#include "app/EventLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/FileOps.h"
#include "base/UtcTime.h"
#include "server/Server.h"

namespace {

// Maps a level to the word written after level=.
const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo: return "info";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kError: return "error";
  }
  // Reached only for a value outside the three enumerators, such as one made by a cast.
  return "info";
}

}  // namespace

// The event name is both stored and made the first field, so fields() always starts with event=
// and Write can place it straight after time and level.
LogLine::LogLine(LogLevel level, std::string_view event) : level_(level), event_(event) {
  fields_.Add("event", event);
}

Status EventLog::OpenFile(const std::string& path) {
  // O_APPEND puts every write at the file's current end even when other processes append too, and
  // O_CLOEXEC keeps the descriptor out of programs started by exec; the 0640 mode is further
  // narrowed by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  // Returns before touching owned_ or fd_, so a failed open leaves the log writing to its previous
  // target.
  if (fd < 0) return Status::Error(Status::Step::kOpen, path, errno);
  // owned_ keeps the file open for the log's lifetime while fd_ is the descriptor Write actually
  // uses.
  owned_.Reset(fd);
  fd_ = fd;
  return Status::Ok();
}

void EventLog::Write(const LogLine& line) {
  // An empty clock_ means no test clock was set, so the system clock is used.
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  // For a warn line from giveUp this gives, for example, time=... level=warn event=give_up slot=2
  // peer=... reason=send_stalled with a trailing newline.
  std::string text = "time=" + FormatUtc(now, UtcStyle::kLog) + " level=" + LevelName(line.level()) + " " + line.fields() + "\n";
  // One write per line; a short write (a full pipe that then broke) is
  // finished off, and a failing log must never stop the server.
  (void)WriteAll(fd_, text.data(), text.size());
}

// Fallback "none" covers only a value outside the listed enumerators.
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
  // failLevel serves the events whose only outcome is their status: error when it failed, info
  // when it worked.
  const bool failed = !event.status.ok();
  const LogLevel failLevel = failed ? LogLevel::kError : LogLevel::kInfo;
  // Captures the event by reference and returns the line by value so callers can keep chaining
  // Add.
  auto slotLine = [&event](LogLevel level, std::string_view name) {
    LogLine line(level, name);
    line.Add("slot", event.slot);
    return line;
  };
  // A log watcher acts on the address: every departure names it.
  auto peerLine = [&](LogLevel level, std::string_view name) {
    // Built on slotLine, so departures always read event, slot, peer in that order.
    LogLine line = slotLine(level, name);
    line.Add("peer", event.peer);
    return line;
  };
  // Every give-up is a warning whose reason is the fixed word the case passes; the event's text is
  // not logged here.
  auto giveUp = [&](std::string_view reason) { Write(peerLine(LogLevel::kWarn, "give_up").Add("reason", reason)); };
  // name= carries event.text, the name the client asked for; peer is added after it, giving the
  // order event, slot, name, peer, reason.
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
      // The address comes from event.text and the port from event.port, as for kListening below.
      Write(LogLine(failLevel, "bind").Add("address", event.text).Add("port", event.port).AddStatus(event.status));
      break;
    case EventKind::kListening:
      Write(LogLine(failLevel, "listen").Add("address", event.text).Add("port", event.port).AddStatus(event.status));
      break;
    case EventKind::kMapCreated:
      Write(LogLine(failLevel, "map_create").Add("bytes", static_cast<std::uint64_t>(kMapBytes)).AddStatus(event.status));
      break;
    case EventKind::kAccepted:
      // Slots are numbered from 0, so slot 3 gives slots_used=4; here the peer comes from
      // event.text, not event.peer.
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
      // The round number travels in event.bytes.
      Write(LogLine(LogLevel::kInfo, "slots_renewed").Add("round", event.bytes));
      break;
    case EventKind::kAcceptRefused:
      // The number of refusals travels in event.bytes.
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
      // A kicked slot without a name yet gets no name field at all.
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
      // The character count is logged only on success, and the explanatory msg only on failure.
      if (!failed) line.Add("characters", event.bytes);
      if (failed) line.Add("msg", "every login and creation is refused until the file can be read");
      Write(line.AddStatus(event.status));
      break;
    }
    case EventKind::kCharacterFileNarrowed: {
      char mode[8];
      // "%04o" writes the mode in octal with at least four digits, so 0644 becomes "0644"; the
      // eight-byte buffer leaves room for the terminator.
      std::snprintf(mode, sizeof mode, "%04o", event.mode);
      Write(LogLine(LogLevel::kWarn, "character_file_mode")
                .Add("file", event.text)
                .Add("old_mode", std::string_view(mode))
                .Add("new_mode", "0600")
                .Add("msg", "group and others may no longer read the character file"));
      break;
    }
    case EventKind::kTornRecordSetAside:
      // Setting the torn record aside is a warning when it worked and an error when it failed.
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
      // Save and load share one line format; only the event name differs, and the count of
      // event.duration is written as duration_ms.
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
      // The byte count is written only when the backup succeeded.
      if (!failed) line.Add("bytes", event.bytes);
      Write(line.Add("compress_ms", static_cast<long long>(event.duration.count())).AddStatus(event.status));
      break;
    }
  }
}
