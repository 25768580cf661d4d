// The HII popup protocol: a message box centred on the whole screen with a title for its style,
// the caller's message (its own lines, cut to the screen) and one of four button sets, with the
// arrows moving between the buttons and their letters choosing at once. The console's attribute,
// cursor position and visibility are put back on every path once the box is drawn.
#include "formrender/Popup.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/List.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "formrender/FormRender.h"
#include "formrender/decoration/Decoration.h"

namespace {

constexpr UINT64 kButtonSignature = SIGNATURE_32('u', 's', 's', 'o');
// The size of the line table; SplitLines drops lines beyond it.
constexpr UINTN kMaxLines = 256;

// One pool block per button. DrawPopup creates and links them, DrawButtons and SelectionOf look
// them up by Index, and FreeButtons releases the records but not Text.
struct PopupButtonRecord {
  UINT64 Signature;
  ListLink Link;
  UINT32 Selection;
  const CHAR16 *Text;
  UINT64 Index;
  UINT64 Row;
  UINT64 Column;
  UINT64 LastIndex;
  UINT64 FirstIndex;
};

// A slice of the message, not a terminated string, so the message has to stay allocated while its
// lines are in use.
struct Line {
  const CHAR16 *Start;
  UINTN Length;
};

UINTN Chars(const CHAR16 *Text) {
  UINTN N = 0;
  while (Text[N] != 0) {
    ++N;
  }
  return N;
}

// Columns of Length characters of Text (wide characters after the wide marker count two).
UINTN WidthOf(const CHAR16 *Text, UINTN Length) {
  // Text starts narrow. A marker takes no column itself but sets the width of what follows: one
  // character, a wide marker and two more characters make 1 + 2 + 2 = 5 columns.
  UINTN Columns = 0, Glyph = 1;
  for (UINTN I = 0; I < Length; ++I) {
    if (Text[I] == kNarrowMarker || Text[I] == kWideMarker) {
      Glyph = Text[I] == kNarrowMarker ? 1 : 2;
      continue;
    }
    Columns += Glyph;
  }
  return Columns;
}

// Splits Text at CR and LF (CR LF and LF CR count as one break) into Lines; the count.
UINTN SplitLines(const CHAR16 *Text, Line *Lines) {
  // An empty text gives one empty line, and a text ending in a break gives a last empty line.
  UINTN Count = 0;
  const CHAR16 *P = Text;
  for (;;) {
    const CHAR16 *Start = P;
    while (*P != 0 && *P != CHAR_CARRIAGE_RETURN && *P != CHAR_LINEFEED) {
      ++P;
    }
    // Lines past the table's end are still scanned, so the loop reaches the terminator, but they
    // are not stored.
    if (Count < kMaxLines) {
      Lines[Count++] = {Start, UINTN(P - Start)};
    }
    if (*P == 0) {
      return Count;
    }
    const CHAR16 Break = *P++;
    // Only two different characters pair up. CR LF CR LF between "a" and "b" therefore gives "a",
    // an empty line and "b", and two LFs in a row are two breaks.
    if ((Break == CHAR_CARRIAGE_RETURN && *P == CHAR_LINEFEED) ||
        (Break == CHAR_LINEFEED && *P == CHAR_CARRIAGE_RETURN)) {
      ++P;
    }
  }
}

// Count tells how many leading entries are used; the rest are zero.
struct ButtonSet {
  UINT32 Selections[3];
  EFI_STRING_ID Texts[3];
  UINTN Count;
};

// The order must match the values of EFI_HII_POPUP_TYPE, because DrawPopup uses the type as the
// index. ChooseButton derives its last index and letters from the type as well, so a new set needs
// changes in both places.
constexpr ButtonSet kButtonSets[] = {
    {{EfiHiiPopupSelectionOk}, {STR_BUTTON_OK}, 1},
    {{EfiHiiPopupSelectionOk, EfiHiiPopupSelectionCancel}, {STR_BUTTON_OK, STR_BUTTON_CANCEL}, 2},
    {{EfiHiiPopupSelectionYes, EfiHiiPopupSelectionNo}, {STR_BUTTON_YES, STR_BUTTON_NO}, 2},
    {{EfiHiiPopupSelectionYes, EfiHiiPopupSelectionNo, EfiHiiPopupSelectionCancel},
     {STR_BUTTON_YES, STR_BUTTON_NO, STR_BUTTON_CANCEL},
     3},
};

void FreeButtons(ListLink *Buttons) {
  DrainList<PopupButtonRecord, &PopupButtonRecord::Link>(
      Buttons, [](PopupButtonRecord *B) { ReleasePool(B); });
}

// The whole row is redrawn on each call, which is how the button that lost the highlight gets its
// plain colours back.
void DrawButtons(ListLink *Buttons, UINT64 Current) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  for (PopupButtonRecord &B : ListRange<PopupButtonRecord, &PopupButtonRecord::Link>(Buttons)) {
    O->SetAttribute(O, B.Index == Current ? kFieldAttribute : kPopupAttribute);
    PrintStringAt(B.Column, B.Row, B.Text, kNoWidth);
  }
  O->SetAttribute(O, kPopupAttribute);
}

