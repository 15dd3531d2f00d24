// TtyScreen: the terminal itself, through ncurses (wide-character build). It
// owns curses mode for its lifetime, draws a stack of forms with an optional
// popup menu, and reads keys and clicks as InputEvents.
#pragma once

#include <vector>

#include "app/tty/TtyForm.h"
#include "app/tty/TtyMenu.h"

class TtyScreen {
 public:
  // Enters curses mode: no echo, keys unbuffered, keypad and mouse on, a short
  // Escape delay so that Escape answers at once.
  TtyScreen();
  ~TtyScreen();
  TtyScreen(const TtyScreen&) = delete;
  TtyScreen& operator=(const TtyScreen&) = delete;

  // True when the terminal holds the whole console (80 x 24).
  bool LargeEnough() const;

  // Draws `forms` bottom first; the last one (or `menu`, if any) is active and
  // shows the focus and the caret. A terminal that is too small gets one line
  // saying which size is needed instead.
  void Draw(const std::vector<const Form*>& forms, const PopupMenu* menu);

  enum class ReadResult { kEvent, kTimeout, kResize, kEndOfInput };
  // Waits at most `timeoutMs` for a key or click. kEndOfInput: the terminal
  // has hung up or its input has ended, and no key will ever come.
  ReadResult Read(int timeoutMs, InputEvent& event);

  void Beep();

 private:
  void DrawForm(const Form& form, bool active);
  void DrawControl(const Form& form, const Control& control, bool focused, bool active);
  void DrawMenu(const PopupMenu& menu);
  void DrawTooSmall();

  bool colors_ = false;
  int caretCol_ = -1;  // where the caret goes after drawing, -1 for hidden
  int caretRow_ = -1;
};
