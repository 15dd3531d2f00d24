/*
 * Implements a dialog's behaviour without drawing it: it holds the controls, keeps the focus as an
 * index into them, and turns each key or click into a FormAction for the owner to carry out.
 * Handle first deals with the keys that mean the same whatever has focus (Tab, Enter, Escape, the
 * menu key, clicks). Any other key goes to the focused control: a button takes Space and the arrow
 * keys, and a field passes it to EditField. A press is only reported back, never run here.
 */
#include "app/tty/TtyForm.h"

#include <algorithm>

#include "app/tty/Utf8.h"

// The first control that can take focus gets it, so a form has focus without a call to FocusId.
// The returned reference may be invalidated by the next Add, since `controls` can reallocate.
Control& Form::Add(int id, ControlKind kind, ControlStyle style, const std::string& utf8Label, CellRect rect) {
  Control control;
  control.id = id;
  control.kind = kind;
  control.style = style;
  control.label = Utf8ToWide(utf8Label);
  control.rect = rect;
  controls.push_back(std::move(control));
  if (focus_ < 0 && controls.back().IsTabStop()) focus_ = static_cast<int>(controls.size()) - 1;
  return controls.back();
}

// Labels are skipped, so a label that shares its id with a field or a button never hides it.
Control* Form::Find(int id) {
  for (auto& control : controls) {
    if (control.id == id && control.kind != ControlKind::kLabel) return &control;
  }
  return nullptr;
}

const Control* Form::Find(int id) const { return const_cast<Form*>(this)->Find(id); }

// An unknown id, or one that belongs only to labels, leaves the focus where it was.
void Form::FocusId(int id) {
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (controls[i].id == id && controls[i].IsTabStop()) {
      focus_ = static_cast<int>(i);
      if (controls[i].IsField()) controls[i].edit.SelectAll();
      return;
    }
  }
}

// For a 40x10 client area over 80x24, the frame is 42x12, so originCol = (80-42)/2+1 = 20 and
// originRow = 7, one cell inside the frame. Clamping to 1 keeps the frame on screen when the area
// is smaller than the box.
void Form::CentreOver(int cols, int rows) {
  const CellRect frame{0, 0, clientWidth + 2, clientHeight + 2};
  originCol = (cols - frame.width) / 2 + 1;
  originRow = (rows - frame.height) / 2 + 1;
  if (originCol < 1) originCol = 1;
  if (originRow < 1) originRow = 1;
}

// The full-screen console has no border, so its frame is the client area itself.
CellRect Form::FrameRect() const {
  if (fullScreen) return CellRect{originCol, originRow, clientWidth, clientHeight};
  return CellRect{originCol - 1, originRow - 1, clientWidth + 2, clientHeight + 2};
}

CellRect Form::ScreenRect(const Control& control) const {
  CellRect r = control.rect;
  r.col += originCol;
  r.row += originRow;
  return r;
}

int Form::EffectiveDefault() const {
  const Control* focused = Focused();
  if (focused != nullptr && focused->IsButton()) return focused->id;
  return defaultId;
}

// For a field at column 20 that is 10 wide, with the next control on its row at column 50 and a
// client width of 80: right becomes 49 and the result is max(10, 29) = 29, ending one cell before
// that control.
int Form::ShownWidth(const Control& control) const {
  if (!control.IsPlainValue()) return control.rect.width;
  int right = clientWidth;
  for (const auto& other : controls) {
    if (&other == &control) continue;
    const bool sameRow = other.rect.row <= control.rect.row && control.rect.row < other.rect.row + other.rect.height;
    if (sameRow && other.rect.col >= control.rect.col + control.rect.width && other.rect.col - 1 < right) {
      right = other.rect.col - 1;
    }
  }
  return std::max(control.rect.width, right - control.rect.col);
}

// With no focus yet, +1 tries index 0 first and -1 tries the last index first. Trying at most n
// times stops the search when nothing can take focus.
void Form::MoveFocus(int step) {
  const int n = static_cast<int>(controls.size());
  if (n == 0) return;
  int i = focus_ < 0 ? (step > 0 ? -1 : 0) : focus_;
  for (int tries = 0; tries < n; ++tries) {
    i = (i + step + n) % n;
    if (controls[static_cast<std::size_t>(i)].IsTabStop()) {
      focus_ = i;
      if (controls[static_cast<std::size_t>(i)].IsField()) controls[static_cast<std::size_t>(i)].edit.SelectAll();
      return;
    }
  }
}

