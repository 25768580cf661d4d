// The hex editor's key loop and screen. Every pass takes a snapshot of the buffer, reads the
// pointer and at most one key, and repaints what changed against the snapshot: the title, the
// status bar, the cursor's row or the data rows, and the pointer's cell.
#include "shell/debug/hexedit/HexEditor.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "shell/debug/common/Debug1Support.h"

// HexEditorStart resets all of it. A selection exists when SelectStart and SelectEnd are both
// non-zero; one of them alone paints nothing, which the key loop uses while a drag has no valid
// end.
HexMainEditorState HexMainEditor;
// Tested at the top of the key loop, so the pass that sets it still paints. HexEditorStart clears
// it, or a second session would end at once.
BOOLEAN HexEditorExit = FALSE;

namespace {

// TRUE until the first HexEditorPaint is done: no snapshot comparison can tell that the screen is
// still empty, so this flag forces the full paint.
BOOLEAN EditorFirst = FALSE;
// TRUE for the rest of a pass in which the pointer did something. PaintHexRow then redraws the
// digits alone, and PaintHexArea may limit itself to the rows the selection touches.
BOOLEAN EditorMouseAction = FALSE;
// Console attribute and mode as found by HexEditorStart, for HexEditorStop to put back.
UINTN StartAttribute = 0;
INT32 StartMode = 0;
// The selection lives in HexMainEditor rather than in BufferImage, so its previous value is kept
// here beside the buffer's snapshot.
UINTN SnapshotSelectStart = 0;
UINTN SnapshotSelectEnd = 0;

// 1-based columns: the high digit of byte 1 is at 10 and the low digit of byte 16 at 57. The
// pointer is held between these two.
constexpr UINTN kFirstDigitColumn = 10;
constexpr UINTN kLastDigitColumn = 57;
constexpr UINTN kCharColumn = 59; // 0-based column of the character field

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console() {
  return ModuleSystemTable->ConOut;
}

UINTN Rows() {
  return HexMainEditor.ScreenSize.Row;
}
UINTN Columns() {
  return HexMainEditor.ScreenSize.Column;
}

UINTN Highlight() {
  return InverseAttribute(HexMainEditor.ColorAttributes);
}

// The screen column (1-based) of the high digit of byte Byte (1 to 16).
UINTN ByteColumn(UINTN Byte) {
  // A byte takes two digits and a blank, three columns; from byte 9 on, the gap between the groups
  // adds one more. Byte 8 starts at column 31, byte 9 at 35 and byte 16 at 56.
  return Byte <= 8 ? 3 * Byte + 7 : 3 * Byte + 8;
}

// The byte (1 to 16, or 0 for none) under screen column Column and whether it is the high digit.
UINTN ColumnToByte(UINTN Column, BOOLEAN *High) {
  *High = FALSE;
  // Columns before the first digit belong to the offset field. There is no check at the other end:
  // a column past kLastDigitColumn would give a byte above 16.
  if (Column < kFirstDigitColumn) {
    return 0;
  }
  UINTN X = Column - kFirstDigitColumn;
  // Column 34 is the extra blank between the groups. Past it, counting from 11 instead of 10
  // removes that blank: column 35 gives X = 24, which is the high digit of byte 24 / 3 + 1 = 9.
  if (X == 24) {
    return 0;
  }
  if (X > 24) {
    X = Column - 11;
  }
  if (X % 3 == 2) {
    return 0;
  }
  *High = X % 3 == 0;
  return X / 3 + 1;
}

UINTN LineOfOffset(UINTN Offset) {
  return (Offset - 1) / kHexLineBytes + 1;
}

// The selected bytes of line LineNumber: FALSE without any, else the first and last (1-based).
BOOLEAN SelectedBytes(UINTN LineNumber, UINTN *First, UINTN *Last) {
  UINTN Start = HexMainEditor.SelectStart;
  UINTN End = HexMainEditor.SelectEnd;
  if (Start == 0 || End == 0 || LineNumber < LineOfOffset(Start) ||
      LineNumber > LineOfOffset(End)) {
    return FALSE;
  }
  *First = LineNumber == LineOfOffset(Start) ? (Start - 1) % kHexLineBytes + 1 : 1;
  *Last = LineNumber == LineOfOffset(End) ? (End - 1) % kHexLineBytes + 1 : kHexLineBytes;
  // Ends in the wrong order on one line give First above Last, which counts as no selection.
  return *First <= *Last;
}

// Whether screen cell (Row, Column) lies in the selected band.
BOOLEAN CellInSelection(UINTN Row, UINTN Column) {
  // Line LowVisibleRow is shown on screen row 2, below the title bar, hence the 2 in the
  // conversions between screen rows and lines.
  UINTN LineNumber = BufferImage.LowVisibleRow + Row - 2;
  UINTN First = 0;
  UINTN Last = 0;
  if (!SelectedBytes(LineNumber, &First, &Last)) {
    return FALSE;
  }
  // The blanks between selected bytes belong to the band, as PaintHexRow prints them in the byte's
  // colour; the blank after the last byte does not.
  return Column >= ByteColumn(First) && Column <= ByteColumn(Last) + 1;
}

// Row is the 1-based screen row and LineNumber the 1-based line of the buffer. Bytes past the end
// of a short line are written as blanks, so digits from an earlier paint do not stay behind.
VOID PaintHexRow(const HexLine *Line, UINTN Row, UINTN LineNumber) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console();
  UINTN Normal = HexMainEditor.ColorAttributes;
  INTN Y = INTN(Row - 1);
  UINTN First = 0;
  UINTN Last = 0;
  BOOLEAN Selected = SelectedBytes(LineNumber, &First, &Last);
  Out->SetAttribute(Out, Normal);
  if (!EditorMouseAction) {
    PrintFormattedAt(0, Y, u"%08lX ", UINT64((LineNumber - 1) * kHexLineBytes));
  }
  for (UINTN Byte = 1; Byte <= kHexLineBytes; ++Byte) {
    BOOLEAN InBand = Selected && Byte >= First && Byte <= Last;
    Out->SetAttribute(Out, InBand ? Highlight() : Normal);
    // Byte 8 prints two blanks to cover the extra column before byte 9 as well, which no other
    // byte writes.
    const CHAR16 *Gap = Byte == 8 ? u"  " : u" ";
    INTN X = INTN(ByteColumn(Byte) - 1);
    if (Byte <= Line->Size) {
      PrintFormattedAt(X, Y, u"%02X%s", UINT32(Line->Buffer[Byte - 1]), Gap);
    } else {
      PrintFormattedAt(X, Y, u"  %s", Gap);
    }
  }
  Out->SetAttribute(Out, Normal);
  if (!EditorMouseAction) {
    CHAR16 Text[kHexLineBytes + 1];
    for (UINTN Byte = 0; Byte < kHexLineBytes; ++Byte) {
      // Values up to 0x1F would act as control characters on the console, so they are shown as
      // dots; higher values are passed on unchanged.
      UINT8 Value = Byte < Line->Size ? Line->Buffer[Byte] : UINT8(' ');
      Text[Byte] = Byte >= Line->Size ? u' ' : Value <= 0x1F ? u'.' : CHAR16(Value);
    }
    PrintLiteralAt(INTN(kCharColumn), Y, Text, kHexLineBytes, kHexLineBytes);
  }
  // The gap after the last selected byte was printed highlighted with it, so the column right
  // after that byte is set back to the normal colour.
  if (Selected) {
    PrintLiteralAt(INTN(ByteColumn(Last) + 1), Y, u" ", 1, 1);
  }
}