// Draws one row from Left to Right inclusive. The fill follows the cursor after the first
// character, and the last one is positioned explicitly. It serves the borders, the rule under the
// title and the blank rows inside.
void BoxLine(UINTN Left, UINTN Right, UINTN Row, CHAR16 First, CHAR16 Fill, CHAR16 Last) {
  PrintCharAt(Left, Row, First);
  for (UINTN C = Left + 1; C < Right; ++C) {
    PrintCharAt(kAtCursor, Row, Fill);
  }
  PrintCharAt(Right, Row, Last);
}

// The box and its buttons; the buttons' records go into Buttons.
EFI_STATUS DrawPopup(EFI_HII_POPUP_STYLE Style, EFI_HII_POPUP_TYPE Type, const CHAR16 *Message,
                     ListLink *Buttons) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  // Static storage keeps the 256 entries off the stack. The table is shared by all calls, and each
  // call overwrites it.
  static Line Lines[kMaxLines];
  const UINTN Count = SplitLines(Message, Lines);
  const ButtonSet &Set = kButtonSets[Type];
  // The least width for the button row: two texts of 4 and 6 characters need 2 + 4 + 10 = 16
  // columns.
  UINTN ButtonWidth = 2 + 2 * Set.Count;
  for (UINTN I = 0; I < Set.Count; ++I) {
    ButtonWidth += Chars(EngineText(Set.Texts[I]));
  }
  UINTN Width = ButtonWidth;
  for (UINTN I = 0; I < Count; ++I) {
    UINTN W = WidthOf(Lines[I].Start, Lines[I].Length);
    Width = W > Width ? W : Width;
  }
  UINTN Columns, Rows;
  ConsoleScreenSize(Columns, Rows);
  // Two columns are kept for the side borders. On an 80-column screen the widest box has 78 inner
  // columns and runs from column 0 to 79.
  Width = Width < Columns - 2 ? Width : Columns - 2;
  // The box takes six rows besides the message: two borders, title, rule, a row for the dots and
  // the button row. With 25 rows and 3 lines, Top is 7, the message is on rows 10 to 12, the
  // buttons are on 14 and Bottom is 15.
  const UINTN Shown = Count < Rows - 7 ? Count : Rows - 7;
  const UINTN Left = (Columns - 2 - Width) / 2;
  const UINTN Right = Left + Width + 1;
  const UINTN Top = (Rows - 7 - Shown) / 2;
  const UINTN Bottom = Top + Shown + 5;
  // The full width including both borders; the centring below measures from Left with it.
  const UINTN W = Right + 1 - Left;

  O->SetAttribute(O, kPopupAttribute);
  BoxLine(Left, Right, Top, BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT);
  const CHAR16 *Title = EngineText(Style == EfiHiiPopupStyleWarning ? STR_WARNING
                                   : Style == EfiHiiPopupStyleError ? STR_ERROR
                                                                    : STR_INFO);
  // The inner rows are blanked before any text is printed, since each one is drawn across its full
  // width and would wipe out what was there.
  for (UINTN Row = Top + 1; Row < Bottom; ++Row) {
    BoxLine(Left, Right, Row, BOXDRAW_VERTICAL, u' ', BOXDRAW_VERTICAL);
  }
  PrintStringAt(Left + (W - Chars(Title)) / 2, Top + 1, Title, kNoWidth);
  BoxLine(Left, Right, Top + 2, BOXDRAW_VERTICAL, BOXDRAW_HORIZONTAL, BOXDRAW_VERTICAL);
  CHAR16 Piece[512];
  for (UINTN I = 0; I < Shown; ++I) {
    const Line &L = Lines[I];
    // The limit of 500 leaves room in Piece for the dots and the terminator.
    UINTN Length = L.Length < 500 ? L.Length : 500;
    UINTN LineWidth = WidthOf(L.Start, Length);
    UINTN Column;
    if (LineWidth > Width) {
      // Cut where the width is reached, the last three characters giving way to "...".
      UINTN Keep = 0;
      // Measuring the whole prefix each time takes the width markers into account. With 10 columns
      // and 15 narrow characters Keep reaches 10, drops to 7, and the dots bring it back to 10.
      while (Keep < Length && WidthOf(L.Start, Keep + 1) <= Width) {
        ++Keep;
      }
      Keep = Keep > 3 ? Keep - 3 : 0;
      for (UINTN K = 0; K < Keep; ++K) {
        Piece[K] = L.Start[K];
      }
      Piece[Keep] = Piece[Keep + 1] = Piece[Keep + 2] = u'.';
      Piece[Keep + 3] = 0;
      Column = Left + (W - Width) / 2;
    } else {
      for (UINTN K = 0; K < Length; ++K) {
        Piece[K] = L.Start[K];
      }
      Piece[Length] = 0;
      Column = Left + (W - LineWidth) / 2;
    }
    PrintStringAt(Column, Top + 3 + I, Piece, kNoWidth);
  }
  // Tells the reader that lines were left out, on the row that stays blank when all of them fit.
  if (Shown < Count) {
    PrintStringAt(Left + (W - 6) / 2, Top + 3 + Shown, u"......", kNoWidth);
  }
  BoxLine(Left, Right, Bottom, BOXDRAW_UP_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_UP_LEFT);

  UINTN Lengths[3] = {};
  for (UINTN I = 0; I < Set.Count; ++I) {
    Lengths[I] = Chars(EngineText(Set.Texts[I]));
  }
  UINTN At[3] = {};
  if (Set.Count == 1) {
    At[0] = Left + (W - Lengths[0]) / 2;
  } else if (Set.Count == 2) {
    // The free cells are shared as equal outer margins, and the remainder goes to the middle. With
    // W 24 and lengths 4 and 6 the gap is 4, so the buttons start at Left + 4 and Left + 14.
    UINTN Gap = (W - (Lengths[0] + Lengths[1])) / 3;
    At[0] = Left + Gap;
    At[1] = Right + 1 - Lengths[1] - Gap;
  } else {
    UINTN Gap = (W - Lengths[0] - Lengths[1] - Lengths[2]) / 4;
    At[0] = Left + Gap;
    // The middle button is centred on the box by itself, not placed by the gap.
    At[1] = Left + (W - Lengths[1]) / 2;
    At[2] = Right + 1 - Lengths[2] - Gap;
  }
  for (UINTN I = 0; I < Set.Count; ++I) {
    auto *B = static_cast<PopupButtonRecord *>(ObtainZeroedPool(sizeof(PopupButtonRecord)));
    if (B == nullptr) {
      // Buttons already linked stay in the list; CreatePopup frees them after a failure too.
      return EFI_OUT_OF_RESOURCES;
    }
    *B = {kButtonSignature, {}, Set.Selections[I], EngineText(Set.Texts[I]), I, Bottom - 1, At[I],
          Set.Count - 1,    0};
    LinkAtBack(Buttons, &B->Link);
  }
  return EFI_SUCCESS;
}

