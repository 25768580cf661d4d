// Printing for the form renderer: text at a place, padded with blanks to a width, in pieces
// between glyph markers (the wide attribute bit set after the wide marker, cleared after the
// narrow one), and blanking of screen areas. Nothing printed reaches past the console's last
// column or into the bottom-right cell, where the console would wrap and scroll the screen.
#include "commonlib/format/Format.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "formrender/decoration/DecorationInternal.h"

namespace {

// Writes text to the console with clipping, padding and narrow or wide glyphs, and reads keys from
// it. The printing routines end in PrintStringAt, which works out how many columns are free and
// hands the characters to a PieceWriter, which sends them out in runs of one attribute. ClearLines
// blanks areas through the same path, so it obeys the same limits. Position and colour are kept in
// the console's own Mode, so each call starts from what the last one left there.
constexpr UINTN kFormatChars = 32768;
constexpr UINTN kMaxPadding = 1000;
// One place is kept for the terminator, so a run holds at most 127 characters.
constexpr UINTN kPieceChars = 128;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() {
  return ModuleSystemTable->ConOut;
}

// Collects characters and writes them to the console in runs of one attribute.
class PieceWriter {
public:
  explicit PieceWriter(UINTN Attribute) : Attribute(Attribute) {}
  ~PieceWriter() { Flush(); }
  void Put(CHAR16 C, UINTN WithAttribute) {
    // The waiting run must go out under its old attribute before the new one is taken over; on an
    // empty run Flush does nothing.
    if (WithAttribute != Attribute || Used + 1 == kPieceChars) {
      Flush();
      Attribute = WithAttribute;
    }
    Piece[Used++] = C;
  }
  void Flush() {
    if (Used == 0) {
      return;
    }
    Piece[Used] = 0;
    Out()->SetAttribute(Out(), Attribute);
    Out()->OutputString(Out(), Piece);
    Used = 0;
  }

private:
  UINTN Attribute;
  CHAR16 Piece[kPieceChars];
  UINTN Used = 0;
};

} // namespace

namespace decoration {

void ConsoleSize(UINTN &Columns, UINTN &Rows) {
  Columns = 80;
  Rows = 25;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = Out();
  // The query fills separate variables, so a failed or zero answer cannot disturb the defaults set
  // above.
  UINTN C = 0, R = 0;
  if (O != nullptr && O->Mode != nullptr &&
      !EFI_ERROR(O->QueryMode(O, UINTN(O->Mode->Mode), &C, &R)) && C != 0 && R != 0) {
    Columns = C;
    Rows = R;
  }
}

UINTN DisplayWidth(const CHAR16 *Text) {
  UINTN Width = 0;
  bool Wide = false;
  for (; Text != nullptr && *Text != 0; ++Text) {
    if (*Text == kNarrowMarker || *Text == kWideMarker) {
      Wide = *Text == kWideMarker;
      continue;
    }
    Width += Wide ? 2 : 1;
  }
  return Width;
}

} // namespace decoration

UINTN PrintStringAt(UINTN Column, UINTN Row, const CHAR16 *String, UINTN Width) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = Out();
  if (O == nullptr || String == nullptr) {
    return 0;
  }
  if (Column != kAtCursor) {
    O->SetCursorPosition(O, Column, Row);
  }
  UINTN Columns, Rows;
  decoration::ConsoleSize(Columns, Rows);
  // The position is read back from the console rather than taken from the arguments, which also
  // covers kAtCursor and a position the console refused.
  UINTN At = UINTN(O->Mode->CursorColumn);
  UINTN AtRow = UINTN(O->Mode->CursorRow);
  UINTN Room = At < Columns ? Columns - At : 0;
  if (AtRow + 1 >= Rows && Room > 0) {
    --Room; // the bottom-right cell
  }
  if (Width != kNoWidth && Width < Room) {
    Room = Width;
  }
  // Text starts narrow even if the wide bit was left set in the console's attribute.
  const UINTN Base = UINTN(O->Mode->Attribute) & ~UINTN(kWideAttribute);
  UINTN Printed = 0, Used = 0;
  bool Wide = false;
  {
    PieceWriter Writer(Base);
    for (const CHAR16 *P = String; *P != 0; ++P) {
      if (*P == kNarrowMarker || *P == kWideMarker) {
        Wide = *P == kWideMarker;
        continue;
      }
      UINTN Cells = Wide ? 2 : 1;
      // A wide character is not split: with 5 columns free, two of them use 4, a third would need
      // 6 and ends the text, and the padding below can fill the fifth column.
      if (Used + Cells > Room) {
        break;
      }
      Writer.Put(*P, Wide ? Base | kWideAttribute : Base);
      Used += Cells;
      ++Printed;
    }
    for (UINTN Pad = 0; Width != kNoWidth && Used < Room && Pad < kMaxPadding; ++Pad, ++Used) {
      Writer.Put(u' ', Base);
    }
  }
  // The writer's destructor has sent the last run at the closing brace above. Resetting the
  // attribute before that would have no effect on the run's colour, and the wide bit could stay
  // set.
  O->SetAttribute(O, Base);
  return Printed;
}

