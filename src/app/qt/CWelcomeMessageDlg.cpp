/*
 * Builds the welcome-message editor from one line field and OK and Cancel buttons placed in dialog
 * units, and hands back the field's text through messageText once the dialog has run. After the
 * constructor has connected it, every change of the field goes through KeepWithinLimit, which cuts
 * the text's UTF-8 form back to kMaxWelcomeTextBytes.
 */
#include "app/qt/CWelcomeMessageDlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/Texts.h"
#include "app/WelcomeMessage.h"
#include "app/qt/AppIcon.h"
#include "app/qt/DialogUnits.h"
#include "app/qt/QtText.h"

CWelcomeMessageDlg::CWelcomeMessageDlg(const QString& initialText, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QtText(texts::kWelcomeCaption));
  setWindowIcon(AppIcon());
  setFont(DialogFont());
  // Taken after setFont, so that the units match the font the controls draw with.
  const DialogBaseUnits units = BaseUnitsOf(font());

  field_ = new QLineEdit(this);
  field_->setGeometry(DialogRect(units, 7, 7, 161, 108));
  field_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The field counts UTF-16 units; the byte limit is kept by KeepWithinLimit.
  field_->setMaxLength(static_cast<int>(kMaxWelcomeTextBytes));
  field_->setAccessibleName(QtText(texts::kWelcomeCaption));
  field_->setText(initialText);
  connect(field_, &QLineEdit::textChanged, this, &CWelcomeMessageDlg::KeepWithinLimit);

  auto* ok = new QPushButton(QtText(texts::kOk), this);
  ok->setGeometry(DialogRect(units, 175, 7, 50, 14));
  ok->setDefault(true);
  ok->setAccessibleName(ok->text());
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* cancel = new QPushButton(QtText(texts::kCancel), this);
  cancel->setGeometry(DialogRect(units, 175, 24, 50, 14));
  cancel->setAccessibleName(cancel->text());
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  setFixedSize(DialogRect(units, 0, 0, 232, 122).size());
  // Focus and a full selection mean the first key typed replaces the old message.
  field_->setFocus();
  field_->selectAll();
}

QString CWelcomeMessageDlg::messageText() const { return field_->text(); }

void CWelcomeMessageDlg::KeepWithinLimit() {
  const QByteArray bytes = field_->text().toUtf8();
  if (static_cast<std::size_t>(bytes.size()) <= kMaxWelcomeTextBytes) return;
  const std::string_view fitted = FitWelcomeText(std::string_view(bytes.constData(), bytes.size()));
  const int cursor = field_->cursorPosition();
  // Without the blocker, setText would emit textChanged and run this method again from inside
  // itself.
  const QSignalBlocker blocker(field_);
  field_->setText(QtText(fitted));
  // The caret goes back where it was, unless the cut text is now shorter: a caret at 10 in a text
  // cut to 8 units ends at 8.
  field_->setCursorPosition(std::min(cursor, static_cast<int>(field_->text().size())));
}
