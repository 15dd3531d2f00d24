// TtyLayout: how the console's dialog units map onto terminal cells, and the
// console's controls in their table order (which is also the tab order).
// A column is 4 dialog units wide and a row 8 units high, so the console's
// 320 units of width are exactly the 80 columns of a standard terminal.
#pragma once

#include <array>
#include <string_view>

#include "app/ConsoleView.h"
#include "app/Texts.h"

inline constexpr int kUnitsPerColumn = 4;
inline constexpr int kUnitsPerRow = 8;
// The size the console needs, caption line included.
inline constexpr int kConsoleColumns = 80;
inline constexpr int kConsoleRows = 24;

// A rectangle in terminal cells.
struct CellRect {
  int col = 0;
  int row = 0;
  int width = 0;
  int height = 0;
  bool Contains(int c, int r) const { return c >= col && c < col + width && r >= row && r < row + height; }
};

// Dialog units to cells, rounding halves up (units are never negative here).
constexpr int UnitsToCells(int units, int unitsPerCell) { return (2 * units + unitsPerCell) / (2 * unitsPerCell); }

constexpr CellRect UnitsToCellRect(int x, int y, int width, int height) {
  return CellRect{UnitsToCells(x, kUnitsPerColumn), UnitsToCells(y, kUnitsPerRow), UnitsToCells(width, kUnitsPerColumn),
                  UnitsToCells(height, kUnitsPerRow)};
}

enum class ControlKind {
  kDefaultButton,     // push button pressed by Enter when no other button has the focus
  kButton,            // push button
  kLabel,             // static text, never focused
  kEdit,              // edit field with border
  kReadOnly,          // read-only edit field without border
  kReadOnlyBordered,  // read-only edit field with border
};

// One control of a dialog as the dialog's resource describes it (dialog units).
struct ControlEntry {
  int id;  // 0 for labels
  ControlKind kind;
  std::string_view text;  // UTF-8; the label or button text, empty for fields
  int x, y, width, height;
};

inline constexpr std::array<ControlEntry, 19> kConsoleControls{{
    {kIdOk, ControlKind::kDefaultButton, texts::kOk, 260, 7, 50, 14},
    {kIdCancel, ControlKind::kButton, texts::kCancel, 260, 23, 50, 14},
    {0, ControlKind::kLabel, texts::kAddressLabel, 15, 20, 40, 8},
    {kIdOctet1, ControlKind::kEdit, "", 15, 40, 23, 14},
    {kIdOctet2, ControlKind::kEdit, "", 45, 40, 23, 14},
    {kIdOctet3, ControlKind::kEdit, "", 75, 40, 23, 14},
    {kIdOctet4, ControlKind::kEdit, "", 105, 40, 23, 14},
    {kIdSwitchOn, ControlKind::kButton, texts::kSwitchOn, 165, 30, 50, 15},
    {kIdAddressText, ControlKind::kReadOnly, "", 55, 20, 65, 12},
    {kIdStatusText, ControlKind::kReadOnly, "", 7, 171, 125, 12},
    {0, ControlKind::kLabel, texts::kStatusLabel, 7, 158, 23, 8},
    {0, ControlKind::kLabel, texts::kPortLabel, 15, 65, 43, 8},
    {kIdPort, ControlKind::kEdit, "", 15, 75, 40, 14},
    {0, ControlKind::kLabel, texts::kClientLabel, 185, 174, 45, 8},
    {kIdClientText, ControlKind::kReadOnlyBordered, "", 229, 172, 65, 14},
    {kIdClock, ControlKind::kButton, texts::kClock, 165, 50, 50, 14},
    {kIdWelcome, ControlKind::kButton, texts::kWelcome, 135, 10, 105, 14},
    {kIdSaveMap, ControlKind::kButton, texts::kSaveMap, 260, 55, 50, 14},
    {kIdLoadMap, ControlKind::kButton, texts::kLoadMap, 260, 75, 50, 14},
}};
