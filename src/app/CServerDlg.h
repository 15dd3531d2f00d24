// CServerDlg: the console's logic, shared by every front end. It holds the
// field members and the server core, validates and shows the fields, and runs
// the commands of the buttons. The front end only draws and forwards events.
// It is the server's event sink: each event becomes its status or client
// text here, and goes on to the log when one is set.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ConsoleView.h"
#include "app/Clock.h"
#include "base/DataDirLock.h"
#include "server/Server.h"
#include "server/ServerEvents.h"

class CServerDlg : public EventSink {
 public:
  // `view` must outlive the dialog.
  explicit CServerDlg(ConsoleView& view, ServerFiles files = {});
  ~CServerDlg() override;
  CServerDlg(const CServerDlg&) = delete;
  CServerDlg& operator=(const CServerDlg&) = delete;

  // Every server event, once worded for the fields, also goes to `log`
  // (nullptr: none). `log` must outlive the dialog or be replaced first.
  void SetEventLog(EventSink* log) { log_ = log; }
  // EventSink: words the event into the fields, then passes it to the log.
  void OnServerEvent(const ServerEvent& event) override;

  // The console's opening: status text after the socket layer's start,
  // ShowFields, focus on "OK".
  void OnInitDialog();

  // Writes every field member into its field.
  void ShowFields();
  // Reads fields 1000-1003, 1005, 1006, 1007, 1008 in that order with
  // validation; stops at the first failing field, warns, focuses it and
  // returns false.
  bool TakeFields();

  // The commands.
  void OnOk();           // button 1, Enter in an edit field
  void OnCancel();       // button 2, Escape, close box
  void SwitchOn();       // 1004 "Einschalten"; refused while another server holds the folder
  void ToggleClock();    // 1013 "Starte!!!!"
  void OnTick();         // every tick of the periodic timer
  void EditWelcomeMessage();  // 1014
  void OnSaveMap();      // 1016
  void OnLoadMap();      // 1017
  void OnAbout();        // the menu entry "Inf&o über brunnmark..."

  Server& server() { return server_; }
  const Server& server() const { return server_; }
  const std::array<std::int32_t, 4>& octets() const { return octets_; }
  std::int32_t port() const { return port_; }
  const std::string& addressText() const { return addressText_; }
  const std::string& statusText() const { return statusText_; }
  const std::string& clientText() const { return clientText_; }
  bool clockMarkSet() const { return clock_.markSet(); }

 private:
  // Tells the operator what "Save map" or "Load Map" came to.
  void ReportMapResult(const Status& result, std::string_view done, std::string_view noMap,
                       std::string_view failed);
  // Shows the outcome of the operator's "Save map" once it has arrived. Never
  // called from inside the server's tick: a message box runs its own event
  // loop, in which the clock keeps ticking.
  void ShowFinishedMapSave();
  // Waits for the map save and the character records still running, and
  // shows the save's outcome, before the console closes.
  void FinishBeforeClosing();
  // Takes the lock of the map file's folder (the working folder) unless it
  // is held already. When another server holds it, or it cannot be taken,
  // the status text says so and the answer is false.
  bool LockDataDir();

  ConsoleView& view_;
  // Taken at the first switch-on and held until the console is gone;
  // declared before server_ so that it outlives the core's last writes.
  DataDirLock dataLock_;
  Server server_;
  Clock clock_;
  std::array<std::int32_t, 4> octets_{127, 0, 0, 1};
  std::string addressText_;
  std::int32_t port_ = 7171;
  std::string statusText_;  // field 1006
  std::string clientText_;  // field 1008
  EventSink* log_ = nullptr;
  bool mapSaveAsked_ = false;            // the operator's save is being written
  std::optional<Status> finishedSave_;   // its outcome, not yet shown
};