// The cell at (Row, Column): a blank, then the digit of the byte under it.
VOID PaintPointerCell(const HexPosition &Cell, BOOLEAN Inverse) {
  // The first and last screen rows hold the title and status bars and are not drawn over. A
  // position of zero is refused here too, before it is turned into 0-based coordinates.
  if (Cell.Row < 2 || Cell.Row > Rows() - 1 || Cell.Column < 1) {
    return;
  }
  BOOLEAN Inside = CellInSelection(Cell.Row, Cell.Column);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console();
  // The pointer takes the opposite colour of its surroundings: highlighted outside the band,
  // normal inside it. With Inverse FALSE the cell gets back the colour it has without the pointer.
  Out->SetAttribute(Out, Inside != Inverse ? Highlight() : HexMainEditor.ColorAttributes);
  CHAR16 Char = u' ';
  BOOLEAN High = FALSE;
  UINTN Byte = ColumnToByte(Cell.Column, &High);
  INTN Delta =
      INTN(BufferImage.LowVisibleRow + Cell.Row - 2) - INTN(BufferImage.BufferPosition.Row);
  const HexLine *Line = Byte != 0 ? HexLineRelative(Delta) : nullptr;
  if (Line != nullptr && Byte <= Line->Size) {
    static const CHAR16 kDigits[] = u"0123456789ABCDEF";
    UINT8 Value = Line->Buffer[Byte - 1];
    Char = kDigits[High ? Value >> 4 : Value & 0xF];
  }
  PrintLiteralAt(INTN(Cell.Column - 1), INTN(Cell.Row - 1), &Char, 1, 1);
}

VOID DrawHexPointer() {
  if (!HexMainEditor.MouseSupported || !BufferImage.MouseNeedRefresh) {
    return;
  }
  BufferImage.MouseNeedRefresh = FALSE;
  // In a pointer pass without movement the cell is already right. In other passes it is drawn
  // again even at the same place, because a repainted row may have covered it.
  if (BufferImage.MousePosition == BufferImageSnapshotState.MousePosition && EditorMouseAction) {
    return;
  }
  // The old cell is restored before the new one is drawn; the other way round, a pointer that did
  // not move would be wiped out.
  PaintPointerCell(BufferImageSnapshotState.MousePosition, FALSE);
  PaintPointerCell(BufferImage.MousePosition, TRUE);
  Console()->SetAttribute(Console(), HexMainEditor.ColorAttributes);
}

