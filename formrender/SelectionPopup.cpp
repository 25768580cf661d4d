// The selection pop-up of one-of and ordered-list questions: a box of the options in the form
// area, the highlighted entry in its own colours, arrows (and '^'/'v') to move, and for an
// ordered list '+'/'-' to move the highlighted option up or down. Enter hands the choice to the
// browser; escape, or choosing what is already the value, changes nothing (EFI_DEVICE_ERROR).
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "formrender/FormRender.h"
#include "formrender/MenuRows.h"
#include "formrender/decoration/Decoration.h"

namespace {

// The size of the fixed arrays; options beyond this number are not listed.
constexpr UINTN kMaxEntries = 64;

// The numeric types 0 to 3 take 1, 2, 4 and 8 bytes; any other type is treated as one byte.
UINTN SizeOfType(UINT8 Type) {
  return Type <= EFI_IFR_TYPE_NUM_SIZE_64 ? UINTN(1) << Type : 1;
}

UINT64 OptionValue(const EFI_IFR_ONE_OF_OPTION *O) {
  // Starting from zero leaves the bytes above the option's size clear, so values of different
  // widths can be compared as integers.
  UINT64 V = 0;
  MoveBytes(&V, &O->Value, SizeOfType(O->Type));
  return V;
}

UINT64 Element(const UINT8 *Buffer, UINT8 Type, UINTN I) {
  UINT64 V = 0;
  // Elements are packed without gaps: element 2 of a two-byte type starts at byte 4.
  MoveBytes(&V, Buffer + I * SizeOfType(Type), SizeOfType(Type));
  return V;
}

// Options point into the form and are not owned, while the texts are released by the destructor on
// any return. Both arrays share one index, so whoever reorders one must reorder the other in the
// same way. Slots from Count upwards are not initialised.
struct Entries {
  EFI_IFR_ONE_OF_OPTION *Options[kMaxEntries];
  CHAR16 *Texts[kMaxEntries];
  UINTN Count = 0;
  ~Entries() {
    for (UINTN I = 0; I < Count; ++I) {
      if (Texts[I] != nullptr) {
        ReleasePool(Texts[I]);
      }
    }
  }
};

UINTN Chars(const CHAR16 *T) {
  UINTN N = 0;
  // A null text counts as empty, because the lookup of an option's string may have failed; Draw
  // shows "!" for such an entry.
  while (T != nullptr && T[N] != 0) {
    ++N;
  }
  return N;
}

void Draw(const Entries &E, UINTN Highlight, UINTN FirstShown, UINTN Left, UINTN Right, UINTN Top,
          UINTN Bottom) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  const UINTN Width = Right - Left - 1;
  const UINTN Rows = Bottom - Top - 1;
  O->SetAttribute(O, kPopupAttribute);
  PrintCharAt(Left, Top, BOXDRAW_DOWN_RIGHT);
  for (UINTN C = Left + 1; C < Right; ++C) {
    PrintCharAt(kAtCursor, Top, BOXDRAW_HORIZONTAL);
  }
  PrintCharAt(Right, Top, BOXDRAW_DOWN_LEFT);
  // The arrow in the top border shows that entries are scrolled out above; the one in the bottom
  // border does the same for entries below.
  if (FirstShown > 0) {
    PrintCharAt(Left + (Right - Left) / 2, Top, 0x25B2);
  }
  CHAR16 Piece[256];
  for (UINTN Row = 0; Row < Rows; ++Row) {
    const UINTN Line = Top + 1 + Row;
    const UINTN I = FirstShown + Row;
    O->SetAttribute(O, kPopupAttribute);
    PrintCharAt(Left, Line, BOXDRAW_VERTICAL);
    PrintStringAt(Left + 1, Line, u"", Width);
    PrintCharAt(Right, Line, BOXDRAW_VERTICAL);
    if (I >= E.Count) {
      continue;
    }
    const CHAR16 *Text = E.Texts[I] != nullptr ? E.Texts[I] : u"!";
    UINTN N = Chars(Text);
    UINTN Keep = N;
    // The text starts one column in from the border, so it has Width - 1 columns. With Width 20,
    // 19 characters fit; a longer text keeps 15 and gets three dots.
    bool Cut = Width >= 1 && N > Width - 1;
    if (Cut) {
      Keep = Width > 5 ? Width - 5 : 0;
    }
    // At most 250 characters, the dots and the terminator fit in the 256 of Piece.
    Keep = Keep < 250 ? Keep : 250;
    for (UINTN K = 0; K < Keep; ++K) {
      Piece[K] = Text[K];
    }
    UINTN End = Keep;
    if (Cut) {
      Piece[End++] = u'.', Piece[End++] = u'.', Piece[End++] = u'.';
    }
    Piece[End] = 0;
    // Only the text of the chosen entry takes the highlight colours, not the whole row.
    O->SetAttribute(O, I == Highlight ? kSelectionAttribute : kPopupAttribute);
    PrintStringAt(Left + 2, Line, Piece, kNoWidth);
  }
  O->SetAttribute(O, kPopupAttribute);
  PrintCharAt(Left, Bottom, BOXDRAW_UP_RIGHT);
  for (UINTN C = Left + 1; C < Right; ++C) {
    PrintCharAt(kAtCursor, Bottom, BOXDRAW_HORIZONTAL);
  }
  PrintCharAt(Right, Bottom, BOXDRAW_UP_LEFT);
  if (FirstShown + Rows < E.Count) {
    PrintCharAt(Left + (Right - Left) / 2, Bottom, 0x25BC);
  }
}

} // namespace

