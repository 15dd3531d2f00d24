// The unattended server's control commands: the table they are driven from,
// the socket's opening, and each command's function. Every command runs on
// the loop's thread between ticks and answers at once, except `save`, whose
// answer waits (without blocking anything) for the save's kMapSaved event.
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "app/headless/Serverd.h"
#include "app/headless/SlotFields.h"
#include "app/ctl/ControlWords.h"
#include "app/metrics/MetricsText.h"
#include "base/ParseDecimal.h"
#include "base/UtcTime.h"
#include "players/Password.h"

namespace {

// Blank-separated words of `line`, as views into it: no copy of a word (a
// new password among them) is made.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  // Each pass skips the blanks before a word and takes the word up to the next space or tab. For "
  // kick   3 " the words are "kick" and "3". A line of only blanks yields no word, which
  // OnControlLine answers as an empty command.
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    // Only blanks remain after `at`. Stopping here keeps trailing blanks from producing an empty
    // word.
    if (start == std::string_view::npos) break;
    const std::size_t end = line.find_first_of(" \t", start);
    words.emplace_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // A word that runs to the line's end has no blank after it. Jumping to line.size() ends the
    // loop instead of searching on from npos.
    at = end == std::string_view::npos ? line.size() : end;
  }
  return words;
}

// Rejoins the arguments with single blanks for the log, so "kick   3" is logged with args "3". Two
// words always appear with exactly one blank between them.
std::string JoinWords(const std::vector<std::string_view>& words) {
  std::string joined;
  for (const std::string_view word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

// A command word as the log and an error repeat it: never longer than this.
constexpr std::size_t kEchoedWordLimit = 64;

std::string Echoed(std::string_view word) {
  // A 70-byte word comes back as its first 64 bytes followed by "...", so an unknown command or a
  // bad argument cannot flood the log or the answer. A word of 64 bytes or fewer comes back
  // unchanged.
  return std::string(word.substr(0, kEchoedWordLimit)) + (word.size() > kEchoedWordLimit ? "..." : "");
}

}  // namespace

const std::vector<Serverd::ControlCommand>& Serverd::ControlCommands() {
  // Built once, on the first call. Its range follows kSlotCount: with a kSlotCount of 10 it reads
  // "0 to 9".
  static const std::string kKickHelp =
      "closes the connection of slot SLOT (0 to " + std::to_string(kSlotCount - 1) + ", as slots numbers them)";
  // A function-local static, built once and kept until the program ends. OnControlLine keeps a
  // pointer to one of its rows while the command runs, and help lists the rows in this order. Only
  // password sets echoArgs to false, so only its words stay out of the log.
  static const std::vector<ControlCommand> kCommands = {
      {"status", "", 0, "version, pid, uptime, slot round, clients, slots used, the last save, whether the map changed since",
       &Serverd::ControlStatus},
      {"slots", "", 0, "one line per slot: its state, the character's name and position, bytes waiting",
       &Serverd::ControlSlots},
      {"save", "", 0, "saves the map and answers once it is on disk (after a save that runs already, saves again)",
       &Serverd::ControlSave},
      {"reload", "", 0, "reads the welcome file again, as SIGHUP does", &Serverd::ControlReload},
      {"kick", "SLOT", 1, kKickHelp, &Serverd::ControlKick},
      {"metrics", "", 0, "the metrics in Prometheus's text format, as the web server's /metrics",
       &Serverd::ControlMetrics},
      {"characters", "", 0, "the number of characters in the character file, then one line per name",
       &Serverd::ControlCharacters},
      {"password", "NAME PASSWORD", 2,
       "gives character NAME a new password; both escaped as the log escapes (quellmoorctl password NAME reads "
       "the password from standard input); answers once the character file is on disk",
       &Serverd::ControlPassword, false},
      {"help", "", 0, "these lines", &Serverd::ControlHelp},
  };
  return kCommands;
}

const std::vector<Serverd::ControlCommand>& Serverd::TestControlCommands() {
  // Kept apart from ControlCommands, so help, which walks only that table, never lists these.
  // OnControlLine searches this table only when testHooks_ is set; otherwise test-stall is an
  // unknown command.
  static const std::vector<ControlCommand> kCommands = {
      {"test-stall", "SECONDS", 1, "blocks the serving loop for SECONDS (1 to 60), as a hung loop would",
       &Serverd::ControlTestStall},
  };
  return kCommands;
}

bool Serverd::OpenControl() {
  // getenv gives null when RUNTIME_DIRECTORY is unset. An empty path means the socket is turned
  // off, which is not a failure.
  const std::string path = ControlSocketPath(options_, std::getenv("RUNTIME_DIRECTORY"));
  if (path.empty()) {
    log_.Write(LogLine(LogLevel::kInfo, "control_socket").Add("msg", "turned off (--control-socket none)"));
    return true;
  }
  std::string why;
  const Status opened = control_.Open(path, &why);
  // One log line records either outcome: the path, the mode on success, the status, and Open's
  // reason whenever it gave one.
  LogLine line(opened.ok() ? LogLevel::kInfo : LogLevel::kError, "control_socket");
  line.Add("path", path);
  if (opened.ok()) line.Add("mode", "0660");
  line.AddStatus(opened);
  if (!why.empty()) line.Add("msg", why);
  log_.Write(line);
  // A socket that was asked for but could not be opened fails the start. Nothing is attached to
  // the loop in that case.
  if (!opened.ok()) return false;

  // Both handlers capture `this`: lines go to OnControlLine, and client notes become warning log
  // lines.
  control_.SetLineHandler([this](ControlClientId client, std::string_view text) { OnControlLine(client, text); });
  control_.SetNoteHandler([this](const ControlClientNote& note) {
    log_.Write(LogLine(LogLevel::kWarn, "control_client")
                   .Add("client", static_cast<std::uint64_t>(note.client))
                   .Add("reason", note.reason)
                   .Add("msg", note.message));
  });
  control_.Attach(loop_);
  return true;
}

void Serverd::OnControlLine(ControlClientId client, std::string_view line) {
  ControlRequest request;
  request.client = client;
  // The words are views into `line`. A deferred command keeps only the client id, never these
  // views.
  std::vector<std::string_view> words = SplitWords(line);
  ControlAnswer answer;
  if (words.empty()) {
    answer.Fail("empty command; try help");
    FinishControl(client, "", answer);
    return;
  }
  request.name = words.front();
  request.args.assign(words.begin() + 1, words.end());

  // The last row whose name matches is the one used.
  const ControlCommand* command = nullptr;
  for (const ControlCommand& row : ControlCommands())
    if (row.name == request.name) command = &row;
  if (testHooks_) {
    for (const ControlCommand& row : TestControlCommands())
      if (row.name == request.name) command = &row;
  }
  if (command == nullptr) {
    answer.Fail("unknown command '" + Echoed(request.name) + "'; try help");
    FinishControl(client, Echoed(request.name), answer);
    return;
  }
  auto echoedArgs = [&] { return command->echoArgs ? Echoed(JoinWords(request.args)) : std::string(); };
  // The count must match exactly. Both "kick" and "kick 1 2" fail with "wrong arguments; usage:
  // kick SLOT" before any function runs, so each function can index its arguments without checking
  // their number.
  if (static_cast<int>(request.args.size()) != command->argCount) {
    const std::string usage = std::string(command->name) + (command->args.empty() ? "" : " ") + std::string(command->args);
    answer.Fail("wrong arguments; usage: " + usage);
    FinishControl(client, command->name, answer, echoedArgs());
    return;
  }
  (this->*command->run)(request, answer);
  // A deferring command (save or password) has queued its client, which is answered later through
  // FinishControl when the matching event arrives. Every other command is answered and logged here
  // at once.
  if (!answer.deferred()) FinishControl(client, command->name, answer, echoedArgs());
}

void Serverd::FinishControl(ControlClientId client, std::string_view command, const ControlAnswer& answer,
                            std::string_view args) {
  // The answer goes to the client first, then one log line follows: warn for a failed command,
  // info otherwise.
  control_.SendAnswer(client, answer.Text());
  LogLine line(answer.failed() ? LogLevel::kWarn : LogLevel::kInfo, "control");
  line.Add("client", static_cast<std::uint64_t>(client)).Add("command", command);
  if (!args.empty()) line.Add("args", args);
  // Fields set with LogField, such as the password command's decoded name, are logged even when
  // echoArgs keeps the raw arguments out.
  for (const auto& [key, value] : answer.logFields()) line.Add(key, value);
  if (answer.failed()) {
    line.Add("result", "failed").Add("error", answer.error());
  } else {
    line.Add("result", "ok");
  }
  log_.Write(line);
}

// ---- The commands -------------------------------------------------------------

void Serverd::ControlStatus(const ControlRequest&, ControlAnswer& answer) {
  int connected = 0;
  // Counts the slots that are connected now. This can be fewer than slots_used: with a last
  // accepted slot of 3, slots_used is 4 even if only two clients are still connected.
  for (int i = 0; i < kSlotCount; ++i) connected += server_.slotState(i) == SlotState::kConnected ? 1 : 0;
  // Measured on the steady clock from the moment Serverd was constructed, so wall-clock changes do
  // not alter it.
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - started_);
  const bool changed = server_.mapChangedSinceSave();
  const SaveRecord& save = metrics_.lastSave();
  ControlAnswer::Line& line = answer.AddLine();
  line.Add("version", QUELLMOOR_VERSION)
      .Add("pid", static_cast<long long>(::getpid()))
      .Add("uptime_s", static_cast<long long>(uptime.count()))
      .Add("round", server_.slotRound())
      .Add("connected", connected)
      .Add("slots_used", server_.lastAcceptedSlot() + 1)
      .Add("slots_max", kSlotCount)
      .Add("last_save", save.finished > 0 ? FormatUtc(save.at, UtcStyle::kLog) : std::string("none"))
      .Add("last_save_result", save.finished == 0 ? "none" : save.status.ok() ? "ok" : "failed")
      .Add("map_changed", changed ? "yes" : "no")
      .Add("saving", server_.mapSaveRunning() ? "yes" : "no")
      .Add("checked_logins", server_.checkedLogins() ? "yes" : "no");
}

