#include "app/tty/TtyConsole.h"

#include <algorithm>
#include <csignal>
#include <string_view>

#include "app/CServerDlg.h"
#include "app/ConsoleTable.h"
#include "app/Texts.h"
#include "app/WelcomeMessage.h"
#include "app/tty/TextCells.h"
#include "app/tty/Utf8.h"

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnTerminationSignal(int) { gInterrupted = 1; }

// The longest wait for input, so that a termination request is seen soon even
// while the clock is stopped.
constexpr std::chrono::milliseconds kLongestWait{250};

// Message boxes wrap their text at this many columns.
constexpr int kMessageWrap = 60;

}  // namespace

TtyConsole::TtyConsole(TtyScreen& screen) : screen_(screen), console_(MakeConsoleForm()) {
  stack_.push_back(&console_);
}

bool TtyConsole::InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  if (sigemptyset(&action.sa_mask) != 0) return false;
  action.sa_flags = 0;  // no restart: a waiting read returns at once
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(signal, &action, nullptr) != 0) return false;
  }
  // A client that has gone must not end the server through a write to it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (sigemptyset(&ignore.sa_mask) != 0) return false;
  return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

ConsoleResult TtyConsole::Run() {
  dirty_ = true;
  while (!closed_) {
    const InputEvent event = NextEvent();
    const FormAction action = console_.Handle(event);
    switch (action.kind) {
      case FormAction::Kind::kPress:
        RunCommand(action.id);
        break;
      case FormAction::Kind::kCancel:
        dlg_->OnCancel();
        break;
      case FormAction::Kind::kMenu:
        RunMenu();
        break;
      case FormAction::Kind::kRefused:
        screen_.Beep();
        break;
      case FormAction::Kind::kNone:
        break;
    }
  }
  StopTimer();
  return result_;
}

void TtyConsole::RunCommand(int controlId) {
  RunConsoleCommand(*dlg_, controlId);
  dirty_ = true;
}

void TtyConsole::RunMenu() {
  PopupMenu menu = MakeConsoleMenu(console_.originCol, console_.originRow + 1);
  menu_ = &menu;
  dirty_ = true;
  MenuAction action;
  while (action.kind == MenuAction::Kind::kNone) action = menu.Handle(NextEvent());
  menu_ = nullptr;
  dirty_ = true;
  if (action.kind != MenuAction::Kind::kChoose) return;
  if ((action.command & ~0xF) == kMenuCommandAbout) {
    dlg_->OnAbout();
  } else if (action.command == kMenuCommandClose) {
    dlg_->OnCancel();
  }
}

int TtyConsole::RunModal(Form& box) {
  box.CentreOver(kConsoleColumns, kConsoleRows);
  stack_.push_back(&box);
  dirty_ = true;
  int result = box.cancelId;
  for (;;) {
    const FormAction action = box.Handle(NextEvent());
    if (action.kind == FormAction::Kind::kPress) {
      result = action.id;
      break;
    }
    if (action.kind == FormAction::Kind::kCancel) {
      result = box.cancelId;
      break;
    }
    if (action.kind == FormAction::Kind::kRefused) screen_.Beep();
  }
  stack_.pop_back();
  dirty_ = true;
  return result;
}

InputEvent TtyConsole::NextEvent() {
  for (;;) {
    // A request to end, and an input that has ended, close every open box
    // and then the console as "Abbrechen" does.
    if (gInterrupted != 0 || inputEnded_) {
      InputEvent event;
      event.code = InputCode::kInterrupt;
      return event;
    }
    FireDueTick();
    if (dirty_) Redraw();
    auto wait = kLongestWait;
    if (timerRunning_) {
      const auto untilTick = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick_ - SteadyClock::now());
      wait = std::clamp(untilTick + std::chrono::milliseconds(1), std::chrono::milliseconds(0), kLongestWait);
    }
    InputEvent event;
    const auto read = screen_.Read(static_cast<int>(wait.count()), event);
    if (read == TtyScreen::ReadResult::kResize) {
      dirty_ = true;
      continue;
    }
    if (read == TtyScreen::ReadResult::kTimeout) continue;
    if (read == TtyScreen::ReadResult::kEndOfInput) {
      inputEnded_ = true;
      continue;
    }
    // While the console cannot be seen, keys and clicks would act blindly.
    if (!screen_.LargeEnough()) continue;
    dirty_ = true;
    return event;
  }
}

void TtyConsole::FireDueTick() {
  if (!timerRunning_ || inTick_ || dlg_ == nullptr) return;
  const auto now = SteadyClock::now();
  if (now < nextTick_) return;
  // Ticks do not pile up: a late tick is followed by a full period.
  nextTick_ = now + period_;
  inTick_ = true;
  dlg_->OnTick();
  inTick_ = false;
}

void TtyConsole::Redraw() {
  screen_.Draw(stack_, menu_);
  dirty_ = false;
}

