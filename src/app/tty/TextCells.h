// TextCells: how much room text takes on a terminal, and how it is broken
// into lines. Every width and every wrap of the terminal console goes through
// these, so that a wide character counts the same everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Display columns taken by `c` (at least one).
int CellWidth(wchar_t c);

// Display columns taken by `text`.
int TextWidth(std::wstring_view text);

// Breaks `text` into lines of at most `width` columns: at each line feed, and
// at blanks between words. A word wider than a line is cut into pieces. An
// empty paragraph gives an empty line; a blank at the end of a paragraph
// gives none. Always at least one line.
std::vector<std::wstring> WrapText(std::wstring_view text, int width);
