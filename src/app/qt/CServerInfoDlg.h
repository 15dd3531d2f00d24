// CServerInfoDlg: the about box, made fresh each time the operator asks for
// it: the icon, the program's name and an OK button.
#pragma once

#include <QDialog>

class CServerInfoDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CServerInfoDlg(QWidget* parent = nullptr);
};