// Printing moves the console cursor, so this comes after all other drawing. DisplayPosition is
// 1-based, the console 0-based.
VOID PlaceHexCursor() {
  Console()->SetCursorPosition(Console(), BufferImage.DisplayPosition.Column - 1,
                               BufferImage.DisplayPosition.Row - 1);
}

// Whole cells from pointer counts; 64-bit intermediates so that large movements cannot wrap.
INT64 CellsFrom(INT32 &Accumulator, INT32 Movement, UINTN Cells, UINT64 Resolution) {
  // A resolution of zero means that the device does not report this axis; it would also make the
  // divisor zero.
  if (Resolution == 0) {
    return 0;
  }
  // One cell takes 50 * Resolution / Cells counts, and what is left over waits in Accumulator so
  // that slow movement adds up. With 80 cells and resolution 10, a movement of 15 gives 1200 / 500
  // = 2 cells and leaves 200 / 80 = 2 counts. Division truncates towards zero, so the remainder
  // keeps the sign of the movement.
  INT64 Sum = INT64(Accumulator) + Movement;
  INT64 Scaled = Sum * INT64(Cells);
  INT64 Divisor = 50 * INT64(Resolution);
  Accumulator = INT32((Scaled % Divisor) / INT64(Cells));
  return Scaled / Divisor;
}

// The lower limit is tested while the value is signed, so a negative result is caught before the
// unsigned comparison could take it for a huge one.
UINTN MovedWithin(UINTN Position, INT64 Cells, UINTN Lowest, UINTN Highest) {
  INT64 Moved = INT64(Position) + Cells;
  if (Moved < INT64(Lowest)) {
    return Lowest;
  }
  return UINT64(Moved) > Highest ? Highest : UINTN(Moved);
}

