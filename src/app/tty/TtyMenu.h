// TtyMenu: the console's own menu (the desktop's system menu), a small popup
// below the menu mark on the caption line. An ampersand in an entry's text
// marks its access key, which is drawn underlined and chooses the entry.
#pragma once

#include <string>
#include <vector>

#include "app/tty/TtyForm.h"

// The command numbers of the entries.
inline constexpr int kMenuCommandClose = 0xF060;  // the standard "close" entry
inline constexpr int kMenuCommandAbout = 16;      // the console's own entry

struct MenuEntry {
  std::wstring text;     // without the ampersand
  int accessIndex = -1;  // index of the access key in `text`, -1 for none
  int command = 0;
  bool separator = false;
};

struct MenuAction {
  enum class Kind { kNone, kChoose, kClose };
  Kind kind = Kind::kNone;
  int command = 0;
};

class PopupMenu {
 public:
  PopupMenu(int col, int row) : col_(col), row_(row) {}

  // `utf8Text` may carry one "&" before its access key.
  void AddEntry(const std::string& utf8Text, int command);
  void AddSeparator();

  // Selects the entry of `command`, if there is one.
  void Select(int command);

  const std::vector<MenuEntry>& entries() const { return entries_; }
  int selected() const { return selected_; }
  // The popup's frame in screen cells; entry i stands on row + 1 + i.
  CellRect Rect() const;

  MenuAction Handle(const InputEvent& event);

 private:
  void Move(int step);

  std::vector<MenuEntry> entries_;
  int selected_ = -1;
  int col_;
  int row_;
};

// The console's menu at `col`, `row`: "Schließen", a separator and the about
// entry. It opens on the about entry, so that Enter right after opening shows
// the about box rather than ending the server.
PopupMenu MakeConsoleMenu(int col, int row);
