#include "app/headless/Serverd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/Clock.h"
#include "app/WelcomeMessage.h"
#include "app/headless/SlotFields.h"
#include "base/FileOps.h"
#include "base/UtcTime.h"

namespace {

std::string JoinPath(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

// A name beside `path` that nothing holds yet, for a file moved aside:
// Server.map.wrong-size-20261217T032118Z, with -2, -3, ... if that is taken.
Status MoveAside(const std::string& path, std::chrono::system_clock::time_point now, std::string* newPath) {
  const std::string base = path + ".wrong-size-" + FormatUtc(now, UtcStyle::kFileStamp);
  const std::string folder = DirectoryOf(path);
  for (int attempt = 1; attempt <= 100; ++attempt) {
    *newPath = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    // Never replaces a file that is already there. The move is durable once
    // the folder is flushed; a later save's rename relies on the old file
    // being aside for good.
    const StepError moved = RenameDurably(path.c_str(), newPath->c_str(), folder.c_str(), RenameMode::kNoReplace);
    if (moved.ok()) return Status::Ok();
    if (moved.step != Status::Step::kRename) return Status::Error(moved.step, folder, moved.errorCode);
    if (moved.errorCode != EEXIST) return Status::Error(Status::Step::kRename, path, moved.errorCode);
  }
  return Status::Error(Status::Step::kRename, path, EEXIST);
}

// The welcome file's bytes as they are, at most a little more than the
// packet can carry (the rest would be cut anyway).
Status ReadWelcomeText(const std::string& path, std::string* text) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Status::Error(Status::Step::kOpen, path, errno);
  text->clear();
  char buffer[16384];
  while (text->size() <= kMaxWelcomeTextBytes) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(Status::Step::kRead, path, errno);
    if (n == 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
  }
  return Status::Ok();
}

}  // namespace

Serverd::Serverd(const ServerdOptions& options, SignalFd& signals, EventLog& log)
    : options_(options),
      signals_(signals),
      log_(log),
      mapFile_(JoinPath(options.dataDir, "Server.map")),
      server_(ServerFiles{mapFile_, JoinPath(options.dataDir, "Spieler.dat")}),
      metrics_(options.httpPlayers) {
  const char* hooks = std::getenv("QUELLMOOR_TEST_HOOKS");
  testHooks_ = hooks != nullptr && std::string_view(hooks) == "1";
  server_.SetEventSink(this);
  server_.SetMapBackups(options.backups);
  server_.SetMaxPerAddress(options.maxPerAddress);
  server_.SetCheckedLogins(!options.uncheckedLogins);
  if (!options.httpAddress.empty()) {
    HttpSettings web{options.httpAddress, options.httpPort, options.httpPlayers, QUELLMOOR_VERSION,
                     StaticFiles::kLeafletDir};
    web.perAddressLimit = PerAddressLimitFor(options.httpAddress);
    web_ = std::make_unique<WebFeed>(std::move(web), metrics_);
  }
}

void Serverd::OnServerEvent(const ServerEvent& event) {
  // First: a save's waiters below read the record it makes.
  metrics_.OnServerEvent(event);
  // With rounds, full slots are no end of the run: WatchSlotRounds words
  // the fact after the tick.
  if (event.kind == EventKind::kSlotsFull && options_.slotRounds == SlotRounds::kRenew) {
    slotsFilled_ = true;
    return;
  }
  log_.OnServerEvent(event);
  if (event.kind == EventKind::kPasswordChanged) AnswerPasswordWaiter(event);
  // Those who waited for this save hear its result; those who asked while
  // it ran get a save of their own once the tick is over.
  if (event.kind == EventKind::kMapSaved) AnswerSaveWaiters(saveWaiters_.SaveEnded(), Status::Ok());
}

