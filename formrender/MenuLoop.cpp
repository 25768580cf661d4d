// The menu loop: a state machine over the rows of the form. Geometry comes from the form area:
// menu lines from TopRow + 1 to BottomRow - 2, the help text in the right third, scroll arrows
// beside the value column. TopOfScreen is the first row drawn, SkipValue its lines scrolled off
// above; a date or a time is three rows on one line that move as one entry. Heights are learnt
// lazily: a row measured before it was ever drawn is brought up to date first.
#include "formrender/MenuLoop.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "formrender/FormRender.h"
#include "formrender/MenuRows.h"
#include "formrender/decoration/Decoration.h"

namespace {

// One pass runs from StepRepaint through the highlight and the help to StepReadKey. Steps that
// move the highlight or scroll do not draw rows themselves: they set Repaint when the view changes
// and go back to StepRepaint.
enum MenuLoopState : UINT8 {
  StepInit = 0,
  StepRepaint = 2,
  StepRedrawHighlight,
  StepUpdateHelp,
  StepPrepareKeyRead,
  StepReadKey,
  StepMapCommand,
  StepSelect,
  StepReset,
  StepLeft,
  StepRight,
  StepUp,
  StepPageUp,
  StepPageDown,
  StepDown,
  StepIdle,
  StepExit,
  StepHotKey,
};

enum ScreenCommand : UINT8 {
  CmdNone = 0,
  CmdSelect = 1,
  CmdUp = 2,
  CmdDown = 3,
  CmdLeft = 4,
  CmdRight = 5,
  CmdReset = 6,
  CmdPageUp = 8,
  CmdPageDown = 9,
  CmdHotKey = 10,
};

struct ScanCommand {
  UINT16 Scan;
  ScreenCommand Command;
};

// MapKey searches these scan codes before the form's hot keys, so a hot key on one of them is
// never reached.
constexpr ScanCommand kScanTable[] = {
    {SCAN_UP, CmdUp},          {SCAN_DOWN, CmdDown},
    {SCAN_PAGE_UP, CmdPageUp}, {SCAN_PAGE_DOWN, CmdPageDown},
    {SCAN_ESC, CmdReset},      {SCAN_LEFT, CmdLeft},
    {SCAN_RIGHT, CmdRight},
};

struct CommandState {
  ScreenCommand Command;
  MenuLoopState State;
};

constexpr CommandState kCommandTable[] = {
    {CmdNone, StepIdle},     {CmdSelect, StepSelect}, {CmdUp, StepUp},
    {CmdDown, StepDown},     {CmdLeft, StepLeft},     {CmdRight, StepRight},
    {CmdReset, StepReset},   {CmdPageUp, StepPageUp}, {CmdPageDown, StepPageDown},
    {CmdHotKey, StepHotKey},
};

constexpr CHAR16 kArrowUp = 0x2191, kArrowDown = 0x2193;

// Where the highlight was, kept between presentations.
struct HighlightMemory {
  EFI_HII_HANDLE Handle;
  UINT16 FormId;
  UINT16 QuestionId;
  // Pool copy owned by this record, kept only when QuestionId is 0. The same holds for TopOpCode
  // and TopQuestionId.
  UINT8 *OpCode;
  // Tells byte-identical opcodes apart, such as repeated text lines; see IndexAmongIdentical.
  UINT64 Index;
  UINT64 Sequence;
  UINT16 TopQuestionId;
  UINT8 *TopOpCode;
  UINT64 TopIndex;
  UINT16 SkipValue;
};

HighlightMemory gMemory = {};

UINTN OpLength(const FormViewStatement *S) {
  return S->OpCode->Length & 0x7F;
}

UINT16 QuestionIdOf(const FormViewStatement *S) {
  const auto *P = reinterpret_cast<const UINT8 *>(S->OpCode);
  // An IFR question header takes 13 bytes, with the question id at bytes 6 and 7. Shorter opcodes,
  // such as text and subtitle, carry none and answer 0.
  return OpLength(S) >= 13 ? UINT16(P[6] | (P[7] << 8)) : 0;
}

// The lengths are compared first, because the copy holds exactly its own opcode's length and a
// longer comparison would run past its end.
bool SameOpCode(const FormViewStatement *S, const UINT8 *Copy) {
  return Copy != nullptr && (Copy[1] & 0x7F) == OpLength(S) &&
         CompareBytes(Copy, S->OpCode, OpLength(S)) == 0;
}

MenuRowRecord *First() {
  return IsListVacant(MenuRows())
             ? nullptr
             : ListRecord<MenuRowRecord, &MenuRowRecord::Link>(PeekListFront(MenuRows()));
}

MenuRowRecord *Last() {
  return IsListVacant(MenuRows())
             ? nullptr
             : ListRecord<MenuRowRecord, &MenuRowRecord::Link>(MenuRows()->Prev);
}

// The list is circular with MenuRows() as its head, so meeting the head means the end. Null in
// gives null out, which lets callers chain these steps.
MenuRowRecord *Next(MenuRowRecord *R) {
  return R == nullptr || R->Link.Next == MenuRows()
             ? nullptr
             : ListRecord<MenuRowRecord, &MenuRowRecord::Link>(R->Link.Next);
}

MenuRowRecord *Prev(MenuRowRecord *R) {
  return R == nullptr || R->Link.Prev == MenuRows()
             ? nullptr
             : ListRecord<MenuRowRecord, &MenuRowRecord::Link>(R->Link.Prev);
}

// The parts of a date or time are neighbouring rows with Sequence 0, 1 and 2. This walks back to
// part 0; other rows, and null, come back unchanged.
MenuRowRecord *FirstPart(MenuRowRecord *R) {
  while (R != nullptr && IsDateOrTime(R) && R->Sequence > 0 && Prev(R) != nullptr) {
    R = Prev(R);
  }
  return R;
}

// Code that moves entry by entry takes the height from this part and steps on from it, so that a
// date or time counts as one entry.
MenuRowRecord *LastPart(MenuRowRecord *R) {
  while (R != nullptr && IsDateOrTime(R) && R->Sequence < 2 && Next(R) != nullptr) {
    R = Next(R);
  }
  return R;
}

// The lines of a row; one never measured is measured first.
UINTN Height(MenuRowRecord *R) {
  // 0 can stand for "not drawn yet" because drawn rows begin at TopRow + 1.
  if (R->Row == 0) {
    UpdateRowSkip(R);
  }
  return R->Skip;
}

// The index of S's opcode among byte-identical opcodes of earlier rows.
UINT64 IndexAmongIdentical(MenuRowRecord *Target) {
  UINT64 Index = 0;
  for (MenuRowRecord *R = First(); R != nullptr && R != Target; R = Next(R)) {
    // Only part 0 is counted, so a date or time adds one and not three. Three identical text
    // opcodes get the indexes 0, 1 and 2.
    if (R->Sequence == 0 && R->Statement != Target->Statement &&
        OpLength(R->Statement) == OpLength(Target->Statement) &&
        CompareBytes(R->Statement->OpCode, Target->Statement->OpCode,
                     OpLength(Target->Statement)) == 0) {
      ++Index;
    }
  }
  return Index;
}

// A question id decides alone. Without one the opcode bytes may occur several times in a form, so
// the index among the identical ones must agree too.
bool Matches(MenuRowRecord *R, UINT16 QuestionId, const UINT8 *OpCode, UINT64 Index) {
  if (QuestionId != 0) {
    return QuestionIdOf(R->Statement) == QuestionId;
  }
  return SameOpCode(R->Statement, OpCode) && IndexAmongIdentical(R) == Index;
}

void ReleaseCopy(UINT8 *&Copy) {
  if (Copy != nullptr) {
    ReleasePool(Copy);
    Copy = nullptr;
  }
}

// The memory outlives the presentation, so it keeps its own bytes and no pointer into the form. A
// failed allocation leaves null, which SameOpCode treats as no match.
UINT8 *CopyOpCode(const FormViewStatement *S) {
  return static_cast<UINT8 *>(DuplicateIntoPool(OpLength(S), S->OpCode));
}

// The state of one RunMenuLoop call. Members are initialised in the order of their declaration,
// and later ones use earlier ones, so R, Area and the lines below must keep their order. With
// TopRow 3 and BottomRow 23, FirstLine is 4, LastLine 21 and Page 18, the number of lines from 4
// to 21.
struct Loop {
  RendererState &R = Renderer();
  EFI_SCREEN_DESCRIPTOR Area = R.FormArea;
  UINTN FirstLine = Area.TopRow + 1;
  UINTN LastLine = Area.BottomRow - 2;
  UINTN Page = Area.BottomRow - Area.TopRow - 2;
  bool Modal = (R.Form->Attribute & FORM_VIEW_FORM_MODAL) != 0;
  // Top stays on part 0 of a date or time, while Highlight may rest on a later part after the
  // right arrow.
  MenuRowRecord *Top = nullptr;
  MenuRowRecord *Highlight = nullptr;
  MenuRowRecord *LastHighlight = nullptr;
  UINTN SkipValue = 0;
  // Repaint asks for the rows and the help, NewLine for the help alone. JustRepainted tells
  // RedrawHighlight that DrawRows has already drawn the highlight.
  bool Repaint = true, NewLine = true, JustRepainted = false;
  ScreenCommand Command = CmdNone;
  FormViewHotKey *HotKey = nullptr;
  CHAR16 **HelpLines = nullptr;
  UINTN HelpCount = 0;
  UINTN HelpPageCount = 0, HelpPageIndex = 0;
  bool MultiHelpPage = false;

