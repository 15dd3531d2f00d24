// DialogUnits: places controls the way a dialog template does. Positions and
// sizes are given in dialog units, a quarter of the dialog font's average
// character width across and an eighth of its character height down.
#pragma once

#include <QFont>
#include <QRect>

struct DialogBaseUnits {
  int charWidth = 6;    // average character width of the dialog font, pixels
  int charHeight = 13;  // character height of the dialog font, pixels
};

// 8-point "MS Sans Serif" where the system has it, else the system's
// sans-serif font at 8 points.
QFont DialogFont();

// The base units of `font`: the average width of the 52 letters A-Z and a-z
// (rounded as dialog templates round it) and the font's line height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// A rectangle in dialog units converted to pixels. Each edge is converted on
// its own, so rectangles that are apart in dialog units stay apart in pixels.
QRect DialogRect(const DialogBaseUnits& units, int x, int y, int width, int height);
