// The text editor's key loop and screen. Every pass takes a snapshot of the buffer, reads the
// pointer and at most one key, and repaints only what changed against the snapshot: the title,
// the status bar, the cursor's row or the whole text area, and the pointer's cell.
#include "shell/debug/edit/TextEditor.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "shell/debug/common/Debug1Support.h"

MainEditorState MainEditor;
// TextEditorRun loops until this becomes TRUE; TextEditorStart resets it, so that an earlier run
// does not end the next one at once.
BOOLEAN EditorExit = FALSE;

namespace {

// Forces the title, status bar and whole text area to be painted whatever the snapshot says.
// TextEditorPaint clears it last, because PaintTextArea still reads it.
BOOLEAN EditorFirst = FALSE;
// TRUE for a pass in which the pointer moved or its left button was down.
BOOLEAN EditorMouseAction = FALSE;
// The console's attribute and mode as TextEditorStart found them; TextEditorStop puts them back.
UINTN StartAttribute = 0;
INT32 StartMode = 0;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console() {
  return ModuleSystemTable->ConOut;
}

UINTN Rows() {
  return MainEditor.ScreenSize.Row;
}
UINTN Columns() {
  return MainEditor.ScreenSize.Column;
}

UINTN Smaller(UINTN A, UINTN B) {
  return A < B ? A : B;
}

// Paints file line Line on screen row Row (1-based) from the view's left column on.
VOID PaintTextRow(const TextLine *Line, UINTN Row) {
  // With the view at column 11 and 80 screen columns, a line of 25 characters gives From 10 and
  // Count 15. A line of 5 ends left of the view, so Count is 0 instead of a wrapped subtraction.
  UINTN From = FileBuffer.LowVisibleRange.Column - 1;
  UINTN Count = Line->Size > From ? Smaller(Line->Size - From, Columns()) : 0;
  PrintLiteralAt(0, INTN(Row - 1), Line->Buffer + From, Count, Columns());
}

// The character of the text at screen cell Position, or a blank.
CHAR16 CharAtCell(const TextPosition &Position) {
  // Screen row 2 shows the view's first line, hence the 2: with the view at row 10, cell row 5
  // shows file row 13. Columns start at 1 on both sides, hence the 1.
  UINTN FileRow = FileBuffer.LowVisibleRange.Row + Position.Row - 2;
  UINTN FileColumn = FileBuffer.LowVisibleRange.Column + Position.Column - 1;
  if (FileRow > FileBuffer.NumLines) {
    return u' ';
  }
  // LineRelative counts from CurrentLine, so this is right only while CurrentLine is the line at
  // FilePosition.Row.
  TextLine *Line = LineRelative(INTN(FileRow) - INTN(FileBuffer.FilePosition.Row));
  if (Line == nullptr || FileColumn > Line->Size) {
    return u' ';
  }
  return Line->Buffer[FileColumn - 1];
}

VOID PaintCell(const TextPosition &Position, UINTN Attribute) {
  // Row 1 and the last row lie outside the text area; on 25 rows only 2 to 24 pass. The column
  // test keeps Column - 1 from wrapping.
  if (Position.Row < 2 || Position.Row > Rows() - 1 || Position.Column < 1) {
    return; // no pointer position yet
  }
  Console()->SetAttribute(Console(), Attribute);
  CHAR16 Char = CharAtCell(Position);
  PrintLiteralAt(INTN(Position.Column - 1), INTN(Position.Row - 1), &Char, 1, 1);
}

VOID DrawMousePointer() {
  if (!MainEditor.MouseSupported || !FileBuffer.MouseNeedRefresh) {
    return;
  }
  FileBuffer.MouseNeedRefresh = FALSE;
  // A movement too small to reach another cell needs no painting. A key pass without pointer
  // action goes on even at the same position, since the text under the pointer may have changed.
  if (FileBuffer.MousePosition == FileBufferBackup.MousePosition && EditorMouseAction) {
    return;
  }
  // The old cell is restored first, so that the highlight survives when both positions are the
  // same cell.
  PaintCell(FileBufferBackup.MousePosition, MainEditor.ColorAttributes);
  PaintCell(FileBuffer.MousePosition, InverseAttribute(MainEditor.ColorAttributes));
  Console()->SetAttribute(Console(), MainEditor.ColorAttributes);
}

// Whole cells from pointer counts: the remainder stays in the accumulator. 64-bit intermediates,
// so that a large movement on a wide screen does not overflow.
INT64 CellsFrom(INT32 &Accumulator, INT32 Movement, UINTN Cells, UINT64 Resolution) {
  // A resolution of 0 means the device does not report this axis; it would also make the divisor
  // 0.
  if (Resolution == 0) {
    return 0;
  }
  // With 80 cells and resolution 4 the divisor is 200. A movement of 7 scales to 560: 2 cells, and
  // the remainder 160 goes back as 2 counts. A further movement of 3 makes 5 counts, 400, exactly
  // 2 cells. Division truncates toward zero, so leftward movements leave a negative remainder.
  INT64 Sum = INT64(Accumulator) + Movement;
  INT64 Scaled = Sum * INT64(Cells);
  INT64 Divisor = 50 * INT64(Resolution);
  INT64 Result = Scaled / Divisor;
  Accumulator = INT32((Scaled % Divisor) / INT64(Cells));
  return Result;
}

UINTN MovedWithin(UINTN Position, INT64 Cells, UINTN Lowest, UINTN Highest) {
  // Signed arithmetic lets a movement past the low edge show as a small or negative number.
  // Testing Lowest first means the unsigned comparison below never sees a negative value.
  INT64 Moved = INT64(Position) + Cells;
  if (Moved < INT64(Lowest)) {
    return Lowest;
  }
  return UINT64(Moved) > Highest ? Highest : UINTN(Moved);
}

// EFI_NOT_FOUND only tells TextEditorRun that nothing happened. Movement is applied before the
// button, so a click reported together with a movement lands on the new cell.
EFI_STATUS EditorPointer(const EFI_SIMPLE_POINTER_STATE &State) {
  BOOLEAN Acted = FALSE;
  if (State.RelativeMovementX != 0 || State.RelativeMovementY != 0) {
    const EFI_SIMPLE_POINTER_MODE *Mode = MainEditor.MouseInterface->Mode;
    INT64 X = CellsFrom(MainEditor.MouseAccumulatorX, State.RelativeMovementX, Columns(),
                        Mode->ResolutionX);
    INT64 Y =
        CellsFrom(MainEditor.MouseAccumulatorY, State.RelativeMovementY, Rows(), Mode->ResolutionY);
    FileBuffer.MousePosition.Column = MovedWithin(FileBuffer.MousePosition.Column, X, 1, Columns());
    FileBuffer.MousePosition.Row = MovedWithin(FileBuffer.MousePosition.Row, Y, 2, Rows() - 1);
    Acted = TRUE;
  }
  if (State.LeftButton) {
    // The cursor's file row and screen row give the offset: cursor on file row 30 at screen row 5,
    // pointer at screen row 8, gives file row 33. A click below the text is then limited to the
    // last line.
    INTN Row = INTN(FileBuffer.FilePosition.Row) + INTN(FileBuffer.MousePosition.Row) -
               INTN(FileBuffer.DisplayPosition.Row);
    UINTN FileRow = Row < 1 ? 1 : Smaller(UINTN(Row), FileBuffer.NumLines);
    TextLine *Line = LineRelative(INTN(FileRow) - INTN(FileBuffer.FilePosition.Row));
    UINTN FileColumn = FileBuffer.LowVisibleRange.Column + FileBuffer.MousePosition.Column - 1;
    if (Line != nullptr) {
      MoveCursorTo(FileRow, Smaller(FileColumn, Line->Size + 1));
    }
    // MoveCursorTo may have stopped at the line's end, short of the clicked cell; the pointer
    // joins the cursor there.
    FileBuffer.MousePosition = FileBuffer.DisplayPosition;
    Acted = TRUE;
  }
  return Acted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Joins the line after Line to it (Backspace at a line start, Delete at a line end).
EFI_STATUS JoinWithNext(TextLine *Line) {
  TextLine *Next = NextLineOf(Line);
  if (Next == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = JoinNextLine(Line, Next);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // JoinNextLine only copied the text, so Next is still in the list and must be unlinked before it
  // is freed.
  UnlinkLine(Next);
  FreeTextLine(Next);
  FileBuffer.NeedRefresh = TRUE;
  FileBuffer.FileModified = TRUE;
  return EFI_SUCCESS;
}

VOID MoveRight() {
  TextLine *Line = FileBuffer.CurrentLine;
  // Column Size + 1, just past the last character, is a valid cursor place; only from there does
  // the cursor go on to the next line.
  if (FileBuffer.FilePosition.Column <= Line->Size) {
    MoveCursorTo(FileBuffer.FilePosition.Row, FileBuffer.FilePosition.Column + 1);
  } else if (!IsLastLine(Line)) {
    MoveCursorTo(FileBuffer.FilePosition.Row + 1, 1);
  }
}

VOID MoveLeft() {
  if (FileBuffer.FilePosition.Column > 1) {
    MoveCursorTo(FileBuffer.FilePosition.Row, FileBuffer.FilePosition.Column - 1);
  } else if (TextLine *Above = PreviousLineOf(FileBuffer.CurrentLine)) {
    MoveCursorTo(FileBuffer.FilePosition.Row - 1, Above->Size + 1);
  }
}

// Moves to row NewRow, keeping the column where that line has it.
VOID MoveToRow(UINTN NewRow) {
  // LineRelative gives NULL outside the text, so Up on the first line and Down on the last do
  // nothing. The column is not remembered: from column 40 over a line of 10 characters the cursor
  // goes to 11 and continues from 11.
  TextLine *Line = LineRelative(INTN(NewRow) - INTN(FileBuffer.FilePosition.Row));
  if (Line != nullptr) {
    MoveCursorTo(NewRow, Smaller(FileBuffer.FilePosition.Column, Line->Size + 1));
  }
}

EFI_STATUS SplitLine() {
  TextLine *Line = FileBuffer.CurrentLine;
  UINTN Cut = FileBuffer.FilePosition.Column - 1;
  // A temporary header over the end of Line's own buffer, which must be duplicated before Line is
  // cut. For "abcdef" at column 4, Cut is 3: the copy gets "def" and Line keeps "abc". If the copy
  // fails, Line is unchanged.
  TextLine Tail = {};
  Tail.Buffer = Line->Buffer + Cut;
  Tail.Size = Line->Size - Cut;
  TextLine *New = DuplicateTextLine(&Tail);
  if (New == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Line keeps its own ending; the new line takes over the ending before it when stored.
  New->Type = kLineEndNone;
  Line->Size = Cut;
  Line->Buffer[Cut] = u'\0';
  // The new line must be linked before MoveCursorTo, which steps CurrentLine onto it.
  LinkLineAfter(Line, New);
  FileBuffer.NeedRefresh = TRUE;
  FileBuffer.FileModified = TRUE;
  MoveCursorTo(FileBuffer.FilePosition.Row + 1, 1);
  return EFI_SUCCESS;
}

EFI_STATUS CharacterInput(CHAR16 Char) {
  TextLine *Line = FileBuffer.CurrentLine;
  UINTN Column = FileBuffer.FilePosition.Column;
  switch (Char) {
  case 0x00:
  case CHAR_TAB:
    return EFI_SUCCESS;
  case CHAR_BACKSPACE:
    if (Column > 1) {
      DeleteCharAt(Line, Column - 1);
      MoveLeft();
      FileBuffer.OnlyLineNeedRefresh = TRUE;
      FileBuffer.FileModified = TRUE;
    } else if (TextLine *Above = PreviousLineOf(Line)) {
      // Moving first puts the cursor at Above's old end, the point of the join, which is lost once
      // Above has grown. It also takes CurrentLine off the line that JoinWithNext frees.
      MoveLeft();
      return JoinWithNext(Above);
    }
    return EFI_SUCCESS;
  case CHAR_LINEFEED:
  case CHAR_CARRIAGE_RETURN:
    return SplitLine();
  default:
    break;
  }
  if (Char < 0x20 || Char > 0x7F) {
    StatusBarPost(u"Unknown Command");
    return EFI_SUCCESS;
  }
  FileBuffer.OnlyLineNeedRefresh = TRUE;
  // Overwrite mode replaces only existing characters; at the line's end it inserts as well.
  // InsertCharAt returns the position after the character, so 0 can only mean failure.
  if (!FileBuffer.ModeInsert && Column <= Line->Size) {
    Line->Buffer[Column - 1] = Char;
  } else if (InsertCharAt(Line, Char, Column - 1) == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  FileBuffer.FileModified = TRUE;
  // The character is already in the line, so Column is at most Size and MoveRight stays on this
  // line.
  MoveRight();
  return EFI_SUCCESS;
}

VOID DeleteForward() {
  TextLine *Line = FileBuffer.CurrentLine;
  if (FileBuffer.FilePosition.Column <= Line->Size) {
    DeleteCharAt(Line, FileBuffer.FilePosition.Column);
    FileBuffer.OnlyLineNeedRefresh = TRUE;
    FileBuffer.FileModified = TRUE;
  } else {
    JoinWithNext(Line);
  }
}

EFI_STATUS TextKeyInput(const EFI_INPUT_KEY &Key) {
  UINTN Row = FileBuffer.FilePosition.Row;
  // The number of text rows, 23 on a 25-row screen, is the distance of a page.
  UINTN Gap = Rows() - 2;
  switch (Key.ScanCode) {
  case SCAN_NULL:
    if (FileBuffer.ReadOnly) {
      StatusBarPost(u"Read Only File Can Not Be Modified");
      return EFI_SUCCESS;
    }
    return CharacterInput(Key.UnicodeChar);
  case SCAN_UP:
    MoveToRow(Row - 1);
    break;
  case SCAN_DOWN:
    MoveToRow(Row + 1);
    break;
  case SCAN_RIGHT:
    MoveRight();
    break;
  case SCAN_LEFT:
    MoveLeft();
    break;
  case SCAN_HOME:
    MoveCursorTo(Row, 1);
    break;
  case SCAN_END:
    MoveCursorTo(Row, FileBuffer.CurrentLine->Size + 1);
    break;
  case SCAN_INSERT:
    FileBuffer.ModeInsert = !FileBuffer.ModeInsert;
    break;
  case SCAN_DELETE:
    if (FileBuffer.ReadOnly) {
      StatusBarPost(u"Read Only File Can Not Be Modified");
    } else {
      DeleteForward();
    }
    break;
  case SCAN_PAGE_UP:
    // The step is cut so that the target is never below row 1: with a page of 23, row 40 goes to
    // 17 and row 10 to 1.
    MoveToRow(Row - (Row <= Gap ? Row - 1 : Gap));
    break;
  case SCAN_PAGE_DOWN:
    // Likewise limited to the last line: in a text of 100 lines, row 95 goes to 100.
    MoveToRow(Row + (Row + Gap > FileBuffer.NumLines ? FileBuffer.NumLines - Row : Gap));
    break;
  default:
    break;
  }
  return EFI_SUCCESS;
}

BOOLEAN TitleChanged() {
  const FileBufferState &B = FileBufferBackup;
  // A missing name on either side counts as a change, which also keeps NULL away from CompareWide.
  BOOLEAN NameDiffers = B.FileName == nullptr || FileBuffer.FileName == nullptr ||
                        CompareWide(B.FileName, FileBuffer.FileName) != 0;
  return NameDiffers || B.FileType != FileBuffer.FileType ||
         B.FileModified != FileBuffer.FileModified || B.ReadOnly != FileBuffer.ReadOnly;
}

} // namespace

VOID PlaceCursor() {
  // Positions in the buffer start at 1, the console's at 0.
  Console()->SetCursorPosition(Console(), FileBuffer.DisplayPosition.Column - 1,
                               FileBuffer.DisplayPosition.Row - 1);
}

VOID PaintTitleBar() {
  TitleBarPaint(FileBuffer.FileName, FileBuffer.FileType, FileBuffer.ReadOnly,
                FileBuffer.FileModified, Columns(), Rows(), 0, 0);
}

VOID MoveCursorTo(UINTN NewRow, UINTN NewCol) {
  FileBufferState &B = FileBuffer;
  UINTN R = Rows();
  UINTN C = Columns();
  INTN RowDelta = INTN(NewRow) - INTN(B.FilePosition.Row);
  // With the view at row 1 and 25 screen rows, the last visible file row is 23. Moving to 24 from
  // screen row 24 keeps that screen row and puts the view at row 2.
  if (NewRow > B.LowVisibleRange.Row + R - 3) {
    // Below the view: the cursor keeps its screen row.
  } else if (NewRow < B.LowVisibleRange.Row) {
    // Keeping the screen row would put the view above row 1. From screen row 10 to file row 3, the
    // cursor goes to screen row 4 and the view to row 1.
    if (NewRow < B.DisplayPosition.Row - 1) {
      B.DisplayPosition.Row = NewRow + 1;
    }
  } else {
    B.DisplayPosition.Row = UINTN(INTN(B.DisplayPosition.Row) + RowDelta);
  }
  B.LowVisibleRange.Row = NewRow - B.DisplayPosition.Row + 2;
  B.FilePosition.Row = NewRow;
  if (NewCol > B.LowVisibleRange.Column + C - 1) {
    // The cursor stops in the last screen column: on 80 columns, going from column 80 to 81 moves
    // the view to column 2.
    B.DisplayPosition.Column = C;
  } else if (NewCol < B.LowVisibleRange.Column) {
    if (NewCol < B.DisplayPosition.Column) {
      B.DisplayPosition.Column = NewCol;
    }
  } else {
    // Needs the old FilePosition.Column, which is therefore replaced only afterwards.
    B.DisplayPosition.Column =
        UINTN(INTN(B.DisplayPosition.Column) + INTN(NewCol) - INTN(B.FilePosition.Column));
  }
  B.LowVisibleRange.Column = NewCol - B.DisplayPosition.Column + 1;
  B.FilePosition.Column = NewCol;
  if (RowDelta != 0) {
    // Keeps CurrentLine on the line at FilePosition.Row, from which LineRelative counts.
    StepCurrentLine(RowDelta);
  }
}

EFI_STATUS PaintTextArea() {
  FileBufferState &B = FileBuffer;
  BOOLEAN ViewMoved = !(B.LowVisibleRange == FileBufferBackup.LowVisibleRange);
  if (!EditorFirst && !B.NeedRefresh && !B.OnlyLineNeedRefresh && !ViewMoved) {
    DrawMousePointer();
    PlaceCursor();
    return EFI_SUCCESS;
  }
  Console()->EnableCursor(Console(), FALSE);
  // One row is enough when only the current line's text changed and the view stayed; a moved view
  // changes what every row shows.
  if (!EditorFirst && !B.NeedRefresh && !ViewMoved) {
    PaintTextRow(B.CurrentLine, B.DisplayPosition.Row);
  } else {
    if (B.Lines == nullptr) {
      DrawMousePointer();
      PlaceCursor();
      Console()->EnableCursor(Console(), TRUE);
      return EFI_SUCCESS;
    }
    TextLine *Line = LineRelative(INTN(B.LowVisibleRange.Row) - INTN(B.FilePosition.Row));
    if (Line == nullptr) {
      Console()->EnableCursor(Console(), TRUE);
      return EFI_LOAD_ERROR;
    }
    UINTN Row = 2;
    for (; Row <= Rows() - 1 && Line != nullptr; ++Row) {
      PaintTextRow(Line, Row);
      Line = NextLineOf(Line);
    }
    // Rows below the last line may still show text from an earlier paint.
    for (; Row <= Rows() - 1; ++Row) {
      BlankScreenRow(Row, Columns(), Rows());
    }
  }
  // The text just painted may have covered the pointer's cell, so the pointer is drawn after it.
  DrawMousePointer();
  PlaceCursor();
  B.NeedRefresh = FALSE;
  B.OnlyLineNeedRefresh = FALSE;
  Console()->EnableCursor(Console(), TRUE);
  return EFI_SUCCESS;
}

VOID TextEditorPaint() {
  ModuleBootServices->Stall(50);
  FileBufferState &B = FileBuffer;
  if (EditorFirst || TitleChanged()) {
    PaintTitleBar();
    PlaceCursor();
  }
  // The bar shows the cursor's row and column and the insert mode, so a change in these repaints
  // it even without a new message.
  if (EditorFirst || !(B.FilePosition == FileBufferBackup.FilePosition) ||
      B.ModeInsert != FileBufferBackup.ModeInsert || StatusBarIsDirty()) {
    StatusBarPaint(Rows(), Columns(), B.FilePosition.Row, B.FilePosition.Column, B.ModeInsert);
    PlaceCursor();
  }
  if (EditorFirst) {
    PlaceCursor();
  }
  PaintTextArea();
  EditorFirst = FALSE;
}

EFI_STATUS TextEditorStart() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console();
  MainEditor = {};
  StartAttribute = UINTN(Out->Mode->Attribute);
  StartMode = Out->Mode->Mode;
  MainEditor.ColorAttributes = UINT8(StartAttribute);
  UINTN Columns = 80;
  UINTN RowCount = 25;
  Out->QueryMode(Out, UINTN(Out->Mode->Mode), &Columns, &RowCount);
  MainEditor.ScreenSize = {RowCount, Columns};
  EFI_STATUS Status = ModuleBootServices->HandleProtocol(
      ModuleSystemTable->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
      reinterpret_cast<VOID **>(&MainEditor.TextInputEx));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_POINTER_PROTOCOL *Mouse = nullptr;
  // The pointer is optional, unlike the keyboard protocol above. When the console handle has none,
  // the first handle offering one is used; otherwise MouseSupported stays FALSE and the pointer
  // code is skipped.
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ModuleSystemTable->ConsoleInHandle,
                                                   &EFI_SIMPLE_POINTER_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Mouse)))) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (!EFI_ERROR(ModuleBootServices->LocateHandleBuffer(
            ByProtocol, &EFI_SIMPLE_POINTER_PROTOCOL_GUID, nullptr, &Count, &Handles)) &&
        Count > 0) {
      ModuleBootServices->HandleProtocol(Handles[0], &EFI_SIMPLE_POINTER_PROTOCOL_GUID,
                                         reinterpret_cast<VOID **>(&Mouse));
    }
    ReleasePool(Handles);
  }
  if (Mouse != nullptr) {
    MainEditor.MouseInterface = Mouse;
    MainEditor.MouseSupported = TRUE;
  }
  if (EFI_ERROR(TitleBarOpen(u"UEFI EDIT"))) {
    PrintDebug1(STR_EDIT_INIT_TITLE_BAR);
    return EFI_LOAD_ERROR;
  }
  ControlKeysLoad(kEditControlKeys);
  if (EFI_ERROR(MainMenuLoad(kEditMenuItems))) {
    PrintDebug1(STR_EDIT_INIT_MAIN_MENU);
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(StatusBarOpen())) {
    PrintDebug1(STR_EDIT_INIT_STATUS_BAR);
    return EFI_LOAD_ERROR;
  }
  PromptLineOpen(MainEditor.TextInputEx);
  if (EFI_ERROR(FileBufferOpen())) {
    PrintDebug1(STR_EDIT_INIT_FILE_BUFFER);
    return EFI_LOAD_ERROR;
  }
  Out->ClearScreen(Out);
  Out->EnableCursor(Out, TRUE);
  EditorFirst = TRUE;
  EditorExit = FALSE;
  EditorMouseAction = FALSE;
  return EFI_SUCCESS;
}

