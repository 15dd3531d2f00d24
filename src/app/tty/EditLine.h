// EditLine: the text, caret and horizontal scrolling of one single-line edit
// field, without any drawing. Like a desktop edit field, a field entered with
// Tab has its whole text selected, so that typing replaces it.
#pragma once

#include <cstddef>
#include <string>

class EditLine {
 public:
  // No limit by default; otherwise the most UTF-8 bytes the text may hold.
  void SetMaxBytes(std::size_t maxBytes) { maxBytes_ = maxBytes; }

  const std::wstring& text() const { return text_; }
  std::size_t cursor() const { return cursor_; }
  bool allSelected() const { return allSelected_ && !text_.empty(); }

  // Replaces the text and puts the caret at its end.
  void SetText(std::wstring text);
  void SelectAll() { allSelected_ = true; }

  // Editing keys. Insert returns false (and changes nothing) when the text
  // would grow past the byte limit.
  bool Insert(wchar_t c);
  void Backspace();
  void Delete();
  void Left();
  void Right();
  void Home();
  void End();
  // Puts the caret at display column `column` of the visible part.
  void ClickAt(int column, int width);

  // Scrolls so that the caret is visible in a field `width` columns wide and
  // returns the first character shown. A fully selected text shows its start.
  std::size_t ScrollFor(int width) const;
  // The display column of the caret within a field `width` columns wide (at
  // most width - 1).
  int CaretColumn(int width) const;

 private:
  void DropSelection();
  std::size_t ByteLength() const;

  std::wstring text_;
  std::size_t cursor_ = 0;
  mutable std::size_t scroll_ = 0;  // first character shown; follows the caret
  bool allSelected_ = false;
  std::size_t maxBytes_ = 0;
};