EFI_STATUS RunSelectionPopup(MenuRowRecord *Row) {
  FormViewStatement *S = Row->Statement;
  const bool Ordered = S->OpCode->OpCode == EFI_IFR_ORDERED_LIST_OP;
  Entries E;
  for (FormViewOption &O : ListRange<FormViewOption, &FormViewOption::Link>(&S->OptionListHead)) {
    if (O.Signature == FORM_VIEW_OPTION_SIGNATURE && O.OptionOpCode != nullptr &&
        E.Count < kMaxEntries) {
      E.Options[E.Count] = O.OptionOpCode;
      E.Texts[E.Count] = LookUpHiiString(Row->Handle, O.OptionOpCode->Option, nullptr);
      ++E.Count;
    }
  }
  // A question without usable options draws no box and returns success with the input record
  // untouched.
  if (E.Count == 0) {
    return EFI_SUCCESS;
  }
  // The first option's type sets the element size for the whole question.
  const UINT8 Type = E.Options[0]->Type;
  const UINTN Size = SizeOfType(Type);
  const auto *P = reinterpret_cast<const UINT8 *>(S->OpCode);
  // Byte 13 of an ordered list is the number of elements it may hold; it is read only if the
  // opcode is long enough. Otherwise Max is 0 and no element of the value is read.
  const UINTN Max = Ordered && (P[1] & 0x7F) > 13 ? P[13] : 0;
  UINTN Highlight = 0;
  if (Ordered) {
    // The value's options first, in value order.
    UINTN Placed = 0;
    // Limits the reading to whole elements inside the value's buffer.
    const UINTN Fits = S->CurrentValue.BufferLen / Size;
    for (UINTN I = 0; I < Max && I < Fits && S->CurrentValue.Buffer != nullptr; ++I) {
      UINT64 V = Element(S->CurrentValue.Buffer, Type, I);
      // A zero element marks the end of the used part of the list.
      if (V == 0) {
        break;
      }
      UINTN Found = E.Count;
      // The search starts after the options already placed, so no option is used twice.
      for (UINTN K = Placed; K < E.Count; ++K) {
        if (OptionValue(E.Options[K]) == V) {
          Found = K;
          break;
        }
      }
      if (Found == E.Count) {
        // The value holds an element that no remaining option has; the texts read so far are freed
        // by the destructor of E.
        return EFI_NOT_FOUND;
      }
      EFI_IFR_ONE_OF_OPTION *Opt = E.Options[Found];
      CHAR16 *Text = E.Texts[Found];
      // The options between are shifted down by one rather than swapped, which keeps their order.
      // With options A B C D and the value D B, the steps are D A B C and then D B A C.
      for (UINTN K = Found; K > Placed; --K) {
        E.Options[K] = E.Options[K - 1];
        E.Texts[K] = E.Texts[K - 1];
      }
      E.Options[Placed] = Opt;
      E.Texts[Placed] = Text;
      ++Placed;
    }
  } else {
    for (UINTN I = 0; I < E.Count; ++I) {
      // Only the bytes of the option's size are compared. If several options match, the last one
      // is highlighted; if none does, the first one is.
      UINT64 Mask = Size >= 8 ? ~UINT64(0) : (UINT64(1) << (8 * Size)) - 1;
      if ((OptionValue(E.Options[I]) & Mask) == (S->CurrentValue.Value.u64 & Mask)) {
        Highlight = I;
      }
    }
  }
  const EFI_SCREEN_DESCRIPTOR &A = Renderer().FormArea;
  const UINTN W = A.RightColumn - A.LeftColumn;
  UINTN Longest = 0;
  for (UINTN I = 0; I < E.Count; ++I) {
    UINTN N = Chars(E.Texts[I]);
    Longest = N > Longest ? N : Longest;
  }
  // Five columns are added to the longest text, and two more are needed for the borders. In an
  // area 80 wide with a longest text of 20, Width is 25 and the box starts 26 columns in.
  const UINTN Width = Longest + 7 <= W ? Longest + 5 : W - 2;
  const UINTN Left = A.LeftColumn + (W - 2 - Width) / 2;
  const UINTN Right = Left + Width + 1;
  UINTN Top = A.TopRow, Bottom = A.BottomRow - 1;
  // A short list shrinks the box and centres it. With 17 inner rows from Top 3 and 5 entries, 12
  // rows are spare, so Top becomes 9 and Bottom 15.
  if (E.Count < Bottom - Top - 1) {
    const UINTN Spare = (Bottom - Top - 1) - E.Count;
    Top += Spare / 2;
    Bottom = Top + E.Count + 1;
  }
  const UINTN Rows = Bottom - Top - 1;
  // Scrolls just far enough to show the highlighted entry on the last row: with 5 rows and entry
  // 7, the list starts at 3.
  UINTN FirstShown = Highlight >= Rows ? Highlight - Rows + 1 : 0;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  const UINTN SavedAttribute = UINTN(O->Mode->Attribute);
  // The result for the exits that change nothing; it is replaced only when a choice is handed over
  // or memory runs out.
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  for (;;) {
    Draw(E, Highlight, FirstShown, Left, Right, Top, Bottom);
    EFI_INPUT_KEY Key = WaitForKey();
    if (Key.ScanCode == SCAN_ESC || (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == 0)) {
      break;
    }
    const bool Up = Key.ScanCode == SCAN_UP || Key.UnicodeChar == u'^';
    const bool Down = Key.ScanCode == SCAN_DOWN || (Key.UnicodeChar | 0x20) == u'v';
    if (Up && Highlight > 0) {
      --Highlight;
    } else if (Down && Highlight + 1 < E.Count) {
      ++Highlight;
    } else if (Ordered && Key.UnicodeChar == u'+' && Highlight > 0) {
      // The option and its text change places with the entry above, and the highlight follows the
      // moved option. '-' does the same downwards.
      EFI_IFR_ONE_OF_OPTION *Opt = E.Options[Highlight];
      CHAR16 *Text = E.Texts[Highlight];
      E.Options[Highlight] = E.Options[Highlight - 1], E.Texts[Highlight] = E.Texts[Highlight - 1];
      E.Options[Highlight - 1] = Opt, E.Texts[Highlight - 1] = Text;
      --Highlight;
    } else if (Ordered && Key.UnicodeChar == u'-' && Highlight + 1 < E.Count) {
      EFI_IFR_ONE_OF_OPTION *Opt = E.Options[Highlight];
      CHAR16 *Text = E.Texts[Highlight];
      E.Options[Highlight] = E.Options[Highlight + 1], E.Texts[Highlight] = E.Texts[Highlight + 1];
      E.Options[Highlight + 1] = Opt, E.Texts[Highlight + 1] = Text;
      ++Highlight;
    } else if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      RendererState &R = Renderer();
      if (Ordered) {
        // Zeroed and as long as the current value, so unused elements stay zero and the two can be
        // compared over their whole length.
        auto *Buffer = static_cast<UINT8 *>(ObtainZeroedPool(S->CurrentValue.BufferLen));
        if (Buffer == nullptr) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        for (UINTN I = 0; I < E.Count && I < Max && (I + 1) * Size <= S->CurrentValue.BufferLen;
             ++I) {
          UINT64 V = OptionValue(E.Options[I]);
          MoveBytes(Buffer + I * Size, &V, Size);
        }
        // The same order as before is no change, so the new buffer is released and the status
        // stays EFI_DEVICE_ERROR.
        if (S->CurrentValue.Buffer != nullptr &&
            CompareBytes(Buffer, S->CurrentValue.Buffer, S->CurrentValue.BufferLen) == 0) {
          ReleasePool(Buffer);
          break;
        }
        if (R.Input != nullptr) {
          R.Input->SelectedStatement = S;
          R.Input->InputValue = S->CurrentValue;
          // The copied value still points to the statement's own buffer. That pointer must be
          // replaced, and the new buffer then stays with the input record.
          R.Input->InputValue.Buffer = Buffer;
        }
        Status = EFI_SUCCESS;
        break;
      }
      const EFI_IFR_ONE_OF_OPTION *Chosen = E.Options[Highlight];
      UINT64 Mask = Size >= 8 ? ~UINT64(0) : (UINT64(1) << (8 * Size)) - 1;
      if ((OptionValue(Chosen) & Mask) == (S->CurrentValue.Value.u64 & Mask)) {
        break;
      }
      if (R.Input != nullptr) {
        R.Input->SelectedStatement = S;
        R.Input->InputValue = S->CurrentValue;
        R.Input->InputValue.Type = Chosen->Type;
        // Clearing all eight bytes first keeps parts of the old value out of the bytes above Size.
        R.Input->InputValue.Value.u64 = 0;
        UINT64 V = OptionValue(Chosen);
        MoveBytes(&R.Input->InputValue.Value, &V, Size);
      }
      Status = EFI_SUCCESS;
      break;
    }
    // The window moves only when the highlight leaves it, and then by the least amount: with 5
    // rows starting at 0, moving to entry 5 makes the start 1.
    if (Highlight < FirstShown) {
      FirstShown = Highlight;
    } else if (Highlight >= FirstShown + Rows) {
      FirstShown = Highlight - Rows + 1;
    }
  }
  O->SetAttribute(O, SavedAttribute);
  return Status;
}
