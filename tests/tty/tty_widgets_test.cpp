// The terminal console's widgets without a terminal: the cell layout of the
// console, focus and keys of a form, the edit line, the menu and UTF-8.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "app/tty/EditLine.h"
#include "app/tty/TextCells.h"
#include "app/tty/TtyForm.h"
#include "app/tty/TtyLayout.h"
#include "app/tty/TtyMenu.h"
#include "app/tty/Utf8.h"

namespace {

// Drives the console form, edit line, popup menu, text wrapping and UTF-8 conversion directly with
// synthetic input events, with no terminal attached. Key and Click build InputEvent values. The
// form and menu tests feed these events to Handle and check the returned action kind and id, and
// where the focus moved. FocusedId returns -1 when no control has focus, so a lost focus shows up
// as a distinct value rather than a valid id. The wrap test sets the process-wide LC_CTYPE locale
// to C.UTF-8 and never restores it.
InputEvent Key(InputCode code, wchar_t ch = 0) {
  InputEvent event;
  event.code = code;
  event.ch = ch;
  return event;
}

InputEvent Click(int col, int row) {
  InputEvent event;
  event.code = InputCode::kMouse;
  event.col = col;
  event.row = row;
  return event;
}

int FocusedId(const Form& form) { return form.Focused() != nullptr ? form.Focused()->id : -1; }

// Checks the conversion from dialog units to cells against known controls, then checks that every
// control lies below the caption row and inside the console.
TEST(TtyLayoutTest, ControlsLandOnTheirCellsAndFitBelowTheCaption) {
  struct Case {
    int id;
    CellRect cells;
  };
  // x/4 and y/8 rounded, halves up: OK at 260,7 50x14; Einschalten 165,30 50x15;
  // the address text 55,20 65x12; the client field 229,172 65x14.
  const std::vector<Case> cases{{kIdOk, {65, 1, 13, 2}},
                                {kIdSwitchOn, {41, 4, 13, 2}},
                                {kIdAddressText, {14, 3, 16, 2}},
                                {kIdOctet4, {26, 5, 6, 2}},
                                {kIdClientText, {57, 22, 16, 2}}};
  const Form form = MakeConsoleForm();
  // Worked case for OK: 260/4 = 65, 7/8 = 0.875 rounds to 1, 50/4 = 12.5 rounds up to 13, and 14/8
  // = 1.75 rounds to 2, giving {65, 1, 13, 2}.
  for (const auto& c : cases) {
    const Control* control = form.Find(c.id);
    ASSERT_NE(control, nullptr) << c.id;
    EXPECT_EQ(control->rect.col, c.cells.col) << c.id;
    EXPECT_EQ(control->rect.row, c.cells.row) << c.id;
    EXPECT_EQ(control->rect.width, c.cells.width) << c.id;
    EXPECT_EQ(control->rect.height, c.cells.height) << c.id;
  }
  for (const auto& control : form.controls) {
    EXPECT_GE(control.rect.row, 1) << "row 0 is the caption's";
    // Bottom and right edges are exclusive, so a control that ends exactly at kConsoleRows or
    // kConsoleColumns still passes.
    EXPECT_LE(control.rect.row + control.rect.height, kConsoleRows);
    EXPECT_LE(control.rect.col + control.rect.width, kConsoleColumns);
  }
  // The form's full 320-unit width must convert to exactly the console's column count, which ties
  // the layout width to the console width.
  EXPECT_EQ(UnitsToCells(320, kUnitsPerColumn), kConsoleColumns);
}

TEST(TtyFormTest, TabWalksTheTableOrderBothWaysStartingAtOk) {
  Form form = MakeConsoleForm();
  const std::vector<int> order{kIdOk,       kIdCancel,      kIdOctet1,     kIdOctet2, kIdOctet3,
                               kIdOctet4,   kIdSwitchOn,    kIdAddressText, kIdStatusText, kIdPort,
                               kIdClientText, kIdClock,     kIdWelcome,    kIdSaveMap, kIdLoadMap};
  EXPECT_EQ(FocusedId(form), kIdOk);
  // Focus starts on OK, and each Tab moves to the next entry; after kIdLoadMap, i % order.size()
  // is 0, so the last Tab must wrap back to OK.
  for (std::size_t i = 1; i <= order.size(); ++i) {
    form.Handle(Key(InputCode::kTab));
    EXPECT_EQ(FocusedId(form), order[i % order.size()]);
  }
  // The walk starts from OK again, so the first BackTab lands on kIdLoadMap, and counting i down
  // to 0 ends back on OK.
  for (std::size_t i = order.size(); i-- > 0;) {
    form.Handle(Key(InputCode::kBackTab));
    EXPECT_EQ(FocusedId(form), order[i]);
  }
}

TEST(TtyFormTest, EnterSpaceAndEscapeActAsOnTheDesktop) {
  Form form = MakeConsoleForm();
  // On a button Enter and Space press that button.
  form.FocusId(kIdSwitchOn);
  FormAction action = form.Handle(Key(InputCode::kEnter));
  EXPECT_EQ(action.kind, FormAction::Kind::kPress);
  EXPECT_EQ(action.id, kIdSwitchOn);
  action = form.Handle(Key(InputCode::kChar, L' '));
  EXPECT_EQ(action.kind, FormAction::Kind::kPress);
  EXPECT_EQ(action.id, kIdSwitchOn);
  // In an edit field Enter is "OK"; Space is typed.
  form.FocusId(kIdPort);
  // Because the port is an edit field, Enter is routed to the OK button instead of acting on the
  // field itself.
  action = form.Handle(Key(InputCode::kEnter));
  EXPECT_EQ(action.kind, FormAction::Kind::kPress);
  EXPECT_EQ(action.id, kIdOk);
  // Escape is "Abbrechen" wherever the focus is.
  action = form.Handle(Key(InputCode::kEscape));
  EXPECT_EQ(action.kind, FormAction::Kind::kCancel);
  // The cancel action carries kIdCancel as its id even while focus is on the port field.
  EXPECT_EQ(action.id, kIdCancel);
  // A read-only field takes no typing.
  form.FocusId(kIdStatusText);
  EXPECT_EQ(form.Handle(Key(InputCode::kChar, L'x')).kind, FormAction::Kind::kRefused);
  // The menu key still opens the menu while focus sits on the read-only field.
  EXPECT_EQ(form.Handle(Key(InputCode::kMenu)).kind, FormAction::Kind::kMenu);
}

TEST(TtyFormTest, ClicksPressButtonsFocusFieldsAndOpenTheMenu) {
  Form form = MakeConsoleForm();
  // Clicks are hit-tested against cell rectangles: column 45 falls inside the button that starts
  // at column 41 on row 6.
  FormAction action = form.Handle(Click(45, 6));  // "Starte!!!!" at 41,6
  EXPECT_EQ(action.kind, FormAction::Kind::kPress);
  EXPECT_EQ(action.id, kIdClock);
  action = form.Handle(Click(6, 9));  // the port field at 4,9
  // Clicking an edit field only moves focus to it and reports no action.
  EXPECT_EQ(action.kind, FormAction::Kind::kNone);
  EXPECT_EQ(FocusedId(form), kIdPort);
  // Row 0 is the caption row, and a click there opens the menu.
  EXPECT_EQ(form.Handle(Click(1, 0)).kind, FormAction::Kind::kMenu);
  EXPECT_EQ(form.Handle(Click(40, 15)).kind, FormAction::Kind::kNone);  // nothing there
}

TEST(TtyFormTest, StatusTextMayRunPastItsNarrowFieldUpToTheEdge) {
  const Form form = MakeConsoleForm();
  const Control* status = form.Find(kIdStatusText);
  ASSERT_NE(status, nullptr);
  // 31 columns would cut "WSAStartup erfolgreich durchgeführt!" (36).
  EXPECT_EQ(status->rect.width, 31);
  // ShownWidth may exceed the control's own width: the 31-column field must show at least 36
  // columns, but never past the right console edge.
  EXPECT_GE(form.ShownWidth(*status), 36);
  EXPECT_LE(status->rect.col + form.ShownWidth(*status), kConsoleColumns);
  // The longest status texts (about 60 columns) show whole.
  EXPECT_GE(form.ShownWidth(*status), TextWidth(L"Client 10 nimmt keine Daten an: Verbindung getrennt! (60)"));
  // The address text stops before the "Abbrechen" button on its row.
  const Control* address = form.Find(kIdAddressText);
  // The extension is limited by neighbours: the shown address text must end left of the first
  // column of the Cancel button on its row.
  EXPECT_LT(address->rect.col + form.ShownWidth(*address), form.Find(kIdCancel)->rect.col);
}

TEST(EditLineTest, TypingReplacesTheSelectionThenEditsAtTheCaret) {
  EditLine edit;
  edit.SetText(L"7171");
  edit.SelectAll();
  // SelectAll followed by '4' replaces all of 7171 with 4, and then '2' is inserted after it,
  // giving 42.
  edit.Insert(L'4');
  edit.Insert(L'2');
  EXPECT_EQ(edit.text(), L"42");
  edit.Home();
  // Home puts the caret before the 4 and Delete removes it, leaving 2. The '1' goes in at the
  // caret, giving 12, and End plus Backspace then remove the 2, leaving 1.
  edit.Delete();
  edit.Insert(L'1');
  edit.End();
  edit.Backspace();
  EXPECT_EQ(edit.text(), L"1");
  edit.SetText(L"abc");
  edit.SelectAll();
  // With a selection present, Backspace removes the whole selection, not just one character.
  edit.Backspace();
  EXPECT_EQ(edit.text(), L"");
}

TEST(EditLineTest, ScrollsToKeepTheCaretInsideTheField) {
  EditLine edit;
  edit.SetText(L"Heyo listen ist eingeschaltet!");
  // The text has 30 characters, so the caret at the end is at 30. In a 6-cell field the last cell
  // is column 5, so the scroll is 30 - 5 = 25 and CaretColumn is 30 - 25 = 5.
  EXPECT_EQ(edit.ScrollFor(6), 25u);  // the caret at the end, on the last cell
  EXPECT_EQ(edit.CaretColumn(6), 5);
  edit.Home();
  EXPECT_EQ(edit.ScrollFor(6), 0u);
  // With a scroll of 0, a click on cell 3 places the caret at index 3.
  edit.ClickAt(3, 6);
  EXPECT_EQ(edit.cursor(), 3u);
}

TEST(EditLineTest, ByteLimitCountsUtf8AndRefusesWhatDoesNotFit) {
  EditLine edit;
  // The limit counts UTF-8 bytes, not characters. Insert returns false and leaves the text
  // unchanged when the character would take the total past the limit.
  edit.SetMaxBytes(5);
  EXPECT_TRUE(edit.Insert(L'a'));
  EXPECT_TRUE(edit.Insert(L'ü'));  // two bytes
  EXPECT_TRUE(edit.Insert(L'b'));
  EXPECT_FALSE(edit.Insert(L'ö'));  // 4 + 2 > 5
  EXPECT_TRUE(edit.Insert(L'c'));
  // The 'c' brought the total to exactly 5 bytes, so even a one-byte character is refused now.
  EXPECT_FALSE(edit.Insert(L'd'));
  EXPECT_EQ(WideToUtf8(edit.text()), "aübc");
  edit.SelectAll();
  EXPECT_TRUE(edit.Insert(L'ö'));  // replacing the selection frees its bytes
  EXPECT_EQ(edit.text(), L"ö");
}

TEST(TtyMenuTest, AccessKeyArrowsAndEscape) {
  PopupMenu menu(0, 1);
  // An ampersand marks the access key: it is dropped from the stored text, and accessIndex points
  // at the character that followed it.
  menu.AddEntry("&Schließen", kMenuCommandClose);
  menu.AddSeparator();
  menu.AddEntry("Inf&o über brunnmark...", kMenuCommandAbout);
  EXPECT_EQ(menu.entries()[2].text, L"Info über brunnmark...");
  EXPECT_EQ(menu.entries()[2].text[static_cast<std::size_t>(menu.entries()[2].accessIndex)], L'o');
  // An uppercase O matches the lowercase access key o and chooses that entry at once.
  MenuAction action = menu.Handle(Key(InputCode::kChar, L'O'));
  EXPECT_EQ(action.kind, MenuAction::Kind::kChoose);
  EXPECT_EQ(action.command, kMenuCommandAbout);
  // Down skips the separator.
  menu.Handle(Key(InputCode::kDown));
  // Index 1 is the separator, so the selection lands on the About entry at index 2.
  EXPECT_EQ(menu.selected(), 2);
  action = menu.Handle(Key(InputCode::kEnter));
  EXPECT_EQ(action.command, kMenuCommandAbout);
  EXPECT_EQ(menu.Handle(Key(InputCode::kEscape)).kind, MenuAction::Kind::kClose);
  EXPECT_EQ(menu.Handle(Click(60, 20)).kind, MenuAction::Kind::kClose);
}

TEST(TextCellsTest, WrapBreaksAtBlanksAndLineFeedsAndCutsWordsWiderThanALine) {
  // Wide characters take two columns under a UTF-8 locale.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  struct Case {
    std::wstring text;
    int width;
    std::vector<std::wstring> lines;
  };
  const std::vector<Case> cases{
      {L"Message of the Day schreiben", 24, {L"Message of the Day", L"schreiben"}},
      {L"Client 10 nimmt keine Daten an", 60, {L"Client 10 nimmt keine Daten an"}},
      {L"eins\n\nzwei", 10, {L"eins", L"", L"zwei"}},
      {L"abcdefgh", 3, {L"abc", L"def", L"gh"}},
      {L"ab \x4E2D\x6587\x5B57", 4, {L"ab", L"\x4E2D\x6587", L"\x5B57"}},
      {L"abc ", 3, {L"abc"}},
      {L"", 5, {L""}},
  };
  // 'Message of the Day' is 18 columns, and adding ' schreiben' would make 28 > 24, so the line
  // breaks at that blank. In the width-4 case each wide character takes 2 columns, so two fill a
  // line and the third wraps. A trailing blank adds no empty line, while empty text still yields
  // one empty line.
  for (const auto& c : cases) EXPECT_EQ(WrapText(c.text, c.width), c.lines) << WideToUtf8(c.text);
  // Two wide characters count 2 columns each, plus 3 for ' ok': 4 + 3 = 7.
  EXPECT_EQ(TextWidth(L"\x4E2D\x6587 ok"), 7);
}

