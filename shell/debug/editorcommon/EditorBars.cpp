// The title and status bars: each drawn in inverse video on its row, the attribute it found put
// back afterwards. The status bar keeps the last message until a key press that posts none.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/core/support/lib/StringEdits.h"
#include "shell/debug/common/Debug1Support.h"
#include "shell/debug/editorcommon/EditorScreen.h"

namespace {

// A name shown whole takes at most 20 columns and a cut one takes 17 plus three dots, also 20, so
// at least three blanks end the field and separate the name from what follows.
constexpr UINTN kNameField = 23;
constexpr UINTN kWholeName = 20;
constexpr UINTN kCutName = 17;

CHAR16 *gTitlePrefix = nullptr;

// TextChanged means a message was posted since the last paint; NeedsPaint means the row must be
// drawn even without one. StatusBarPaint reads both to decide what to draw and clears both when it
// has drawn.
struct StatusBarState {
  CHAR16 *Text = nullptr;
  BOOLEAN TextChanged = FALSE;
  BOOLEAN NeedsPaint = FALSE;
};
StatusBarState gStatus;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console() {
  return ModuleSystemTable->ConOut;
}

// Sets the bar attribute until the guard ends, when the attribute found is put back.
class BarAttribute {
public:
  // The attribute is read in the initializer, before SetAttribute changes the console mode it is
  // read from.
  BarAttribute() : Saved(UINTN(Console()->Mode->Attribute)) {
    Console()->SetAttribute(Console(), InverseAttribute(Saved));
  }
  ~BarAttribute() { Console()->SetAttribute(Console(), Saved); }

private:
  UINTN Saved;
};

} // namespace

UINTN InverseAttribute(UINTN Attribute) {
  // For 0x1F the low three bits give 0x70 and the background gives 0x01, so the result is 0x71.
  // The intensity bit is lost, and inverting 0x71 gives 0x17, not 0x1F; this is why BarAttribute
  // keeps the value it found instead of inverting twice.
  return ((Attribute & 0x07) << 4) | ((Attribute >> 4) & 0x07);
}

VOID PrintLiteralAt(INTN Column, INTN Row, const CHAR16 *Text, UINTN Count, UINTN Width) {
  // Each "%" goes out as "^%", which the colour printer shows as a plain "%".
  UINTN Percents = 0;
  for (UINTN At = 0; At < Count; ++At) {
    Percents += Text[At] == u'%' ? 1 : 0;
  }
  // Text longer than Width gets no blanks and is not cut; the test also keeps the unsigned
  // subtraction from wrapping. For "50%" with Count 3 and Width 5 there are one escape and two
  // blanks, so the line needs 3 + 1 + 2 + 1 = 7 characters.
  UINTN Blanks = Width > Count ? Width - Count : 0;
  CHAR16 *Line =
      static_cast<CHAR16 *>(ObtainPool((Count + Percents + Blanks + 1) * sizeof(CHAR16)));
  if (Line == nullptr) {
    // Without memory for the line nothing is drawn, and the caller is not told.
    return;
  }
  UINTN To = 0;
  for (UINTN At = 0; At < Count; ++At) {
    if (Text[At] == u'%') {
      Line[To++] = u'^';
    }
    Line[To++] = Text[At];
  }
  for (UINTN At = 0; At < Blanks; ++At) {
    Line[To++] = u' ';
  }
  Line[To] = u'\0';
  PrintFormattedAt(Column, Row, u"%s", Line);
  ReleasePool(Line);
}

