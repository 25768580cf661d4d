// The scroll-back console: pass-through members that record what reaches the screen, paging
// back through the recorded rows, the page-break prompt and the Ctrl-S pause.
#include "shell/core/console/ScrollbackConsole.h"

#include "commonlib/memory/Record.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellCoreStrings.h"
#include "shell/core/ShellState.h"
#include "shell/core/support/lib/Prompts.h"

#include <stddef.h>

namespace {

// HoldWhilePaused compares the whole shift state for equality with one of these two, so 's' with
// one Ctrl key counts as Ctrl-S, while Ctrl together with Shift or with the other Ctrl key does
// not.
constexpr UINT32 CtrlLeftShiftState = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 CtrlRightShiftState = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Firmware(ScrollbackConsole *C) {
  return C->FirmwareConsole;
}

// While the flag is set, the members that write text, clear the screen or place the cursor return
// EFI_UNSUPPORTED before they touch the firmware console or the buffers.
BOOLEAN NoConsoleOut() {
  return (CurrentShellState.Flags & STARTUP_FLAG_NO_CONSOLE_OUT) != 0;
}

// Total rows kept, and so the bound for absolute row numbers: 25 rows and 3 screens give 75, with
// valid rows 0 to 74.
UINT64 BufferRows(const ScrollbackConsole *C) {
  return C->Rows * C->Screens;
}
// The stride is wider than the visible text so that index Columns can hold a terminating zero.
// RedrawFromScrollback relies on that when a run of text reaches the right edge.
UINT64 RowStride(const ScrollbackConsole *C) {
  return C->Columns + 2;
}
CHAR16 *TextRow(ScrollbackConsole *C, UINT64 Row) {
  return C->TextBuffer + Row * RowStride(C);
}
// Attribute rows have no terminator and are exactly Columns cells long, so a text offset cannot be
// used as an attribute offset beyond row 0.
UINT32 *AttributeRow(ScrollbackConsole *C, UINT64 Row) {
  return C->AttributeBuffer + Row * C->Columns;
}

// Fills the row with spaces rather than zeros. RedrawFromScrollback skips zero cells but draws
// spaces, so a blanked row shows the background of Attribute.
VOID BlankRow(ScrollbackConsole *C, UINT64 Row, UINT32 Attribute) {
  CHAR16 *Text = TextRow(C, Row);
  UINT32 *Cells = AttributeRow(C, Row);
  for (UINT64 I = 0; I < C->Columns; ++I) {
    Text[I] = u' ';
    Cells[I] = Attribute;
  }
  Text[C->Columns] = 0;
}

// Moves the buffer cursor down one row and lets the live window follow it. The column stays as it
// is, since a line feed alone does not return the carriage.
VOID RecordLineFeed(ScrollbackConsole *C) {
  SIMPLE_TEXT_OUTPUT_MODE &Cursor = C->BufferCursor;
  UINT64 Last = BufferRows(C) - 1;
  // On the last buffer row there is no room to move down, so the rows shift up by one, the oldest
  // is lost and the last is blanked. The cursor and both top rows keep their numbers. Source and
  // destination overlap here, so the copy must cope with that.
  if (UINT64(Cursor.CursorRow) >= Last) {
    MoveBytes(C->TextBuffer, TextRow(C, 1), Last * RowStride(C) * sizeof(CHAR16));
    MoveBytes(C->AttributeBuffer, AttributeRow(C, 1), Last * C->Columns * sizeof(UINT32));
    BlankRow(C, Last, UINT32(Cursor.Attribute));
    return;
  }
  // The cursor stands on the bottom row of the screen, so the screen scrolls. With 25 rows and
  // LiveTopRow 0, a line feed on row 24 makes LiveTopRow 1 and the cursor row 25. ViewTopRow moves
  // by the same amount, which keeps its distance from the live rows.
  if (UINT64(Cursor.CursorRow) == C->LiveTopRow + C->Rows - 1) {
    ++C->LiveTopRow;
    ++C->ViewTopRow;
  }
  ++Cursor.CursorRow;
}

// Follows Text with the buffer cursor as the screen followed it.
VOID RecordText(ScrollbackConsole *C, const CHAR16 *Text) {
  SIMPLE_TEXT_OUTPUT_MODE &Cursor = C->BufferCursor;
  for (; *Text != 0; ++Text) {
    switch (*Text) {
    case CHAR_LINEFEED:
      RecordLineFeed(C);
      break;
    case CHAR_CARRIAGE_RETURN:
      Cursor.CursorColumn = 0;
      break;
    case CHAR_BACKSPACE:
      // A backspace moves the cursor and leaves the cell's character in place; at column 0 it
      // stays there and does not climb to the previous row.
      if (Cursor.CursorColumn > 0) {
        --Cursor.CursorColumn;
      }
      break;
    default:
      // The wrap is put off until another printable character arrives. After 80 characters on an
      // 80-column row the cursor stands at column 80, one past the last cell; the next character
      // goes to column 0 of the following row. This test also keeps the writes below inside the
      // row.
      if (UINT64(Cursor.CursorColumn) >= C->Columns) {
        Cursor.CursorColumn = 0;
        RecordLineFeed(C);
      }
      TextRow(C, UINT64(Cursor.CursorRow))[Cursor.CursorColumn] = *Text;
      AttributeRow(C, UINT64(Cursor.CursorRow))[Cursor.CursorColumn] = UINT32(Cursor.Attribute);
      ++Cursor.CursorColumn;
      break;
    }
  }
}

// Writes to the firmware first and records only what it did not reject, so refused text does not
// enter the scroll-back. The buffers must exist; ScrollbackOutputString checks that before it
// comes here.
EFI_STATUS PlainOutput(ScrollbackConsole *C, const CHAR16 *Text) {
  EFI_STATUS Status = Firmware(C)->OutputString(Firmware(C), Text);
  if (!EFI_ERROR(Status)) {
    RecordText(C, Text);
  }
  return Status;
}

// Asks whether to go on after a screenful. EFI_DEVICE_ERROR after a quit (output stays refused
// until the command line ends), EFI_NOT_FOUND when no answer came.
EFI_STATUS ShowPageBreakPrompt(ScrollbackConsole *C) {
  // With page breaks off, text written through this console during the prompt takes the plain path
  // and cannot raise a second prompt. Setting the flag back to TRUE is right because
  // PageBreakOutput runs only when it was set.
  CurrentShellState.PageBreak = FALSE;
  VOID *Response = nullptr;
  WaitForHiiPromptResponse(PromptQuitContinue, STR_SHELL_ENTER_TO_CONT_QUIT,
                           CurrentShellState.HiiHandle, &Response);
  CurrentShellState.PageBreak = TRUE;
  // A missing response is turned into ResponseYes, which is neither of the two answers tested
  // below and so ends in EFI_NOT_FOUND.
  UINT32 Answer = Response != nullptr ? *static_cast<UINT32 *>(Response) : ResponseYes;
  if (Response != nullptr) {
    ReleasePool(Response);
  }
  if (Answer == ResponseContinue) {
    C->LineCounter = 0;
    return EFI_SUCCESS;
  }
  if (Answer != ResponseQuit) {
    return EFI_NOT_FOUND;
  }
  // From here ScrollbackOutputString refuses text until ResetScrollbackPaging enables it again.
  // The event, when there is one, tells whoever watches ExecutionBreak that the user wants to
  // stop.
  C->Enabled = FALSE;
  if (CurrentShellState.ShellProtocol != nullptr &&
      CurrentShellState.ShellProtocol->ExecutionBreak != nullptr) {
    ModuleBootServices->SignalEvent(CurrentShellState.ShellProtocol->ExecutionBreak);
  }
  return EFI_DEVICE_ERROR;
}

// Writes Text in segments of one screen line each, counting lines and stopping for the prompt
// after a screenful.
EFI_STATUS PageBreakOutput(ScrollbackConsole *C, const CHAR16 *Text) {
  UINTN Size = (CountWideChars(Text) + 1) * sizeof(CHAR16);
  // A writable copy is needed because the loop cuts the text into segments by putting a zero after
  // the current character for a moment. The caller's string is const.
  PoolPointer<CHAR16> Copy(DuplicateIntoPool(Size, Text));
  if (!Copy) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // Counting starts at the real cursor column, since Protocol.Mode is the firmware console's Mode;
  // the text may continue a row that is already partly filled.
  INT32 Column = C->Protocol.Mode->CursorColumn;
  CHAR16 *Segment = Copy.Get();
  for (CHAR16 *At = Copy.Get(); *At != 0; ++At) {
    BOOLEAN EndOfLine = FALSE;
    if (*At == CHAR_LINEFEED) {
      EndOfLine = TRUE;
    } else if (*At == CHAR_CARRIAGE_RETURN) {
      Column = 0;
    } else if (*At == CHAR_BACKSPACE) {
      if (Column > 0) {
        --Column;
      }
    } else if (UINT64(++Column) == C->Columns - 1) {
      EndOfLine = TRUE;
      Column = 0;
    }
    if (EndOfLine) {
      // At[1] exists because *At is not the terminator. For "a\nb" the zero lands on 'b', "a\n" is
      // written and counted, 'b' is restored and becomes the start of the next segment.
      CHAR16 Next = At[1];
      At[1] = 0;
      Status = PlainOutput(C, Segment);
      At[1] = Next;
      ++C->LineCounter;
      Segment = At + 1;
    }
    // With 25 rows the prompt comes once 24 lines have been counted. Continuing zeroes the
    // counter; any other outcome drops the rest of the text.
    if (C->LineCounter == C->Rows - 1 && EFI_ERROR(ShowPageBreakPrompt(C))) {
      return EFI_DEVICE_ERROR;
    }
  }
  // The tail after the last line end is written without being counted, as the cursor is still on
  // that line.
  if (*Segment != 0) {
    Status = PlainOutput(C, Segment);
  }
  return Status;
}

// Holds output while Ctrl-S is in force: every key read clears the pause, a further Ctrl-S sets
// it again.
VOID HoldWhilePaused() {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = nullptr;
  // Without the extended input protocol there is no way to read shift states, so output goes on
  // instead of waiting for a key that could not be recognised.
  if (ModuleBootServices->HandleProtocol(ModuleSystemTable->ConsoleInHandle,
                                         &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                         reinterpret_cast<VOID **>(&InputEx)) != EFI_SUCCESS ||
      InputEx == nullptr) {
    return;
  }
  while (CurrentShellState.Paused) {
    // Cleared before the wait, so a failed read or an ordinary key leaves the console running. The
    // key that ends the pause is consumed here.
    CurrentShellState.Paused = FALSE;
    UINTN Index = 0;
    ModuleBootServices->WaitForEvent(1, &InputEx->WaitForKeyEx, &Index);
    EFI_KEY_DATA Key = {};
    if (EFI_ERROR(InputEx->ReadKeyStrokeEx(InputEx, &Key))) {
      break;
    }
    if (Key.Key.ScanCode == SCAN_NULL && Key.Key.UnicodeChar == u's' &&
        (Key.KeyState.KeyShiftState == CtrlLeftShiftState ||
         Key.KeyState.KeyShiftState == CtrlRightShiftState)) {
      CurrentShellState.Paused = TRUE;
    }
  }
}

// Shows the buffer rows from the view top, in runs of equal attribute; the last screen row's
// last cell is left out so that the screen cannot scroll.
EFI_STATUS RedrawFromScrollback(ScrollbackConsole *C) {
  // The firmware console is used directly. Going through this console's own members would record
  // the redrawn text a second time and move the buffer cursor.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Firmware(C);
  UINTN Remembered = UINTN(Out->Mode->Attribute);
  Out->EnableCursor(Out, FALSE);
  Out->SetCursorPosition(Out, 0, 0);
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT64 R = 0; R < C->Rows; ++R) {
    CHAR16 *Text = TextRow(C, C->ViewTopRow + R);
    UINT32 *Cells = AttributeRow(C, C->ViewTopRow + R);
    UINT64 Width = C->Columns;
    CHAR16 HeldBack = Text[Width - 1];
    if (R == C->Rows - 1) {
      Text[Width - 1] = 0;
    }
    UINT64 Column = 0;
    while (Column < Width) {
      // A zero marks a cell that was not written since the buffers were allocated, or the
      // held-back last cell. It is stepped over, which is why the callers clear the screen first.
      if (Text[Column] == 0) {
        ++Column;
        continue;
      }
      UINT64 End = Column;
      // The run ends at the right edge, at a zero cell or where the attribute changes. End may
      // equal Width; the terminator slot of the text row is then overwritten and restored, while
      // the attribute row is not read there.
      while (End < Width && Text[End] != 0 && Cells[End] == Cells[Column]) {
        ++End;
      }
      CHAR16 Saved = Text[End];
      Text[End] = 0;
      Out->SetAttribute(Out, Cells[Column]);
      Out->SetCursorPosition(Out, UINTN(Column), UINTN(R));
      Status = Out->OutputString(Out, Text + Column);
      Text[End] = Saved;
      Column = End;
    }
    Text[Width - 1] = HeldBack;
  }
  // Back at the live rows, the cursor is put where output will continue: buffer row 60 with
  // LiveTopRow 36 is screen row 24. In a scrolled-back view it stays hidden and only the
  // firmware's attribute is restored.
  if (C->ViewTopRow == C->LiveTopRow) {
    Out->SetAttribute(Out, UINTN(C->BufferCursor.Attribute));
    Out->SetCursorPosition(Out, UINTN(C->BufferCursor.CursorColumn),
                           UINTN(UINT64(C->BufferCursor.CursorRow) - C->LiveTopRow));
    Out->EnableCursor(Out, C->BufferCursor.CursorVisible);
  } else {
    Out->SetAttribute(Out, Remembered);
  }
  return Status;
}

