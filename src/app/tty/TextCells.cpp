/*
 * Measures text in terminal cells through wcwidth and breaks it into lines. WrapText splits at
 * line feeds and hands each paragraph to WrapParagraph, which appends its lines to one shared
 * vector; both count widths only through CellWidth, so wide characters wrap the same as they are
 * drawn.
 */
#include "app/tty/TextCells.h"

#include <cwchar>

namespace {

void WrapParagraph(std::wstring_view paragraph, int width, std::vector<std::wstring>& lines) {
  // Remembered so that a paragraph which added no line at all can still add an empty one at the
  // end.
  const std::size_t linesBefore = lines.size();
  std::wstring line;
  int lineWidth = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = paragraph.find(L' ', start);
    if (end == std::wstring_view::npos) end = paragraph.size();
    std::wstring_view word = paragraph.substr(start, end - start);
    int wordWidth = TextWidth(word);
    // Width 10, line "hello" and word "world": 5 + 1 + 5 = 11, so the line is pushed and the word
    // starts a new one.
    if (!line.empty() && lineWidth + 1 + wordWidth > width) {
      lines.push_back(std::move(line));
      line.clear();
      lineWidth = 0;
    }
    // A word wider than a line (and then alone on it) is cut into pieces; a
    // single character wider than the line still goes, alone.
    while (wordWidth > width) {
      std::size_t count = 0;
      int pieceWidth = 0;
      while (count < word.size() && pieceWidth + CellWidth(word[count]) <= width) pieceWidth += CellWidth(word[count++]);
      // A character wider than the whole line, such as a 2-cell one at width 1, would leave count
      // at 0 and loop forever; it is taken alone.
      if (count == 0) pieceWidth = CellWidth(word[count++]);
      lines.emplace_back(word.substr(0, count));
      word.remove_prefix(count);
      wordWidth -= pieceWidth;
    }
    if (!line.empty()) {
      line.push_back(L' ');
      ++lineWidth;
    }
    line += word;
    lineWidth += wordWidth;
    if (end >= paragraph.size()) break;
    start = end + 1;
  }
  // A trailing blank whose empty word forced a break leaves the line empty after lines were
  // pushed, so nothing more is added.
  if (!line.empty() || lines.size() == linesBefore) lines.push_back(std::move(line));
}

}  // namespace

int CellWidth(wchar_t c) {
  const int w = ::wcwidth(c);
  // wcwidth gives -1 for a character it cannot print and 0 for a combining one; both take one cell
  // here, so every character moves the caret.
  return w < 1 ? 1 : w;
}

int TextWidth(std::wstring_view text) {
  int width = 0;
  for (wchar_t c : text) width += CellWidth(c);
  return width;
}

std::vector<std::wstring> WrapText(std::wstring_view text, int width) {
  if (width < 1) width = 1;
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(L'\n', start);
    WrapParagraph(text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start), width,
                  lines);
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  return lines;
}