  // Covers the return from Run when a row could not be drawn, which does not pass through
  // StepExit.
  ~Loop() { FreeHelp(); }

  void FreeHelp() {
    for (UINTN I = 0; I < HelpCount; ++I) {
      ReleasePool(HelpLines[I]);
    }
    if (HelpLines != nullptr) {
      ReleasePool(HelpLines);
    }
    HelpLines = nullptr;
    HelpCount = 0;
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return ModuleSystemTable->ConOut; }

  UINTN ArrowColumn() {
    return Area.LeftColumn + R.Columns.PromptWidth + R.Columns.OptionWidth + 1;
  }

  // The first selectable row from From within Lines lines (stopping before a row that would
  // pass them), else From.
  MenuRowRecord *FirstSelectable(MenuRowRecord *From, UINTN Lines) {
    UINTN Used = 0;
    for (MenuRowRecord *Row = From; Row != nullptr; Row = Next(Row)) {
      if (IsSelectableRow(Row)) {
        return Row;
      }
      Used += Height(Row);
      if (Used >= Lines) {
        break;
      }
    }
    // Where there is only plain text, From itself becomes the highlight, which gives Up and Down a
    // row to scroll from.
    return From;
  }

  // The last selectable row backward from From within Lines lines, else From.
  MenuRowRecord *LastSelectable(MenuRowRecord *From, UINTN Lines) {
    UINTN Used = 0;
    for (MenuRowRecord *Row = From; Row != nullptr; Row = Prev(Row)) {
      if (IsSelectableRow(Row)) {
        // Walking backward meets the last part of a date or time first, but the highlight enters
        // an entry at part 0.
        return FirstPart(Row);
      }
      Used += Height(Row);
      if (Used >= Lines) {
        break;
      }
    }
    return FirstPart(From);
  }

  // The top row when the rows before Start (exclusive) fill Lines lines above it: the row that
  // does not fully fit becomes the top with its hidden lines as the skip value.
  void TopFromWalkBack(MenuRowRecord *Start, UINTN Lines, MenuRowRecord *Fallback) {
    // With 5 lines to fill and rows of 2 and then 4 lines above Start, the first leaves 3 and the
    // second does not fit: it becomes Top with a skip value of 1. If the rows run out first, Top
    // is the first row and nothing is skipped.
    MenuRowRecord *Row = Prev(Start);
    Top = Start != nullptr ? Start : Fallback;
    SkipValue = 0;
    UINTN Remaining = Lines;
    while (Row != nullptr && Remaining > 0) {
      UINTN H = Height(Row);
      Top = Row;
      if (H > Remaining) {
        SkipValue = H - Remaining;
        break;
      }
      Remaining -= H;
      Row = Prev(Row);
    }
    Top = FirstPart(Top);
  }

