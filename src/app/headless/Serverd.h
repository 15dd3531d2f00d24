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
#include <string>

#include "app/EventLog.h"
#include "app/headless/ServerdOptions.h"
#include "app/headless/SignalFd.h"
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

  // Every core event goes to the log; saves are also counted here.
  void OnServerEvent(const ServerEvent& event) override;

 private:
  using Steady = std::chrono::steady_clock;

  // Each start-up step logs its own failure and returns false on it.
  bool PrepareDataDir();
  bool SwitchOn();
  bool ObtainMap();
  // Reads the welcome file into the welcome packet. On failure the packet
  // stays as it was and the reason is logged.
  bool LoadWelcomeFile();

  // Serves until a stop signal; returns the signal.
  int Serve();
  void HandleSignal(int signal);
  void LogSlots();
  void Autosave();

  // The map save, in one place. StartSave begins one (its result arrives as
  // a kMapSaved event); FinishSaving waits until it is durable and every
  // character record is on disk.
  Status StartSave();
  void FinishSaving();
  int Shutdown(int signal);

  ServerdOptions options_;
  SignalFd& signals_;
  EventLog& log_;
  std::string mapFile_;
  Server server_;

  int savesFinished_ = 0;     // kMapSaved events seen
  Status lastSaveStatus_;     // the status of the latest of them
  Steady::time_point nextAutosave_{};
};
