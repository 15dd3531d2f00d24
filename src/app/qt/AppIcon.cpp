/*
 * Makes icons from the two included XPM pictures: both together in one QIcon, and the large one
 * alone.
 */
#include "app/qt/AppIcon.h"

#include "app/qt/icons/icon128_16.xpm"
#include "app/qt/icons/icon128_32.xpm"

QPixmap AppIconLarge() { return QPixmap(kIcon128Large); }

QIcon AppIcon() {
  QIcon icon;
  icon.addPixmap(QPixmap(kIcon128Large));
  icon.addPixmap(QPixmap(kIcon128Small));
  return icon;
}