  // Places the highlight at the bottom of the page: with a page of 18 lines and an entry of 1, the
  // rows above fill 17. An entry as tall as the page starts at the top instead.
  void ComputeTop() {
    UINTN H = Height(LastPart(Highlight));
    if (H >= Page) {
      Top = Highlight;
      SkipValue = 0;
      return;
    }
    TopFromWalkBack(Highlight, Page - H, Highlight);
  }

  // Runs at the start and on each pass through RedrawHighlight, so both the memory and Input's
  // SelectedStatement are current whichever way the loop ends.
  void StoreMemory() {
    gMemory.Handle = R.Form->HiiHandle;
    gMemory.FormId = R.Form->FormId;
    ReleaseCopy(gMemory.OpCode);
    ReleaseCopy(gMemory.TopOpCode);
    // An empty form leaves zero ids and null copies, which Matches finds equal to no row.
    if (Highlight == nullptr) {
      gMemory.QuestionId = gMemory.TopQuestionId = 0;
      if (R.Input != nullptr) {
        R.Input->SelectedStatement = nullptr;
      }
      return;
    }
    gMemory.QuestionId = QuestionIdOf(Highlight->Statement);
    if (gMemory.QuestionId == 0) {
      gMemory.OpCode = CopyOpCode(Highlight->Statement);
      gMemory.Index = IndexAmongIdentical(Highlight);
    }
    gMemory.Sequence = Highlight->Sequence;
    gMemory.TopQuestionId = QuestionIdOf(Top->Statement);
    if (gMemory.TopQuestionId == 0) {
      gMemory.TopOpCode = CopyOpCode(Top->Statement);
      gMemory.TopIndex = IndexAmongIdentical(Top);
    }
    gMemory.SkipValue = UINT16(SkipValue);
    if (R.Input != nullptr) {
      R.Input->SelectedStatement = Highlight->Statement;
    }
  }

  void Start() {
    // For an area 80 columns wide the margin is 13 on each side.
    R.Columns.ModalMargin = UINT16(UINT16(Area.RightColumn - Area.LeftColumn) / 6);
    MenuRowRecord *Front = First();
    if (Front == nullptr) {
      StoreMemory();
      R.KeepHighlight = 0;
      return;
    }
    const bool SameForm = gMemory.Handle == R.Form->HiiHandle && gMemory.FormId == R.Form->FormId;
    bool MemoryCase = false;
    // KeepHighlight is set by the refresh event and makes the remembered row win over the
    // browser's choice. Otherwise the memory is used only when the browser highlights that same
    // statement again, which brings the old scroll position back with it.
    if (R.KeepHighlight) {
      MemoryCase = SameForm;
    } else if (const FormViewStatement *S = R.Form->HighlightedStatement) {
      MemoryCase = SameForm && S->OpCode != nullptr &&
                   ((gMemory.QuestionId != 0 && QuestionIdOf(S) == gMemory.QuestionId) ||
                    (gMemory.QuestionId == 0 && SameOpCode(S, gMemory.OpCode)));
    }
    if (MemoryCase) {
      for (MenuRowRecord *Row = Front; Row != nullptr && Highlight == nullptr; Row = Next(Row)) {
        if (Row->Sequence == gMemory.Sequence &&
            Matches(Row, gMemory.QuestionId, gMemory.OpCode, gMemory.Index)) {
          Highlight = Row;
        }
      }
      if (Highlight == nullptr) {
        Top = Front;
        Highlight = FirstSelectable(Front, Page);
        SkipValue = 0;
      } else {
        MenuRowRecord *Remembered = nullptr;
        for (MenuRowRecord *Row = Front; Row != nullptr && Remembered == nullptr; Row = Next(Row)) {
          if (Row->Sequence == 0 &&
              Matches(Row, gMemory.TopQuestionId, gMemory.TopOpCode, gMemory.TopIndex)) {
            Remembered = Row;
          }
        }
        // Lines is counted from the remembered top down to the end of the highlighted entry. If
        // the highlight lies above that top, the walk never meets it and Reaches stays false.
        UINTN Lines = 0;
        bool Reaches = false;
        for (MenuRowRecord *Row = Remembered; Row != nullptr; Row = Next(Row)) {
          Lines += Height(Row);
          if (Row == Highlight || Row == LastPart(Highlight)) {
            Reaches = Row == LastPart(Highlight);
            if (Reaches) {
              break;
            }
          }
        }
        // The old top is kept only if the highlight still shows. With a page of 18 and 3 lines
        // scrolled off, 20 counted lines give 17 and pass; with 2 scrolled off they give 18, and
        // the top is computed anew.
        if (Remembered != nullptr && Reaches && Lines - gMemory.SkipValue <= Page - 1) {
          Top = Remembered;
          SkipValue = gMemory.SkipValue;
        } else {
          ComputeTop();
        }
      }
    } else if (R.Form->HighlightedStatement == nullptr) {
      Top = Front;
      Highlight = FirstSelectable(Front, Page);
      SkipValue = 0;
    } else {
      for (MenuRowRecord *Row = Front; Row != nullptr && Highlight == nullptr; Row = Next(Row)) {
        if (Row->Statement == R.Form->HighlightedStatement) {
          Highlight = Row;
        }
      }
      if (Highlight == nullptr) {
        Top = Front;
        Highlight = FirstSelectable(Front, Page);
      } else {
        ComputeTop();
      }
    }
    // The loop starts on the first part of a date or time, even when a later part was remembered.
    Highlight = FirstPart(Highlight);
    Top = FirstPart(Top);
    R.KeepHighlight = 0;
    StoreMemory();
  }

  UINTN PromptColumn(const MenuRowRecord *Row) {
    return Area.LeftColumn + 3 + (Modal ? R.Columns.ModalMargin : 0) + (Row->Nested ? 2 : 0);
  }

  UINTN OptionColumn() {
    return Area.LeftColumn + R.Columns.PromptWidth + 3 + (Modal ? R.Columns.ModalMargin : 0);
  }

  EFI_STATUS DrawRow(MenuRowRecord *Row, bool Highlighted, bool Update) {
    // Only the top row can have lines scrolled off. A plain text row may hold the highlight for
    // scrolling, but it is not drawn as highlighted.
    const UINTN Skip = Row == Top ? SkipValue : 0;
    return DisplayOneRow(Row, Row->Column - Area.LeftColumn, Area.LeftColumn, Skip, LastLine,
                         Highlighted && IsSelectableRow(Row) ? TRUE : FALSE, Update);
  }