// Members ------------------------------------------------------------------------------------

EFI_STATUS EFIAPI ScrollbackReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                  BOOLEAN ExtendedVerification) {
  // The record is found from the address of its Protocol member. The other members do the same and
  // answer EFI_INVALID_PARAMETER when that gives null.
  ScrollbackConsole *C = RecordFromInterface<ScrollbackConsole, &ScrollbackConsole::Protocol>(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Firmware(C)->Reset(Firmware(C), ExtendedVerification);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The recorded text goes with the reset: the old buffers are freed and zeroed ones take their
  // place.
  Status = RebuildScrollbackBuffers(C);
  if (ExtendedVerification) {
    C->LiveTopRow = 0;
    C->ViewTopRow = 0;
  }
  return Status;
}

EFI_STATUS EFIAPI ScrollbackOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                         const CHAR16 *String) {
  ScrollbackConsole *C = RecordFromInterface<ScrollbackConsole, &ScrollbackConsole::Protocol>(This);
  if (C == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (NoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  // The pause comes before the Enabled test and before anything is written, so a string held back
  // by Ctrl-S is printed whole once the pause ends.
  HoldWhilePaused();
  if (!C->Enabled) {
    return EFI_DEVICE_ERROR;
  }
  // A failed rebuild leaves no buffers. Text still reaches the screen then, without recording or
  // page breaks.
  if (C->TextBuffer == nullptr) {
    return Firmware(C)->OutputString(Firmware(C), String);
  }
  return CurrentShellState.PageBreak ? PageBreakOutput(C, String) : PlainOutput(C, String);
}

EFI_STATUS EFIAPI ScrollbackTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                       const CHAR16 *String) {
  ScrollbackConsole *C = RecordFromInterface<ScrollbackConsole, &ScrollbackConsole::Protocol>(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Firmware(C)->TestString(Firmware(C), String);
}

EFI_STATUS EFIAPI ScrollbackQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber,
                                      UINTN *Columns, UINTN *Rows) {
  ScrollbackConsole *C = RecordFromInterface<ScrollbackConsole, &ScrollbackConsole::Protocol>(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Firmware(C)->QueryMode(Firmware(C), ModeNumber, Columns, Rows);
}

EFI_STATUS EFIAPI ScrollbackClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);

EFI_STATUS EFIAPI ScrollbackSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  ScrollbackConsole *C = RecordFromInterface<ScrollbackConsole, &ScrollbackConsole::Protocol>(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Firmware(C)->SetMode(Firmware(C), ModeNumber);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Callers read the mode through this console's protocol, so its pointer is taken again from the
  // firmware after the change.
  C->Protocol.Mode = Firmware(C)->Mode;
  Status = RebuildScrollbackBuffers(C);
  // Both tops go back to 0 before the clear, because ScrollbackClearScreen blanks from LiveTopRow
  // on and puts the buffer cursor there.
  C->LiveTopRow = 0;
  C->ViewTopRow = 0;
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ScrollbackClearScreen(This);
}

EFI_STATUS EFIAPI ScrollbackSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  ScrollbackConsole *C = RecordFromInterface<ScrollbackConsole, &ScrollbackConsole::Protocol>(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Firmware(C)->SetAttribute(Firmware(C), Attribute);
  if (!EFI_ERROR(Status)) {
    // RecordText stamps this attribute on each character it stores, so it has to follow the
    // firmware's.
    C->BufferCursor.Attribute = INT32(Attribute);
  }
  return Status;
}

EFI_STATUS EFIAPI ScrollbackClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  ScrollbackConsole *C = RecordFromInterface<ScrollbackConsole, &ScrollbackConsole::Protocol>(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (NoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Firmware(C)->ClearScreen(Firmware(C));
  if (EFI_ERROR(Status) || C->TextBuffer == nullptr) {
    return Status;
  }
  // Rows above LiveTopRow are kept, so earlier output can still be paged back to after a clear.
  // Blanking runs to the end of the buffer because the rows below the screen come into view as the
  // live window moves down.
  for (UINT64 Row = C->LiveTopRow; Row < BufferRows(C); ++Row) {
    BlankRow(C, Row, UINT32(Firmware(C)->Mode->Attribute));
  }
  C->BufferCursor.CursorColumn = 0;
  C->BufferCursor.CursorRow = INT32(C->LiveTopRow);
  return Status;
}

EFI_STATUS EFIAPI ScrollbackSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                              UINTN Row) {
  ScrollbackConsole *C = RecordFromInterface<ScrollbackConsole, &ScrollbackConsole::Protocol>(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (NoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Firmware(C)->SetCursorPosition(Firmware(C), Column, Row);
  if (!EFI_ERROR(Status)) {
    C->BufferCursor.CursorColumn = INT32(Column);
    // Screen rows become absolute buffer rows: row 5 with LiveTopRow 36 is stored as 41.
    C->BufferCursor.CursorRow = INT32(Row + C->LiveTopRow);
  }
  return Status;
}

EFI_STATUS EFIAPI ScrollbackEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  ScrollbackConsole *C = RecordFromInterface<ScrollbackConsole, &ScrollbackConsole::Protocol>(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Firmware(C)->EnableCursor(Firmware(C), Visible);
  if (!EFI_ERROR(Status)) {
    C->BufferCursor.CursorVisible = Visible;
  }
  return Status;
}

// Copes with either buffer missing and leaves null pointers, so it can run again and
// ScrollbackOutputString can tell that recording is off.
VOID FreeBuffers(ScrollbackConsole *C) {
  if (C->TextBuffer != nullptr) {
    ReleasePool(C->TextBuffer);
  }
  if (C->AttributeBuffer != nullptr) {
    ReleasePool(C->AttributeBuffer);
  }
  C->TextBuffer = nullptr;
  C->AttributeBuffer = nullptr;
  C->TextBufferSize = 0;
  C->AttributeBufferSize = 0;
}

} // namespace

EFI_STATUS RebuildScrollbackBuffers(ScrollbackConsole *C) {
  FreeBuffers(C);
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status =
      Firmware(C)->QueryMode(Firmware(C), UINTN(Firmware(C)->Mode->Mode), &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A zero dimension would give empty buffers, and BufferRows(C) - 1 would wrap round.
  if (Columns == 0 || Rows == 0) {
    return EFI_DEVICE_ERROR;
  }
  C->Columns = Columns;
  C->Rows = Rows;
  // For 80 by 25 and 3 screens the text takes 82 * 25 * 3 * 2 = 12300 bytes and the attributes 80
  // * 25 * 3 * 4 = 24000.
  UINT64 TextSize = (Columns + 2) * Rows * C->Screens * sizeof(CHAR16);
  UINT64 AttributeSize = Columns * Rows * C->Screens * sizeof(UINT32);
  C->TextBuffer = static_cast<CHAR16 *>(ObtainZeroedPool(UINTN(TextSize)));
  C->AttributeBuffer = static_cast<UINT32 *>(ObtainZeroedPool(UINTN(AttributeSize)));
  if (C->TextBuffer == nullptr || C->AttributeBuffer == nullptr) {
    FreeBuffers(C);
    return EFI_OUT_OF_RESOURCES;
  }
  C->TextBufferSize = TextSize;
  C->AttributeBufferSize = AttributeSize;
  C->BufferCursor = *Firmware(C)->Mode;
  return EFI_SUCCESS;
}

EFI_STATUS InstallScrollbackConsole(UINT64 Screens, ScrollbackConsole **Console) {
  if (Console == nullptr || Screens == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Console = nullptr;
  auto *C = static_cast<ScrollbackConsole *>(ObtainZeroedPool(sizeof(ScrollbackConsole)));
  if (C == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  C->Signature = ScrollbackConsole::SignatureValue;
  C->Protocol = {
      .Reset = ScrollbackReset,
      .OutputString = ScrollbackOutputString,
      .TestString = ScrollbackTestString,
      .QueryMode = ScrollbackQueryMode,
      .SetMode = ScrollbackSetMode,
      .SetAttribute = ScrollbackSetAttribute,
      .ClearScreen = ScrollbackClearScreen,
      .SetCursorPosition = ScrollbackSetCursorPosition,
      .EnableCursor = ScrollbackEnableCursor,
      .Mode = St->ConOut->Mode,
  };
  // The firmware console and Screens must be set before RebuildScrollbackBuffers, which queries
  // the one and sizes the buffers by the other. LiveTopRow is still 0 from the zeroed pool, so the
  // cursor row copied from the firmware is also the right buffer row.
  C->FirmwareConsole = St->ConOut;
  C->FirmwareConsoleHandle = St->ConsoleOutHandle;
  C->Screens = Screens;
  C->Enabled = TRUE;
  C->BufferCursor.MaxMode = 1;
  EFI_STATUS Status = RebuildScrollbackBuffers(C);
  if (!EFI_ERROR(Status)) {
    EFI_HANDLE Handle = ModuleImageHandle;
    Status = ModuleBootServices->InstallProtocolInterface(
        &Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &C->Protocol);
  }
  if (EFI_ERROR(Status)) {
    FreeBuffers(C);
    ReleasePool(C);
    return Status;
  }
  // The system table changes only after everything that can fail has succeeded. Its header CRC
  // covers these fields and must be computed again.
  St->ConsoleOutHandle = ModuleImageHandle;
  St->ConOut = &C->Protocol;
  UpdateSystemTableCrc();
  *Console = C;
  return EFI_SUCCESS;
}

VOID UninstallScrollbackConsole(ScrollbackConsole *C) {
  if (C == nullptr) {
    return;
  }
  // Once the buffers are gone, text sent to this protocol goes straight to the firmware. The
  // system table is switched back before the protocol is uninstalled, so ConOut does not name an
  // uninstalled interface.
  FreeBuffers(C);
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  St->ConsoleOutHandle = C->FirmwareConsoleHandle;
  St->ConOut = C->FirmwareConsole;
  UpdateSystemTableCrc();
  ModuleBootServices->UninstallProtocolInterface(
      ModuleImageHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &C->Protocol);
}

VOID ScrollView(BOOLEAN Down, UINTN Count, ScrollbackConsole *C) {
  if (C == nullptr || C->TextBuffer == nullptr) {
    return;
  }
  // With 25 rows a Count of 0 gives 12 and ScrollFullScreen gives 25. The step is then cut to the
  // room left: from view row 12, a full screen up moves 12 rows and ends at row 0.
  UINT64 Step = Count == 0 ? C->Rows / 2 : Count == ScrollFullScreen ? C->Rows : Count;
  // ViewTopRow does not exceed LiveTopRow, so the subtraction cannot wrap.
  UINT64 Room = Down ? C->LiveTopRow - C->ViewTopRow : C->ViewTopRow;
  if (Step > Room) {
    Step = Room;
  }
  if (Step == 0) {
    return;
  }
  // The firmware's ClearScreen is called, not this console's, which would blank the live rows in
  // the buffer as well.
  Firmware(C)->ClearScreen(Firmware(C));
  C->ViewTopRow = Down ? C->ViewTopRow + Step : C->ViewTopRow - Step;
  RedrawFromScrollback(C);
}

VOID ReturnToLiveView(ScrollbackConsole *C) {
  if (C == nullptr || C->TextBuffer == nullptr || C->ViewTopRow == C->LiveTopRow) {
    return;
  }
  Firmware(C)->ClearScreen(Firmware(C));
  C->ViewTopRow = C->LiveTopRow;
  RedrawFromScrollback(C);
}

VOID ResetScrollbackPaging(ScrollbackConsole *C) {
  if (C == nullptr) {
    return;
  }
  // Lifts the refusal that a quit at the page-break prompt left behind, so the next command can
  // print a full screen before it is asked again.
  C->Enabled = TRUE;
  C->LineCounter = 0;
}
