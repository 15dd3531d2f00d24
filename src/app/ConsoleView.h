// ConsoleView: what the console's logic needs from a front end (the Qt
// widgets, the terminal, or a test fake). Everything here runs on the one
// thread; every modal call keeps the periodic timer ticking while it waits.
#pragma once

#include <optional>
#include <string>

#include "app/Clock.h"

// The console's controls by number.
enum ControlId : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdOctet1 = 1000,
  kIdOctet2 = 1001,
  kIdOctet3 = 1002,
  kIdOctet4 = 1003,
  kIdSwitchOn = 1004,
  kIdAddressText = 1005,
  kIdStatusText = 1006,
  kIdPort = 1007,
  kIdClientText = 1008,
  kIdClock = 1013,
  kIdWelcome = 1014,
  kIdSaveMap = 1016,
  kIdLoadMap = 1017,
};

enum class ConsoleResult { kOk, kCancel };
enum class MessageKind { kPlain, kWarning };

class ConsoleView : public PeriodicTimer {
 public:
  // The text of an edit field (UTF-8).
  virtual std::string FieldText(int controlId) const = 0;
  virtual void SetFieldText(int controlId, const std::string& text) = 0;
  virtual void FocusControl(int controlId) = 0;
  // A modal message box with one OK button; returns when it is closed.
  // kPlain carries no icon, kWarning the warning icon.
  virtual void ShowMessage(const std::string& caption, const std::string& text, MessageKind kind) = 0;
  // Runs the welcome-message editor modally with `initialText` in its field.
  // Returns the text when OK was pressed, nothing for any other way out.
  virtual std::optional<std::string> RunWelcomeEditor(const std::string& initialText) = 0;
  // Runs a fresh about box modally.
  virtual void RunAboutBox() = 0;
  // Closes the console with `result`.
  virtual void CloseConsole(ConsoleResult result) = 0;
};
