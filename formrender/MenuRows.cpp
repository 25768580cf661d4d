// The menu rows of a form: built from the browser's statements before the menu loop runs and
// freed after it. A row's height is its prompt's lines at first and grows lazily from its value
// text when it is measured or drawn.
#include "formrender/MenuRows.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/List.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "formrender/FormRender.h"
#include "formrender/decoration/Decoration.h"

namespace {

// Build settings: grey out every text statement, every read-only statement.
constexpr UINT8 kGrayOutText = 0;
constexpr UINT8 kGrayOutReadOnly = 0;
constexpr CHAR16 kReferencePointer = 0x25BA;

// The head points at itself, which is how an empty list looks, so the list can be walked or
// drained before the first build.
ListLink gRows = {&gRows, &gRows};

// Joins two bytes low byte first, so the field needs no alignment: 0x34, 0x12 gives 0x1234.
UINT16 Read16(const UINT8 *P) {
  return UINT16(P[0] | (P[1] << 8));
}

// The top bit of an IFR length byte is the scope flag, not length; the mask drops it, so 0x88
// counts as 8 bytes.
UINTN OpLength(const FormViewStatement *S) {
  return S->OpCode->Length & 0x7F;
}

CHAR16 *StringOf(EFI_HII_HANDLE Hii, EFI_STRING_ID Id) {
  CHAR16 *Text = Id != 0 ? LookUpHiiString(Hii, Id, nullptr) : nullptr;
  // The fallback is a pool copy rather than the literal because FreeMenuRows releases every
  // non-null Description.
  return Text != nullptr ? Text : static_cast<CHAR16 *>(DuplicateIntoPool(sizeof u"!", u"!"));
}

// The second text of a text statement, a new pool string; NULL for none.
CHAR16 *SecondText(const MenuRowRecord *Row) {
  const FormViewStatement *S = Row->Statement;
  // The second text's id is in bytes 6 and 7 of the opcode, so anything shorter than 8 bytes would
  // be read past its end.
  if (S->OpCode->OpCode != EFI_IFR_TEXT_OP || OpLength(S) < 8) {
    return nullptr;
  }
  EFI_STRING_ID Id = Read16(reinterpret_cast<const UINT8 *>(S->OpCode) + 6);
  return Id != 0 ? LookUpHiiString(Row->Handle, Id, nullptr) : nullptr;
}

bool HasText(const CHAR16 *Text) {
  return Text != nullptr && Text[0] != 0;
}

// True when the prompt may spread over the value column too. GetPromptWidth and DisplayOneRow must
// agree on this, so both ask here. A text statement counts only while its second text is missing
// or empty, which costs a string lookup per call.
bool HasNoValueColumn(const MenuRowRecord *Row) {
  switch (RowOpCode(Row)) {
  case EFI_IFR_SUBTITLE_OP:
  case EFI_IFR_PASSWORD_OP:
  case EFI_IFR_ACTION_OP:
  case EFI_IFR_RESET_BUTTON_OP:
  case EFI_IFR_REF_OP:
    return true;
  case EFI_IFR_TEXT_OP: {
    CHAR16 *Text = SecondText(Row);
    bool Empty = !HasText(Text);
    if (Text != nullptr) {
      ReleasePool(Text);
    }
    return Empty;
  }
  default:
    return false;
  }
}

void AddRows(FormViewStatement *S, UINT8 Nested) {
  if (S->Signature != FORM_VIEW_STATEMENT_SIGNATURE || S->OpCode == nullptr) {
    return; // not a statement of the browser's: nothing is read from it
  }
  const FormViewData *Form = Renderer().Form;
  const UINT8 Op = S->OpCode->OpCode;
  // The three parts share one statement, and Sequence tells them apart; each gets its own copy of
  // the prompt, so each can be freed alone.
  const UINTN Parts = Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP ? 3 : 1;
  for (UINTN Part = 0; Part < Parts; ++Part) {
    auto *Row = static_cast<MenuRowRecord *>(ObtainZeroedPool(sizeof(MenuRowRecord)));
    if (Row == nullptr) {
      // Rows linked before a failed allocation stay in the list, so the form may come out short
      // without an error.
      return;
    }
    Row->Signature = kMenuRowSignature;
    Row->Handle = Form->HiiHandle;
    Row->Statement = S;
    Row->Nested = Nested;
    Row->Sequence = Part;
    // The prompt id follows the two-byte header, so it needs a length of at least 4; id 0 makes
    // StringOf use its fallback text.
    EFI_STRING_ID Prompt =
        OpLength(S) >= 4 ? Read16(reinterpret_cast<const UINT8 *>(S->OpCode) + 2) : 0;
    Row->Description = StringOf(Form->HiiHandle, Prompt);
    // A lock on the form greys each of its rows, whatever the statement's own attributes say.
    Row->GrayOut = (S->Attribute & (FORM_VIEW_STATEMENT_GRAY_OUT | FORM_VIEW_STATEMENT_LOCKED)) ||
                           (Form->Attribute & FORM_VIEW_FORM_LOCKED)
                       ? 1
                       : 0;
    if (Op == EFI_IFR_TEXT_OP && kGrayOutText != 0) {
      Row->GrayOut = 1;
    }
    Row->ReadOnly = (S->Attribute & FORM_VIEW_STATEMENT_READ_ONLY) ? 1 : 0;
    if (Row->ReadOnly && kGrayOutReadOnly != 0) {
      Row->GrayOut = 1;
    }
    if (Parts == 3) {
      // The parts stand side by side on one line, so only the last carries height: 0, 0, 1 adds up
      // to one line.
      Row->Skip = Part == 2 ? 1 : 0;
    } else {
      UINT16 Gap = 0;
      // GetPromptWidth reads Statement and Nested, so both must be set before this, and the
      // renderer's column widths before the build.
      Row->Skip = CountDisplayLines(Row->Description, GetPromptWidth(Row, &Gap));
    }
    LinkAtBack(&gRows, &Row->Link);
  }
}

UINTN RowAttribute(const MenuRowRecord *Row, BOOLEAN Highlight) {
  if (Highlight) {
    return kFieldAttribute;
  }
  if (Row->GrayOut) {
    return kGrayOutAttribute;
  }
  return RowOpCode(Row) == EFI_IFR_SUBTITLE_OP ? kSubtitleAttribute : kNormalAttribute;
}

// Prints one piece of a row: highlighted, the text alone in the field colours and the rest of
// Width blank in the row's own; otherwise the text padded to Width.
void PrintPiece(const MenuRowRecord *Row, UINTN Column, UINTN Line, const CHAR16 *Text, UINTN Width,
                BOOLEAN Highlight) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  if (!Highlight) {
    O->SetAttribute(O, RowAttribute(Row, FALSE));
    PrintStringAt(Column, Line, Text, Width);
    return;
  }
  O->SetAttribute(O, kFieldAttribute);
  UINTN Printed = PrintStringAt(Column, Line, Text, kNoWidth);
  (void)Printed;
  // Turns the measured width into columns: a measure of 8 gives 8 / 2 - 1 = 3.
  UINTN Used = GetStringDisplayWidth(Text) / 2 - 1;
  O->SetAttribute(O, RowAttribute(Row, FALSE));
  // The test also keeps the unsigned subtraction from wrapping when the text is as wide as the
  // column or wider.
  if (Used < Width) {
    PrintStringAt(Column + Used, Line, u"", Width - Used);
  }
}