// EFI_SUCCESS tells the key loop that there is something to handle: a movement, a held button or
// its release. *ButtonWasDown carries the button from call to call, and the loop compares it
// before and after to find the press and the release.
EFI_STATUS HexEditorPointer(const EFI_SIMPLE_POINTER_STATE &State, BOOLEAN *ButtonWasDown) {
  BufferImageState &B = BufferImage;
  BOOLEAN Moved = FALSE;
  if (State.RelativeMovementX != 0 || State.RelativeMovementY != 0) {
    const EFI_SIMPLE_POINTER_MODE *Mode = HexMainEditor.MouseInterface->Mode;
    INT64 X = CellsFrom(HexMainEditor.MouseAccumulatorX, State.RelativeMovementX, Columns(),
                        Mode->ResolutionX);
    INT64 Y = CellsFrom(HexMainEditor.MouseAccumulatorY, State.RelativeMovementY, Rows(),
                        Mode->ResolutionY);
    B.MousePosition.Column =
        MovedWithin(B.MousePosition.Column, X, kFirstDigitColumn, kLastDigitColumn);
    B.MousePosition.Row = MovedWithin(B.MousePosition.Row, Y, 2, Rows() - 1);
    Moved = TRUE;
  }
  if (!State.LeftButton) {
    // The release is reported once even without movement, since the loop ends a drag on it.
    if (*ButtonWasDown) {
      *ButtonWasDown = FALSE;
      return EFI_SUCCESS;
    }
    return Moved ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  BOOLEAN High = FALSE;
  UINTN Column = B.MousePosition.Column;
  UINTN Byte = ColumnToByte(Column, &High);
  if (Byte == 0) {
    // A separator: the next byte's high digit (between the groups, byte 9).
    BOOLEAN Ignored = FALSE;
    Byte = Column - kFirstDigitColumn == 24 ? 9 : ColumnToByte(Column + 1, &Ignored);
    High = TRUE;
  }
  INTN Wanted =
      INTN(B.BufferPosition.Row) + INTN(B.MousePosition.Row) - INTN(B.DisplayPosition.Row);
  UINTN Row = Wanted < 1 ? 1 : UINTN(Wanted);
  if (Row > B.NumLines) {
    Row = B.NumLines;
    High = TRUE;
  }
  const HexLine *Line = HexLineRelative(INTN(Row) - INTN(B.BufferPosition.Row));
  if (Line == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A first press past the end of the line goes to the append position, but a drag needs a byte
  // that exists. On a line of 5 bytes with the pointer on byte 9, a press gives byte 6 and a drag
  // byte 5; on an empty line a drag falls back to byte 16 of the line above.
  if (Byte > Line->Size) {
    if (*ButtonWasDown) {
      if (Line->Size != 0) {
        Byte = Line->Size;
      } else if (Row > 1) {
        --Row;
        Byte = kHexLineBytes;
      } else {
        Byte = 1;
      }
      High = FALSE;
    } else {
      Byte = Line->Size + 1;
      High = TRUE;
    }
  }
  HexMoveCursorTo(Row, Byte, High);
  // The position may have been adjusted above, so the pointer is put on the digit where the cursor
  // ended up.
  B.MousePosition = B.DisplayPosition;
  *ButtonWasDown = TRUE;
  return EFI_SUCCESS;
}

UINTN CursorOffset() {
  return (BufferImage.BufferPosition.Row - 1) * kHexLineBytes + BufferImage.BufferPosition.Column;
}

// On the last line a deletion changes that row alone; anywhere earlier, bytes from the following
// lines move up and the whole view is out of date.
VOID RefreshAfterDelete(BOOLEAN LastLine) {
  if (LastLine) {
    BufferImage.OnlyLineNeedRefresh = TRUE;
  } else {
    BufferImage.NeedRefresh = TRUE;
  }
}

EFI_STATUS HexDigitInput(CHAR16 Char) {
  UINT8 Digit = 0;
  if (Char >= u'0' && Char <= u'9') {
    Digit = UINT8(Char - u'0');
  } else if (Char >= u'a' && Char <= u'f') {
    Digit = UINT8(Char - u'a' + 10);
  } else if (Char >= u'A' && Char <= u'F') {
    Digit = UINT8(Char - u'A' + 10);
  } else {
    // Other characters are dropped without a message and leave the buffer unmodified.
    return EFI_SUCCESS;
  }
  BufferImageState &B = BufferImage;
  HexLine *Line = B.CurrentLine;
  UINTN Row = B.BufferPosition.Row;
  UINTN Byte = B.BufferPosition.Column;
  B.OnlyLineNeedRefresh = TRUE;
  // At the append position the digit becomes a new byte of its own, with the cursor on its low
  // digit: typing 4 then 1 gives 0x04, then 0x41. Byte is at most 16 and above Size, so the line
  // has room.
  if (Byte > Line->Size) {
    Line->Buffer[Line->Size++] = Digit;
    HexMoveCursorTo(Row, Line->Size, FALSE);
  } else {
    // The old value moves up by one digit whichever digit the cursor is on. Typing A then B over
    // 0x12 gives 0x2A, then 0xAB.
    Line->Buffer[Byte - 1] = UINT8((Line->Buffer[Byte - 1] << 4) | Digit);
    if (B.HighBits) {
      HexMoveCursorTo(Row, Byte, FALSE);
    } else if (Byte < kHexLineBytes) {
      HexMoveCursorTo(Row, Byte + 1, TRUE);
    } else {
      // After byte 16 the cursor needs a next line to stand on, so an empty one is appended when
      // this is the last.
      if (IsLastHexLine(Line) && AppendHexLine() == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      // A single-row repaint draws the cursor's line, which from here on is the next one; the
      // edited row would keep its old digits.
      B.NeedRefresh = TRUE;
      B.OnlyLineNeedRefresh = FALSE;
      HexMoveCursorTo(Row + 1, 1, TRUE);
    }
  }
  B.Modified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexCharInput(CHAR16 Char) {
  BufferImageState &B = BufferImage;
  switch (Char) {
  case 0x00:
  case CHAR_TAB:
  case CHAR_LINEFEED:
  case CHAR_CARRIAGE_RETURN:
    return EFI_SUCCESS;
  case CHAR_BACKSPACE: {
    if (B.BufferPosition.Row == 1 && B.BufferPosition.Column == 1) {
      return EFI_SUCCESS;
    }
    // From byte 1 the deleted byte is on the line above, so more than one row changes even when
    // the cursor is on the last line.
    BOOLEAN LastLine = IsLastHexLine(B.CurrentLine) && B.BufferPosition.Column != 1;
    EFI_STATUS Status = DeleteBytes(CursorOffset() - 2, 1, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    B.Modified = TRUE;
    RefreshAfterDelete(LastLine);
    return EFI_SUCCESS;
  }
  default:
    break;
  }
  if (Char >= 0x20 && Char <= 0x7F) {
    return HexDigitInput(Char);
  }
  StatusBarPost(u"Unknown Command");
  return EFI_SUCCESS;
}

EFI_STATUS HexKeyInput(const EFI_INPUT_KEY &Key) {
  BufferImageState &B = BufferImage;
  HexLine *Line = B.CurrentLine;
  UINTN Row = B.BufferPosition.Row;
  UINTN Byte = B.BufferPosition.Column;
  // The number of data rows, and so the length of a page: 23 on a screen of 25 rows.
  UINTN Gap = Rows() - 2;
  switch (Key.ScanCode) {
  case SCAN_NULL:
    return HexCharInput(Key.UnicodeChar);
  case SCAN_UP:
    // The column is kept unchecked, which relies on a line with another one below it holding all
    // 16 bytes. Left makes the same assumption when it goes to byte 16 of the line above.
    if (Row > 1) {
      HexMoveCursorTo(Row - 1, Byte, B.HighBits);
    }
    break;
  case SCAN_DOWN:
    if (const HexLine *Below = NextHexLine(Line)) {
      // A column past the end of a shorter line becomes its append position. That stays within 16,
      // because a full line has room for any column and does not get to the else branch.
      if (Byte <= Below->Size) {
        HexMoveCursorTo(Row + 1, Byte, B.HighBits);
      } else {
        HexMoveCursorTo(Row + 1, Below->Size + 1, TRUE);
      }
    }
    break;
  case SCAN_RIGHT:
    // The append position is the furthest the cursor goes to the right on a short line; leaving
    // byte 16 takes an existing next line.
    if (Byte <= Line->Size) {
      if (Byte < kHexLineBytes) {
        HexMoveCursorTo(Row, Byte + 1, TRUE);
      } else if (NextHexLine(Line) != nullptr) {
        HexMoveCursorTo(Row + 1, 1, TRUE);
      }
    }
    break;
  case SCAN_LEFT:
    if (Byte > 1) {
      HexMoveCursorTo(Row, Byte - 1, TRUE);
    } else if (Row > 1) {
      HexMoveCursorTo(Row - 1, kHexLineBytes, TRUE);
    }
    break;
  case SCAN_HOME:
    HexMoveCursorTo(Row, 1, TRUE);
    break;
  case SCAN_END:
    // A full line has no append position, so End stops on the low digit of byte 16.
    if (Line->Size == kHexLineBytes) {
      HexMoveCursorTo(Row, kHexLineBytes, FALSE);
    } else {
      HexMoveCursorTo(Row, Line->Size + 1, TRUE);
    }
    break;
  case SCAN_INSERT:
    StatusBarPost(u"Unknown Command");
    break;
  case SCAN_DELETE:
    // At the append position there is no byte to delete.
    if (Byte <= Line->Size) {
      BOOLEAN LastLine = IsLastHexLine(Line);
      EFI_STATUS Status = DeleteBytes(CursorOffset() - 1, 1, nullptr);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      B.Modified = TRUE;
      RefreshAfterDelete(LastLine);
    }
    break;
  case SCAN_PAGE_UP: {
    UINTN Up = Row <= Gap ? Row - 1 : Gap;
    HexMoveCursorTo(Row - Up, Byte, B.HighBits);
    break;
  }
  case SCAN_PAGE_DOWN: {
    UINTN Down = Row + Gap > B.NumLines ? B.NumLines - Row : Gap;
    const HexLine *Target = HexLinesForward(Down);
    if (Target != nullptr && Byte > Target->Size) {
      HexMoveCursorTo(Row + Down, Target->Size + 1, TRUE);
    } else {
      HexMoveCursorTo(Row + Down, Byte, B.HighBits);
    }
    break;
  }
  default:
    break;
  }
  return EFI_SUCCESS;
}

// Compares what the title bar shows with the snapshot. A name that is not set counts as a change,
// which also keeps null away from CompareWide.
BOOLEAN SourceChanged() {
  const BufferImageState &B = BufferImage;
  const BufferImageState &S = BufferImageSnapshotState;
  if (B.BufferType != S.BufferType || B.Modified != S.Modified ||
      B.FileSource.ReadOnly != S.FileSource.ReadOnly) {
    return TRUE;
  }
  switch (B.BufferType) {
  case kFileTypeFileBuffer:
    return B.FileSource.FileName == nullptr || S.FileSource.FileName == nullptr ||
           CompareWide(B.FileSource.FileName, S.FileSource.FileName) != 0;
  case kFileTypeDiskBuffer:
    return B.DiskSource.Offset != S.DiskSource.Offset || B.DiskSource.Size != S.DiskSource.Size ||
           B.DiskSource.Name == nullptr || S.DiskSource.Name == nullptr ||
           CompareWide(B.DiskSource.Name, S.DiskSource.Name) != 0;
  case kFileTypeMemBuffer:
    return B.MemorySource.Offset != S.MemorySource.Offset ||
           B.MemorySource.Size != S.MemorySource.Size;
  default:
    return FALSE;
  }
}

// The selection ends' lines before and after a pointer action: the range of lines to repaint.
VOID SelectionLines(UINTN *First, UINTN *Last) {
  UINTN Starts[] = {SnapshotSelectStart, HexMainEditor.SelectStart};
  UINTN Ends[] = {SnapshotSelectEnd, HexMainEditor.SelectEnd};
  *First = ~UINTN(0);
  *Last = 0;
  for (UINTN Start : Starts) {
    if (Start != 0 && LineOfOffset(Start) < *First) {
      *First = LineOfOffset(Start);
    }
  }
  for (UINTN End : Ends) {
    if (End != 0 && LineOfOffset(End) > *Last) {
      *Last = LineOfOffset(End);
    }
  }
}

} // namespace

// Taken before the pointer and the key are read; a later one in the same pass would hide their
// changes from the comparisons that decide what to repaint.
VOID HexEditorSnapshot() {
  BufferImageSnapshot();
  SnapshotSelectStart = HexMainEditor.SelectStart;
  SnapshotSelectEnd = HexMainEditor.SelectEnd;
}

// Keeps three things in step: the cursor's place in the buffer, its place on the screen, and the
// first line in view. Row must be an existing line; the view scrolls only when Row lies outside
// it.
VOID HexMoveCursorTo(UINTN Row, UINTN Column, BOOLEAN High) {
  BufferImageState &B = BufferImage;
  UINTN R = Rows();
  B.HighBits = High;
  INTN RowDelta = INTN(Row) - INTN(B.BufferPosition.Row);
  if (Row > B.LowVisibleRow + R - 3) {
    // Below the view: the cursor keeps its screen row.
  } else if (Row < B.LowVisibleRow) {
    if (Row < B.DisplayPosition.Row - 1) {
      B.DisplayPosition.Row = Row + 1;
    }
  } else {
    B.DisplayPosition.Row = UINTN(INTN(B.DisplayPosition.Row) + RowDelta);
  }
  B.LowVisibleRow = Row - B.DisplayPosition.Row + 2;
  B.BufferPosition.Row = Row;
  B.BufferPosition.Column = Column;
  B.DisplayPosition.Column = ByteColumn(Column) + (High ? 0 : 1);
  // CurrentLine has to be the line that BufferPosition.Row names, since digit entry and the
  // single-row repaint use it directly.
  if (RowDelta != 0) {
    StepCurrentHexLine(RowDelta);
  }
}

// Picks the least work that brings the screen up to date: pointer and cursor, the cursor's row,
// the rows of a changed selection, or all data rows. A scrolled view calls for all rows whatever
// the flags say.
VOID PaintHexArea() {
  BufferImageState &B = BufferImage;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console();
  BOOLEAN ViewMoved = B.LowVisibleRow != BufferImageSnapshotState.LowVisibleRow;
  if (!EditorFirst && !B.NeedRefresh && !B.OnlyLineNeedRefresh && !ViewMoved) {
    DrawHexPointer();
    PlaceHexCursor();
    return;
  }
  // Hidden while rows are printed, as the cursor would otherwise be seen running along with the
  // output.
  Out->EnableCursor(Out, FALSE);
  if (!EditorFirst && !B.NeedRefresh && !ViewMoved) {
    PaintHexRow(B.CurrentLine, B.DisplayPosition.Row, B.BufferPosition.Row);
  } else {
    UINTN FirstRow = 2;
    UINTN LastRow = Rows() - 1;
    if (EditorMouseAction && HexMainEditor.SelectStart != 0 && HexMainEditor.SelectEnd != 0 &&
        !ViewMoved) {
      UINTN First = 0;
      UINTN Last = 0;
      SelectionLines(&First, &Last);
      UINTN FirstShown = First > B.LowVisibleRow ? First - B.LowVisibleRow + 2 : 2;
      UINTN LastShown = Last >= B.LowVisibleRow ? Last - B.LowVisibleRow + 2 : 1;
      FirstRow = FirstShown > FirstRow ? FirstShown : FirstRow;
      LastRow = LastShown < LastRow ? LastShown : LastRow;
    }
    // The refresh flags stay set on this way out, so the rows are painted once there are lines.
    if (B.Lines == nullptr) {
      DrawHexPointer();
      PlaceHexCursor();
      Out->EnableCursor(Out, TRUE);
      return;
    }
    UINTN LineNumber = B.LowVisibleRow + FirstRow - 2;
    HexLine *Line = HexLineRelative(INTN(LineNumber) - INTN(B.BufferPosition.Row));
    UINTN Row = FirstRow;
    for (; Row <= LastRow && Line != nullptr; ++Row, ++LineNumber) {
      PaintHexRow(Line, Row, LineNumber);
      Line = NextHexLine(Line);
    }
    // Rows below the last line are blanked, as they may still show lines that are gone.
    for (; Row <= LastRow; ++Row) {
      BlankScreenRow(Row, Columns(), Rows());
    }
  }
  // After the rows, which would otherwise print over the pointer's cell.
  DrawHexPointer();
  PlaceHexCursor();
  B.NeedRefresh = FALSE;
  B.OnlyLineNeedRefresh = FALSE;
  Out->EnableCursor(Out, TRUE);
}

VOID PaintHexTitle() {
  const BufferImageState &B = BufferImage;
  switch (B.BufferType) {
  case kFileTypeFileBuffer:
    TitleBarPaint(B.FileSource.FileName, kFileTypeFileBuffer, B.FileSource.ReadOnly, B.Modified,
                  Columns(), Rows(), 0, 0);
    break;
  case kFileTypeDiskBuffer:
    TitleBarPaint(B.DiskSource.Name, kFileTypeDiskBuffer, FALSE, B.Modified, Columns(), Rows(),
                  B.DiskSource.Offset, B.DiskSource.Size);
    break;
  default:
    TitleBarPaint(nullptr, kFileTypeMemBuffer, FALSE, FALSE, Columns(), Rows(), 0, 0);
    break;
  }
}

VOID HexEditorPaint() {
  // The loop polls instead of waiting for an event; this pause of 50 microseconds is taken on each
  // paint.
  ModuleBootServices->Stall(50);
  if (EditorFirst || SourceChanged()) {
    PaintHexTitle();
    PaintHexArea();
  }
  // The data area is painted after the bars because it ends by putting the console cursor back on
  // the current digit.
  StatusBarPaint(Rows(), Columns(), kHiddenPosition, kHiddenPosition, FALSE);
  PaintHexArea();
  if (EditorFirst) {
    PaintHexArea();
  }
  // Cleared last: as long as it is TRUE, each PaintHexArea call above does a full paint.
  EditorFirst = FALSE;
}

EFI_STATUS HexEditorStart() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console();
  HexMainEditor = {};
  HexMainEditor.SelectStart = 1;
  HexMainEditor.SelectEnd = 1;
  // Read before anything is drawn, so that HexEditorStop can restore the console as it was.
  StartAttribute = UINTN(Out->Mode->Attribute);
  StartMode = Out->Mode->Mode;
  HexMainEditor.ColorAttributes = UINT8(StartAttribute);
  UINTN ColumnCount = 80;
  UINTN RowCount = 25;
  Out->QueryMode(Out, UINTN(Out->Mode->Mode), &ColumnCount, &RowCount);
  HexMainEditor.ScreenSize = {RowCount, ColumnCount};
  EFI_STATUS Status = ModuleBootServices->HandleProtocol(
      ModuleSystemTable->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
      reinterpret_cast<VOID **>(&HexMainEditor.TextInputEx));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The pointer is optional: the console's own handle is tried first, then the first handle that
  // offers the protocol. Without one MouseSupported stays FALSE and the editor runs on keys alone,
  // whereas missing extended text input ends the start above.
  EFI_SIMPLE_POINTER_PROTOCOL *Mouse = nullptr;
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
    HexMainEditor.MouseInterface = Mouse;
    HexMainEditor.MouseSupported = TRUE;
  }
  if (EFI_ERROR(TitleBarOpen(u"UEFI HEXEDIT"))) {
    PrintDebug1(STR_HEXEDIT_INIT_TITLE_BAR);
    return EFI_LOAD_ERROR;
  }
  ControlKeysLoad(kHexEditControlKeys);
  if (EFI_ERROR(MainMenuLoad(kHexEditMenuItems))) {
    PrintDebug1(STR_HEXEDIT_INIT_MAIN_MENU);
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(StatusBarOpen())) {
    PrintDebug1(STR_HEXEDIT_INIT_STATUS_BAR);
    return EFI_LOAD_ERROR;
  }
  // Needs the TextInputEx found above.
  PromptLineOpen(HexMainEditor.TextInputEx);
  if (EFI_ERROR(BufferImageOpen())) {
    PrintDebug1(STR_HEXEDIT_INIT_BUFFER_IMAGE);
    return EFI_LOAD_ERROR;
  }
  ClipBoardOpen();
  Out->ClearScreen(Out);
  Out->EnableCursor(Out, TRUE);
  EditorFirst = TRUE;
  HexEditorExit = FALSE;
  EditorMouseAction = FALSE;
  return EFI_SUCCESS;
}

VOID HexEditorStop() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console();
  TitleBarClose();
  MainMenuUnload();
  StatusBarClose();
  PromptLineClose();
  BufferImageClose();
  ClipBoardClose();
  if (Out->Mode->Mode != StartMode) {
    Out->SetMode(Out, UINTN(StartMode));
  }
  // The attribute goes back before the clearing, because ClearScreen fills the screen with the
  // current background colour.
  Out->SetAttribute(Out, StartAttribute);
  Out->ClearScreen(Out);
}

EFI_STATUS HexEditorRun() {
  BufferImageState &B = BufferImage;
  EFI_STATUS Status = EFI_SUCCESS;
  // A drag has three stages: FirstDown after the press, with the position kept in DownAt; Dragging
  // once the cursor has left that position; and the release, which fixes the selection. A click
  // without movement leaves the selection as it was.
  BOOLEAN ButtonWasDown = FALSE;
  BOOLEAN FirstDown = FALSE;
  BOOLEAN Dragging = FALSE;
  HexPosition DownAt = {};
  BOOLEAN LengthWarned = FALSE;
  while (!HexEditorExit) {
    EditorMouseAction = FALSE;
    HexEditorSnapshot();
    if (HexMainEditor.MouseSupported) {
      EFI_SIMPLE_POINTER_STATE State = {};
      // Copied because HexEditorPointer updates ButtonWasDown; the two together tell press, hold
      // and release apart.
      BOOLEAN WasDown = ButtonWasDown;
      if (!EFI_ERROR(
              HexMainEditor.MouseInterface->GetState(HexMainEditor.MouseInterface, &State)) &&
          !EFI_ERROR(HexEditorPointer(State, &ButtonWasDown))) {
        UINTN Cursor = CursorOffset();
        if (!WasDown && ButtonWasDown) {
          FirstDown = TRUE;
          DownAt = B.BufferPosition;
        } else if (WasDown && ButtonWasDown) {
          if (FirstDown && !(B.BufferPosition == DownAt)) {
            HexMainEditor.SelectStart = (DownAt.Row - 1) * kHexLineBytes + DownAt.Column;
            // No end is known yet, so nothing is highlighted until the next pass with the button
            // held.
            HexMainEditor.SelectEnd = 0;
            Dragging = TRUE;
            FirstDown = FALSE;
          } else if (Dragging) {
            // Selections run forwards only. While the cursor is before the start the end is unset
            // and the band disappears; it comes back when the cursor returns. Releasing the button
            // there drops the selection altogether.
            HexMainEditor.SelectEnd = Cursor >= HexMainEditor.SelectStart ? Cursor : 0;
          }
        } else if (WasDown && !ButtonWasDown) {
          if (Dragging) {
            if (BufferByteCount() == 0) {
              HexMainEditor.SelectStart = 0;
            }
            HexMainEditor.SelectEnd = Cursor;
            if (Cursor < HexMainEditor.SelectStart) {
              HexMainEditor.SelectStart = 0;
              HexMainEditor.SelectEnd = 0;
            }
          }
          Dragging = FALSE;
          FirstDown = FALSE;
        }
        if (HexMainEditor.SelectStart != SnapshotSelectStart ||
            HexMainEditor.SelectEnd != SnapshotSelectEnd) {
          // An end that appears, disappears or changes line affects several rows; otherwise the
          // cursor's row is enough. The zero tests come first so that LineOfOffset is not given an
          // unset offset.
          BOOLEAN LinesChanged =
              (HexMainEditor.SelectStart == 0) != (SnapshotSelectStart == 0) ||
              (HexMainEditor.SelectEnd == 0) != (SnapshotSelectEnd == 0) ||
              (HexMainEditor.SelectStart != 0 &&
               LineOfOffset(HexMainEditor.SelectStart) != LineOfOffset(SnapshotSelectStart)) ||
              (HexMainEditor.SelectEnd != 0 &&
               LineOfOffset(HexMainEditor.SelectEnd) != LineOfOffset(SnapshotSelectEnd));
          if (LinesChanged) {
            B.NeedRefresh = TRUE;
          } else {
            B.OnlyLineNeedRefresh = TRUE;
          }
        }
        EditorMouseAction = TRUE;
        B.MouseNeedRefresh = TRUE;
      }
    }
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input = HexMainEditor.TextInputEx;
    EFI_KEY_DATA Key = {};
    // Without a key the pass still paints, which is how pointer movement gets to the screen.
    if (EFI_ERROR(ModuleBootServices->CheckEvent(Input->WaitForKeyEx)) ||
        EFI_ERROR(ReadEditorKey(Input, &Key))) {
      HexEditorPaint();
      continue;
    }
    B.MouseNeedRefresh = TRUE;
    StatusBarMarkDirty();
    Status = MainMenuRunControlKey(Key);
    if (Status == EFI_NOT_FOUND) {
      // Tested before the plain keys, so that a letter pressed with a command modifier is not
      // entered as a digit.
      if (HasCommandModifier(Key.KeyState.KeyShiftState)) {
        StatusBarPost(u"Unknown Command");
        B.MouseNeedRefresh = FALSE;
        Status = EFI_SUCCESS;
      } else if (Key.Key.ScanCode <= SCAN_PAGE_DOWN) {
        Status = HexKeyInput(Key.Key);
      } else if (Key.Key.ScanCode >= SCAN_F1 && Key.Key.ScanCode <= SCAN_F12) {
        Status = MainMenuRunFunctionKey(Key.Key);
      } else {
        StatusBarPost(u"Unknown Command");
        B.MouseNeedRefresh = FALSE;
        Status = EFI_SUCCESS;
      }
    }
    // The general message is for failures that left the status bar empty; a more exact one posted
    // by the command stays.
    if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && StatusBarText()[0] == u'\0') {
      StatusBarPost(u"Disk Error. Try Again");
    }
    if (B.BufferType != BufferImageSnapshotState.BufferType) {
      LengthWarned = FALSE;
    } else if (B.BufferType == kFileTypeDiskBuffer || B.BufferType == kFileTypeMemBuffer) {
      // Size counts blocks for a disk and bytes for memory. Two blocks of 512 make 1024, so
      // deleting one byte brings the warning; it is posted once and can come again after the
      // length was right or the buffer type changed.
      UINTN Loaded = B.BufferType == kFileTypeDiskBuffer
                         ? B.DiskSource.BlockSize * B.DiskSource.Size
                         : B.MemorySource.Size;
      if (BufferByteCount() != Loaded) {
        if (!LengthWarned) {
          StatusBarPost(u"Disk/Mem Buffer Length should not be changed");
          LengthWarned = TRUE;
        }
      } else {
        LengthWarned = FALSE;
      }
    }
    HexEditorPaint();
    // Checked after the paint, so the screen shows the last state before the loop gives up.
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
  }
  return Status;
}