void Serverd::LogStart() {
  log_.Write(LogLine(LogLevel::kInfo, "start")
                 .Add("version", QUELLMOOR_VERSION)
                 .Add("pid", static_cast<long long>(::getpid()))
                 .Add("data_dir", options_.dataDir)
                 .Add("bind", options_.bindAddress)
                 .Add("port", options_.port)
                 .Add("autosave_s", static_cast<long long>(options_.autosave.count()))
                 .Add("backups", options_.backups)
                 .Add("max_per_address", options_.maxPerAddress)
                 .Add("slot_rounds", SlotRoundsName(options_.slotRounds))
                 .Add("checked_logins", options_.uncheckedLogins ? "no" : "yes"));
  if (testHooks_) {
    log_.Write(LogLine(LogLevel::kWarn, "test_hooks")
                   .Add("msg", "QUELLMOOR_TEST_HOOKS=1: control commands for tests are on; never in service"));
  }
  if (options_.uncheckedLogins) {
    log_.Write(LogLine(LogLevel::kWarn, "unchecked_logins")
                   .Add("msg", "--unchecked-logins: every login is taken without its password; "
                               "whoever connects plays as any name. For a trusted network only"));
  }
}

int Serverd::Run() {
  LogStart();
  if (!PrepareDataDir()) return kExitFailure;
  if (!options_.welcomeFile.empty() && !LoadWelcomeFile().ok()) return kExitFailure;
  if (!SwitchOn()) return kExitFailure;
  if (!ObtainMap()) return kExitFailure;
  if (!OpenControl()) return kExitFailure;
  if (web_ && !StartWeb()) return kExitFailure;
  log_.Write(LogLine(LogLevel::kInfo, "ready").Add("tick_ms", static_cast<long long>(kTickPeriod.count())));
  notify_.Ready();
  notify_.SetStatus(StatusLine(), Steady::now());
  return Shutdown(RunUntilStopSignal());
}

bool Serverd::PrepareDataDir() {
  std::error_code error;
  std::filesystem::create_directories(options_.dataDir, error);
  if (!error && !std::filesystem::is_directory(options_.dataDir, error) && !error)
    error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    log_.Write(LogLine(LogLevel::kError, "data_dir")
                   .Add("dir", options_.dataDir)
                   .AddStatus(Status::Error(Status::Step::kCreate, options_.dataDir, error.value())));
    return false;
  }
  // One server per folder: before Server.map or Spieler.dat is touched. A
  // refused start leaves everything of the holder as it is.
  long holder = 0;
  const Status locked = dataLock_.Acquire(options_.dataDir, &holder);
  if (!locked.ok()) {
    LogLine line(LogLevel::kError, "data_dir");
    line.Add("dir", options_.dataDir).AddStatus(locked);
    if (locked.step() == Status::Step::kLock && locked.errorCode() == 0) {
      const std::string byPid = "in use by pid " + std::to_string(holder);
      line.Add("msg", holder > 0 ? std::string_view(byPid) : std::string_view("in use by another process"));
    }
    log_.Write(line);
    return false;
  }
  return true;
}

Status Serverd::LoadWelcomeFile() {
  const std::string& path = options_.welcomeFile;
  std::string text;
  const Status read = ReadWelcomeText(path, &text);
  if (!read.ok()) {
    log_.Write(LogLine(LogLevel::kError, "welcome_load")
                   .Add("file", path)
                   .AddStatus(read)
                   .Add("kept", server_.welcomePacket().size() > 0 ? "the previous message" : "no message"));
    return read;
  }
  const std::string_view sent = FitWelcomeText(text);
  server_.SetWelcomePacket(BuildWelcomePacket(sent));
  LogLine line(LogLevel::kInfo, "welcome_load");
  line.Add("file", path).Add("bytes", static_cast<std::uint64_t>(sent.size())).AddStatus(read);
  if (sent.size() < text.size()) line.Add("msg", "cut to the longest text a welcome packet carries");
  log_.Write(line);
  return read;
}