// Draws the lines of Text in the value column from SkipLines on; the lines drawn.
UINTN DrawValueLines(MenuRowRecord *Row, const CHAR16 *Text, UINTN SkipLines, UINTN LastLine,
                     BOOLEAN Highlight, BOOLEAN UpdateHeight) {
  const RendererColumns &C = Renderer().Columns;
  UINTN Line = Row->Row, Index = 0, Count = 0, Drawn = 0;
  UINT16 Glyph = 1;
  CHAR16 *Piece = nullptr;
  while (GetLineByWidth(Text, UINT16(C.OptionWidth - 1), &Glyph, &Index, &Piece) != 0) {
    if (Count >= SkipLines && Line <= LastLine) {
      PrintPiece(Row, Row->OptionColumn, Line, Piece, C.OptionWidth, Highlight);
      ++Drawn;
      // Height grows only when drawing starts at the top of the text, and only for lines that fit:
      // drawing the third line (Count 2) raises a smaller Skip to 3.
      if (SkipLines == 0 && Count > 0 && UpdateHeight && Count + 1 > Row->Skip) {
        Row->Skip = Count + 1;
      }
      ++Line;
    }
    ++Count;
    ReleasePool(Piece);
  }
  return Drawn;
}

// One part of a date or time: its leading blanks move its column instead of being drawn, so the
// three parts line up as one bracketed value.
void DrawDateTimePart(MenuRowRecord *Row, const CHAR16 *Value, UINTN SkipLines, UINTN LastLine,
                      BOOLEAN Highlight, BOOLEAN UpdateHeight) {
  while (*Value == u' ') {
    ++Value;
    // The move stays in the row, so it belongs to a draw from a freshly laid out column; a redraw
    // without UpdateHeight skips the blanks and keeps the column already moved.
    if (UpdateHeight) {
      ++Row->OptionColumn;
    }
  }
  if (SkipLines != 0 || Row->Row > LastLine) {
    return;
  }
  const UINTN Own = GetStringDisplayWidth(Value) / 2 - 1;
  const UINTN OptionWidth = Renderer().Columns.OptionWidth;
  // The last part is padded to clear what remains of the value column: an OptionWidth of 30 gives
  // 23. At 7 or less it falls back to the text's own width, which also avoids unsigned wrap.
  const UINTN Width = Row->Sequence == 2 && OptionWidth > 7 ? OptionWidth - 7 : Own;
  PrintPiece(Row, Row->OptionColumn, Row->Row, Value, Width > Own ? Width : Own, Highlight);
}

} // namespace