void Serverd::ControlSlots(const ControlRequest&, ControlAnswer& answer) {
  // One line per slot, kSlotCount lines in all, in slot order.
  for (int i = 0; i < kSlotCount; ++i) AddSlotFields(answer.AddLine(), server_, i);
}

void Serverd::ControlSave(const ControlRequest& request, ControlAnswer& answer) {
  if (server_.mapSaveRunning()) {
    // That save holds an older picture of the map: this one waits for it
    // and then gets a save of its own.
    saveWaiters_.AwaitNext(request.client);
    answer.Defer();
    return;
  }
  // No save is running, so one starts now. Its client is answered when that save's kMapSaved event
  // arrives.
  const Status started = StartSave();
  // A save that cannot even start is answered at once with the file and the status. Nothing is
  // queued, so no later event answers this client.
  if (!started.ok()) {
    answer.AddLine().Add("file", mapFile_).AddStatus(started);
    answer.Fail("the save could not be started");
    return;
  }
  saveWaiters_.AwaitStarted(request.client);
  answer.Defer();
}

// Every waiter gets the same answer. After a start that succeeded, the answer reports
// metrics_.lastSave(), the record of the latest save. After a start that failed, only the start
// status is given.
void Serverd::AnswerSaveWaiters(const SaveWaiters::Clients& waiters, const Status& started) {
  for (const ControlClientId client : waiters) {
    ControlAnswer answer;
    ControlAnswer::Line& line = answer.AddLine().Add("file", mapFile_);
    if (!started.ok()) {
      line.AddStatus(started);
      answer.Fail("the save could not be started");
    } else {
      const SaveRecord& save = metrics_.lastSave();
      line.Add("bytes", save.bytes)
          .Add("duration_ms", static_cast<long long>(save.duration.count()))
          .AddStatus(save.status);
      if (!save.status.ok()) answer.Fail("the save failed; the previous map file stays");
    }
    FinishControl(client, "save", answer);
  }
}

