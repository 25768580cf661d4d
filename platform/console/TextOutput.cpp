// The console's simple text output protocol: UEFI text-mode semantics over the screen grid, the
// modes 80x25, 80x50, the terminal's own size and those the display gives (100x31, 128x40), and
// attributes passed on to the renderer.
#include "platform/console/ConsoleInternal.h"
#include "platform/core/Utf.h"

#include <cstdio>

namespace platform::console {
namespace {

ConsoleState *From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return StateOf<&ConsoleRecord::Output>(This);
}

// Copies the screen's state into the mode structure, which images read directly, then flushes the
// renderer. Functions that change the screen end here. The mode number is not copied: SetMode
// writes it itself.
void SyncMode(ConsoleState &S) {
  SIMPLE_TEXT_OUTPUT_MODE &M = S.Record.OutputMode;
  M.Attribute = S.Scr.Attribute();
  M.CursorColumn = S.Scr.CursorColumn();
  M.CursorRow = S.Scr.CursorRow();
  M.CursorVisible = S.Scr.CursorVisible();
  if (S.FlushRenderer) {
    S.FlushRenderer();
  }
}

// The characters TestString accepts: CR, LF, backspace and printable ones. Tab, DEL and surrogates
// are out, but 0x80 to 0x9F pass, which is why OutputString tests for those separately.
bool Renderable(char16_t C) {
  return C == u'\r' || C == u'\n' || C == u'\b' ||
         (C >= 0x20 && C != 0x7F && (C < 0xD800 || C > 0xDFFF));
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  ConsoleState *S = From(This);
  if (S == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Unknown = false;
  size_t Length = 0;
  for (; String[Length] != 0; ++Length) {
    // Put is called for each character whatever came before, so one unknown glyph does not stop
    // the rest of the string. Length ends as the count without the terminator.
    Unknown |= !S->Scr.Put(String[Length]);
  }
  if (S->EchoPlain) {
    // What the screen cannot show never reaches the host's terminal either: an escape byte from
    // a file or a variable could otherwise drive it.
    std::u16string Shown;
    for (size_t I = 0; I < Length; ++I) {
      // Control characters in this range act on some terminals like an escape sequence, 0x9B
      // standing for ESC and '['. A tab is let through although the screen does not know it.
      bool C1 = String[I] >= 0x80 && String[I] <= 0x9F;
      if ((Renderable(String[I]) && !C1) || String[I] == u'\t') {
        Shown += String[I];
      }
    }
    std::string Text = Utf8FromUcs2(Shown.c_str(), Shown.size());
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    std::fflush(stdout);
  }
  // The cursor is settled once for the whole string, before SyncMode publishes its position.
  S->Scr.SyncCursor();
  SyncMode(*S);
  // A warning and not an error: the characters that could be shown have been.
  return Unknown ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

// Draws nothing and stops at the first character that fails; an empty string passes.
EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  if (From(This) == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (; *String != 0; ++String) {
    if (!Renderable(*String)) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                            UINTN *Rows) {
  ConsoleState *S = From(This);
  if (S == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The range test must come before the index. An unsupported mode keeps its slot, so the numbers
  // of the modes after it do not shift. The caller's sizes stay unwritten on failure.
  if (ModeNumber >= S->Modes.size() || !S->Modes[ModeNumber].Supported) {
    return EFI_UNSUPPORTED;
  }
  *Columns = UINTN(S->Modes[ModeNumber].Columns);
  *Rows = UINTN(S->Modes[ModeNumber].Rows);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  ConsoleState *S = From(This);
  if (S == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A refused number leaves the current mode, the screen and the cursor as they were.
  if (ModeNumber >= S->Modes.size() || !S->Modes[ModeNumber].Supported) {
    return EFI_UNSUPPORTED;
  }
  S->Record.OutputMode.Mode = INT32(ModeNumber);
  S->Scr.Resize(S->Modes[ModeNumber].Columns, S->Modes[ModeNumber].Rows);
  SyncMode(*S);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  ConsoleState *S = From(This);
  if (S == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The colours and the wide-glyph bit; bits above those are undefined and ignored.
  S->Scr.SetAttribute(uint8_t(Attribute & 0xFF));
  SyncMode(*S);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  ConsoleState *S = From(This);
  if (S == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  S->Scr.Clear();
  SyncMode(*S);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                    UINTN Row) {
  ConsoleState *S = From(This);
  if (S == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Compared as unsigned full-width values before the narrowing to int, so a huge number cannot
  // wrap into a valid cell. In 80x50 the last cell accepted is column 79, row 49.
  if (Column >= UINTN(S->Scr.Columns()) || Row >= UINTN(S->Scr.Rows())) {
    return EFI_UNSUPPORTED;
  }
  S->Scr.MoveCursor(int(Column), int(Row));
  SyncMode(*S);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  ConsoleState *S = From(This);
  if (S == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  S->Scr.ShowCursor(Visible != FALSE);
  SyncMode(*S);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  ConsoleState *S = From(This);
  if (S == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // These two change only the screen. The SetMode below ends in SyncMode, which publishes them
  // together with the new mode, so images do not see a half-done reset.
  S->Scr.SetAttribute(uint8_t(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)));
  S->Scr.ShowCursor(true);
  return SetMode(This, 0);
}

} // namespace

// Fills in the protocol and starts in mode 0. S.Modes must already hold at least one mode, since
// its size becomes MaxMode and its first entry sizes the screen.
void InstallTextOutput(ConsoleState &S) {
  S.Record.Output = {
      .Reset = Reset,
      .OutputString = OutputString,
      .TestString = TestString,
      .QueryMode = QueryMode,
      .SetMode = SetMode,
      .SetAttribute = SetAttribute,
      .ClearScreen = ClearScreen,
      .SetCursorPosition = SetCursorPosition,
      .EnableCursor = EnableCursor,
      .Mode = &S.Record.OutputMode,
  };
  // In order: the number of modes, mode 0, light grey on black, the cursor at column 0 and row 0,
  // and the cursor visible. The screen gets the same values below, so SyncMode finds both in
  // agreement.
  S.Record.OutputMode = {INT32(S.Modes.size()), 0, 0x07, 0, 0, TRUE};
  S.Scr.SetAttribute(0x07);
  S.Scr.ShowCursor(true);
  S.Scr.Resize(S.Modes[0].Columns, S.Modes[0].Rows);
  SyncMode(S);
}

} // namespace platform::console
