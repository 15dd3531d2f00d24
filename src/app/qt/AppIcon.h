// AppIcon: icon 128, the server's own picture in 32 by 32 and 16 by 16
// pixels of 16 colours, for the title bar, the task bar and the about box.
#pragma once

#include <QIcon>
#include <QPixmap>

QIcon AppIcon();
// The 32 by 32 picture alone.
QPixmap AppIconLarge();