  // The rows from TopOfScreen down, the arrows and the blank lines below; false with Status when
  // a row could not be drawn.
  bool DrawRows(EFI_STATUS &Status) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = Out();
    const UINTN Left = Area.LeftColumn + (Modal ? R.Columns.ModalMargin : 0);
    const UINTN Right = Area.RightColumn - (Modal ? R.Columns.ModalMargin : 0);
    ClearLines(Left, Right - 1, Area.TopRow, Area.TopRow, kNormalAttribute);
    if (Top != First()) {
      O->SetAttribute(O, kArrowAttribute);
      PrintCharAt(ArrowColumn(), Area.TopRow, kArrowUp);
    }
    UINTN Line = FirstLine;
    MenuRowRecord *Row = Top;
    bool Cut = false;
    for (; Row != nullptr && Line <= LastLine; Row = Next(Row)) {
      const UINTN Skip = Row == Top ? SkipValue : 0;
      // Measuring comes before Row is set, because from then on Height trusts the stored Skip.
      if (Row->Row == 0) {
        UpdateRowSkip(Row);
      }
      Row->Row = Line;
      Row->Column = PromptColumn(Row);
      Row->OptionColumn = OptionColumn();
      Status = DrawRow(Row, Row == Highlight, true);
      if (EFI_ERROR(Status)) {
        if (R.KeepHighlight) {
          Status = EFI_SUCCESS;
        }
        return false;
      }
      const UINTN Visible = Row->Skip > Skip ? Row->Skip - Skip : 0;
      if (Line + Visible > LastLine + 1) {
        Cut = true;
      }
      Line += Visible;
    }
    // A date or time part highlighted is drawn again over the parts that share its line.
    if (Highlight != nullptr && Highlight->Row != 0 && Highlight->Row <= LastLine &&
        IsDateOrTime(Highlight)) {
      DrawRow(Highlight, true, false);
    }
    // Outside a modal form the blanks stop short of the help column, which DrawHelp paints
    // separately.
    const UINTN BlankWidth =
        Modal ? Right - Left : Area.RightColumn - Area.LeftColumn - R.Columns.HelpWidth;
    for (; Line <= LastLine; ++Line) {
      ClearLines(Left, Left + BlankWidth - 1, Line, Line, kNormalAttribute);
    }
    ClearLines(Left, Right - 1, Area.BottomRow - 1, Area.BottomRow - 1, kNormalAttribute);
    if (Row != nullptr || Cut) {
      O->SetAttribute(O, kArrowAttribute);
      PrintCharAt(ArrowColumn(), Area.BottomRow - 1, kArrowDown);
    }
    O->SetAttribute(O, kNormalAttribute);
    return true;
  }

  void RedrawHighlight() {
    StoreMemory();
    if (Highlight == nullptr) {
      RefreshKeyHelp(R.Form, nullptr, FALSE);
      return;
    }
    if (JustRepainted) {
      RefreshKeyHelp(R.Form, Highlight->Statement, FALSE);
      LastHighlight = Highlight;
      JustRepainted = false;
      return;
    }
    // Nothing moved, so neither the rows nor the key help need drawing.
    if (Highlight == LastHighlight) {
      return;
    }
    // The old row is drawn before the new one, since two parts of a date or time share one line. A
    // Row of 0 has no screen position to draw at.
    if (LastHighlight != nullptr && LastHighlight->Row != 0) {
      DrawRow(LastHighlight, false, false);
    }
    NewLine = true; // the help follows the highlight
    RefreshKeyHelp(R.Form, Highlight->Statement, FALSE);
    LastHighlight = Highlight;
    if (IsSelectableRow(Highlight) && Highlight->Row != 0) {
      DrawRow(Highlight, true, false);
    }
  }

  void SplitHelp(const CHAR16 *Text) {
    FreeHelp();
    UINTN Count = CountDisplayLines(Text, R.Columns.HelpWidth);
    // If this fails, HelpCount stays 0 and DrawHelp prints blank lines.
    HelpLines = static_cast<CHAR16 **>(ObtainZeroedPool((Count + 1) * sizeof(CHAR16 *)));
    if (HelpLines == nullptr) {
      return;
    }
    // Index and Glyph carry the position from one GetLineByWidth call to the next. Each Line
    // becomes the property of HelpLines until FreeHelp, and Count keeps the writes inside the
    // array.
    UINTN Index = 0;
    UINT16 Glyph = 1;
    CHAR16 *Line = nullptr;
    while (HelpCount < Count &&
           GetLineByWidth(Text, R.Columns.HelpWidth, &Glyph, &Index, &Line) != 0) {
      HelpLines[HelpCount++] = Line;
    }
  }

  CHAR16 *HelpText() {
    const FormViewStatement *S = Highlight != nullptr ? Highlight->Statement : nullptr;
    CHAR16 *Text = nullptr;
    // The help id follows the two header bytes and the two prompt bytes, so the opcode must be at
    // least 6 bytes long.
    if (S != nullptr && OpLength(S) >= 6 && IsSelectableRow(Highlight)) {
      const auto *P = reinterpret_cast<const UINT8 *>(S->OpCode);
      EFI_STRING_ID Id = UINT16(P[4] | (P[5] << 8));
      if (Id != 0) {
        Text = LookUpHiiString(R.Form->HiiHandle, Id, nullptr);
      }
    }
    // A month or hour of 0xFF is taken as the mark of a value that could not be read, and the note
    // is added to the help.
    const bool Unreadable =
        S != nullptr &&
        ((S->OpCode->OpCode == EFI_IFR_DATE_OP && S->CurrentValue.Value.date.Month == 0xFF) ||
         (S->OpCode->OpCode == EFI_IFR_TIME_OP && S->CurrentValue.Value.time.Hour == 0xFF));
    if (Unreadable) {
      CHAR16 *Note = LookUpEngineString(STR_DATE_TIME_FAILED);
      if (Text == nullptr) {
        return Note;
      }
      UINTN A = CountWideChars(Text), B = CountWideChars(Note);
      // The zeroed pool supplies the terminator: a help text of 10 characters and a note of 20
      // take 31.
      auto *Both = static_cast<CHAR16 *>(ObtainZeroedPool((A + B + 1) * sizeof(CHAR16)));
      if (Both != nullptr) {
        MoveBytes(Both, Text, A * sizeof(CHAR16));
        MoveBytes(Both + A, Note, B * sizeof(CHAR16));
      }
      ReleasePool(Text);
      ReleasePool(Note);
      return Both;
    }
    if (Text == nullptr) {
      // An empty pool string lets UpdateHelp split and release the result as it does a real text.
      Text = static_cast<CHAR16 *>(DuplicateIntoPool(sizeof u"", u""));
    }
    return Text;
  }