VOID TextEditorStop() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console();
  TitleBarClose();
  StatusBarClose();
  PromptLineClose();
  MainMenuUnload();
  FileBufferClose();
  FreeTextLine(MainEditor.CutLine);
  MainEditor.CutLine = nullptr;
  if (Out->Mode->Mode != StartMode) {
    Out->SetMode(Out, UINTN(StartMode));
  }
  // The attribute is restored before the clear, which fills the screen with the current
  // background.
  Out->SetAttribute(Out, StartAttribute);
  Out->ClearScreen(Out);
}

EFI_STATUS TextEditorRun() {
  EFI_STATUS Status = EFI_SUCCESS;
  while (!EditorExit) {
    EditorMouseAction = FALSE;
    // Taken before any input is handled, so that the paint at the end of the pass sees every
    // change made in it.
    FileBufferSnapshot();
    if (MainEditor.MouseSupported) {
      EFI_SIMPLE_POINTER_STATE State = {};
      if (!EFI_ERROR(MainEditor.MouseInterface->GetState(MainEditor.MouseInterface, &State)) &&
          !EFI_ERROR(EditorPointer(State))) {
        EditorMouseAction = TRUE;
        FileBuffer.MouseNeedRefresh = TRUE;
      }
    }
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input = MainEditor.TextInputEx;
    EFI_KEY_DATA Key = {};
    // CheckEvent does not wait: without a key the pass still paints, which is how pointer movement
    // gets shown.
    if (EFI_ERROR(ModuleBootServices->CheckEvent(Input->WaitForKeyEx)) ||
        EFI_ERROR(ReadEditorKey(Input, &Key))) {
      TextEditorPaint();
      continue;
    }
    FileBuffer.MouseNeedRefresh = TRUE;
    StatusBarMarkDirty();
    // Control keys come first; EFI_NOT_FOUND means the key is not one of them and goes on to the
    // tests below.
    Status = MainMenuRunControlKey(Key);
    if (Status == EFI_NOT_FOUND) {
      if (HasCommandModifier(Key.KeyState.KeyShiftState)) {
        StatusBarPost(u"Unknown Command");
        FileBuffer.MouseNeedRefresh = FALSE;
        Status = EFI_SUCCESS;
      } else if (Key.Key.ScanCode <= SCAN_PAGE_DOWN) {
        Status = TextKeyInput(Key.Key);
      } else if (Key.Key.ScanCode >= SCAN_F1 && Key.Key.ScanCode <= SCAN_F12) {
        Status = MainMenuRunFunctionKey(Key.Key);
      } else {
        StatusBarPost(u"Unknown Command");
        FileBuffer.MouseNeedRefresh = FALSE;
        Status = EFI_SUCCESS;
      }
    }
    // The general message is used only when the command left no text of its own.
    if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && StatusBarText()[0] == u'\0') {
      StatusBarPost(u"Disk Error. Try Again");
    }
    TextEditorPaint();
    // Running out of memory ends the loop, after one last paint; other errors leave the editor
    // running.
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
  }
  return Status;
}
