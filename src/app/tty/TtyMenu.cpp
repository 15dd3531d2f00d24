/*
 * Implements the popup menu. AddEntry stores each entry's text without its ampersand, along with
 * the index of its access key. A selection moves over the entries, skipping separators. Keys and
 * clicks become a MenuAction (choose a command or close), which the owner carries out.
 */
#include "app/tty/TtyMenu.h"

#include <algorithm>
#include <cwctype>
#include <string_view>

namespace {

// The menu's standard entry before the console's own one, as in the desktop
// window's system menu.
constexpr std::string_view kCloseMenuText = "&Schließen";

}  // namespace

#include "app/Texts.h"
#include "app/tty/TextCells.h"
#include "app/tty/Utf8.h"

// Only the first ampersand that has a character after it marks the access key; a later or trailing
// ampersand stays in the text. "&Schließen" gives "Schließen" with accessIndex 0. The first entry
// added becomes the selection.
void PopupMenu::AddEntry(const std::string& utf8Text, int command) {
  MenuEntry entry;
  entry.command = command;
  const std::wstring text = Utf8ToWide(utf8Text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size() && entry.accessIndex < 0) {
      entry.accessIndex = static_cast<int>(entry.text.size());
      continue;
    }
    entry.text.push_back(text[i]);
  }
  entries_.push_back(std::move(entry));
  if (selected_ < 0) selected_ = static_cast<int>(entries_.size()) - 1;
}

// When several entries share the command, the last one is selected; when none has it, the
// selection stays.
void PopupMenu::Select(int command) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].separator && entries_[i].command == command) selected_ = static_cast<int>(i);
  }
}

void PopupMenu::AddSeparator() {
  MenuEntry entry;
  entry.separator = true;
  entries_.push_back(std::move(entry));
}

// The 4 extra columns are the two frame cells plus one blank on each side, matching text drawn
// from col + 2. Entries 9 cells wide at most give a width of 13.
CellRect PopupMenu::Rect() const {
  int width = 0;
  for (const auto& entry : entries_) width = std::max(width, TextWidth(entry.text));
  return CellRect{col_, row_, width + 4, static_cast<int>(entries_.size()) + 2};
}

// Separators are skipped; if every entry is a separator, the selection does not change.
void PopupMenu::Move(int step) {
  const int n = static_cast<int>(entries_.size());
  int i = selected_;
  for (int tries = 0; tries < n; ++tries) {
    i = (i + step + n) % n;
    if (!entries_[static_cast<std::size_t>(i)].separator) {
      selected_ = i;
      return;
    }
  }
}

MenuAction PopupMenu::Handle(const InputEvent& event) {
  using Kind = MenuAction::Kind;
  switch (event.code) {
    case InputCode::kUp:
    case InputCode::kBackTab:
      Move(-1);
      return {};
    case InputCode::kDown:
    case InputCode::kTab:
      Move(+1);
      return {};
    case InputCode::kEnter:
      if (selected_ < 0) return {Kind::kClose, 0};
      return {Kind::kChoose, entries_[static_cast<std::size_t>(selected_)].command};
    case InputCode::kEscape:
    case InputCode::kMenu:
    case InputCode::kInterrupt:
      return {Kind::kClose, 0};
    // The access key is matched without regard to case, and the first entry that matches is
    // chosen.
    case InputCode::kChar:
      for (const auto& entry : entries_) {
        if (entry.accessIndex >= 0 &&
            std::towlower(static_cast<wint_t>(entry.text[static_cast<std::size_t>(entry.accessIndex)])) ==
                std::towlower(static_cast<wint_t>(event.ch))) {
          return {Kind::kChoose, entry.command};
        }
      }
      return {};
    // A click outside the popup closes it. Inside it, row - r.row - 1 gives the entry index, so
    // the frame rows and the separators do nothing.
    case InputCode::kMouse: {
      const CellRect r = Rect();
      if (!r.Contains(event.col, event.row)) return {Kind::kClose, 0};
      const int i = event.row - r.row - 1;
      if (i < 0 || i >= static_cast<int>(entries_.size()) || entries_[static_cast<std::size_t>(i)].separator) return {};
      return {Kind::kChoose, entries_[static_cast<std::size_t>(i)].command};
    }
    default:
      return {};
  }
}

PopupMenu MakeConsoleMenu(int col, int row) {
  PopupMenu menu(col, row);
  menu.AddEntry(std::string(kCloseMenuText), kMenuCommandClose);
  menu.AddSeparator();
  menu.AddEntry(std::string(texts::kAboutEntry), kMenuCommandAbout);
  menu.Select(kMenuCommandAbout);
  return menu;
}