Status Serverd::Reload(std::string* message) {
  if (options_.welcomeFile.empty()) {
    *message = "no --welcome-file given: nothing to read";
    log_.Write(LogLine(LogLevel::kInfo, "welcome_load").Add("msg", *message));
    return Status::Ok();
  }
  const Status loaded = LoadWelcomeFile();
  *message = loaded.ok() ? "the welcome file was read again" : "the welcome file cannot be read; the old message stays";
  return loaded;
}

bool Serverd::SwitchOn() {
  // Socket, bind, listen and the fresh map; each step reports itself
  // through the event sink, with the system's error where one failed.
  server_.SwitchOn(options_.bindAddress, options_.port);
  if (!server_.listening()) {
    log_.Write(LogLine(LogLevel::kError, "start")
                   .Add("result", "failed")
                   .Add("msg", "the listener could not be made; see the step above"));
    return false;
  }
  log_.Write(LogLine(LogLevel::kInfo, "listening").Add("address", options_.bindAddress).Add("port", server_.BoundPort()));
  if (!server_.map()) {
    log_.Write(LogLine(LogLevel::kError, "start").Add("result", "failed").Add("msg", "no memory for the map"));
    return false;
  }
  // The accounts were read last (event=accounts_load); a character file
  // that is there but cannot be read stops the start, as an unreadable map
  // does: serving without it would refuse every player.
  if (!server_.accountsReady()) {
    log_.Write(LogLine(LogLevel::kError, "start")
                   .Add("result", "failed")
                   .Add("msg", "the character file could not be read; see the line above"));
    return false;
  }
  return true;
}

bool Serverd::ObtainMap() {
  auto fail = [this](std::string_view msg, const Status& status) {
    LogLine line(LogLevel::kError, "map_start");
    line.Add("file", mapFile_).Add("mode", MapStartName(options_.mapStart));
    if (!status.ok()) line.AddStatus(status);
    log_.Write(line.Add("msg", msg));
    return false;
  };
  auto fresh = [this](std::string_view why) {
    log_.Write(LogLine(LogLevel::kInfo, "map_start").Add("file", mapFile_).Add("source", "fresh").Add("why", why));
    return true;
  };

  struct stat info{};
  if (::stat(mapFile_.c_str(), &info) != 0) {
    const int error = errno;
    if (error != ENOENT) return fail("the map file cannot be examined", Status::Error(Status::Step::kStat, mapFile_, error));
    if (options_.mapStart == MapStart::kLoad) return fail("there is no map file to load", Status::Error(Status::Step::kOpen, mapFile_, error));
    return fresh(options_.mapStart == MapStart::kFresh ? "asked for" : "no map file yet");
  }
  if (!S_ISREG(info.st_mode)) return fail("the map file is no regular file", Status::Error(Status::Step::kFormat, mapFile_, 0));

  if (static_cast<std::uint64_t>(info.st_size) != kMapBytes) {
    if (options_.mapStart == MapStart::kLoad) {
      return fail("the map file has the wrong size; it stays where it is", Status::Error(Status::Step::kFormat, mapFile_, 0));
    }
    // A later save would replace it: it goes aside under a name of its own.
    std::string aside;
    const Status moved = MoveAside(mapFile_, std::chrono::system_clock::now(), &aside);
    LogLine line(moved.ok() ? LogLevel::kWarn : LogLevel::kError, "map_moved_aside");
    line.Add("file", mapFile_)
        .Add("bytes", static_cast<std::uint64_t>(info.st_size))
        .Add("expected_bytes", static_cast<std::uint64_t>(kMapBytes));
    if (moved.ok()) line.Add("to", aside);
    log_.Write(line.AddStatus(moved));
    if (!moved.ok()) return fail("the map file has the wrong size and cannot be moved aside", Status::Ok());
    return fresh("the map file had the wrong size");
  }

  if (options_.mapStart == MapStart::kFresh) return fresh("asked for");
  // The load reports itself through the event sink. A map file that is
  // there but will not load stops the start: serving a fresh world would
  // overwrite it at the next save.
  if (!server_.LoadMap().ok()) return fail("the map file could not be loaded; see the line above", Status::Ok());
  return true;
}

