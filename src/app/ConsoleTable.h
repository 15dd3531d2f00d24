// ConsoleTable: the console's controls, once, for every front end. Each row
// is one control in tab order: its number, kind, text, accessible name, place
// in dialog units, style, and the command of CServerDlg that pressing it runs.
// The desktop window converts the places to pixels, the terminal console to
// cells; both dispatch a button press through its row's command and walk the
// rows in tab order. A new button takes a row here (and the array's size one
// up), its number in ConsoleView.h's ControlId, its label in Texts.h, the
// method of CServerDlg it runs, and its place in the two tab-order tests
// (tests/qt/console_window_test.cpp, tests/tty/tty_widgets_test.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "app/CServerDlg.h"
#include "app/ConsoleView.h"
#include "app/Texts.h"

// The console's size in dialog units.
inline constexpr int kConsoleWidthDlu = 320;
inline constexpr int kConsoleHeightDlu = 200;
// Labels have no number of their own.
inline constexpr int kNoControlId = 0;

enum class ControlKind {
  kButton,  // push button
  kLabel,   // static text, never focused
  kEdit,    // single-line edit field
};

// Style bits of a control, as a dialog resource states them.
enum ControlStyle : unsigned {
  kStyleNone = 0,
  kStyleDefault = 1u << 0,   // button: pressed by Enter when no other button has the focus
  kStyleReadOnly = 1u << 1,  // edit: shows a value, takes no typing
  kStyleBorder = 1u << 2,    // edit: drawn with a frame
};
constexpr ControlStyle operator|(ControlStyle a, ControlStyle b) {
  return static_cast<ControlStyle>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// A button's command, run on the console's logic.
using ConsoleCommand = void (CServerDlg::*)();

// A rectangle in dialog units.
struct DialogUnitRect {
  int x, y, width, height;
};

struct ConsoleControl {
  int id;  // kNoControlId for labels
  ControlKind kind;
  std::string_view text;            // UTF-8; a button's or label's text, empty for fields
  std::string_view accessibleName;  // for fields; buttons and labels are announced by their text
  DialogUnitRect rect;
  ControlStyle style;
  ConsoleCommand command;  // buttons only; nullptr for labels and fields

  constexpr bool Has(ControlStyle bit) const { return (style & bit) != 0; }
};

inline constexpr std::array<ConsoleControl, 19> kConsoleControls{{
    {kIdOk, ControlKind::kButton, texts::kOk, {}, {260, 7, 50, 14}, kStyleDefault, &CServerDlg::OnOk},
    {kIdCancel, ControlKind::kButton, texts::kCancel, {}, {260, 23, 50, 14}, kStyleNone, &CServerDlg::OnCancel},
    {kNoControlId, ControlKind::kLabel, texts::kAddressLabel, {}, {15, 20, 40, 8}, kStyleNone, nullptr},
    {kIdOctet1, ControlKind::kEdit, {}, texts::kAccessibleOctet1, {15, 40, 23, 14}, kStyleBorder, nullptr},
    {kIdOctet2, ControlKind::kEdit, {}, texts::kAccessibleOctet2, {45, 40, 23, 14}, kStyleBorder, nullptr},
    {kIdOctet3, ControlKind::kEdit, {}, texts::kAccessibleOctet3, {75, 40, 23, 14}, kStyleBorder, nullptr},
    {kIdOctet4, ControlKind::kEdit, {}, texts::kAccessibleOctet4, {105, 40, 23, 14}, kStyleBorder, nullptr},
    {kIdSwitchOn, ControlKind::kButton, texts::kSwitchOn, {}, {165, 30, 50, 15}, kStyleNone, &CServerDlg::SwitchOn},
    {kIdAddressText, ControlKind::kEdit, {}, texts::kAccessibleAddress, {55, 20, 65, 12}, kStyleReadOnly, nullptr},
    {kIdStatusText, ControlKind::kEdit, {}, texts::kAccessibleStatus, {7, 171, 125, 12}, kStyleReadOnly, nullptr},
    {kNoControlId, ControlKind::kLabel, texts::kStatusLabel, {}, {7, 158, 23, 8}, kStyleNone, nullptr},
    {kNoControlId, ControlKind::kLabel, texts::kPortLabel, {}, {15, 65, 43, 8}, kStyleNone, nullptr},
    {kIdPort, ControlKind::kEdit, {}, texts::kAccessiblePort, {15, 75, 40, 14}, kStyleBorder, nullptr},
    {kNoControlId, ControlKind::kLabel, texts::kClientLabel, {}, {185, 174, 45, 8}, kStyleNone, nullptr},
    {kIdClientText, ControlKind::kEdit, {}, texts::kAccessibleClient, {229, 172, 65, 14},
     kStyleReadOnly | kStyleBorder, nullptr},
    {kIdClock, ControlKind::kButton, texts::kClock, {}, {165, 50, 50, 14}, kStyleNone, &CServerDlg::ToggleClock},
    {kIdWelcome, ControlKind::kButton, texts::kWelcome, {}, {135, 10, 105, 14}, kStyleNone,
     &CServerDlg::EditWelcomeMessage},
    {kIdSaveMap, ControlKind::kButton, texts::kSaveMap, {}, {260, 55, 50, 14}, kStyleNone, &CServerDlg::OnSaveMap},
    {kIdLoadMap, ControlKind::kButton, texts::kLoadMap, {}, {260, 75, 50, 14}, kStyleNone, &CServerDlg::OnLoadMap},
}};

// The row of the control numbered `id`, or nullptr (labels are never found).
constexpr const ConsoleControl* FindConsoleControl(int id) {
  for (const ConsoleControl& control : kConsoleControls) {
    if (id != kNoControlId && control.id == id) return &control;
  }
  return nullptr;
}

// Runs the command of button `id` on `dlg`. Returns false when `id` is no
// button with a command.
inline bool RunConsoleCommand(CServerDlg& dlg, int id) {
  const ConsoleControl* control = FindConsoleControl(id);
  if (control == nullptr || control->command == nullptr) return false;
  (dlg.*(control->command))();
  return true;
}