  void PrintMoreLine(EFI_STRING_ID Id, UINTN Line) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = Out();
    CHAR16 *More = LookUpEngineString(Id);
    const UINTN HelpColumn = Area.RightColumn - R.Columns.HelpWidth;
    O->SetAttribute(O, kMoreAttribute);
    PrintStringAt(HelpColumn, Line, u"", R.Columns.HelpWidth);
    UINTN Characters = GetStringDisplayWidth(More) / 2 - 1;
    // Right-aligned two columns from the edge: RightColumn 80 and 10 characters give column 68.
    // The test keeps the unsigned subtraction from wrapping.
    UINTN Column = Area.RightColumn > Characters + 2 ? Area.RightColumn - Characters - 2 : 0;
    PrintStringAt(Column, Line, More, kNoWidth);
    ReleasePool(More);
  }

  void DrawHelp() {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = Out();
    const UINTN HelpColumn = Area.RightColumn - R.Columns.HelpWidth;
    O->SetAttribute(O, kHelpAttribute);
    if (!MultiHelpPage) {
      for (UINTN I = 0; I < Page; ++I) {
        O->SetAttribute(O, kHelpAttribute);
        PrintStringAt(HelpColumn, FirstLine + I, I < HelpCount ? HelpLines[I] : u"",
                      R.Columns.HelpWidth);
      }
      O->SetCursorPosition(O, Area.RightColumn - 1, LastLine);
      return;
    }
    const bool FirstPage = HelpPageIndex == 0;
    const bool LastPage = HelpPageIndex + 1 == HelpPageCount;
    UINTN From = FirstPage ? 0 : HelpPageIndex * (Page - 2) + 1;
    UINTN Line = FirstLine;
    if (!FirstPage) {
      PrintMoreLine(STR_MORE_UP, Line++);
    }
    const UINTN End = LastPage ? LastLine : LastLine - 1;
    for (UINTN I = From; Line <= End; ++I, ++Line) {
      O->SetAttribute(O, kHelpAttribute);
      PrintStringAt(HelpColumn, Line, I < HelpCount ? HelpLines[I] : u"", R.Columns.HelpWidth);
    }
    if (!LastPage) {
      PrintMoreLine(STR_MORE_DOWN, LastLine);
    }
  }

  void UpdateHelp() {
    // A modal form has no help column. Both flags are cleared here in either case, which must come
    // after StepRepaint and RedrawHighlight have used or set them.
    if (Modal || !(Repaint || NewLine)) {
      Repaint = NewLine = false;
      return;
    }
    CHAR16 *Text = HelpText();
    SplitHelp(Text);
    ReleasePool(Text);
    MultiHelpPage = HelpCount > Page;
    HelpPageIndex = 0;
    if (MultiHelpPage) {
      // With Page 18, up to 34 lines fit two pages of 17. For 40 lines the sum is (40 - 17 + 16 -
      // 1) / 16 + 1 = 3 pages.
      HelpPageCount = HelpCount <= 2 * Page - 2
                          ? 2
                          : (HelpCount - (Page - 1) + (Page - 2) - 1) / (Page - 2) + 1;
    }
    DrawHelp();
    Repaint = NewLine = false;
  }

  // The next key; false (with the state to go to) for the refresh event.
  bool ReadKey(EFI_INPUT_KEY &Key, MenuLoopState &Next) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ModuleSystemTable->ConIn;
    // Without console input no key can ever come, so the form is left as if by Escape.
    if (In == nullptr) {
      if (R.Input != nullptr) {
        R.Input->Action = BROWSER_ACTION_FORM_EXIT;
      }
      Next = StepExit;
      return false;
    }
    for (;;) {
      // Keys already buffered are taken before any wait, so the refresh event is noticed only once
      // no key is pending.
      if (In->ReadKeyStroke(In, &Key) == EFI_SUCCESS) {
        return true;
      }
      EFI_EVENT Events[2] = {In->WaitForKey, R.Form->FormRefreshEvent};
      UINTN Count = R.Form->FormRefreshEvent != nullptr ? 2 : 1;
      UINTN Index = 0;
      if (EFI_ERROR(ModuleBootServices->WaitForEvent(Count, Events, &Index))) {
        continue;
      }
      if (Index == 1) {
        // The form is about to be presented again; this makes the next Start return to the same
        // row and scroll position.
        R.KeepHighlight = 1;
        if (R.Input != nullptr) {
          R.Input->Action = BROWSER_ACTION_NONE;
        }
        Next = StepExit;
        return false;
      }
    }
  }

  bool NumericWithStep(const MenuRowRecord *Row) {
    const FormViewStatement *S = Row->Statement;
    if (S->OpCode->OpCode != EFI_IFR_NUMERIC_OP || OpLength(S) < 14) {
      return false;
    }
    const auto *P = reinterpret_cast<const UINT8 *>(S->OpCode);
    // The low two flag bits choose a width of 1, 2, 4 or 8 bytes for the minimum, maximum and step
    // that start at byte 14. With the value 1 each takes 2 bytes, so the opcode needs 20 and the
    // step lies at byte 18.
    const UINTN Size = UINTN(1) << (P[13] & 0x03);
    if (OpLength(S) < 14 + 3 * Size) {
      return false;
    }
    UINT64 Step = 0;
    // The narrow little-endian value fills the low bytes of the zeroed Step.
    MoveBytes(&Step, P + 14 + 2 * Size, Size);
    return Step != 0;
  }

  // The null test covers a form without rows.
  bool Editable(const MenuRowRecord *Row) {
    return Row != nullptr && !Row->GrayOut && !Row->ReadOnly;
  }

  // Returning StepReadKey drops the key without a redraw. StepMapCommand goes on with Command,
  // which StepPrepareKeyRead set to CmdNone at the start of the pass.
  MenuLoopState MapKey(const EFI_INPUT_KEY &Key) {
    switch (Key.UnicodeChar) {
    case CHAR_NULL: {
      const ScanCommand *Found = nullptr;
      for (const ScanCommand &S : kScanTable) {
        if (S.Scan == Key.ScanCode) {
          Found = &S;
          break;
        }
      }
      // Escape is ignored in a modal form and the hot keys are not searched, so neither can close
      // it.
      if (Modal) {
        if (Found == nullptr || Found->Command == CmdReset) {
          return StepReadKey;
        }
        Command = Found->Command;
        return StepMapCommand;
      }
      if (Found != nullptr) {
        Command = Found->Command;
        return StepMapCommand;
      }
      for (FormViewHotKey &K :
           ListRange<FormViewHotKey, &FormViewHotKey::Link>(&R.Form->HotKeyListHead)) {
        if (K.KeyData != nullptr && K.KeyData->ScanCode == Key.ScanCode) {
          HotKey = &K;
          Command = CmdHotKey;
          break;
        }
      }
      return StepMapCommand;
    }
    case CHAR_CARRIAGE_RETURN:
      if (!Editable(Highlight)) {
        return StepReadKey;
      }
      Command = CmdSelect;
      return StepMapCommand;
    case u' ':
      if (Editable(Highlight) && RowOpCode(Highlight) == EFI_IFR_CHECKBOX_OP) {
        Command = CmdSelect;
        return StepMapCommand;
      }
      return StepReadKey;
    case u'+':
    case u'-':
      if (Editable(Highlight) && (IsDateOrTime(Highlight) || NumericWithStep(Highlight))) {
        // The mode is shared state that ProcessOptions works under, so it goes back to interactive
        // right after the call, whatever the result; otherwise a later Enter would run in the
        // stepping mode.
        SetAdjustMode(Key.UnicodeChar == u'+' ? kAdjustIncrease : kAdjustDecrease);
        CHAR16 *Unused = nullptr;
        EFI_STATUS Status = ProcessOptions(Highlight, TRUE, &Unused, FALSE);
        SetAdjustMode(kAdjustInteractive);
        // A change that succeeded ends the loop and hands the statement back through Input; a
        // failed one only redraws.
        if (!EFI_ERROR(Status)) {
          return StepExit;
        }
        Repaint = NewLine = true;
      }
      Command = CmdNone;
      return StepMapCommand;
    case u'^':
      Command = CmdUp;
      return StepMapCommand;
    case u'V':
    case u'v':
      Command = CmdDown;
      return StepMapCommand;
    case u'D':
    case u'd':
      if (!MultiHelpPage) {
        return StepReadKey;
      }
      // The index stops at the last page, and at 0 for U, so these keys do not wrap.
      HelpPageIndex += HelpPageIndex + 1 < HelpPageCount ? 1 : 0;
      DrawHelp();
      return StepReadKey;
    case u'U':
    case u'u':
      if (!MultiHelpPage) {
        return StepReadKey;
      }
      HelpPageIndex -= HelpPageIndex > 0 ? 1 : 0;
      DrawHelp();
      return StepReadKey;
    default:
      return StepMapCommand;
    }
  }

  MenuLoopState MapCommand() {
    // The moves below rely on a highlighted row. In a form without rows only Escape and the hot
    // keys go on.
    if (First() == nullptr && Command != CmdReset && Command != CmdHotKey) {
      return StepReadKey;
    }
    for (const CommandState &C : kCommandTable) {
      if (C.Command == Command) {
        return C.State;
      }
    }
    return StepIdle;
  }

  bool ConfirmHotKey() {
    // The five lowest action bits have a question text; an action with none of them set is carried
    // out unasked.
    constexpr UINT32 kAsked = 0x1F;
    if ((HotKey->Action & kAsked) == 0) {
      return true;
    }
    // Both arrays are indexed by action bit, and the second holds the wording used after "and".
    // Bits 1 and 2 together give STR_LOAD_DEFAULTS, STR_AND, STR_SAVE_CHANGES_LOWER and the
    // question mark.
    constexpr EFI_STRING_ID kFirst[5] = {STR_DISCARD_CHANGES, STR_LOAD_DEFAULTS, STR_SAVE_CHANGES,
                                         STR_RESET, STR_EXIT};
    constexpr EFI_STRING_ID kLater[5] = {STR_DISCARD_CHANGES, STR_LOAD_DEFAULTS_LOWER,
                                         STR_SAVE_CHANGES_LOWER, STR_RESET_LOWER, STR_EXIT_LOWER};
    CHAR16 Question[256];
    UINTN At = 0;
    auto Append = [&](const CHAR16 *Text) {
      // A question that is too long is cut at 255 characters, which keeps room for the terminator.
      for (; *Text != 0 && At + 1 < sizeof Question / sizeof Question[0]; ++Text) {
        Question[At++] = *Text;
      }
      Question[At] = 0;
    };
    Question[0] = 0;
    bool Any = false;
    for (UINTN Bit = 0; Bit < 5; ++Bit) {
      if (HotKey->Action & (1u << Bit)) {
        if (Any) {
          Append(EngineText(STR_AND));
        }
        Append(EngineText(Any ? kLater[Bit] : kFirst[Bit]));
        Any = true;
      }
    }
    Append(EngineText(STR_QUESTION_MARK));
    const CHAR16 Yes = EngineText(STR_KEY_YES)[0] | 0x20;
    const CHAR16 No = EngineText(STR_KEY_NO)[0] | 0x20;
    for (;;) {
      EFI_INPUT_KEY Key = {};
      ShowDialogBox(&Key, EngineText(STR_EMPTY), static_cast<const CHAR16 *>(Question),
                    EngineText(STR_CONFIRM_PROMPT), EngineText(STR_EMPTY));
      // A key still all zero means there was no input; it counts as a refusal, so the loop cannot
      // spin forever.
      if (Key.ScanCode == SCAN_ESC || (Key.UnicodeChar | 0x20) == No ||
          (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_NULL)) {
        return false;
      }
      if ((Key.UnicodeChar | 0x20) == Yes) {
        return true;
      }
    }
  }

  void Up() {
    MenuRowRecord *Old = FirstPart(Highlight);
    // The screen lines above the old highlight. The walk stops at the first selectable entry or at
    // the first one that no longer fits in them, while H adds up the plain entries passed over.
    const UINTN Limit = Old->Row > FirstLine ? Old->Row - FirstLine : 0;
    UINTN H = 0;
    MenuRowRecord *Found = nullptr;
    for (MenuRowRecord *Row = FirstPart(Prev(Old)); Row != nullptr; Row = FirstPart(Prev(Row))) {
      if (IsSelectableRow(Row) || H + Height(LastPart(Row)) > Limit) {
        Found = Row;
        break;
      }
      H += Height(LastPart(Row));
    }
    if (Found != nullptr) {
      const UINTN FoundHeight = Height(LastPart(Found));
      Highlight = Found;
      if (Old->Row < FirstLine + FoundHeight + H) {
        Top = Found;
        SkipValue = 0;
        Repaint = true;
      }
      // The walk stopped at plain text. If the old selectable row still fits on the page below it,
      // the text scrolls into view and the highlight stays where it was.
      if (!IsSelectableRow(Found) && IsSelectableRow(Old) &&
          H + FoundHeight + 1 <= Area.BottomRow - 1 - FirstLine) {
        Highlight = Old;
      }
      return;
    }
    // Nothing above stopped the walk. Any lines still hidden at the top are shown first; only the
    // next Up wraps round to the last page.
    if (Top != First() || SkipValue != 0) {
      Top = First();
      SkipValue = 0;
      Highlight = Old;
      Repaint = true;
      return;
    }
    MenuRowRecord *End = Last();
    TopFromWalkBack(FirstPart(End), Page > Height(End) ? Page - Height(End) : 0, First());
    Highlight = LastSelectable(End, Page - 1);
    Repaint = true;
  }

  // Leaves Repaint alone when the form already stands at its beginning, so that only the highlight
  // is redrawn.
  void Wrap() {
    if (Top != First() || SkipValue != 0) {
      Repaint = true;
    }
    Top = First();
    SkipValue = 0;
    Highlight = FirstPart(FirstSelectable(First(), Page));
  }

  void Down() {
    MenuRowRecord *Old = FirstPart(Highlight);
    MenuRowRecord *From = LastPart(Highlight);
    for (int Guard = 0; Guard < 10000; ++Guard) {
      const UINTN E = From->Row + Height(From) - (FirstPart(From) == Top ? SkipValue : 0);
      MenuRowRecord *Candidate = Next(From);
      if (Candidate == nullptr) {
        Wrap();
        return;
      }
      UINTN D = 0;
      if (E <= Area.BottomRow - 1) {
        const UINTN Limit = Area.BottomRow - 1 - E + (FirstPart(From) == Top ? SkipValue : 0);
        MenuRowRecord *Row = Candidate;
        // Passes over plain entries that still fit, adding their lines to D, and stops at a
        // selectable one or one that overflows the page.
        for (; Row != nullptr; Row = Next(LastPart(Row))) {
          const UINTN H = Height(LastPart(Row));
          if (IsSelectableRow(Row) || D + H > Limit) {
            break;
          }
          D += H;
        }
        // Only plain text that is already visible follows, so Down returns to the beginning.
        if (Row == nullptr) {
          Wrap();
          return;
        }
        Candidate = Row;
      }
      const UINTN CandidateHeight = Height(LastPart(Candidate));
      const UINTN End = E + D + (CandidateHeight > 0 ? CandidateHeight - 1 : 0);
      // The candidate ends on the page, so no scrolling is needed. With E 12, D 3 and one line it
      // ends at 15, and with LastLine 21 only the highlight moves.
      if (End <= LastLine) {
        if (IsSelectableRow(Candidate)) {
          Highlight = Candidate;
          return;
        }
        From = LastPart(Candidate);
        From->Row = E + D; // where it lies, for the next round
        continue;
      }
      // Scroll down by the lines that overflow, never past the candidate.
      UINTN Overflow = End - LastLine;
      // To scroll 3 lines past a top entry of 2 lines and a next one of 4, the first is dropped
      // and the second becomes Top with a skip value of 1.
      while (Overflow > 0 && Top != Candidate) {
        const UINTN Left = Height(LastPart(Top)) - SkipValue;
        if (Overflow < Left) {
          SkipValue += Overflow;
          Overflow = 0;
        } else {
          Overflow -= Left;
          Top = FirstPart(Next(LastPart(Top)));
          SkipValue = 0;
        }
      }
      Repaint = true;
      Highlight = Candidate;
      // Plain text scrolled into view does not take the highlight while the old selectable row
      // still fits on the page with it.
      if (!IsSelectableRow(Candidate) && IsSelectableRow(Old) &&
          D + CandidateHeight + 1 <= Area.BottomRow - 1 - FirstLine) {
        Highlight = Old;
      }
      return;
    }
  }

  void PageUp() {
    // The top entry hides at least a whole page, so the view moves inside it: with Page 18, a skip
    // value of 20 becomes 2.
    if (SkipValue >= Page) {
      Highlight = Top;
      SkipValue -= Page;
    } else {
      MenuRowRecord *OldTop = Top;
      // The hidden lines of the old top count toward the page: with 3 of them and Page 18, only 15
      // more are taken from the rows above.
      UINTN Lines = Page - SkipValue;
      TopFromWalkBack(OldTop, Lines, First());
      if (Prev(OldTop) == nullptr) {
        Top = OldTop;
        SkipValue = 0;
      }
      Highlight = FirstPart(FirstSelectable(Top, Page - 1));
    }
    Repaint = true;
  }

  void PageDown() {
    // Line is the first screen line after Row. The walk ends at the entry that passes the bottom,
    // or begins just below it, and that entry becomes the new top.
    UINTN Line = FirstLine + Height(LastPart(Top)) - SkipValue;
    MenuRowRecord *Row = Top;
    for (MenuRowRecord *N = Next(LastPart(Top)); N != nullptr && Line <= Area.BottomRow - 1;
         N = Next(LastPart(N))) {
      Row = N;
      Line += Height(LastPart(N));
    }
    // The end of the form is already in view, so only the highlight moves and nothing is
    // repainted.
    if (LastPart(Row) == Last() && Line <= Area.BottomRow - 1) {
      Highlight = LastSelectable(Last(), Page);
      return;
    }
    const UINTN Begins = Line - Height(LastPart(Row));
    UINTN Hidden = Area.BottomRow - 1 > Begins ? Area.BottomRow - 1 - Begins : 0;
    // The top entry alone fills the page, so the view moves down inside it by a whole page.
    if (Row == Top) {
      Hidden = SkipValue + Page;
    }
    // At least the entry's last line stays visible.
    if (Hidden >= Height(LastPart(Row))) {
      Hidden = Height(LastPart(Row)) > 0 ? Height(LastPart(Row)) - 1 : 0;
    }
    Top = Row;
    SkipValue = Hidden;
    Highlight = FirstPart(FirstSelectable(Row, Page - 1));
    Repaint = true;
  }

  EFI_STATUS Run() {
    Start();
    Out()->EnableCursor(Out(), FALSE);
    MenuLoopState State = StepInit;
    EFI_INPUT_KEY Key = {};
    for (;;) {
      switch (State) {
      case StepInit:
        // Within the same form set the new rows are painted over the old ones; the area is cleared
        // as a whole only when another one takes its place.
        if (R.Form->HiiHandle != R.LastHiiHandle ||
            !IsSameGuid(&R.Form->FormSetGuid, &R.LastFormSetGuid)) {
          ClearLines(Area.LeftColumn, Area.RightColumn - 1, Area.TopRow, Area.BottomRow - 1,
                     kNormalAttribute);
        }
        State = StepRepaint;
        break;
      case StepRepaint:
        if (Repaint) {
          EFI_STATUS Status = EFI_SUCCESS;
          if (Top != nullptr && !DrawRows(Status)) {
            Out()->SetAttribute(Out(), kInputAttribute);
            return Status;
          }
          if (Top == nullptr) {
            for (UINTN Line = Area.TopRow; Line < Area.BottomRow; ++Line) {
              ClearLines(Area.LeftColumn, Area.RightColumn - 1 - R.Columns.HelpWidth, Line, Line,
                         kNormalAttribute);
            }
          }
          JustRepainted = true;
        }
        State = StepRedrawHighlight;
        break;
      case StepRedrawHighlight:
        RedrawHighlight();
        State = StepUpdateHelp;
        break;
      case StepUpdateHelp:
        UpdateHelp();
        State = StepPrepareKeyRead;
        break;
      case StepPrepareKeyRead:
        Command = CmdNone;
        State = StepReadKey;
        break;
      case StepReadKey:
        // On false, ReadKey has already put the next state into State.
        if (!ReadKey(Key, State)) {
          break;
        }
        State = MapKey(Key);
        break;
      case StepMapCommand:
        State = MapCommand();
        break;
      case StepSelect: {
        const UINT8 Op = RowOpCode(Highlight);
        if (Op == EFI_IFR_TEXT_OP) {
          // These rows have no editor here. The loop ends, and Input's SelectedStatement, stored
          // when the row was highlighted, tells the browser which one was chosen.
          State = StepRepaint;
        } else if (Op == EFI_IFR_ACTION_OP || Op == EFI_IFR_RESET_BUTTON_OP ||
                   Op == EFI_IFR_REF_OP) {
          State = StepExit;
        } else {
          RefreshKeyHelp(R.Form, Highlight->Statement, TRUE);
          CHAR16 *Unused = nullptr;
          // A successful edit leaves the loop so that the browser can take the value. Otherwise
          // the key help returns to its normal form and everything is drawn again over the editor.
          if (!EFI_ERROR(ProcessOptions(Highlight, TRUE, &Unused, FALSE))) {
            State = StepExit;
            break;
          }
          RefreshKeyHelp(R.Form, Highlight->Statement, FALSE);
          Repaint = NewLine = true;
          State = StepRepaint;
        }
        break;
      }
      case StepReset:
        if (!IsNotFrontPage()) {
          Repaint = NewLine = true;
          State = StepRepaint;
        } else {
          if (R.Input != nullptr) {
            R.Input->Action = BROWSER_ACTION_FORM_EXIT;
          }
          State = StepExit;
        }
        break;
      case StepLeft:
      case StepRight:
        // Left and right move between the parts of one date or time and stop at its ends. Repaint
        // stays unset, so only the two parts concerned are redrawn.
        if (Highlight != nullptr && IsDateOrTime(Highlight)) {
          if (State == StepLeft && Highlight->Sequence > 0) {
            Highlight = Prev(Highlight);
          } else if (State == StepRight && Highlight->Sequence < 2) {
            Highlight = Next(Highlight);
          }
        }
        State = StepRepaint;
        break;
      case StepUp:
        Up();
        State = StepRepaint;
        break;
      case StepDown:
        Down();
        State = StepRepaint;
        break;
      case StepPageUp:
        PageUp();
        State = StepRepaint;
        break;
      case StepPageDown:
        PageDown();
        State = StepRepaint;
        break;
      case StepIdle:
        State = StepRepaint;
        break;
      case StepHotKey:
        if (HotKey != nullptr && ConfirmHotKey()) {
          if (R.Input != nullptr) {
            R.Input->Action = HotKey->Action;
            // DefaultId is passed on only when the action includes loading defaults; otherwise
            // Input keeps the value it had.
            if (HotKey->Action & BROWSER_ACTION_DEFAULT) {
              R.Input->DefaultId = HotKey->DefaultId;
            }
          }
          State = StepExit;
        } else {
          // The question was drawn over the form, so a refusal has to repaint rows and help.
          Repaint = NewLine = true;
          State = StepRepaint;
        }
        break;
      case StepExit:
        Out()->SetAttribute(Out(), kInputAttribute);
        FreeHelp();
        return EFI_SUCCESS;
      }
    }
  }
};

} // namespace

void ClearHighlightMemory() {
  // The copies are released before the record is zeroed, since their pointers would otherwise be
  // lost.
  ReleaseCopy(gMemory.OpCode);
  ReleaseCopy(gMemory.TopOpCode);
  gMemory = HighlightMemory{};
}

EFI_STATUS RunMenuLoop() {
  // The initialisers read Renderer(), so Form, FormArea, the column widths and the menu rows must
  // be set up before this call.
  Loop L;
  return L.Run();
}