ListLink *MenuRows() {
  return &gRows;
}

// Reads through the browser's statement, which the row only borrows, so rows must be freed before
// their form's statements go away.
UINT8 RowOpCode(const MenuRowRecord *Row) {
  return Row->Statement->OpCode->OpCode;
}

bool IsDateOrTime(const MenuRowRecord *Row) {
  UINT8 Op = RowOpCode(Row);
  return Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP;
}

void BuildMenuRows() {
  // Dropping the old rows first keeps a repeated build from doubling them; row pointers held from
  // before are dead after this.
  FreeMenuRows();
  const FormViewData *Form = Renderer().Form;
  for (FormViewStatement &S :
       ListRange<FormViewStatement, &FormViewStatement::Link>(&Form->StatementListHead)) {
    if (S.OpCode == nullptr || S.OpCode->OpCode == EFI_IFR_GUID_OP) {
      // Skips the statements nested under a GUID statement as well.
      continue;
    }
    AddRows(&S, 0);
    for (FormViewStatement &N :
         ListRange<FormViewStatement, &FormViewStatement::Link>(&S.NestedStatementListHead)) {
      if (N.OpCode != nullptr && N.OpCode->OpCode != EFI_IFR_GUID_OP) {
        AddRows(&N, 1);
      }
    }
  }
}

void FreeMenuRows() {
  DrainList<MenuRowRecord, &MenuRowRecord::Link>(&gRows, [](MenuRowRecord *Row) {
    if (Row->Description != nullptr) {
      ReleasePool(Row->Description);
    }
    ReleasePool(Row);
  });
  MakeEmptyList(&gRows);
}

// Width plus Gap fills the space the prompt owns. With PromptWidth 40 and OptionWidth 25, a row
// with a value gets 39 + 1, one without gets 63 + 2. Nested rows wrap two columns earlier.
UINT16 GetPromptWidth(const MenuRowRecord *Row, UINT16 *Gap) {
  const RendererState &R = Renderer();
  const EFI_SCREEN_DESCRIPTOR &A = R.FormArea;
  UINTN Width;
  if (R.Form->Attribute & FORM_VIEW_FORM_MODAL) {
    *Gap = 3;
    UINTN W = A.RightColumn - A.LeftColumn;
    // An area 80 wide with a margin of 5 leaves 80 - 10 - 6 = 64; one too narrow gets 1 instead of
    // wrapping below zero.
    Width = W > 2u * R.Columns.ModalMargin + 6 ? W - 2u * R.Columns.ModalMargin - 6 : 1;
  } else if (HasNoValueColumn(Row)) {
    *Gap = 2;
    Width = R.Columns.PromptWidth + R.Columns.OptionWidth - 2;
  } else {
    *Gap = 1;
    Width = R.Columns.PromptWidth - 1;
  }
  if (Row->Nested && Width > 2) {
    Width -= 2;
  }
  return UINT16(Width);
}

// Skip only ever grows, ending as the tallest of prompt, value and second text: a two-line prompt
// beside a three-line value gives 3.
void UpdateRowSkip(MenuRowRecord *Row) {
  const UINT16 Width = UINT16(Renderer().Columns.OptionWidth - 1);
  CHAR16 *Value = nullptr;
  // SkipErrorValue is TRUE so that mere measuring doesn't raise the mismatch dialog.
  if (!EFI_ERROR(ProcessOptions(Row, FALSE, &Value, TRUE)) && Value != nullptr) {
    UINTN Lines = CountDisplayLines(Value, Width);
    // Date and time parts keep their 0, 0, 1 heights; growing one would break the shared line.
    if (Lines > Row->Skip && !IsDateOrTime(Row)) {
      Row->Skip = Lines;
    }
    ReleasePool(Value);
  }
  if (CHAR16 *Second = SecondText(Row)) {
    UINTN Lines = CountDisplayLines(Second, Width);
    if (Lines > Row->Skip) {
      Row->Skip = Lines;
    }
    ReleasePool(Second);
  }
}