bool Serverd::StartWeb() {
  const Status started = web_->Start(server_);
  if (started.ok()) web_->Attach(loop_, server_);
  LogLine line(started.ok() ? LogLevel::kInfo : LogLevel::kError, "http_listening");
  line.Add("address", options_.httpAddress).Add("port", started.ok() ? web_->port() : options_.httpPort);
  line.Add("players", options_.httpPlayers ? "shown" : "hidden");
  if (started.ok()) {
    const unsigned perAddress = PerAddressLimitFor(options_.httpAddress);
    line.Add("connections_max", HttpServer::kConnectionLimit);
    line.Add("per_address_max", perAddress == 0 ? std::string("none") : std::to_string(perAddress));
  }
  if (!started.ok()) line.Add("msg", "the web page could not be opened");
  log_.Write(line.AddStatus(started));
  if (!web_->missingFiles().empty()) {
    log_.Write(LogLine(LogLevel::kWarn, "http_files")
                   .Add("dir", StaticFiles::kLeafletDir)
                   .Add("missing", web_->missingFiles())
                   .Add("msg", "the map page needs the libjs-leaflet package"));
  }
  return started.ok();
}

int Serverd::RunUntilStopSignal() {
  loop_.WatchFd(signals_.fd(), POLLIN, [this](short) { ReadSignals(); });
  const Steady::time_point start = Steady::now();
  // Ticks that a long stall swallowed are not made up in a burst: the loop
  // runs the tick one period after the turn that ran it late.
  tickTimer_ = loop_.AddTimer(start + kTickPeriod, kTickPeriod, [this](Steady::time_point) { Tick(); });
  // The status follows each tick; the notifier sends it at most once a second.
  loop_.AddTimer(start + kTickPeriod, kTickPeriod,
                 [this](Steady::time_point now) { notify_.SetStatus(StatusLine(), now); });
  if (options_.autosave.count() > 0) {
    autosaveTimer_ = loop_.AddTimer(start + options_.autosave, options_.autosave,
                                    [this](Steady::time_point) { OnAutosaveTimer(); });
  }
  // A loop that hangs stops the keep-alives, and the service manager
  // restarts the server.
  if (notify_.keepAlivePeriod() > Steady::duration::zero()) {
    loop_.AddTimer(start, notify_.keepAlivePeriod(), [this](Steady::time_point) { notify_.KeepAlive(); });
  }
  loop_.Run();
  return stopSignal_;
}

void Serverd::ReadSignals() {
  while (const int signal = signals_.ReadOne()) {
    if (signal == SIGTERM || signal == SIGINT) {
      stopSignal_ = signal;
      loop_.Stop();
      return;
    }
    HandleSignal(signal);
  }
}

void Serverd::Tick() {
  const auto tickStart = Steady::now();
  server_.OnTick();
  WatchSlotRounds();
  StartWantedSave();
  metrics_.OnTick(server_, Steady::now() - tickStart);
  if (web_) web_->AfterTick(server_);
}

void Serverd::OnAutosaveTimer() {
  // An autosave that falls due while a save is still being written (a slow
  // disk, a short interval) waits for it and follows on the next tick,
  // instead of a warning each time it comes round.
  if (server_.mapSaveRunning()) {
    loop_.MoveTimer(autosaveTimer_, loop_.DueTime(tickTimer_));
    return;
  }
  Autosave();
  loop_.MoveTimer(autosaveTimer_, Steady::now() + options_.autosave);
}

void Serverd::WatchSlotRounds() {
  if (options_.slotRounds != SlotRounds::kRenew) return;
  bool someoneConnected = false;
  for (int i = 0; i < kSlotCount; ++i) someoneConnected = someoneConnected || server_.slotState(i) == SlotState::kConnected;
  if (slotsFilled_ && someoneConnected) {
    log_.Write(LogLine(LogLevel::kInfo, "slots_full")
                   .Add("slots_max", kSlotCount)
                   .Add("round", server_.slotRound())
                   .Add("msg", "newcomers wait until every client of this round has left"));
  }
  slotsFilled_ = false;
  // The core reports the new round (event=slots_renewed).
  server_.RenewSlotsIfEmpty();
}