UINT32 SelectionOf(ListLink *Buttons, UINT64 Index) {
  for (PopupButtonRecord &B : ListRange<PopupButtonRecord, &PopupButtonRecord::Link>(Buttons)) {
    if (B.Index == Index) {
      return B.Selection;
    }
  }
  return EfiHiiPopupSelectionOk;
}

// The key loop; false when the console gives no more keys.
bool ChooseButton(ListLink *Buttons, EFI_HII_POPUP_TYPE Type, UINT32 &Selection) {
  // The index of the last button, which has to agree with the Count of the type's set in
  // kButtonSets.
  const UINT64 Last = Type == EfiHiiPopupTypeOk ? 0 : Type == EfiHiiPopupTypeYesNoCancel ? 2 : 1;
  // A letter counts only if its button is in the box. The tests run yes, no, OK, cancel, so if two
  // translated key letters were the same, the earlier one would win.
  const bool YesNo = Type == EfiHiiPopupTypeYesNo || Type == EfiHiiPopupTypeYesNoCancel;
  const bool Ok = Type == EfiHiiPopupTypeOk || Type == EfiHiiPopupTypeOkCancel;
  const bool Cancel = Type == EfiHiiPopupTypeOkCancel || Type == EfiHiiPopupTypeYesNoCancel;
  UINT64 Current = 0;
  for (;;) {
    DrawButtons(Buttons, Current);
    EFI_INPUT_KEY Key = WaitForKey();
    // The same bit is set on the first character of the translated key string, so upper and lower
    // case letters both match.
    const CHAR16 Letter = Key.UnicodeChar | 0x20;
    if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_NULL) {
      return false;
    }
    // The arrows stop at the first and last button and do not wrap.
    if (Key.ScanCode == SCAN_RIGHT) {
      Current += Current < Last ? 1 : 0;
    } else if (Key.ScanCode == SCAN_LEFT) {
      Current -= Current > 0 ? 1 : 0;
    } else if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      Selection = SelectionOf(Buttons, Current);
      return true;
    } else if (YesNo && Letter == (EngineText(STR_KEY_YES)[0] | 0x20)) {
      Selection = EfiHiiPopupSelectionYes;
      return true;
    } else if (YesNo && Letter == (EngineText(STR_KEY_NO)[0] | 0x20)) {
      Selection = EfiHiiPopupSelectionNo;
      return true;
    } else if (Ok && Letter == (EngineText(STR_KEY_OK)[0] | 0x20)) {
      Selection = EfiHiiPopupSelectionOk;
      return true;
    } else if (Cancel && Letter == (EngineText(STR_KEY_CANCEL)[0] | 0x20)) {
      Selection = EfiHiiPopupSelectionCancel;
      return true;
    }
  }
}

} // namespace