EFI_STATUS TitleBarOpen(const CHAR16 *Prefix) {
  ReleasePool(gTitlePrefix);
  gTitlePrefix = CopyTextIntoPool(Prefix != nullptr ? Prefix : u"");
  return gTitlePrefix == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID TitleBarClose() {
  ReleasePool(gTitlePrefix);
  // The null pointer makes a later TitleBarPaint skip the prefix and keeps a later TitleBarOpen
  // from releasing the same string twice.
  gTitlePrefix = nullptr;
}

VOID TitleBarPaint(const CHAR16 *FileName, UINT32 FileType, BOOLEAN ReadOnly, BOOLEAN Modified,
                   UINTN LastColumn, UINTN LastRow, UINTN Offset, UINTN Size) {
  // The guard lives until the function returns, so the early return for a NULL FileName puts the
  // attribute back too.
  BarAttribute Bar;
  BlankScreenRow(1, LastColumn, LastRow);
  Console()->SetCursorPosition(Console(), 0, 0);
  if (gTitlePrefix != nullptr) {
    PrintFormattedAt(0, 0, u"%s ", gTitlePrefix);
  }
  if (FileName == nullptr) {
    return;
  }
  // Name moves past each backslash, so "fs0:\dir\a.txt" ends at "a.txt"; a name without one is
  // shown from its start.
  const CHAR16 *Name = FileName;
  for (const CHAR16 *Walk = FileName; *Walk != u'\0'; ++Walk) {
    if (*Walk == u'\\') {
      Name = Walk + 1;
    }
  }
  // The name field is 23 columns: a short name padded, a long one cut with dots.
  CHAR16 Field[kNameField + 1];
  UINTN Length = CountWideChars(Name);
  // A 20-character name is shown whole; a 21-character one shows its first 17 characters and three
  // dots.
  UINTN Shown = Length <= kWholeName ? Length : kCutName;
  UINTN At = 0;
  for (; At < Shown; ++At) {
    Field[At] = Name[At];
  }
  if (Length > kWholeName) {
    for (UINTN Dot = 0; Dot < 3; ++Dot) {
      Field[At++] = u'.';
    }
  }
  while (At < kNameField) {
    Field[At++] = u' ';
  }
  Field[At] = u'\0';
  // A "%" in a file name is shown as itself.
  PrintLiteralAt(CurrentPosition, CurrentPosition, Field, kNameField, kNameField);
  switch (FileType) {
  case kFileTypeAscii:
  case kFileTypeUcs2:
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"%s%s",
                     FileType == kFileTypeAscii ? u"     ASCII     " : u"     UNICODE   ",
                     ReadOnly ? u"ReadOnly   " : u"           ");
    break;
  case kFileTypeDiskBuffer:
  case kFileTypeMemBuffer:
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"Offset %lX | Size %lX", UINT64(Offset),
                     UINT64(Size));
    break;
  default:
    break;
  }
  if (Modified) {
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"Modified");
  }
}

EFI_STATUS StatusBarOpen() {
  // With both flags set, the first StatusBarPaint draws the bar although no command has posted a
  // message yet.
  gStatus.TextChanged = TRUE;
  gStatus.NeedsPaint = TRUE;
  return StatusBarPost(u"");
}

VOID StatusBarClose() {
  ReleasePool(gStatus.Text);
  gStatus.Text = nullptr;
}

EFI_STATUS StatusBarPost(const CHAR16 *Text) {
  // The flag is set before the copy is tried, so the next paint removes the old message from the
  // screen even when memory runs out. The old message is released before Text is copied, so Text
  // must not be the pointer StatusBarText returned.
  gStatus.TextChanged = TRUE;
  ReleasePool(gStatus.Text);
  gStatus.Text = CopyTextIntoPool(Text);
  return gStatus.Text == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

const CHAR16 *StatusBarText() {
  return gStatus.Text != nullptr ? gStatus.Text : u"";
}

VOID StatusBarMarkDirty() {
  gStatus.NeedsPaint = TRUE;
}

BOOLEAN StatusBarIsDirty() {
  return gStatus.NeedsPaint;
}

VOID StatusBarPaint(UINTN LastRow, UINTN LastColumn, UINTN Row, UINTN Column, BOOLEAN InsertMode) {
  // A posted message is drawn by the next paint and stays on screen while later paints find both
  // flags clear. Once the bar is marked dirty with no new post, the message is replaced by an
  // empty one here.
  if (!gStatus.TextChanged) {
    if (!gStatus.NeedsPaint) {
      return;
    }
    StatusBarPost(u"");
  }
  Console()->EnableCursor(Console(), FALSE);
  {
    // The inner block ends the guard, so the attribute found is back before the cursor is shown
    // again.
    BarAttribute Bar;
    BlankScreenRow(LastRow, LastColumn, LastRow);
    // LastRow counts from 1 and the print position from 0: on a 25-row screen the bar is at row
    // 24.
    INTN BarRow = INTN(LastRow - 1);
    if (Row == kHiddenPosition || Column == kHiddenPosition) {
      PrintFormattedAt(0, BarRow, u"  %s", StatusBarText());
    } else {
      PrintFormattedAt(0, BarRow, u" %lu,%lu       %s", UINT64(Row), UINT64(Column),
                       StatusBarText());
    }
    // The text is 20 characters long and starts 21 columns from the right edge, so on 80 columns
    // it fills 59 to 78 and leaves the last cell of the bottom row unwritten, where a character
    // could scroll the screen. It is drawn last and so covers the end of a long message.
    // LastColumn must be at least 21.
    PrintFormattedAt(INTN(LastColumn - 21), BarRow, u"|%s|   Help: Ctrl-E",
                     InsertMode ? u"INS" : u"OVR");
  }
  Console()->EnableCursor(Console(), TRUE);
  gStatus.TextChanged = FALSE;
  gStatus.NeedsPaint = FALSE;
}
