// TtyConsole: the terminal front end of the console. It implements the view
// that the console's logic (CServerDlg) draws through, runs the console and
// its modal boxes in event loops of its own, and fires the periodic timer
// from every one of those loops, so that the server keeps serving while a box
// is open.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/ConsoleView.h"
#include "app/tty/TtyForm.h"
#include "app/tty/TtyMenu.h"
#include "app/tty/TtyScreen.h"

class CServerDlg;

class TtyConsole : public ConsoleView {
 public:
  // `screen` must outlive the console.
  explicit TtyConsole(TtyScreen& screen);

  // The logic whose commands the console's buttons run; set before Run.
  void Attach(CServerDlg& dlg) { dlg_ = &dlg; }
  // Shows the console and handles events until it closes; returns how.
  ConsoleResult Run();

  // Makes Ctrl+C, a hang-up of the terminal and a termination request close
  // the console as "Abbrechen" does, so that the server always ends cleanly.
  // Returns false (errno set) when a handler could not be installed.
  static bool InstallSignalHandlers();

  // ConsoleView.
  std::string FieldText(int controlId) const override;
  void SetFieldText(int controlId, const std::string& text) override;
  void FocusControl(int controlId) override;
  void ShowMessage(const std::string& caption, const std::string& text, MessageKind kind) override;
  std::optional<std::string> RunWelcomeEditor(const std::string& initialText) override;
  void RunAboutBox() override;
  void CloseConsole(ConsoleResult result) override;
  void StartTimer(std::chrono::milliseconds period) override;
  void StopTimer() override;

 private:
  using SteadyClock = std::chrono::steady_clock;

  // Waits for the next key or click; meanwhile fires due ticks and redraws.
  InputEvent NextEvent();
  void FireDueTick();
  void Redraw();
  // Runs `box` over the console until one of its buttons closes it; returns
  // that button (Escape gives the box's cancel button).
  int RunModal(Form& box);
  void RunMenu();
  void RunCommand(int controlId);

  TtyScreen& screen_;
  CServerDlg* dlg_ = nullptr;
  Form console_;
  std::vector<const Form*> stack_;     // the console, then the open boxes
  const PopupMenu* menu_ = nullptr;    // the open menu, if any
  bool dirty_ = true;                  // the screen needs drawing

  bool timerRunning_ = false;
  bool inTick_ = false;
  std::chrono::milliseconds period_{0};
  SteadyClock::time_point nextTick_{};

  bool inputEnded_ = false;  // the terminal hung up or its input ended
  bool closed_ = false;
  ConsoleResult result_ = ConsoleResult::kCancel;
};
