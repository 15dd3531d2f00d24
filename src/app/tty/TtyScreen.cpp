#include "app/tty/TtyScreen.h"

#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "app/EventWords.h"
#include "app/Texts.h"
#include "app/tty/TextCells.h"
#include "app/tty/Utf8.h"

namespace {

enum : short { kPairField = 1, kPairButton, kPairButtonFocus, kPairBox, kPairWarning, kPairCaption };

constexpr int kEscapeDelayMs = 25;

// After the terminal library has read nothing: true when the input has ended
// for good (a hang-up, or end of file) rather than merely stayed quiet. The
// library reports both as ERR; left alone, an ended input would make every
// later read return at once, and the console would spin.
bool InputEnded() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&input, 1, 0);
  if (ready < 0) return errno != EINTR && errno != EAGAIN;
  if (ready == 0) return false;
  if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  // Readable, yet the library got nothing: end of file, unless a key came in
  // just after it gave up waiting.
  int pending = 0;
  if (::ioctl(STDIN_FILENO, FIONREAD, &pending) != 0) return true;
  return pending == 0;
}

// Writes `text` at `col`, `row`, showing at most `width` columns.
void PutText(int row, int col, std::wstring_view text, int width) {
  int used = 0;
  std::wstring shown;
  for (wchar_t c : text) {
    const int w = CellWidth(c);
    if (used + w > width) break;
    shown.push_back(c);
    used += w;
  }
  if (!shown.empty()) mvaddnwstr(row, col, shown.c_str(), static_cast<int>(shown.size()));
}

void Fill(int row, int col, int width, attr_t attr) {
  attrset(attr);
  mvhline(row, col, ' ', width);
}

// Box lines are drawn as Unicode characters rather than through the
// terminal's alternate character set, which many terminals reached over SSH
// (and terminal multiplexers) show as plain letters in a UTF-8 session.
void HorizontalLine(int row, int col, int width) {
  if (width > 0) PutText(row, col, std::wstring(static_cast<std::size_t>(width), L'─'), width);
}

void Frame(const CellRect& r) {
  PutText(r.row, r.col, L"┌", 1);
  HorizontalLine(r.row, r.col + 1, r.width - 2);
  PutText(r.row, r.col + r.width - 1, L"┐", 1);
  for (int row = r.row + 1; row < r.row + r.height - 1; ++row) {
    PutText(row, r.col, L"│", 1);
    PutText(row, r.col + r.width - 1, L"│", 1);
  }
  PutText(r.row + r.height - 1, r.col, L"└", 1);
  HorizontalLine(r.row + r.height - 1, r.col + 1, r.width - 2);
  PutText(r.row + r.height - 1, r.col + r.width - 1, L"┘", 1);
}

void DrawLabel(const Control& control, const CellRect& r, attr_t base) {
  // A label may hold several lines (the about box's picture).
  std::size_t start = 0;
  int row = r.row;
  while (start <= control.label.size()) {
    std::size_t end = control.label.find(L'\n', start);
    if (end == std::wstring::npos) end = control.label.size();
    attrset(base);
    const std::wstring_view line = std::wstring_view(control.label).substr(start, end - start);
    PutText(row++, r.col, line, std::max(r.width, TextWidth(line)));
    start = end + 1;
  }
}

void DrawButton(const Control& control, const CellRect& r, attr_t attr) {
  const int inner = r.width - 2;
  std::vector<std::wstring> lines{control.label};
  if (TextWidth(control.label) > inner) lines = WrapText(control.label, inner);
  for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < std::max(1, r.height); ++i) {
    const int row = r.row + static_cast<int>(i);
    Fill(row, r.col, r.width, attr);
    PutText(row, r.col, L"[", 1);
    PutText(row, r.col + r.width - 1, L"]", 1);
    const int pad = std::max(0, (inner - TextWidth(lines[i])) / 2);
    PutText(row, r.col + 1 + pad, lines[i], inner);
  }
}

// Edit and read-only fields. A field tall enough for a frame of its own (the
// welcome-message editor's) gets one and shows its line inside it. A field
// focused in the active form sets where the caret goes.
void DrawField(const Form& form, const Control& control, const CellRect& r, attr_t base, attr_t fieldAttr,
               bool focused, int& caretRow, int& caretCol) {
  const bool framed = r.height >= 3;
  // A borderless value is bold, so that it stands apart from a label that
  // ends right before it ("IP Nummer:" and the address text).
  const attr_t attr = control.IsPlainValue() ? (base | A_BOLD) : fieldAttr;
  int textRow = r.row;
  int textCol = r.col;
  int width = form.ShownWidth(control);
  if (framed) {
    attrset(base);
    Frame(r);
    for (int row = r.row + 1; row < r.row + r.height - 1; ++row) Fill(row, r.col + 1, r.width - 2, fieldAttr);
    textRow = r.row + 1;
    textCol = r.col + 1;
    width = r.width - 2;
  } else {
    Fill(textRow, textCol, width, attr);
  }
  const EditLine& edit = control.edit;
  const std::size_t first = edit.ScrollFor(width);
  attrset(focused && edit.allSelected() ? (attr | A_REVERSE) : attr);
  PutText(textRow, textCol, std::wstring_view(edit.text()).substr(first), width);
  if (focused) {
    caretCol = textCol + edit.CaretColumn(width);
    caretRow = textRow;
  }
}

}  // namespace