std::string TtyConsole::FieldText(int controlId) const {
  const Control* control = console_.Find(controlId);
  return control != nullptr ? WideToUtf8(control->edit.text()) : std::string();
}

void TtyConsole::SetFieldText(int controlId, const std::string& text) {
  Control* control = console_.Find(controlId);
  if (control == nullptr || !control->IsField()) return;
  std::wstring wide = Utf8ToWide(text);
  if (wide == control->edit.text()) return;
  control->edit.SetText(std::move(wide));
  // A value is shown from its start, as the desktop shows it.
  if (!control->IsEditable()) control->edit.Home();
  dirty_ = true;
}

void TtyConsole::FocusControl(int controlId) {
  console_.FocusId(controlId);
  dirty_ = true;
}

void TtyConsole::ShowMessage(const std::string& caption, const std::string& text, MessageKind kind) {
  Form box;
  box.caption = Utf8ToWide(caption);
  box.warningIcon = kind == MessageKind::kWarning;
  box.defaultId = kIdOk;
  box.cancelId = kIdOk;
  const std::vector<std::wstring> lines = WrapText(Utf8ToWide(text), kMessageWrap);
  const int textCol = box.warningIcon ? 7 : 3;
  int textWidth = 0;
  for (const auto& line : lines) textWidth = std::max(textWidth, TextWidth(line));
  const int rows = static_cast<int>(lines.size());
  constexpr int kButtonWidth = 12;
  box.clientWidth = std::max({textCol + textWidth + 3, TextWidth(box.caption) + 6, kButtonWidth + 6});
  box.clientHeight = rows + 4;
  for (int i = 0; i < rows; ++i) {
    box.Add(kNoControlId, ControlKind::kLabel, kStyleNone, WideToUtf8(lines[static_cast<std::size_t>(i)]),
            CellRect{textCol, 1 + i, TextWidth(lines[static_cast<std::size_t>(i)]), 1});
  }
  box.Add(kIdOk, ControlKind::kButton, kStyleDefault, std::string(texts::kOk),
          CellRect{(box.clientWidth - kButtonWidth) / 2, rows + 2, kButtonWidth, 1});
  box.FocusId(kIdOk);
  RunModal(box);
}

std::optional<std::string> TtyConsole::RunWelcomeEditor(const std::string& initialText) {
  Form box;
  box.caption = Utf8ToWide(texts::kWelcomeCaption);
  box.clientWidth = UnitsToCells(232, kUnitsPerColumn);
  box.clientHeight = UnitsToCells(122, kUnitsPerRow);
  Control& field = box.Add(kIdOctet1, ControlKind::kEdit, kStyleBorder, "", UnitsToCellRect(7, 7, 161, 108));
  field.edit.SetMaxBytes(kMaxWelcomeTextBytes);
  // A text longer than the packet can carry is cut at a character boundary.
  // Bytes that are no UTF-8 grow into replacement characters on the way in,
  // so the field's own UTF-8 form is cut once more.
  const std::string fitted = WideToUtf8(Utf8ToWide(FitWelcomeText(initialText)));
  field.edit.SetText(Utf8ToWide(FitWelcomeText(fitted)));
  box.Add(kIdOk, ControlKind::kButton, kStyleDefault, std::string(texts::kOk), UnitsToCellRect(175, 7, 50, 14));
  box.Add(kIdCancel, ControlKind::kButton, kStyleNone, std::string(texts::kCancel),
          UnitsToCellRect(175, 24, 50, 14));
  box.FocusId(kIdOctet1);
  if (RunModal(box) != kIdOk) return std::nullopt;
  return WideToUtf8(box.Find(kIdOctet1)->edit.text());
}

void TtyConsole::RunAboutBox() {
  Form box;
  box.caption = Utf8ToWide(texts::kAboutCaption);
  box.clientWidth = UnitsToCells(235, kUnitsPerColumn);
  box.clientHeight = UnitsToCells(55, kUnitsPerRow);
  box.defaultId = kIdOk;
  box.cancelId = kIdOk;
  // The icon: a small picture of a well.
  box.Add(kNoControlId, ControlKind::kLabel, kStyleNone, "╭───╮\n│≈≈≈│\n╰───╯", UnitsToCellRect(11, 17, 20, 20));
  box.Add(kNoControlId, ControlKind::kLabel, kStyleNone, std::string(texts::kAboutText),
          UnitsToCellRect(40, 10, 119, 8));
  box.Add(kIdOk, ControlKind::kButton, kStyleDefault, std::string(texts::kOk), UnitsToCellRect(178, 7, 50, 14));
  box.FocusId(kIdOk);
  RunModal(box);
}

void TtyConsole::CloseConsole(ConsoleResult result) {
  closed_ = true;
  result_ = result;
}

void TtyConsole::StartTimer(std::chrono::milliseconds period) {
  timerRunning_ = true;
  period_ = period;
  nextTick_ = SteadyClock::now() + period;
}

void TtyConsole::StopTimer() { timerRunning_ = false; }
