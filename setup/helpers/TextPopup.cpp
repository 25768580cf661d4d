// The modal text box: lines centred in a single-line frame in the middle of the screen, the
// console's attribute, cursor and position restored afterwards, then an optional key wait.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "setup/helpers/SetupHelpers.h"

#include <stdarg.h>

namespace {

constexpr CHAR16 kHorizontal = 0x2500;
constexpr CHAR16 kVertical = 0x2502;
constexpr CHAR16 kDownRight = 0x250C;
constexpr CHAR16 kDownLeft = 0x2510;
constexpr CHAR16 kUpRight = 0x2514;
constexpr CHAR16 kUpLeft = 0x2518;
constexpr UINTN kEllipsis = 3;

VOID WriteAt(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, UINTN Column, UINTN Row, const CHAR16 *Text) {
  Out->SetCursorPosition(Out, Column, Row);
  Out->OutputString(Out, const_cast<CHAR16 *>(Text));
}

// A frame row: First, Width times Fill, Last.
VOID DrawFrameRow(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, CHAR16 *Buffer, UINTN Width, UINTN Left,
                  UINTN Row, CHAR16 First, CHAR16 Fill, CHAR16 Last) {
  Buffer[0] = First;
  for (UINTN I = 0; I < Width; ++I) {
    Buffer[1 + I] = Fill;
  }
  Buffer[Width + 1] = Last;
  Buffer[Width + 2] = 0;
  WriteAt(Out, Left, Row, Buffer);
}

// Draws Line on Row; FALSE when a cut line's buffer could not be had.
BOOLEAN DrawLine(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, const CHAR16 *Line, UINTN Width, UINTN Left,
                 UINTN Row) {
  UINTN Columns = MeasureDisplayWidth(Line, FALSE, 0, nullptr) / 2;
  if (Columns <= Width) {
    WriteAt(Out, Left + 1 + (Width - Columns) / 2, Row, Line);
    return TRUE;
  }
  UINTN Fit = 0;
  MeasureDisplayWidth(Line, TRUE, Width, &Fit);
  // Fewer than three characters fitting leaves only the dots, cut to the box.
  UINTN Keep = Fit > kEllipsis ? Fit - kEllipsis : 0;
  UINTN Dots = Width < kEllipsis ? Width : kEllipsis;
  auto *Cut = static_cast<CHAR16 *>(ObtainZeroedPool((Keep + Dots + 1) * sizeof(CHAR16)));
  if (Cut == nullptr) {
    return FALSE;
  }
  MoveBytes(Cut, Line, Keep * sizeof(CHAR16));
  for (UINTN I = 0; I < Dots; ++I) {
    Cut[Keep + I] = u'.';
  }
  WriteAt(Out, Left + 1, Row, Cut);
  ReleasePool(Cut);
  return TRUE;
}

} // namespace

UINTN MeasureDisplayWidth(const CHAR16 *String, BOOLEAN Limited, UINTN LimitColumns,
                          UINTN *CutIndex) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Width = 1;
  UINTN Count = 0;
  for (UINTN Index = 0; String[Index] != 0; ++Index) {
    if (String[Index] == kNarrowCharMarker) {
      Width = 1;
    } else if (String[Index] == kWideCharMarker) {
      Width = 2;
    } else {
      Count += Width;
      if (Limited && Count > LimitColumns) {
        if (CutIndex != nullptr) {
          *CutIndex = Index;
        }
        break;
      }
    }
  }
  return Count * 2;
}

VOID ShowTextPopup(UINTN Attribute, EFI_INPUT_KEY *Key, ...) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
  UINTN Width = 0;
  UINTN Count = 0;
  va_list Args;
  va_start(Args, Key);
  for (const CHAR16 *Line = va_arg(Args, const CHAR16 *); Line != nullptr;
       Line = va_arg(Args, const CHAR16 *)) {
    UINTN W = MeasureDisplayWidth(Line, FALSE, 0, nullptr) / 2;
    Width = W > Width ? W : Width;
    ++Count;
  }
  va_end(Args);

  SIMPLE_TEXT_OUTPUT_MODE Saved = *Out->Mode;
  UINTN Columns = 80;
  UINTN Rows = 25;
  Out->QueryMode(Out, static_cast<UINTN>(Saved.Mode), &Columns, &Rows);
  Out->EnableCursor(Out, FALSE);
  Out->SetAttribute(Out, Attribute);
  // A screen too small for any frame draws nothing but still waits for the key.
  BOOLEAN Fits = Columns >= 2 && Rows >= 3;
  if (Fits) {
    Width = Width < Columns - 2 ? Width : Columns - 2;
    Count = Count < Rows - 3 ? Count : Rows - 3;
    auto *Buffer = static_cast<CHAR16 *>(ObtainZeroedPool((Width + 3) * sizeof(CHAR16)));
    if (Buffer == nullptr) {
      return;
    }
    UINTN Left = (Columns - 2 - Width) / 2;
    UINTN Top = (Rows - 3 - Count) / 2;
    DrawFrameRow(Out, Buffer, Width, Left, Top, kDownRight, kHorizontal, kDownLeft);
    UINTN Drawn = 0;
    va_start(Args, Key);
    for (; Drawn < Count; ++Drawn) {
      const CHAR16 *Line = va_arg(Args, const CHAR16 *);
      UINTN Row = Top + 1 + Drawn;
      DrawFrameRow(Out, Buffer, Width, Left, Row, kVertical, u' ', kVertical);
      if (!DrawLine(Out, Line, Width, Left, Row)) {
        break;
      }
    }
    va_end(Args);
    // After a failed cut the bottom goes below the line that could not be drawn.
    UINTN Bottom = Top + 1 + (Drawn < Count ? Drawn + 1 : Drawn);
    DrawFrameRow(Out, Buffer, Width, Left, Bottom, kUpRight, kHorizontal, kUpLeft);
    ReleasePool(Buffer);
  }
  Out->EnableCursor(Out, Saved.CursorVisible);
  Out->SetCursorPosition(Out, static_cast<UINTN>(Saved.CursorColumn),
                         static_cast<UINTN>(Saved.CursorRow));
  Out->SetAttribute(Out, static_cast<UINTN>(Saved.Attribute));
  if (Key == nullptr) {
    return;
  }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ModuleSystemTable->ConIn;
  for (;;) {
    EFI_STATUS Status = In->ReadKeyStroke(In, Key);
    if (!EFI_ERROR(Status)) {
      return;
    }
    if (Status == EFI_NOT_READY) {
      UINTN Index;
      ModuleBootServices->WaitForEvent(1, &In->WaitForKey, &Index);
    }
  }
}
