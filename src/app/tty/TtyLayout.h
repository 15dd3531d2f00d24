// TtyLayout: how the console's dialog units map onto terminal cells. A column
// is 4 dialog units wide and a row 8 units high, so the console's 320 units
// of width are exactly the 80 columns of a standard terminal. The controls
// themselves come from the console's one table (app/ConsoleTable.h).
#pragma once

#include "app/ConsoleTable.h"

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
constexpr CellRect UnitsToCellRect(const DialogUnitRect& r) { return UnitsToCellRect(r.x, r.y, r.width, r.height); }

static_assert(UnitsToCells(kConsoleWidthDlu, kUnitsPerColumn) == kConsoleColumns);