TEST(TtyMenuTest, ConsoleMenuOpensOnTheAboutEntrySoEnterDoesNotEndTheServer) {
  PopupMenu menu = MakeConsoleMenu(0, 1);
  ASSERT_EQ(menu.entries().size(), 3u);
  EXPECT_EQ(menu.entries()[0].text, L"Schließen");
  // The selection starts on the About entry rather than on Schließen at index 0, so an Enter right
  // after opening the menu chooses About.
  EXPECT_EQ(menu.entries()[static_cast<std::size_t>(menu.selected())].text, L"Info über brunnmark...");
  const MenuAction action = menu.Handle(Key(InputCode::kEnter));
  EXPECT_EQ(action.kind, MenuAction::Kind::kChoose);
  EXPECT_EQ(action.command, kMenuCommandAbout);
}

TEST(Utf8Test, GermanTextsSurviveTheRoundTripAndBadBytesAreReplaced) {
  const std::string text = "WSAStartup erfolgreich durchgeführt! Schließen";
  // Text containing ü and ß must come back byte for byte after conversion to wide characters and
  // back.
  EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
  // An invalid byte becomes a single U+FFFD, and decoding resumes at the next byte.
  EXPECT_EQ(Utf8ToWide("a\xFF" "b"), std::wstring(L"a\xFFFD" L"b"));
  EXPECT_EQ(Utf8ToWide("\xC3"), std::wstring(L"\xFFFD"));         // cut short
  // An overlong form is rejected byte by byte, giving one replacement character per byte.
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), std::wstring(L"\xFFFD\xFFFD"));  // overlong
}

}  // namespace