void Serverd::StartWantedSave() {
  // Starts a save only when some client wants one and no save is running. While a save runs, the
  // wanted save stays queued for a later call.
  if (!saveWaiters_.saveWanted() || server_.mapSaveRunning()) return;
  const Status started = StartSave();
  if (!started.ok()) {
    // The save could not start, so everyone who wanted it is answered with that failure and taken
    // off the queue.
    AnswerSaveWaiters(saveWaiters_.TakeWanted(), started);
    return;
  }
  saveWaiters_.WantedSaveStarted();
}

void Serverd::ControlReload(const ControlRequest&, ControlAnswer& answer) {
  log_.Write(LogLine(LogLevel::kInfo, "reload").Add("by", "control"));
  std::string message;
  const Status loaded = Reload(&message);
  ControlAnswer::Line& line = answer.AddLine();
  // Without a welcome file the answer carries no file field. Reload's message says what happened
  // in either case.
  if (!options_.welcomeFile.empty()) line.Add("file", options_.welcomeFile);
  line.AddStatus(loaded).Add("msg", message);
  if (!loaded.ok()) answer.Fail(message);
}

void Serverd::ControlKick(const ControlRequest& request, ControlAnswer& answer) {
  const std::string_view word = request.args.front();
  // Exactly one or two digits, a slot as `slots` numbers them; nothing else.
  const auto number = word.size() <= 2 ? ParseDecimal(word, 0, kSlotCount - 1) : std::nullopt;
  if (!number) {
    answer.Fail("SLOT must be a slot number from 0 to " + std::to_string(kSlotCount - 1) + ", not '" + Echoed(word) + "'");
    return;
  }
  const int slot = static_cast<int>(*number);
  // The state before the kick is kept so a refused kick can report the slot as it was. A kick that
  // succeeds reports the state after it.
  const SlotState before = server_.slotState(slot);
  const Status kicked = server_.KickSlot(slot);
  if (!kicked.ok()) {
    answer.AddLine().Add("slot", slot).Add("state", SlotStateName(before));
    answer.Fail("slot " + std::to_string(slot) + " has no connected client");
    return;
  }
  answer.AddLine().Add("slot", slot).Add("state", SlotStateName(server_.slotState(slot)));
}