EFI_STATUS EFIAPI CreatePopup(EFI_HII_POPUP_PROTOCOL *, EFI_HII_POPUP_STYLE PopupStyle,
                              EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle,
                              EFI_STRING_ID Message, EFI_HII_POPUP_SELECTION *UserSelection) {
  // The unsigned comparison also refuses negative types, and it keeps the index into kButtonSets
  // in range. The style is not checked: one that is neither warning nor error gets the info title.
  if (UINT32(PopupType) > EfiHiiPopupTypeYesNoCancel || HiiHandle == nullptr || Message == 0) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Text = LookUpHiiString(HiiHandle, Message, nullptr);
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  // The console state has to be read before the cursor and the colours are changed below.
  const INT32 Attribute = O->Mode->Attribute;
  const INT32 Column = O->Mode->CursorColumn, Row = O->Mode->CursorRow;
  const BOOLEAN Visible = O->Mode->CursorVisible;
  O->EnableCursor(O, FALSE);
  O->SetAttribute(O, kPopupAttribute);
  ListLink Buttons;
  MakeEmptyList(&Buttons);
  EFI_STATUS Status = DrawPopup(PopupStyle, PopupType, Text, &Buttons);
  if (!EFI_ERROR(Status)) {
    // Without a place for the answer the box is only shown, with the first button highlighted, and
    // the call returns without waiting for a key.
    if (UserSelection == nullptr) {
      DrawButtons(&Buttons, 0);
    } else {
      UINT32 Selection = EfiHiiPopupSelectionOk;
      if (ChooseButton(&Buttons, PopupType, Selection)) {
        *UserSelection = EFI_HII_POPUP_SELECTION(Selection);
      } else {
        Status = EFI_DEVICE_ERROR; // the console gives no more keys: nothing was chosen
      }
    }
  }
  O->EnableCursor(O, Visible);
  O->SetCursorPosition(O, UINTN(Column), UINTN(Row));
  O->SetAttribute(O, UINTN(Attribute));
  FreeButtons(&Buttons);
  // The looked-up text can go only now, because the line table used while drawing points into it.
  ReleasePool(Text);
  return Status;
}
