#include "app/qt/CConsoleWindow.h"

#include <QContextMenuEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

#include "app/qt/AppIcon.h"
#include "app/qt/CServerInfoDlg.h"
#include "app/qt/CWelcomeMessageDlg.h"
#include "app/qt/QtText.h"

namespace {

// The room a line edit keeps between its frame and its text, on each side.
constexpr int kLineEditMargin = 2;

}  // namespace

CConsoleWindow::CConsoleWindow(ServerFiles files, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      logic_(std::make_unique<CServerDlg>(*this, std::move(files))) {
  setWindowTitle(QtText(texts::kConsoleCaption));
  setWindowIcon(AppIcon());
  setFont(DialogFont());
  units_ = BaseUnitsOf(font());
  setFixedSize(DialogRect(units_, 0, 0, kConsoleWidthDlu, kConsoleHeightDlu).size());
  BuildControls();

  menu_ = new QMenu(this);
  aboutAction_ = menu_->addAction(QtText(texts::kAboutEntry));
  // The keyboard's ways to the menu: Alt+Space where the window manager
  // leaves it to the window, and the usual context-menu keys.
  for (const QKeySequence& keys : {QKeySequence(Qt::ALT | Qt::Key_Space), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, [this] { OpenConsoleMenu(mapToGlobal(QPoint(0, 0))); });
  }

  // A tick that falls due while the previous one runs is dropped, not queued.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { logic_->OnTick(); });

  logic_->OnInitDialog();
}

CConsoleWindow::~CConsoleWindow() {
  timer_.stop();
  logic_.reset();
}

void CConsoleWindow::BuildControls() {
  for (std::size_t i = 0; i < kConsoleControls.size(); ++i) {
    const ConsoleControl& entry = kConsoleControls[i];
    QWidget* widget = nullptr;
    switch (entry.kind) {
      case ControlKind::kButton: {
        auto* button = new QPushButton(QtText(entry.text), this);
        button->setAccessibleName(button->text());
        button->setDefault(entry.Has(kStyleDefault));
        // Every button runs its row's command on the console's logic.
        connect(button, &QPushButton::clicked, this, [this, id = entry.id] { RunConsoleCommand(*logic_, id); });
        widget = button;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = new QLabel(QtText(entry.text), this);
        label->setAccessibleName(label->text());
        widget = label;
        break;
      }
      case ControlKind::kEdit: {
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(entry.Has(kStyleReadOnly));
        edit->setFrame(entry.Has(kStyleBorder));
        if (!entry.Has(kStyleBorder)) {
          // Borderless fields sit on the window's background.
          edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
        }
        edit->setAccessibleName(QtText(entry.accessibleName));
        widget = edit;
        break;
      }
    }
    widget->setObjectName(entry.id == kNoControlId ? QStringLiteral("label%1").arg(i)
                                                  : QStringLiteral("control%1").arg(entry.id));
    const DialogUnitRect& r = entry.rect;
    widget->setGeometry(DialogRect(units_, r.x, r.y, r.width, r.height));
    widgets_[i] = widget;
  }

  // The tab order is the table's order.
  QWidget* previous = nullptr;
  for (QWidget* widget : widgets_) {
    if (widget->focusPolicy() == Qt::NoFocus) continue;
    if (previous != nullptr) setTabOrder(previous, widget);
    previous = widget;
  }
}

QWidget* CConsoleWindow::control(int id) const {
  const ConsoleControl* entry = FindConsoleControl(id);
  return entry != nullptr ? widgets_[static_cast<std::size_t>(entry - kConsoleControls.data())] : nullptr;
}

std::string CConsoleWindow::FieldText(int controlId) const {
  const auto* edit = qobject_cast<const QLineEdit*>(control(controlId));
  return edit != nullptr ? edit->text().toStdString() : std::string();
}

void CConsoleWindow::SetFieldText(int controlId, const std::string& text) {
  auto* edit = qobject_cast<QLineEdit*>(control(controlId));
  if (edit == nullptr) return;
  edit->setText(QString::fromStdString(text));
  edit->setCursorPosition(0);  // show a long text from its start
  if (edit->isReadOnly()) {
    // A value wider than its field (a long status text) keeps its place in
    // the layout: the field scrolls through it with the caret keys, and its
    // tooltip shows it whole.
    const int frame = edit->hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) : 0;
    const int room = edit->contentsRect().width() - 2 * frame - 2 * kLineEditMargin;
    const bool fits = edit->fontMetrics().horizontalAdvance(edit->text()) <= room;
    edit->setToolTip(fits ? QString() : edit->text());
  }
}

void CConsoleWindow::FocusControl(int controlId) {
  QWidget* widget = control(controlId);
  if (widget == nullptr) return;
  widget->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
}

void CConsoleWindow::ShowMessage(const std::string& caption, const std::string& text, MessageKind kind) {
  QMessageBox box(kind == MessageKind::kWarning ? QMessageBox::Warning : QMessageBox::NoIcon,
                  QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok, this);
  box.exec();  // a nested event loop: the clock keeps ticking meanwhile
}

std::optional<std::string> CConsoleWindow::RunWelcomeEditor(const std::string& initialText) {
  CWelcomeMessageDlg editor(QString::fromStdString(initialText), this);
  if (editor.exec() != QDialog::Accepted) return std::nullopt;
  return editor.messageText().toStdString();
}

void CConsoleWindow::RunAboutBox() {
  CServerInfoDlg box(this);
  box.exec();
}

void CConsoleWindow::CloseConsole(ConsoleResult result) {
  QDialog::done(result == ConsoleResult::kOk ? QDialog::Accepted : QDialog::Rejected);
}

void CConsoleWindow::StartTimer(std::chrono::milliseconds period) {
  timer_.start(period);  // restarts a timer that still runs
}

void CConsoleWindow::StopTimer() { timer_.stop(); }

void CConsoleWindow::accept() { logic_->OnOk(); }

void CConsoleWindow::reject() { logic_->OnCancel(); }

void CConsoleWindow::contextMenuEvent(QContextMenuEvent* event) {
  OpenConsoleMenu(event->globalPos());
  event->accept();
}

void CConsoleWindow::OpenConsoleMenu(const QPoint& globalPos) {
  // The about box runs after the menu has closed, not inside its loop.
  if (menu_->exec(globalPos) == aboutAction_) logic_->OnAbout();
}
