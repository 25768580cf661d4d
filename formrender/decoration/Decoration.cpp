// The page frame of the form renderer: the screen (the console's mode or the caller's checked
// area), the page scan that recognises the front page and collects its banner, the title and
// footer boxes, the key help and hot-key help in the footer, and the status indicators. The
// library state lives here: the screen of the last frame, the banner grid and whether the next
// frame repaints the whole screen.
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "formrender/decoration/DecorationInternal.h"

namespace {

// ScanOpCode compares this with the form set's own GUID and with its class GUIDs; either match
// makes the page a front page.
constexpr EFI_GUID kFrontPageFormSetGuid = {
    0x9e0c30bc, 0x3f06, 0x4ba6, {0x82, 0x88, 0x09, 0x17, 0x9b, 0x85, 0x5d, 0xbe}};
constexpr EFI_GUID kIfrExtensionGuid = {
    0x0f0b1735, 0x87a0, 0x4193, {0xb2, 0x66, 0x53, 0x8c, 0x38, 0xaf, 0x48, 0xce}};
constexpr UINT8 kExtendBanner = 1;
constexpr UINT8 kExtendSubclass = 4;
constexpr UINT16 kSubclassFrontPage = 2;
// DrawPageFrame starts the form area 6 rows down on a front page, so the two numbers must change
// together.
constexpr UINTN kBannerLines = 6;
constexpr UINTN kBannerAlignments = 3;
constexpr CHAR16 kArrowUp = 0x2191, kArrowDown = 0x2193, kArrowRight = 0x2192, kArrowLeft = 0x2190;

struct LibraryState {
  DecorationScreen Current = {{0, 0, 0, 0}, 0, kNormalPage};
  // Stored line by line, three alignments to a line. An id of 0 means an empty cell.
  EFI_STRING_ID BannerGrid[kBannerLines * kBannerAlignments] = {};
  // Starts true so that the first frame clears the screen. DrawPageFrame resets it and
  // ClearScreenRepaint sets it again.
  bool RepaintScreen = true;
  EFI_HII_HANDLE Hii = nullptr;
  // Indexed directly by string id. The entries are pool strings that the constructor fills and the
  // destructor releases; ids below STR_ENTER_SELECT stay null.
  CHAR16 *Strings[STR_SAVE_PROMPT + 1] = {};
};

LibraryState gLibrary;

// Reads byte by byte, low byte first, so P needs no alignment: 0x34, 0x12 gives 0x1234.
UINT16 Read16(const UINT8 *P) {
  return UINT16(P[0] | (P[1] << 8));
}

// A - B, or 0 when B is larger (widths of very narrow areas).
UINTN Less(UINTN A, UINTN B) {
  return A > B ? A - B : 0;
}

UINTN OpLength(const EFI_IFR_OP_HEADER *Op) {
  return Op->Length & 0x7F;
}

// One opcode of the page scan.
void ScanOpCode(const EFI_IFR_OP_HEADER *Op) {
  const auto *P = reinterpret_cast<const UINT8 *>(Op);
  const UINTN Length = OpLength(Op);
  UINT16 &Kind = gLibrary.Current.PageKind;
  // 2 header bytes and the 16-byte GUID must lie inside the opcode before the comparison reads
  // them.
  if (P[0] == EFI_IFR_FORM_SET_OP && Length >= 2 + 16) {
    if (IsSameGuid(reinterpret_cast<const EFI_GUID *>(P + 2), &kFrontPageFormSetGuid)) {
      Kind = kFrontPage;
    }
    // Class GUIDs follow the flags byte; only those inside the opcode count.
    constexpr UINTN kFlags = 2 + 16 + 2 + 2;
    if (Length > kFlags) {
      UINTN Count = P[kFlags] & 0x03;
      // The class GUIDs start at offset 23. A length of 39 with a count of 2 admits the first,
      // which ends at 39, and stops before the second, which would end at 55.
      for (UINTN I = 0; I < Count && kFlags + 1 + (I + 1) * 16 <= Length; ++I) {
        EFI_GUID Class;
        // Copied out because the GUID can sit at an unaligned address inside the opcode.
        MoveBytes(&Class, P + kFlags + 1 + I * 16, sizeof Class);
        if (IsSameGuid(&Class, &kFrontPageFormSetGuid)) {
          Kind = kFrontPage;
        }
      }
    }
    return;
  }
  // Offset 18, right after the header and GUID, holds the extended opcode, so 19 bytes are the
  // least that can be examined.
  if (P[0] != EFI_IFR_GUID_OP || Length < 2 + 16 + 1) {
    return;
  }
  EFI_GUID Guid;
  MoveBytes(&Guid, P + 2, sizeof Guid);
  if (!IsSameGuid(&Guid, &kIfrExtensionGuid)) {
    return;
  }
  const UINT8 Extend = P[18];
  if (Extend == kExtendSubclass && Length >= 21 && Read16(P + 19) == kSubclassFrontPage) {
    Kind = kFrontPage;
  } else if (Extend == kExtendBanner && Length >= 24 && Kind == kFrontPage) {
    UINT16 Line = Read16(P + 21);
    UINT8 Alignment = P[23];
    if (Line < kBannerLines && Alignment < kBannerAlignments) {
      gLibrary.BannerGrid[Line * kBannerAlignments + Alignment] = Read16(P + 19);
    }
  }
}

// A statement is scanned before its nested ones, which keeps the order that the banner test in
// ScanOpCode depends on. Nested statements are visited even when the parent has no opcode.
void ScanStatements(const ListLink *Head) {
  for (FormViewStatement &S : ListRange<FormViewStatement, &FormViewStatement::Link>(Head)) {
    if (S.OpCode != nullptr) {
      ScanOpCode(S.OpCode);
    }
    ScanStatements(&S.NestedStatementListHead);
  }
}

// The step of a numeric opcode (its size in the low bits of the flags), read only inside it.
UINT64 NumericStepOf(const UINT8 *P, UINTN Length) {
  if (Length <= 13) {
    return 0;
  }
  const UINTN Size = UINTN(1) << (P[13] & 0x03);
  // Minimum and maximum come before the step, each Size bytes long. For 2-byte numbers the step is
  // at 14 + 4 = 18 and the opcode must be at least 20 bytes long. The result 0 also stands for a
  // step that is not there.
  const UINTN At = 14 + 2 * Size;
  if (At + Size > Length) {
    return 0;
  }
  UINT64 Step = 0;
  for (UINTN I = 0; I < Size; ++I) {
    Step |= UINT64(P[At + I]) << (8 * I);
  }
  return Step;
}

UINTN CountHotKeys(const FormViewData *Form) {
  UINTN Count = 0;
  for (FormViewHotKey &K :
       ListRange<FormViewHotKey, &FormViewHotKey::Link>(&Form->HotKeyListHead)) {
    (void)K;
    ++Count;
  }
  return Count;
}

// A string of the form's package list as a new pool string; a copy of "!" when it is missing.
CHAR16 *FormString(EFI_HII_HANDLE Hii, EFI_STRING_ID Id) {
  CHAR16 *Text = Id != 0 ? LookUpHiiString(Hii, Id, nullptr) : nullptr;
  if (Text == nullptr) {
    // The fallback is a pool copy rather than the literal so that callers can release the result
    // in either case.
    Text = static_cast<CHAR16 *>(DuplicateIntoPool(sizeof u"!", u"!"));
  }
  return Text;
}

void DrawBanner(const FormViewData *Form) {
  const EFI_SCREEN_DESCRIPTOR &S = gLibrary.Current.Screen;
  ClearLines(S.LeftColumn, S.RightColumn, S.TopRow, S.TopRow + kBannerLines - 1, kBannerAttribute);
  const UINTN Width = S.RightColumn - S.LeftColumn;
  for (UINTN Line = 0; Line < kBannerLines; ++Line) {
    for (UINTN Alignment = 0; Alignment < kBannerAlignments; ++Alignment) {
      EFI_STRING_ID Id = gLibrary.BannerGrid[Line * kBannerAlignments + Alignment];
      if (Id == 0) {
        continue;
      }
      // Left, first third or second third of the screen width. On 80 columns starting at 0 these
      // are columns 1, 26 and 53.
      UINTN Column = Alignment == 0   ? S.LeftColumn + 1
                     : Alignment == 1 ? S.LeftColumn + Width / 3
                                      : S.LeftColumn + 2 * Width / 3;
      CHAR16 *Text = FormString(Form->HiiHandle, Id);
      PrintStringAt(Column, S.TopRow + Line, Text, kNoWidth);
      ReleasePool(Text);
    }
  }
}

// A horizontal line of the frame from LeftColumn to RightColumn - 1 on Row.
void DrawBoxLine(UINTN Row, CHAR16 Left, CHAR16 Right) {
  const EFI_SCREEN_DESCRIPTOR &S = gLibrary.Current.Screen;
  PrintCharAt(S.LeftColumn, Row, Left);
  // C merely counts: the corner is printed at a fixed column and the horizontals follow at the
  // cursor. From 0 to 80 that makes 78 of them between the two corners.
  for (UINTN C = S.LeftColumn + 1; C + 1 < S.RightColumn; ++C) {
    PrintCharAt(kAtCursor, Row, BOXDRAW_HORIZONTAL);
  }
  PrintCharAt(S.RightColumn - 1, Row, Right);
}

void DrawFrame(const FormViewData *Form, UINTN FooterHeight) {
  const EFI_SCREEN_DESCRIPTOR &S = gLibrary.Current.Screen;
  ModuleSystemTable->ConOut->SetAttribute(ModuleSystemTable->ConOut, kFrameAttribute);
  DrawBoxLine(S.TopRow, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  PrintCharAt(S.LeftColumn, S.TopRow + 1, BOXDRAW_VERTICAL);
  PrintCharAt(S.RightColumn - 1, S.TopRow + 1, BOXDRAW_VERTICAL);
  CHAR16 *Title = FormString(Form->HiiHandle, Form->FormTitle);
  UINTN Characters = decoration::DisplayWidth(Title);
  UINTN Sum = S.LeftColumn + S.RightColumn;
  // Centres the title between the borders: on 80 columns a 10-column title starts at (80 - 11) / 2
  // = 34. The comparison keeps the unsigned subtraction from wrapping for a title wider than the
  // screen.
  UINTN Column = Sum > Characters + 1 ? (Sum - (Characters + 1)) / 2 : S.LeftColumn + 1;
  if (Column < S.LeftColumn + 1) {
    Column = S.LeftColumn + 1;
  }
  // The widths of this write and the next add up to the full space between the side borders, so
  // the title row is covered whatever the title's length.
  PrintStringAt(S.LeftColumn + 1, S.TopRow + 1, u"", Column - (S.LeftColumn + 1));
  PrintStringAt(Column, S.TopRow + 1, Title, S.RightColumn - 1 - Column);
  ReleasePool(Title);
  ModuleSystemTable->ConOut->SetAttribute(ModuleSystemTable->ConOut, kFrameAttribute);
  DrawBoxLine(S.TopRow + 2, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);

  // With 25 rows and a footer height of 4 the box has its top line on row 20, sides on 21 and 22
  // and its bottom line on 23. Row 24 stays free for the status indicators.
  const UINTN Top = S.BottomRow - 1 - FooterHeight;
  DrawBoxLine(Top, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  for (UINTN Row = S.BottomRow - FooterHeight; Row + 3 <= S.BottomRow; ++Row) {
    PrintCharAt(S.LeftColumn, Row, BOXDRAW_VERTICAL);
    PrintCharAt(S.RightColumn - 1, Row, BOXDRAW_VERTICAL);
  }
  DrawBoxLine(S.BottomRow - 2, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);
}

// Width of one footer cell, rounded down: 80 columns give 26. The footer text and the status
// indicators use the same thirds, so their columns line up.
UINTN Third() {
  const EFI_SCREEN_DESCRIPTOR &S = gLibrary.Current.Screen;
  return (S.RightColumn - S.LeftColumn) / 3;
}

// The hot-key help: the form's hot keys from the right, three to a row, upwards.
void DrawHotKeyHelp(const FormViewData *Form, BOOLEAN Show) {
  const EFI_SCREEN_DESCRIPTOR &S = gLibrary.Current.Screen;
  const UINTN T = Third();
  const UINTN Columns[3] = {S.LeftColumn + 2 * T, S.LeftColumn + T, S.LeftColumn + 2};
  const UINTN Widths[3] = {Less(T, 1), T, Less(T, 2)};
  UINTN Index = 0;
  for (FormViewHotKey &K :
       ListRange<FormViewHotKey, &FormViewHotKey::Link>(&Form->HotKeyListHead)) {
    // Three keys fill a row before the next one above it is used: key 4 goes to row BottomRow - 5,
    // in the middle cell.
    UINTN Row = S.BottomRow - 4 - Index / 3;
    UINTN Cell = Index % 3;
    // Without Show the same cells are written with empty text, which takes the help off the
    // screen.
    const CHAR16 *Help = Show && K.HelpString != nullptr ? K.HelpString : u"";
    ModuleSystemTable->ConOut->SetAttribute(ModuleSystemTable->ConOut, kInputAttribute);
    PrintStringAt(Columns[Cell], Row, Help, Widths[Cell]);
    ++Index;
  }
  if (!Show) {
    return;
  }
  // The cells left over beside the last keys (right is cell 0, middle cell 1).
  const UINTN Row = S.BottomRow - 4 - Index / 3;
  if (Index % 3 == 0) {
    PrintStringAt(Columns[0], Row, u"", Widths[0]);
    PrintStringAt(Columns[1], Row, u"", Widths[1]);
  } else if (Index % 3 == 1) {
    PrintStringAt(Columns[1], Row, u"", Widths[1]);
  }
}

} // namespace

namespace decoration {

// An id out of range or not loaded gives "!", so the result is not null. It belongs to the library
// and must not be released by the caller.
const CHAR16 *Text(EFI_STRING_ID Id) {
  const CHAR16 *T =
      Id < sizeof gLibrary.Strings / sizeof gLibrary.Strings[0] ? gLibrary.Strings[Id] : nullptr;
  return T != nullptr ? T : u"!";
}

EFI_SCREEN_DESCRIPTOR &LibraryScreen() {
  EFI_SCREEN_DESCRIPTOR &S = gLibrary.Current.Screen;
  // Before the first frame the stored screen is all zero. The console's size is then written into
  // the library state itself, so that an indicator can be placed without a frame.
  if (S.RightColumn == 0 || S.BottomRow == 0) {
    UINTN Columns, Rows;
    ConsoleSize(Columns, Rows);
    S = {0, Columns, 0, Rows};
  }
  return S;
}

} // namespace decoration

const DecorationScreen &CurrentDecoration() {
  return gLibrary.Current;
}

// Parameters and the caller's area are checked before state changes, so a rejected call keeps the
// last frame's screen and page kind. The new screen must be stored before anything is drawn,
// because the drawing helpers read it from gLibrary rather than from arguments.
EFI_STATUS DrawPageFrame(FormViewData *Form, EFI_SCREEN_DESCRIPTOR *FormArea) {
  if (Form == nullptr || FormArea == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Four rows, plus one for each full set of three hot keys: 4 keys give 4 / 3 + 4 = 5.
  const UINT64 FooterHeight = CountHotKeys(Form) / 3 + 4;
  UINTN Columns, Rows;
  decoration::ConsoleSize(Columns, Rows);
  EFI_SCREEN_DESCRIPTOR Screen = {0, Columns, 0, Rows};
  if (const EFI_SCREEN_DESCRIPTOR *Caller = Form->ScreenDimensions) {
    // The area must lie on the console, be more than 2 columns wide and have more than
    // FooterHeight + 10 rows. Without hot keys that means at least 15 rows. These limits also keep
    // the unsigned row arithmetic below from wrapping.
    if (Caller->RightColumn > Columns || Caller->BottomRow > Rows ||
        Caller->LeftColumn >= Caller->RightColumn || Caller->TopRow >= Caller->BottomRow ||
        Caller->RightColumn - Caller->LeftColumn <= 2 ||
        Caller->BottomRow - Caller->TopRow <= FooterHeight + 10) {
      return EFI_INVALID_PARAMETER;
    }
    Screen = *Caller;
  }
  gLibrary.Current.Screen = Screen;
  gLibrary.Current.FooterHeight = FooterHeight;
  // Reset before the scan, since ScanOpCode can set the front page but does not take it back.
  gLibrary.Current.PageKind = kNormalPage;
  // Scanned first, so a front-page mark found here already counts when the form's own statements
  // bring their banners.
  ScanStatements(&Form->StatementListOutsideForm);
  ScanStatements(&Form->StatementListHead);
  // The form area starts below the 6 banner rows or the 3 rows of the title box. On 25 rows
  // without hot keys a normal page gets rows 3 to 20, where 20 is the footer's top line.
  const bool Front = gLibrary.Current.PageKind == kFrontPage;
  *FormArea = {Screen.LeftColumn, Screen.RightColumn, Screen.TopRow + (Front ? 6 : 3),
               Screen.BottomRow - 1 - FooterHeight};
  const bool Modal = (Form->Attribute & FORM_VIEW_FORM_MODAL) != 0;
  // A modal form is cleared each time and gets no frame, banner, footer or indicator; its FormArea
  // is already filled in by then. The clearing starts at column and row 0, not at the corner of
  // the caller's area.
  if (gLibrary.RepaintScreen || Modal) {
    ModuleSystemTable->ConOut->SetAttribute(ModuleSystemTable->ConOut, kInputAttribute);
    ClearLines(0, Screen.RightColumn, 0, Screen.BottomRow, 0x00);
    gLibrary.RepaintScreen = false;
    if (Modal) {
      return EFI_SUCCESS;
    }
  }
  if (Front) {
    DrawBanner(Form);
    // A front page has no footer box, so the footer rows are blanked instead.
    ClearLines(Screen.LeftColumn, Screen.RightColumn - 1, Screen.BottomRow - 1 - FooterHeight,
               Screen.BottomRow - 2, kInputAttribute);
  } else {
    DrawFrame(Form, FooterHeight);
  }
  UpdateStatusBar(kSettingsChangedIndicator, Form->SettingsChanged != 0);
  return EFI_SUCCESS;
}

void RefreshKeyHelp(FormViewData *Form, FormViewStatement *Statement, BOOLEAN Selected) {
  if (Form == nullptr || (Form->Attribute & FORM_VIEW_FORM_MODAL) != 0) {
    return;
  }
  const EFI_SCREEN_DESCRIPTOR &S = gLibrary.Current.Screen;
  const UINTN T = Third();
  // Has to come before the cells below are written, because the two share the upper row. During
  // editing it removes the hot-key help and leaves that row to the editor's hints.
  DrawHotKeyHelp(Form, !Selected);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  O->SetAttribute(O, kInputAttribute);
  // On 25 rows without hot keys Lower is row 22 and Upper row 21. The upper row moves up with the
  // footer height; the lower one stays.
  const UINTN Lower = S.BottomRow - 3, Upper = S.BottomRow - gLibrary.Current.FooterHeight;
  const UINTN LeftAt = S.LeftColumn + 2, MiddleAt = S.LeftColumn + T,
              RightAt = S.LeftColumn + 2 * T;
  // The right cell also takes the columns lost in rounding: on 80 columns T is 26 and the right
  // width is 80 - 1 - 52 = 27.
  const UINTN LeftWidth = Less(T, 2), MiddleWidth = T,
              RightWidth = Less(S.RightColumn, 1 + S.LeftColumn + 2 * T);
  PrintStringAt(S.LeftColumn + 1, Lower, u" ", 1);
  PrintStringAt(S.LeftColumn + 1, Upper, u" ", 1);
  const CHAR16 *EscExit = IsNotFrontPage() ? decoration::Text(STR_ESC_EXIT) : u"";
  CHAR16 Arrows[64];
  CHAR16 ArrowsAll[64];
  {
    Arrows[0] = kArrowUp;
    Arrows[1] = kArrowDown;
    ArrowsAll[0] = kArrowUp;
    ArrowsAll[1] = kArrowDown;
    ArrowsAll[2] = kArrowRight;
    ArrowsAll[3] = kArrowLeft;
    const CHAR16 *Move = decoration::Text(STR_MOVE_HIGHLIGHT);
    UINTN N = 0;
    // N ends at 59 at the latest, which puts the terminator of ArrowsAll at 4 + 59 = 63, its last
    // element. A longer text is cut there.
    for (; Move[N] != 0 && N + 5 < 64; ++N) {
      Arrows[2 + N] = Move[N];
      ArrowsAll[4 + N] = Move[N];
    }
    Arrows[2 + N] = 0;
    ArrowsAll[4 + N < 64 ? 4 + N : 63] = 0;
  }
  // Cells: lower left, lower middle, lower right, upper left, upper middle, upper right.
  const CHAR16 *Cells[6] = {u"", u"", u"", u"", u"", u""};
  const UINT8 Op =
      Statement != nullptr && Statement->OpCode != nullptr ? Statement->OpCode->OpCode : 0;
  const auto *P =
      Statement != nullptr ? reinterpret_cast<const UINT8 *>(Statement->OpCode) : nullptr;
  // Stays 0 without a statement, so the length checks also guard the reads through P.
  const UINTN Length = P != nullptr ? OpLength(Statement->OpCode) : 0;
  const bool Hex = (Op == EFI_IFR_NUMERIC_OP || Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP) &&
                   Length > 13 && (P[13] & 0x20) != 0;
  auto EditorCells = [&] {
    Cells[1] = decoration::Text(STR_ENTER_COMPLETE);
    Cells[4] = decoration::Text(Hex ? STR_HEX_INPUT : STR_DECIMAL_INPUT);
    Cells[2] = decoration::Text(STR_ESC_EXIT_ENTRY);
  };
  // The default for the lower right cell. Most selected cases replace it, while a selected
  // reference clears it.
  Cells[2] = EscExit;
  switch (Op) {
  case 0:
    break;
  case EFI_IFR_CHECKBOX_OP:
    Cells[0] = Arrows;
    Cells[1] = decoration::Text(STR_TOGGLE_CHECKBOX);
    break;
  case EFI_IFR_NUMERIC_OP:
    if (Selected) {
      EditorCells();
      break;
    }
    Cells[0] = Arrows;
    Cells[1] = decoration::Text(STR_ENTER_SELECT);
    // Without a step there is nothing to adjust by, so the hint is left out.
    if (NumericStepOf(P, Length) != 0) {
      Cells[3] = decoration::Text(STR_ADJUST);
    }
    break;
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
    if (Selected) {
      EditorCells();
      break;
    }
    Cells[0] = ArrowsAll;
    Cells[1] = decoration::Text(STR_ENTER_SELECT);
    Cells[3] = decoration::Text(STR_ADJUST);
    break;
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_ORDERED_LIST_OP:
    Cells[0] = Arrows;
    if (!Selected) {
      Cells[1] = decoration::Text(STR_ENTER_SELECT);
      break;
    }
    Cells[1] = decoration::Text(STR_ENTER_COMPLETE);
    Cells[2] = decoration::Text(STR_ESC_EXIT_ENTRY);
    if (Op == EFI_IFR_ORDERED_LIST_OP) {
      Cells[3] = decoration::Text(STR_MOVE_UP);
      Cells[5] = decoration::Text(STR_MOVE_DOWN);
    }
    break;
  case EFI_IFR_SUBTITLE_OP:
  case EFI_IFR_TEXT_OP:
    if (Selected) {
      Cells[1] = decoration::Text(STR_ENTER_COMPLETE);
      Cells[2] = decoration::Text(STR_ESC_EXIT_ENTRY);
      break;
    }
    Cells[0] = Arrows;
    break;
  case EFI_IFR_REF_OP:
    if (Selected) {
      Cells[2] = u"";
      break;
    }
    Cells[0] = Arrows;
    Cells[1] = decoration::Text(STR_ENTER_SELECT);
    break;
  default: // password, action, reset button, string
    if (Selected) {
      Cells[1] = decoration::Text(STR_ENTER_COMPLETE);
      Cells[2] = decoration::Text(STR_ESC_EXIT_ENTRY);
      break;
    }
    Cells[0] = Arrows;
    Cells[1] = decoration::Text(STR_ENTER_SELECT);
    break;
  }
  const UINTN At[3] = {LeftAt, MiddleAt, RightAt};
  const UINTN Width[3] = {LeftWidth, MiddleWidth, RightWidth};
  // With a hot-key count that is not a multiple of 3 the upper row holds hot-key help too:
  // an empty cell there is left to it.
  const UINTN HotKeys = CountHotKeys(Form);
  // With 4 hot keys the fourth occupies the right cell of the upper row, and writing an empty cell
  // there would erase it. While a question is edited the hot-key help is gone, so empty cells are
  // written as well.
  const bool SharedRow = !Selected && HotKeys % 3 != 0;
  for (UINTN I = 0; I < 6; ++I) {
    if (I >= 3 && SharedRow && Cells[I][0] == 0) {
      continue;
    }
    O->SetAttribute(O, kInputAttribute);
    PrintStringAt(At[I % 3], I < 3 ? Lower : Upper, Cells[I], Width[I % 3]);
  }
}

void UpdateStatusBar(UINTN Kind, BOOLEAN State) {
  // Goes through LibraryScreen rather than the stored screen, so the call works before the first
  // frame too.
  const EFI_SCREEN_DESCRIPTOR &S = decoration::LibraryScreen();
  const UINTN T = (S.RightColumn - S.LeftColumn) / 3;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  const CHAR16 *Text =
      decoration::Text(Kind == kInputErrorIndicator ? STR_INPUT_ERROR : STR_CONFIG_CHANGED);
  // The input error takes the middle third and other kinds the right one: columns 26 and 52 on an
  // 80-column screen.
  const UINTN Column = S.LeftColumn + (Kind == kInputErrorIndicator ? T : 2 * T);
  // Measured from the text in both states, so that switching off covers the same columns that
  // switching on has written.
  const UINTN Width = decoration::DisplayWidth(Text);
  if (State) {
    O->SetAttribute(O, Kind == kInputErrorIndicator ? kErrorIndicatorAttribute
                                                    : kChangedIndicatorAttribute);
    PrintStringAt(Column, S.BottomRow - 1, Text, Width);
  } else {
    O->SetAttribute(O, 0x00);
    PrintStringAt(Column, S.BottomRow - 1, u"", Width);
  }
  // Puts the normal attribute back so that later output does not take on the indicator's colours.
  O->SetAttribute(O, kInputAttribute);
}

BOOLEAN IsNotFrontPage() {
  // Reflects the last scan by DrawPageFrame; before the first frame the page counts as a normal
  // one.
  return gLibrary.Current.PageKind != kFrontPage;
}

UINT64 GetFormExitTimeout() {
  return 0;
}

void ClearScreenRepaint() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  O->SetAttribute(O, kInputAttribute);
  O->ClearScreen(O);
  // The next DrawPageFrame then clears its whole screen area, even for a form that is not modal.
  gLibrary.RepaintScreen = true;
}

EFI_STATUS EFIAPI DecorationConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  gLibrary.Hii =
      PublishHiiPackageList(&DecorationPackageListGuid, ImageHandle, DecorationStringPackages,
                            static_cast<const HiiPackageBlock *>(nullptr));
  for (EFI_STRING_ID Id = STR_ENTER_SELECT; Id <= STR_SAVE_PROMPT; ++Id) {
    // A failed publication does not fail the constructor: without a handle each string becomes a
    // pool copy of "!". Being pool memory, these copies can be released by the destructor like the
    // real strings.
    CHAR16 *T = gLibrary.Hii != nullptr ? LookUpHiiString(gLibrary.Hii, Id, nullptr) : nullptr;
    gLibrary.Strings[Id] =
        T != nullptr ? T : static_cast<CHAR16 *>(DuplicateIntoPool(sizeof u"!", u"!"));
  }
  gLibrary.Current = {{0, 0, 0, 0}, 0, kNormalPage};
  gLibrary.RepaintScreen = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DecorationDestructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  if (gLibrary.Hii != nullptr) {
    WithdrawHiiPackageList(gLibrary.Hii);
    gLibrary.Hii = nullptr;
  }
  for (CHAR16 *&T : gLibrary.Strings) {
    // Ids that the constructor did not load are null and are skipped. Clearing the entry keeps
    // Text from returning released memory; it falls back to "!".
    if (T != nullptr) {
      ReleasePool(T);
      T = nullptr;
    }
  }
  return EFI_SUCCESS;
}