FormAction Form::Handle(const InputEvent& event) {
  using Kind = FormAction::Kind;
  switch (event.code) {
    case InputCode::kTab:
      MoveFocus(+1);
      return {};
    case InputCode::kBackTab:
      MoveFocus(-1);
      return {};
    case InputCode::kEnter:
      return {Kind::kPress, EffectiveDefault()};
    case InputCode::kEscape:
    // An interrupt acts as Escape, so Ctrl+C and the like close the form through its cancel
    // button.
    case InputCode::kInterrupt:
      return {Kind::kCancel, cancelId};
    case InputCode::kMenu:
      return {Kind::kMenu, 0};
    case InputCode::kMouse:
      return Click(event.col, event.row);
    default:
      break;
  }
  Control* focused = Focused();
  if (focused == nullptr) return {};
  // Arrow keys move the focus between buttons but move the caret inside a field.
  if (focused->IsButton()) {
    if (event.code == InputCode::kChar && event.ch == L' ') return {Kind::kPress, focused->id};
    if (event.code == InputCode::kRight || event.code == InputCode::kDown) MoveFocus(+1);
    if (event.code == InputCode::kLeft || event.code == InputCode::kUp) MoveFocus(-1);
    return {};
  }
  if (!focused->IsField()) return {};
  return EditField(*focused, event);
}

// The first control in `controls` order that contains the cell wins. A click on a field focuses it
// without selecting its text.
FormAction Form::Click(int col, int row) {
  using Kind = FormAction::Kind;
  // The three cells at the left of the console's caption line are the menu mark.
  if (fullScreen && row == originRow && col >= originCol && col < originCol + 3) return {Kind::kMenu, 0};
  for (std::size_t i = 0; i < controls.size(); ++i) {
    Control& control = controls[i];
    if (!control.IsTabStop()) continue;
    CellRect r = ScreenRect(control);
    if (control.IsField()) r.width = ShownWidth(control);
    if (!r.Contains(col, row)) continue;
    focus_ = static_cast<int>(i);
    if (control.IsButton()) return {Kind::kPress, control.id};
    // A field with a frame of its own shows its text one cell inside it.
    const int textCol = control.rect.height >= 3 ? r.col + 1 : r.col;
    const int width = control.rect.height >= 3 ? r.width - 2 : r.width;
    // ClickAt gets the column relative to the start of the visible text.
    control.edit.ClickAt(col - textCol, width);
    return {};
  }
  return {};
}

// kRefused lets the owner signal a character that was not taken. Backspace and Delete on a
// read-only field are ignored instead, and caret movement works on every field.
FormAction Form::EditField(Control& field, const InputEvent& event) {
  EditLine& edit = field.edit;
  switch (event.code) {
    case InputCode::kChar:
      if (!field.IsEditable() || !edit.Insert(event.ch)) return {FormAction::Kind::kRefused, 0};
      return {};
    case InputCode::kBackspace:
      if (field.IsEditable()) edit.Backspace();
      return {};
    case InputCode::kDelete:
      if (field.IsEditable()) edit.Delete();
      return {};
    case InputCode::kLeft:
      edit.Left();
      return {};
    case InputCode::kRight:
      edit.Right();
      return {};
    case InputCode::kHome:
      edit.Home();
      return {};
    case InputCode::kEnd:
      edit.End();
      return {};
    default:
      return {};
  }
}

// Each control comes from the console table, with its dialog-unit rectangle converted to cells.
Form MakeConsoleForm() {
  Form form;
  form.caption = Utf8ToWide(texts::kConsoleCaption);
  form.fullScreen = true;
  form.clientWidth = kConsoleColumns;
  form.clientHeight = kConsoleRows;
  for (const auto& entry : kConsoleControls) {
    form.Add(entry.id, entry.kind, entry.style, std::string(entry.text), UnitsToCellRect(entry.rect));
  }
  form.FocusId(kIdOk);
  return form;
}