TtyScreen::TtyScreen() {
  initscr();
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(kEscapeDelayMs);
  mouseinterval(0);
  mousemask(BUTTON1_PRESSED, nullptr);
  curs_set(0);
  if (has_colors()) {
    colors_ = true;
    start_color();
    use_default_colors();
    init_pair(kPairField, COLOR_BLACK, COLOR_CYAN);
    init_pair(kPairButton, COLOR_BLACK, COLOR_WHITE);
    init_pair(kPairButtonFocus, COLOR_WHITE, COLOR_BLUE);
    init_pair(kPairBox, COLOR_BLACK, COLOR_WHITE);
    init_pair(kPairWarning, COLOR_BLACK, COLOR_YELLOW);
    init_pair(kPairCaption, COLOR_WHITE, COLOR_BLUE);
  }
}

TtyScreen::~TtyScreen() {
  mousemask(0, nullptr);
  endwin();
}

bool TtyScreen::LargeEnough() const { return COLS >= kConsoleColumns && LINES >= kConsoleRows; }

void TtyScreen::Beep() { beep(); }

void TtyScreen::DrawTooSmall() {
  auto size = [](int columns, int rows) { return std::to_string(columns) + "x" + std::to_string(rows); };
  const std::string line = FillIn(texts::kTerminalTooSmall, size(kConsoleColumns, kConsoleRows), size(COLS, LINES));
  PutText(0, 0, Utf8ToWide(line), COLS);
}

void TtyScreen::Draw(const std::vector<const Form*>& forms, const PopupMenu* menu) {
  erase();
  caretCol_ = -1;
  caretRow_ = -1;
  if (!LargeEnough()) {
    DrawTooSmall();
    curs_set(0);
    refresh();
    return;
  }
  for (std::size_t i = 0; i < forms.size(); ++i) DrawForm(*forms[i], menu == nullptr && i + 1 == forms.size());
  if (menu != nullptr) DrawMenu(*menu);
  attrset(A_NORMAL);
  if (caretCol_ >= 0) {
    curs_set(1);
    move(caretRow_, caretCol_);
  } else {
    curs_set(0);
  }
  refresh();
}

void TtyScreen::DrawForm(const Form& form, bool active) {
  const CellRect frame = form.FrameRect();
  const attr_t base = form.fullScreen ? A_NORMAL : (colors_ ? COLOR_PAIR(kPairBox) : A_NORMAL);
  if (form.fullScreen) {
    // The caption line: the menu mark, then the caption.
    const attr_t captionAttr = colors_ ? (COLOR_PAIR(kPairCaption) | A_BOLD) : A_REVERSE;
    Fill(frame.row, frame.col, frame.width, captionAttr);
    PutText(frame.row, frame.col, L"[≡]", 3);
    PutText(frame.row, frame.col + 4, form.caption, frame.width - 4);
    const std::wstring hint = L"F2: Menü ";
    PutText(frame.row, frame.col + frame.width - TextWidth(hint), hint, TextWidth(hint));
  } else {
    for (int row = frame.row; row < frame.row + frame.height; ++row) Fill(row, frame.col, frame.width, base);
    attrset(base);
    Frame(frame);
    const std::wstring title = L" " + form.caption + L" ";
    attrset(base | A_BOLD);
    PutText(frame.row, frame.col + 2, title, frame.width - 4);
  }
  if (form.warningIcon) {
    attrset(colors_ ? (COLOR_PAIR(kPairWarning) | A_BOLD) : (A_REVERSE | A_BOLD));
    PutText(form.originRow + 1, form.originCol + 2, L" ! ", 3);
  }
  const Control* focused = form.Focused();
  for (const auto& control : form.controls) {
    attrset(base);
    DrawControl(form, control, &control == focused, active);
  }
}

void TtyScreen::DrawControl(const Form& form, const Control& control, bool focused, bool active) {
  const CellRect r = form.ScreenRect(control);
  const attr_t base = form.fullScreen ? A_NORMAL : (colors_ ? COLOR_PAIR(kPairBox) : A_NORMAL);
  if (control.kind == ControlKind::kLabel) {
    DrawLabel(control, r, base);
  } else if (control.IsButton()) {
    attr_t attr = colors_ ? COLOR_PAIR(kPairButton) : A_NORMAL;
    if (focused && active) attr = colors_ ? (COLOR_PAIR(kPairButtonFocus) | A_BOLD) : A_REVERSE;
    if (active && form.EffectiveDefault() == control.id) attr |= A_BOLD;
    DrawButton(control, r, attr);
  } else {
    const attr_t fieldAttr = colors_ ? COLOR_PAIR(kPairField) : A_UNDERLINE;
    DrawField(form, control, r, base, fieldAttr, focused && active, caretRow_, caretCol_);
  }
}