std::string Serverd::StatusLine() const {
  int connected = 0;
  for (int i = 0; i < kSlotCount; ++i) connected += server_.slotState(i) == SlotState::kConnected ? 1 : 0;
  std::string line = std::to_string(connected) + " connected, " + std::to_string(server_.lastAcceptedSlot() + 1) +
                     " of " + std::to_string(kSlotCount) + " slots used, round " + std::to_string(server_.slotRound());
  const SaveRecord& save = metrics_.lastSave();
  line += save.anyGood ? ", saved " + FormatUtc(save.lastGoodAt, UtcStyle::kClock) : ", not saved yet";
  if (server_.mapSaveRunning()) line += ", saving";
  return line;
}

void Serverd::HandleSignal(int signal) {
  log_.Write(LogLine(LogLevel::kInfo, "signal").Add("signal", SignalName(signal)));
  if (signal == SIGHUP) {
    notify_.Reloading();
    std::string message;
    Reload(&message);
    notify_.Ready();
  } else if (signal == SIGUSR1) {
    LogSlots();
  }
}

void Serverd::LogSlots() {
  for (int i = 0; i < kSlotCount; ++i) {
    LogLine line(LogLevel::kInfo, "slot");
    AddSlotFields(line, server_, i);
    log_.Write(line);
  }
}

void Serverd::Autosave() {
  // An idle world is not written again: the file holds it already.
  if (!server_.mapChangedSinceSave()) return;
  const Status started = StartSave();
  LogLine line(started.ok() ? LogLevel::kInfo : LogLevel::kWarn, "autosave");
  line.Add("file", mapFile_).Add("every_s", static_cast<long long>(options_.autosave.count()));
  log_.Write(line.AddStatus(started));
}

Status Serverd::StartSave() {
  // The save is written by a child process while the ticks go on; its
  // outcome arrives as a kMapSaved event on a later tick.
  return server_.StartMapSave();
}

void Serverd::FinishSaving() { server_.FinishBackgroundWork(); }

int Serverd::Shutdown(int signal) {
  // The page goes first: nothing is served from a server that stops.
  if (web_) web_->Stop();
  log_.Write(LogLine(LogLevel::kInfo, "signal").Add("signal", SignalName(signal)));
  log_.Write(LogLine(LogLevel::kInfo, "shutdown").Add("phase", "saving").Add("file", mapFile_));
  notify_.Stopping();
  // No tick runs from here on: nothing more is accepted or served.
  const int savesBefore = metrics_.lastSave().finished;
  Status result = StartSave();
  if (result.step() == Status::Step::kBusy) {
    // A save that runs already holds an older picture of the map: let it
    // finish, then write the latest one.
    FinishSaving();
    result = StartSave();
  }
  FinishSaving();
  if (result.ok() && metrics_.lastSave().finished == savesBefore)
    result = Status::Error(Status::Step::kWrite, mapFile_, 0);
  if (result.ok()) result = metrics_.lastSave().status;

  // Control clients that asked for a save get this one's result, then the
  // socket closes.
  AnswerSaveWaiters(saveWaiters_.TakeAll(), result);
  control_.Close();

  // Signals that came during the save change nothing: the save has finished.
  while (const int late = signals_.ReadOne()) {
    log_.Write(LogLine(LogLevel::kWarn, "signal")
                   .Add("signal", SignalName(late))
                   .Add("msg", "already stopping: the save was finished first"));
  }
  const int status = result.ok() ? kExitClean : kExitFailure;
  LogLine line(result.ok() ? LogLevel::kInfo : LogLevel::kError, "shutdown");
  log_.Write(line.Add("phase", "done").AddStatus(result).Add("exit", status));
  return status;
}