void Serverd::ControlMetrics(const ControlRequest&, ControlAnswer& answer) {
  // The same text as /metrics, one answer line per line of it, so that
  // quellmoorctl prints it unchanged for promtool or a textfile collector.
  // Without a web server no request was ever answered: those counters are 0.
  static const HttpRequestCounts kNoRequests;
  // The snapshot reads the core's state at this moment. Without --http, web_ is null and the
  // static all-zero counts are used.
  const std::string text = FormatMetrics(*metrics_.MakeSnapshot(server_), web_ ? web_->requestCounts() : kNoRequests);
  std::size_t at = 0;
  // Cuts the text at each newline into answer lines. A trailing newline ends the loop at
  // text.size() without adding an empty line: "a\nb\n" gives the lines a and b.
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    answer.AddLine().AppendVerbatim(std::string_view(text).substr(at, stop - at));
    at = stop + 1;
  }
}

void Serverd::ControlCharacters(const ControlRequest&, ControlAnswer& answer) {
  // Without the character file read at the start, there is no name list to give.
  if (!server_.accountsReady()) {
    answer.Fail("the character file could not be read at the start: no character is known");
    return;
  }
  // The index as logins see it: each name's first record, in the file's
  // order. Never a hash.
  const std::vector<std::string> names = server_.AccountNames();
  answer.AddLine().Add("characters", static_cast<std::uint64_t>(names.size()));
  for (const std::string& name : names) answer.AddLine().Add("name", name);
}