void TtyScreen::DrawMenu(const PopupMenu& menu) {
  const CellRect r = menu.Rect();
  const attr_t base = colors_ ? COLOR_PAIR(kPairBox) : A_NORMAL;
  for (int row = r.row; row < r.row + r.height; ++row) Fill(row, r.col, r.width, base);
  attrset(base);
  Frame(r);
  const auto& entries = menu.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int row = r.row + 1 + static_cast<int>(i);
    const MenuEntry& entry = entries[i];
    if (entry.separator) {
      attrset(base);
      PutText(row, r.col, L"├", 1);
      HorizontalLine(row, r.col + 1, r.width - 2);
      PutText(row, r.col + r.width - 1, L"┤", 1);
      continue;
    }
    const bool selected = static_cast<int>(i) == menu.selected();
    const attr_t attr = selected ? (colors_ ? COLOR_PAIR(kPairButtonFocus) : A_REVERSE) : base;
    Fill(row, r.col + 1, r.width - 2, attr);
    int col = r.col + 2;
    for (std::size_t k = 0; k < entry.text.size(); ++k) {
      attrset(static_cast<int>(k) == entry.accessIndex ? (attr | A_UNDERLINE | A_BOLD) : attr);
      PutText(row, col, std::wstring_view(entry.text).substr(k, 1), 2);
      col += CellWidth(entry.text[k]);
    }
  }
}

namespace {

struct KeyCode {
  wint_t key;
  InputCode code;
};

// Function keys as get_wch reports them (KEY_CODE_YES).
constexpr KeyCode kFunctionKeys[] = {
    {KEY_BTAB, InputCode::kBackTab}, {KEY_ENTER, InputCode::kEnter},    {KEY_LEFT, InputCode::kLeft},
    {KEY_RIGHT, InputCode::kRight},  {KEY_UP, InputCode::kUp},          {KEY_DOWN, InputCode::kDown},
    {KEY_HOME, InputCode::kHome},    {KEY_END, InputCode::kEnd},        {KEY_BACKSPACE, InputCode::kBackspace},
    {KEY_DC, InputCode::kDelete},    {KEY_F(2), InputCode::kMenu},      {KEY_F(10), InputCode::kMenu},
};

// Control characters that mean a key of their own; other control
// characters mean nothing here.
constexpr KeyCode kControlCharacters[] = {
    {L'\t', InputCode::kTab},      {L'\r', InputCode::kEnter}, {L'\n', InputCode::kEnter},
    {127, InputCode::kBackspace},  {8, InputCode::kBackspace},  {1, InputCode::kHome} /* Ctrl+A */,
    {5, InputCode::kEnd} /* Ctrl+E */,
};

template <std::size_t N>
bool Find(const KeyCode (&table)[N], wint_t key, InputEvent& event) {
  for (const KeyCode& entry : table) {
    if (entry.key == key) {
      event.code = entry.code;
      return true;
    }
  }
  return false;
}

using ReadResult = TtyScreen::ReadResult;

ReadResult ReadFunctionKey(wint_t ch, InputEvent& event) {
  if (ch == KEY_RESIZE) return ReadResult::kResize;
  if (ch == KEY_MOUSE) {
    MEVENT mouse{};
    if (getmouse(&mouse) != OK || (mouse.bstate & BUTTON1_PRESSED) == 0) return ReadResult::kTimeout;
    event.code = InputCode::kMouse;
    event.col = mouse.x;
    event.row = mouse.y;
    return ReadResult::kEvent;
  }
  return Find(kFunctionKeys, ch, event) ? ReadResult::kEvent : ReadResult::kTimeout;
}

// Escape alone, or Alt+key when another byte follows at once.
ReadResult ReadEscape(InputEvent& event) {
  timeout(0);
  wint_t next = 0;
  const int nextKind = get_wch(&next);
  if (nextKind == ERR) {
    event.code = InputCode::kEscape;
  } else if (nextKind == OK && next == L' ') {
    event.code = InputCode::kMenu;
  } else {
    return ReadResult::kTimeout;  // other Alt combinations mean nothing here
  }
  return ReadResult::kEvent;
}

}  // namespace

TtyScreen::ReadResult TtyScreen::Read(int timeoutMs, InputEvent& event) {
  timeout(timeoutMs);
  wint_t ch = 0;
  const int kind = get_wch(&ch);
  if (kind == ERR) return InputEnded() ? ReadResult::kEndOfInput : ReadResult::kTimeout;
  event = InputEvent{};
  if (kind == KEY_CODE_YES) return ReadFunctionKey(ch, event);
  if (ch == 27) return ReadEscape(event);
  if (Find(kControlCharacters, ch, event)) return ReadResult::kEvent;
  if (ch < 32) return ReadResult::kTimeout;
  event.code = InputCode::kChar;
  event.ch = static_cast<wchar_t>(ch);
  return ReadResult::kEvent;
}
