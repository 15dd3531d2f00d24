/*
 * Keeps one field's text as wide characters with a caret index, a whole-text selection flag and a
 * scroll start that only ScrollFor moves. Editing keys change the text and caret and clear the
 * selection; drawing code asks ScrollFor, CaretColumn and ClickAt, which measure in display
 * columns through TextWidth and CellWidth.
 */
#include "app/tty/EditLine.h"

#include <algorithm>
#include "app/tty/TextCells.h"
#include "app/tty/Utf8.h"

void EditLine::SetText(std::wstring text) {
  text_ = std::move(text);
  cursor_ = text_.size();
  scroll_ = 0;
  allSelected_ = false;
}

std::size_t EditLine::ByteLength() const {
  std::size_t n = 0;
  for (wchar_t c : text_) n += Utf8Length(c);
  return n;
}

// Clears the text only while a selection is active; allSelected() is false for an empty text, so
// an empty field just loses the flag.
void EditLine::DropSelection() {
  if (allSelected()) {
    text_.clear();
    cursor_ = 0;
    scroll_ = 0;
  }
  allSelected_ = false;
}

bool EditLine::Insert(wchar_t c) {
  // A selected text is about to be replaced, so none of its bytes count. With a limit of 4 and
  // "abc" (3 bytes), a 2-byte character gives 5 and is refused; a limit of 0 means no limit.
  const std::size_t kept = allSelected() ? 0 : ByteLength();
  if (maxBytes_ != 0 && kept + Utf8Length(c) > maxBytes_) return false;
  DropSelection();
  text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(cursor_), c);
  ++cursor_;
  return true;
}

void EditLine::Backspace() {
  if (allSelected()) {
    DropSelection();
    return;
  }
  allSelected_ = false;
  if (cursor_ == 0) return;
  --cursor_;
  text_.erase(cursor_, 1);
}

void EditLine::Delete() {
  if (allSelected()) {
    DropSelection();
    return;
  }
  allSelected_ = false;
  if (cursor_ < text_.size()) text_.erase(cursor_, 1);
}

void EditLine::Left() {
  allSelected_ = false;
  if (cursor_ > 0) --cursor_;
}

void EditLine::Right() {
  allSelected_ = false;
  if (cursor_ < text_.size()) ++cursor_;
}

void EditLine::Home() {
  allSelected_ = false;
  cursor_ = 0;
}

void EditLine::End() {
  allSelected_ = false;
  cursor_ = text_.size();
}

std::size_t EditLine::ScrollFor(int width) const {
  if (width < 1) width = 1;
  // A selected text is shown from its start, as the field is entered.
  if (allSelected()) {
    scroll_ = 0;
    return scroll_;
  }
  // The text may have shrunk since the last call, leaving the old start past its end.
  if (scroll_ > text_.size()) scroll_ = text_.size();
  if (cursor_ < scroll_) scroll_ = cursor_;
  // Move the start right until the caret (and the cell it stands on) fits.
  const std::wstring_view text(text_);
  while (scroll_ < cursor_ && TextWidth(text.substr(scroll_, cursor_ - scroll_)) >= width) ++scroll_;
  return scroll_;
}

int EditLine::CaretColumn(int width) const {
  const std::size_t first = ScrollFor(width);
  const int columns = TextWidth(std::wstring_view(text_).substr(first, cursor_ - first));
  return std::min(columns, std::max(width, 1) - 1);
}

void EditLine::ClickAt(int column, int width) {
  allSelected_ = false;
  std::size_t i = ScrollFor(width);
  int columns = 0;
  // A character is passed only when all its cells lie left of the click, so a click on the right
  // half of a wide character puts the caret before it.
  while (i < text_.size() && columns + CellWidth(text_[i]) <= column) {
    columns += CellWidth(text_[i]);
    ++i;
  }
  cursor_ = i;
}
