/*
 * Builds the about box by hand, as a dialog template would: it sets the dialog font first, takes
 * the base units from that font, and places the icon, the program text and the OK button through
 * DialogRect, so the whole box scales with the font.
 */
#include "app/qt/CServerInfoDlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/Texts.h"
#include "app/qt/AppIcon.h"
#include "app/qt/DialogUnits.h"
#include "app/qt/QtText.h"

CServerInfoDlg::CServerInfoDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(QtText(texts::kAboutCaption));
  setWindowIcon(AppIcon());
  setFont(DialogFont());
  const DialogBaseUnits units = BaseUnitsOf(font());

  // An icon control takes the size of its picture.
  auto* icon = new QLabel(this);
  const QPixmap picture = AppIconLarge();
  icon->setPixmap(picture);
  icon->setGeometry(QRect(DialogRect(units, 11, 17, 20, 20).topLeft(), picture.size()));
  icon->setAccessibleName(QtText(texts::kAccessibleAboutIcon));

  auto* name = new QLabel(QtText(texts::kAboutText), this);
  name->setGeometry(DialogRect(units, 40, 10, 119, 8));

  auto* ok = new QPushButton(QtText(texts::kOk), this);
  ok->setGeometry(DialogRect(units, 178, 7, 50, 14));
  ok->setDefault(true);
  ok->setAccessibleName(ok->text());
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  // With the default base units of 6 by 13 pixels, 235 by 55 units come out as 353 by 89 pixels; a
  // fixed size keeps the hand-placed controls where they are.
  setFixedSize(DialogRect(units, 0, 0, 235, 55).size());
  ok->setFocus();
}
