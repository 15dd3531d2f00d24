#include "app/qt/DialogUnits.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>
#include <QStringList>

namespace {

// a * b / c rounded to the nearest integer, as dialog templates compute it.
int MulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }

}  // namespace

QFont DialogFont() {
  const QString preferred = QStringLiteral("MS Sans Serif");
  QFont font;
  if (QFontDatabase::families().contains(preferred, Qt::CaseInsensitive)) {
    font = QFont(preferred);
  } else {
    font = QFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  }
  font.setPointSize(8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int alphabetWidth =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogBaseUnits units;
  // Without usable metrics (no fonts at all) the defaults of 8-point text stay.
  if (alphabetWidth > 0) units.charWidth = (alphabetWidth / 26 + 1) / 2;
  if (metrics.height() > 0) units.charHeight = metrics.height();
  return units;
}

QRect DialogRect(const DialogBaseUnits& units, int x, int y, int width, int height) {
  const int left = MulDiv(x, units.charWidth, 4);
  const int top = MulDiv(y, units.charHeight, 8);
  const int right = MulDiv(x + width, units.charWidth, 4);
  const int bottom = MulDiv(y + height, units.charHeight, 8);
  return QRect(left, top, right - left, bottom - top);
}