void Serverd::ControlPassword(const ControlRequest& request, ControlAnswer& answer) {
  std::string name;
  // NAME is decoded first, so the log names the character decoded, and the name is logged even
  // when the accounts check below fails.
  if (!DecodeControlWord(request.args[0], &name) || name.empty()) {
    answer.Fail("NAME is empty or holds a broken escape");
    return;
  }
  answer.LogField("name", name);
  if (!server_.accountsReady()) {
    answer.Fail("the character file could not be read at the start: no character is known");
    return;
  }
  // The decoded password lives in `secret` (reserved whole, never
  // reallocated) and then in the Password, and is wiped from `secret` at once.
  std::string secret;
  const bool decoded = DecodeControlWord(request.args[1], &secret);
  // The zero-byte check must run on the decoded text before the wipe below. The Password is built
  // on every path, so `secret` is wiped whether or not decoding succeeded.
  const bool zeroByte = secret.find('\0') != std::string::npos;
  Password password(secret);
  sodium_memzero(secret.data(), secret.size());
  // These checks come after the wipe, so even a refused password leaves no copy in `secret`.
  if (!decoded || password.size() == 0 || zeroByte) {
    answer.Fail("the new password is empty, holds a zero byte or a broken escape");
    return;
  }
  // The core makes the change on the character worker. Each kPasswordChanged event answers the
  // oldest waiter, so clients are queued in the order of their requests.
  server_.ChangePassword(std::move(name), std::move(password));
  passwordWaiters_.push_back(request.client);
  answer.Defer();
}

void Serverd::AnswerPasswordWaiter(const ServerEvent& event) {
  // An event with nobody waiting is dropped without an answer.
  if (passwordWaiters_.empty()) return;
  const ControlClientId client = passwordWaiters_.front();
  passwordWaiters_.pop_front();
  ControlAnswer answer;
  answer.LogField("name", event.text);
  // event.bytes counts the characters whose names matched: 0 means none, more than 1 means several
  // differing only in case, and 1 means the changed one, whose status tells whether the file was
  // rewritten.
  if (event.bytes == 0) {
    answer.Fail("no character is named '" + Echoed(event.text) + "'");
  } else if (event.bytes > 1) {
    answer.Fail("several characters' names equal '" + Echoed(event.text) +
                "' but for case, none exactly: give the name as characters prints it");
  } else {
    answer.AddLine().Add("name", event.text).Add("file", server_.files().characterFile).AddStatus(event.status);
    if (!event.status.ok()) answer.Fail("the character file could not be rewritten; the old password stays");
  }
  FinishControl(client, "password", answer);
}

void Serverd::ControlHelp(const ControlRequest&, ControlAnswer& answer) {
  // Walks only the regular table, so test commands stay out of help even when they are known.
  for (const ControlCommand& row : ControlCommands()) {
    ControlAnswer::Line& line = answer.AddLine().Add("command", row.name);
    if (!row.args.empty()) line.Add("args", row.args);
    line.Add("help", row.help);
  }
}

void Serverd::ControlTestStall(const ControlRequest& request, ControlAnswer& answer) {
  const std::string_view word = request.args.front();
  // At most two characters, parsed within 1 to 60, so the longest stall is one minute.
  const auto number = word.size() <= 2 ? ParseDecimal(word, 1, 60) : std::nullopt;
  if (!number) {
    answer.Fail("SECONDS must be a number from 1 to 60, not '" + Echoed(word) + "'");
    return;
  }
  const int seconds = static_cast<int>(*number);
  log_.Write(LogLine(LogLevel::kWarn, "test_hooks").Add("command", "test-stall").Add("seconds", seconds));
  // Sleeping on the loop's thread holds back every tick, signal and other command for the whole
  // stall. The answer goes out only afterwards.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  answer.AddLine().Add("stalled_s", seconds);
}
