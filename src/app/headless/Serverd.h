// Serverd: the unattended server. It switches on, gets its map, starts the
// clock at once and serves until SIGTERM or SIGINT, then saves the map and
// ends. Every fact goes to the log; nothing waits for an operator.
//
// It drives the Server core directly rather than through CServerDlg: the
// console's logic reads its settings out of edit fields with the console's
// limits (a port up to 30000) and answers with modal message boxes, none of
// which has a meaning without an operator. What it shares with the consoles
// is everything below the fields: the core with its event sink, the welcome
// packet as the editor cuts it, and the 250 ms tick.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/EventLog.h"
#include "app/headless/ControlAnswer.h"
#include "app/headless/ControlServer.h"
#include "app/headless/EventLoop.h"
#include "app/headless/SaveWaiters.h"
#include "app/headless/ServerdOptions.h"
#include "app/headless/SignalFd.h"
#include "app/headless/SystemdNotify.h"
#include "app/headless/WebFeed.h"
#include "app/metrics/MetricsRecorder.h"
#include "base/DataDirLock.h"
#include "server/Server.h"
#include "server/ServerEvents.h"

// Exit statuses.
inline constexpr int kExitClean = 0;
inline constexpr int kExitFailure = 1;  // could not start, or the last save failed
inline constexpr int kExitUsage = 2;

class Serverd : public EventSink {
 public:
  // `signals` and `log` must outlive the server.
  Serverd(const ServerdOptions& options, SignalFd& signals, EventLog& log);
  Serverd(const Serverd&) = delete;
  Serverd& operator=(const Serverd&) = delete;

  // Starts and serves until told to stop; returns the exit status.
  int Run();

  // Every core event goes to the metrics and the log.
  void OnServerEvent(const ServerEvent& event) override;

 private:
  using Steady = std::chrono::steady_clock;

  // The start's first lines: the settings, and warnings for test hooks and
  // unchecked logins.
  void LogStart();
  // Each start-up step logs its own failure and returns false on it.
  // PrepareDataDir makes the folder and takes its lock.
  bool PrepareDataDir();
  bool SwitchOn();
  bool ObtainMap();
  bool StartWeb();
  // Reads the welcome file into the welcome packet. On failure the packet
  // stays as it was and the reason is logged and returned.
  Status LoadWelcomeFile();
  // What SIGHUP and the `reload` command do: reads the welcome file again
  // when there is one. `message` tells what happened in a few words.
  Status Reload(std::string* message);

  // Registers the signals and the timers with the loop (the web feed and
  // the control socket registered themselves as they started), runs it
  // until a stop signal and returns that signal.
  int RunUntilStopSignal();
  // The signal descriptor is readable: reads every pending signal.
  void ReadSignals();
  void HandleSignal(int signal);
  void LogSlots();
  // One clock tick of the core and what follows it on the game thread.
  void Tick();
  // The autosave timer: saves when due, or follows the save that runs.
  void OnAutosaveTimer();
  void Autosave();
  // The policy for full slots with --slot-rounds renew, after each tick:
  // logs when all ten slots are taken by clients still there, and renews
  // the slots once nobody is left.
  void WatchSlotRounds();
  // The one-line status for the service manager.
  std::string StatusLine() const;

  // The map save, in one place. StartSave begins one (its result arrives as
  // a kMapSaved event); FinishSaving waits until it is durable and every
  // character record is on disk.
  Status StartSave();
  void FinishSaving();
  int Shutdown(int signal);

  // ---- The control socket (ServerdControl.cpp) ----------------------------
  // One command as the client sent it: its name and the words after it.
  // Views into the received line, valid while the command's function runs.
  struct ControlRequest {
    ControlClientId client = 0;
    std::string_view name;
    std::vector<std::string_view> args;
  };
  // A command: fills `answer` (or defers it) from `request`.
  using ControlFunction = void (Serverd::*)(const ControlRequest& request, ControlAnswer& answer);
  // One row of the command table: a new command is one row and one function.
  struct ControlCommand {
    std::string_view name;
    std::string_view args;  // the arguments' names for `help`, "" without any
    int argCount;           // exactly this many words follow the name
    std::string_view help;
    ControlFunction run;
    // false: the arguments never reach the log or an error's echo (they
    // carry a password); the function names what the log may say with
    // ControlAnswer::LogField.
    bool echoArgs = true;
  };
  static const std::vector<ControlCommand>& ControlCommands();
  // Commands for the project's own tests: known only to a server started
  // with QUELLMOOR_TEST_HOOKS=1 in its environment, never listed by help.
  static const std::vector<ControlCommand>& TestControlCommands();

  // Opens the control socket (unless it is turned off); logs the outcome
  // and returns false when the start must fail.
  bool OpenControl();
  void OnControlLine(ControlClientId client, std::string_view line);
  // Sends `answer` to `client` and logs the command (with `args`, the text
  // after its name) and its result.
  void FinishControl(ControlClientId client, std::string_view command, const ControlAnswer& answer,
                     std::string_view args = {});
  // Tells `waiters` the outcome of the latest save, or that it could not be
  // started (`started` not ok).
  void AnswerSaveWaiters(const SaveWaiters::Clients& waiters, const Status& started);
  void StartWantedSave();

  void ControlStatus(const ControlRequest& request, ControlAnswer& answer);
  void ControlSlots(const ControlRequest& request, ControlAnswer& answer);
  void ControlSave(const ControlRequest& request, ControlAnswer& answer);
  void ControlReload(const ControlRequest& request, ControlAnswer& answer);
  void ControlKick(const ControlRequest& request, ControlAnswer& answer);
  void ControlMetrics(const ControlRequest& request, ControlAnswer& answer);
  void ControlHelp(const ControlRequest& request, ControlAnswer& answer);
  // Test hook: blocks the serving loop (no tick, signal or command) for the
  // seconds asked, as a hung game loop would, then answers.
  void ControlTestStall(const ControlRequest& request, ControlAnswer& answer);
  void ControlCharacters(const ControlRequest& request, ControlAnswer& answer);
  void ControlPassword(const ControlRequest& request, ControlAnswer& answer);
  // A password change's outcome for the first of its waiters.
  void AnswerPasswordWaiter(const ServerEvent& event);

  ServerdOptions options_;
  SignalFd& signals_;
  EventLog& log_;
  // The data folder's lock, held from the start's first step to the end;
  // declared before server_ so that it outlives the core's last writes.
  DataDirLock dataLock_;
  std::string mapFile_;
  Server server_;
  SystemdNotify notify_;
  // Declared before everything that registers with it, so that it outlives
  // their registrations.
  EventLoop loop_;
  EventLoop::Id tickTimer_ = 0;
  EventLoop::Id autosaveTimer_ = 0;
  int stopSignal_ = 0;  // SIGTERM or SIGINT, once one came
  // The metrics and the latest save's record, counted with or without
  // --http; declared before web_, which reads them, so that they outlive it.
  MetricsRecorder metrics_;
  std::unique_ptr<WebFeed> web_;  // the map page and /metrics, with --http

  bool slotsFilled_ = false;  // the core reported kSlotsFull on this tick
  Steady::time_point started_ = Steady::now();

  ControlServer control_;
  bool testHooks_ = false;  // QUELLMOOR_TEST_HOOKS=1: the test commands are known
  SaveWaiters saveWaiters_;
  // Password changes queued on the character worker, in order; each is
  // answered by its kPasswordChanged event (they come in the same order).
  std::deque<ControlClientId> passwordWaiters_;
};
