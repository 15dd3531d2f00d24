// CConsoleWindow: the console as a desktop window. It draws the controls of
// the console's table, forwards every button, key and timer event to the
// console logic (CServerDlg) and carries out what the logic asks of a front
// end. It owns the logic and with it the whole server: destroying the window
// closes the listener and frees the map.
#pragma once

#include <QDialog>
#include <QTimer>
#include <array>
#include <memory>

#include "app/CServerDlg.h"
#include "app/ConsoleTable.h"
#include "app/ConsoleView.h"
#include "app/qt/DialogUnits.h"

class QAction;
class QMenu;

class CConsoleWindow : public QDialog, public ConsoleView {
  Q_OBJECT
 public:
  // Builds the controls and runs the console's opening (fields, status text,
  // focus on "OK").
  explicit CConsoleWindow(ServerFiles files = {}, QWidget* parent = nullptr);
  ~CConsoleWindow() override;

  CServerDlg& logic() { return *logic_; }
  // The widget of kConsoleControls[index], or of the control numbered `id`.
  QWidget* controlAt(std::size_t index) const { return widgets_[index]; }
  QWidget* control(int id) const;
  const DialogBaseUnits& baseUnits() const { return units_; }
  // The console's own menu with the about entry (the title bar's menu
  // belongs to the window manager on Linux).
  QMenu* consoleMenu() const { return menu_; }
  QAction* aboutAction() const { return aboutAction_; }
  bool timerActive() const { return timer_.isActive(); }

  // ConsoleView
  std::string FieldText(int controlId) const override;
  void SetFieldText(int controlId, const std::string& text) override;
  void FocusControl(int controlId) override;
  void ShowMessage(const std::string& caption, const std::string& text, MessageKind kind) override;
  std::optional<std::string> RunWelcomeEditor(const std::string& initialText) override;
  void RunAboutBox() override;
  void CloseConsole(ConsoleResult result) override;
  void StartTimer(std::chrono::milliseconds period) override;
  void StopTimer() override;

 public slots:
  // "OK" and Enter in a field; "Abbrechen", Escape and the close box.
  void accept() override;
  void reject() override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildControls();
  // Opens the console menu at `globalPos` and runs the entry chosen.
  void OpenConsoleMenu(const QPoint& globalPos);

  DialogBaseUnits units_;
  std::array<QWidget*, kConsoleControls.size()> widgets_{};
  QMenu* menu_ = nullptr;
  QAction* aboutAction_ = nullptr;
  QTimer timer_;
  // Declared last so that it goes first: the server closes its sockets while
  // the window and its timer still exist.
  std::unique_ptr<CServerDlg> logic_;
};
