// The modal dialog box of the form renderer and the save-before-leaving question. The box is
// centred on the library screen in the pop-up colours; the attribute and the cursor's visibility
// are put back afterwards.
#include "commonlib/pool/ServiceTables.h"
#include "formrender/decoration/DecorationInternal.h"

// Draws a framed box row by row in the middle of the library screen, waits for a key if asked,
// then restores the console state saved before drawing. The widest line, measured first, fixes the
// frame's columns, and Count fixes its height. The save question shows such a box in a loop and
// turns the key that comes back into a browser action. The screen cells under the box are not
// saved, so a caller that needs them has to repaint.
void ShowDialogLines(EFI_INPUT_KEY *Key, const CHAR16 *const *Lines, UINTN Count) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  const EFI_SCREEN_DESCRIPTOR &S = decoration::LibraryScreen();
  const UINTN W = S.RightColumn - S.LeftColumn;
  UINTN Widest = 0;
  for (UINTN I = 0; I < Count; ++I) {
    UINTN Width = decoration::DisplayWidth(Lines[I]);
    Widest = Width > Widest ? Width : Widest;
  }
  if (Widest + 2 > W) {
    Widest = W > 2 ? W - 2 : 0;
  }
  const UINTN SavedAttribute = UINTN(O->Mode->Attribute);
  const BOOLEAN SavedCursor = O->Mode->CursorVisible;
  O->EnableCursor(O, FALSE);
  O->SetAttribute(O, kPopupAttribute);
  const UINTN Left = S.LeftColumn + (W - 2 - Widest) / 2 + 1;
  const UINTN Right = Left + Widest + 1;
  const UINTN Height = S.BottomRow - S.TopRow;
  const UINTN Half = Height > 2 + Count ? (Height - 2 - Count) / 2 : 0;
  // The box sits one row above the exact middle: with 25 rows and 4 lines, Half is (25 - 6) / 2 =
  // 9, so the top border lands on row 8 and the bottom one on row 13.
  const UINTN Top = S.TopRow + (Half > 0 ? Half - 1 : 0);
  PrintCharAt(Left, Top, BOXDRAW_DOWN_RIGHT);
  for (UINTN C = Left + 1; C < Right; ++C) {
    PrintCharAt(kAtCursor, Top, BOXDRAW_HORIZONTAL);
  }
  PrintCharAt(Right, Top, BOXDRAW_DOWN_LEFT);
  for (UINTN I = 0; I < Count; ++I) {
    const UINTN Row = Top + 1 + I;
    const CHAR16 *Line = Lines[I] != nullptr ? Lines[I] : u"";
    const bool Input = Line[0] == u' ';
    if (Input) {
      ++Line;
    }
    O->SetAttribute(O, kPopupAttribute);
    PrintCharAt(Left, Row, BOXDRAW_VERTICAL);
    PrintCharAt(Right, Row, BOXDRAW_VERTICAL);
    // ClearLines leaves its attribute in force and PrintStringAt takes its colours from the
    // console, so the text below gets the row's colour without being told.
    ClearLines(Left + 1, Right - 1, Row, Row, Input ? kInputAttribute : kPopupAttribute);
    if (Line[0] != 0) {
      UINTN Characters = decoration::DisplayWidth(Line);
      UINTN Column = S.LeftColumn + 1 + (W > Characters + 1 ? (W - (Characters + 1)) / 2 : 0);
      Column = Column < Left + 1 ? Left + 1 : Column;
      PrintStringAt(Column, Row, Line, Right - Column);
    }
  }
  O->SetAttribute(O, kPopupAttribute);
  PrintCharAt(Left, Top + 1 + Count, BOXDRAW_UP_RIGHT);
  for (UINTN C = Left + 1; C < Right; ++C) {
    PrintCharAt(kAtCursor, Top + 1 + Count, BOXDRAW_HORIZONTAL);
  }
  PrintCharAt(Right, Top + 1 + Count, BOXDRAW_UP_LEFT);
  if (Key != nullptr) {
    *Key = WaitForKey();
  }
  O->SetAttribute(O, SavedAttribute);
  O->EnableCursor(O, SavedCursor);
}

UINTN DecorationAskSaveChanges() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ModuleSystemTable->ConIn;
  EFI_INPUT_KEY Key = {};
  if (In != nullptr) {
    In->ReadKeyStroke(In, &Key); // a key still pending from the form is not an answer
  }
  // Setting bit 0x20 folds ASCII case: 'Y' (0x59) and 'y' (0x79) both become 0x79. The key gets
  // the same treatment before it is compared.
  const CHAR16 Yes = decoration::Text(STR_YES)[0] | 0x20;
  const CHAR16 No = decoration::Text(STR_NO)[0] | 0x20;
  for (;;) {
    ShowDialogBox(&Key, decoration::Text(STR_EMPTY), decoration::Text(STR_UNSAVED),
                  decoration::Text(STR_SAVE_PROMPT), decoration::Text(STR_EMPTY));
    if (Key.ScanCode == SCAN_ESC) {
      return BROWSER_ACTION_NONE;
    }
    if ((Key.UnicodeChar | 0x20) == Yes) {
      return BROWSER_ACTION_SUBMIT;
    }
    if ((Key.UnicodeChar | 0x20) == No) {
      return BROWSER_ACTION_DISCARD;
    }
    if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_NULL) {
      return BROWSER_ACTION_NONE; // no console input: nothing will ever answer
    }
  }
}