BOOLEAN IsSelectableRow(const MenuRowRecord *Row) {
  if (RowOpCode(Row) == EFI_IFR_SUBTITLE_OP || Row->GrayOut || Row->ReadOnly) {
    return FALSE;
  }
  // A prompt alone is enough. The value, then a text statement's second text, is fetched only for
  // a row whose prompt is empty.
  if (HasText(Row->Description)) {
    return TRUE;
  }
  CHAR16 *Value = nullptr;
  if (EFI_ERROR(ProcessOptions(const_cast<MenuRowRecord *>(Row), FALSE, &Value, TRUE))) {
    return FALSE;
  }
  bool Selectable = HasText(Value);
  if (Value != nullptr) {
    ReleasePool(Value);
  }
  if (!Selectable && RowOpCode(Row) == EFI_IFR_TEXT_OP) {
    CHAR16 *Second = SecondText(Row);
    Selectable = HasText(Second);
    if (Second != nullptr) {
      ReleasePool(Second);
    }
  }
  return Selectable ? TRUE : FALSE;
}

EFI_STATUS DisplayOneRow(MenuRowRecord *Row, UINTN Indent, UINTN BeginColumn, UINTN SkipLines,
                         UINTN LastLine, BOOLEAN Highlight, BOOLEAN UpdateHeight) {
  if (Row->Signature != kMenuRowSignature) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  O->SetAttribute(O, RowAttribute(Row, Highlight));
  CHAR16 *Value = nullptr;
  // Unlike measuring, drawing lets a mismatched value raise its dialog; the error then returns
  // before any of the row is drawn.
  EFI_STATUS Status = ProcessOptions(Row, FALSE, &Value, FALSE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN ValueLines = 0;
  if (HasText(Value) && IsDateOrTime(Row)) {
    DrawDateTimePart(Row, Value, SkipLines, LastLine, Highlight, UpdateHeight);
    ValueLines = 1;
    Highlight = FALSE;
  } else if (HasText(Value)) {
    ValueLines = DrawValueLines(Row, Value, SkipLines, LastLine, Highlight, UpdateHeight);
    Highlight = FALSE; // the highlight goes on the value alone
  }
  if (Value != nullptr) {
    ReleasePool(Value);
  }

  UINT16 Gap = 0;
  const UINT16 Width = GetPromptWidth(Row, &Gap);
  UINTN PromptLines = 0;
  if (!HasText(Row->Description)) {
    O->SetAttribute(O, RowAttribute(Row, FALSE));
    if (SkipLines == 0 && Row->Row <= LastLine) {
      PrintStringAt(BeginColumn, Row->Row, u"", Indent + Width + Gap);
    }
  } else {
    UINTN Line = Row->Row, Index = 0, Count = 0;
    UINT16 Glyph = 1;
    CHAR16 *Piece = nullptr;
    bool First = true;
    while (GetLineByWidth(Row->Description, Width, &Glyph, &Index, &Piece) != 0) {
      if (Count >= SkipLines && Line <= LastLine) {
        O->SetAttribute(O, RowAttribute(Row, FALSE));
        // The indent is blanked before the pointer is printed, so the blanks can't wipe it out.
        PrintStringAt(BeginColumn, Line, u"", Indent);
        // First means the first line drawn, so a reference scrolled partly off still shows its
        // pointer. The Column test keeps the subtraction from wrapping.
        if (First && RowOpCode(Row) == EFI_IFR_REF_OP && Row->Column > 1) {
          PrintCharAt(Row->Column - 2, Line, kReferencePointer);
        }
        First = false;
        // Highlight is still set here only if the row had no value text, so such a row shows it on
        // the prompt.
        PrintPiece(Row, Row->Column, Line, Piece, Width + Gap, Highlight);
        ++Line;
        ++PromptLines;
      }
      ++Count;
      ReleasePool(Piece);
    }
  }
  if (CHAR16 *Second = SecondText(Row)) {
    if (HasText(Second)) {
      ValueLines = DrawValueLines(Row, Second, SkipLines, LastLine, FALSE, UpdateHeight);
    }
    ReleasePool(Second);
  }
  // The shorter column is blanked down to the taller one's last line.
  if (!HasNoValueColumn(Row) && ValueLines != PromptLines) {
    O->SetAttribute(O, RowAttribute(Row, FALSE));
    const RendererColumns &C = Renderer().Columns;
    for (UINTN L = (ValueLines < PromptLines ? ValueLines : PromptLines);
         L < (ValueLines > PromptLines ? ValueLines : PromptLines); ++L) {
      if (Row->Row + L > LastLine) {
        break;
      }
      if (ValueLines < PromptLines) {
        PrintStringAt(Row->OptionColumn, Row->Row + L, u"", C.OptionWidth);
      } else {
        PrintStringAt(Row->Column, Row->Row + L, u"", Width + Gap);
      }
    }
  }
  return EFI_SUCCESS;
}
