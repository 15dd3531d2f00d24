// CWelcomeMessageDlg: the welcome-message editor. It opens with the given
// text; OK hands the edited text back, every other way out hands back none.
// The input is limited so that the packet built from it fits its 16-bit
// length prefix.
#pragma once

#include <QDialog>

class QLineEdit;

class CWelcomeMessageDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CWelcomeMessageDlg(const QString& initialText, QWidget* parent = nullptr);

  QString messageText() const;
  QLineEdit* messageField() const { return field_; }

 private:
  // Cuts the field's text back when its UTF-8 form grows past the limit.
  void KeepWithinLimit();

  QLineEdit* field_ = nullptr;
};