void ConsoleScreenSize(UINTN &Columns, UINTN &Rows) {
  decoration::ConsoleSize(Columns, Rows);
}

UINTN PrintAt(UINTN Column, UINTN Row, const CHAR16 *String) {
  return PrintStringAt(Column, Row, String, kNoWidth);
}

UINTN PrintCharAt(UINTN Column, UINTN Row, CHAR16 Char) {
  CHAR16 Text[2] = {Char, 0};
  return PrintStringAt(Column, Row, Text, kNoWidth);
}

UINTN EFIAPI PrintAtWithWidth(UINTN Width, UINTN Column, UINTN Row, const CHAR16 *Format, ...) {
  auto *Buffer = static_cast<CHAR16 *>(ObtainPool(kFormatChars * sizeof(CHAR16)));
  if (Buffer == nullptr) {
    return 0;
  }
  VA_LIST Args;
  VA_START(Args, Format);
  // The size is passed in bytes, 65536 for 32768 characters of two bytes.
  FormatToBufferWithList(Buffer, kFormatChars * sizeof(CHAR16), Format, Args);
  VA_END(Args);
  UINTN Printed = PrintStringAt(Column, Row, Buffer, Width);
  ReleasePool(Buffer);
  return Printed;
}

void ClearLines(UINTN LeftColumn, UINTN RightColumn, UINTN TopRow, UINTN BottomRow,
                UINTN Attribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = Out();
  if (O == nullptr) {
    return;
  }
  UINTN Columns, Rows;
  decoration::ConsoleSize(Columns, Rows);
  RightColumn = RightColumn < Columns ? RightColumn : Columns - 1;
  BottomRow = BottomRow < Rows ? BottomRow : Rows - 1;
  // Set before the check for an empty area, so callers can count on the attribute even when
  // nothing is blanked.
  O->SetAttribute(O, Attribute);
  if (LeftColumn > RightColumn || TopRow > BottomRow) {
    return;
  }
  if (LeftColumn == 0 && TopRow == 0 && RightColumn + 1 == Columns && BottomRow + 1 == Rows) {
    O->ClearScreen(O); // the whole screen, its last cell included, without a scroll
    return;
  }
  for (UINTN Row = TopRow; Row <= BottomRow; ++Row) {
    // Both ends count: columns 10 to 20 make a width of 11.
    PrintStringAt(LeftColumn, Row, u"", RightColumn - LeftColumn + 1);
  }
  O->SetAttribute(O, Attribute);
  O->SetCursorPosition(O, LeftColumn, TopRow);
}

EFI_INPUT_KEY WaitForKey() {
  EFI_INPUT_KEY Key = {};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ModuleSystemTable->ConIn;
  if (In == nullptr) {
    return Key;
  }
  while (In->ReadKeyStroke(In, &Key) == EFI_NOT_READY) {
    UINTN Index = 0;
    // A signalled event does not hand over the key, so the loop reads again. If waiting fails, the
    // loop ends instead of spinning on EFI_NOT_READY.
    if (EFI_ERROR(ModuleBootServices->WaitForEvent(1, &In->WaitForKey, &Index))) {
      break;
    }
  }
  return Key;
}
