// TtyForm: one dialog of the terminal console (the console itself or a modal
// box over it) as controls in tab order, the focus, and what a key or a mouse
// click does to them. It draws nothing; TtyScreen draws it.
#pragma once

#include <string>
#include <vector>

#include "app/tty/EditLine.h"
#include "app/tty/TtyLayout.h"

// A key or mouse event, already translated from the terminal library.
enum class InputCode {
  kChar,       // `ch` holds a printable character
  kTab,
  kBackTab,
  kEnter,
  kEscape,
  kLeft,
  kRight,
  kUp,
  kDown,
  kHome,
  kEnd,
  kBackspace,
  kDelete,
  kMenu,       // F2, F10 or Alt+Space: the console's own menu
  kMouse,      // a left click at `col`, `row` (screen cells)
  kInterrupt,  // the process was asked to end (Ctrl+C, hang-up, terminate)
};

struct InputEvent {
  InputCode code = InputCode::kChar;
  wchar_t ch = 0;
  int col = 0;
  int row = 0;
};

struct Control {
  int id = kNoControlId;
  ControlKind kind = ControlKind::kLabel;
  ControlStyle style = kStyleNone;
  std::wstring label;  // button or label text
  CellRect rect;       // relative to the form's client origin
  EditLine edit;       // the text of edit and read-only fields

  bool IsButton() const { return kind == ControlKind::kButton; }
  bool IsField() const { return kind == ControlKind::kEdit; }
  bool IsEditable() const { return IsField() && (style & kStyleReadOnly) == 0; }
  bool IsTabStop() const { return kind != ControlKind::kLabel; }
  // A read-only value without a frame of its own (the address and status texts).
  bool IsPlainValue() const { return IsField() && (style & kStyleReadOnly) != 0 && (style & kStyleBorder) == 0; }
};

// What an event asks of the form's owner.
struct FormAction {
  enum class Kind { kNone, kPress, kCancel, kMenu, kRefused };
  Kind kind = Kind::kNone;
  int id = 0;  // with kPress: the pressed button
};

class Form {
 public:
  std::wstring caption;
  // The console fills the screen with its caption on the top line; a box has
  // a frame whose top line carries the caption, with the client area inside.
  bool fullScreen = false;
  bool warningIcon = false;  // message boxes of the warning kind
  int clientWidth = 0;
  int clientHeight = 0;
  int originCol = 0;  // screen cell of the client area's top left corner
  int originRow = 0;
  int defaultId = kIdOk;
  int cancelId = kIdCancel;
  std::vector<Control> controls;

  Control& Add(int id, ControlKind kind, ControlStyle style, const std::string& utf8Label, CellRect rect);
  Control* Find(int id);
  const Control* Find(int id) const;
  Control* Focused() { return focus_ >= 0 ? &controls[static_cast<std::size_t>(focus_)] : nullptr; }
  const Control* Focused() const { return focus_ >= 0 ? &controls[static_cast<std::size_t>(focus_)] : nullptr; }

  // Focus on control `id`; an edit field gets its text selected, as when it
  // is entered with Tab.
  void FocusId(int id);
  // Places a box centred over an area of `cols` x `rows` cells at the top left.
  void CentreOver(int cols, int rows);
  // The frame of a box in screen cells (the client area plus its border).
  CellRect FrameRect() const;
  CellRect ScreenRect(const Control& control) const;
  // The button Enter presses now: the focused button, else the default one.
  int EffectiveDefault() const;
  // How many columns a borderless read-only field may show: its own width,
  // stretched to the right over free cells up to the next control on its row
  // or the client area's edge, so that a status text is not cut short.
  int ShownWidth(const Control& control) const;

  FormAction Handle(const InputEvent& event);

 private:
  void MoveFocus(int step);
  // A click at a screen cell: the menu mark, a button pressed, a field's caret.
  FormAction Click(int col, int row);
  // A key for the focused field: typing, deleting, moving the caret.
  FormAction EditField(Control& field, const InputEvent& event);
  int focus_ = -1;  // index into controls
};

// Builds the console's controls from the console table; focus on "OK".
Form MakeConsoleForm();
