// The text editor's menu commands, run by function keys and Ctrl-letters: go to line, save,
// exit, search, search and replace, cut and paste a line, open, file type, and the help screen.
// Each asks through the prompt line and works on the buffer.
#include "shell/debug/edit/EditCommands.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/StringEdits.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/common/Debug1Support.h"
#include "shell/debug/edit/TextEditor.h"

namespace {

// Runs the text editor's menu commands against the shared FileBuffer and MainEditor state. The two
// tables at the end bind function keys and Ctrl-letters to commands; a command that needs input
// gets it through AskText or Choose, checks it, and leaves the change itself to the buffer's line
// operations. CurrentLine and FilePosition must name the same line, because a search starts at the
// one and counts its rows from the other. ESC at a prompt and refusals posted on the status bar
// end as EFI_SUCCESS, so an error status means that a step failed.
constexpr UINTN kSearchChars = 40;
constexpr UINTN kFileNameChars = 100;
constexpr UINTN kLineNumberChars = 6;
// The fixed part before the name, "File to Save: [", takes 15 characters and the closing bracket
// one more, so a name of up to 33 characters is shown whole. A longer one keeps its first 31
// characters, 46 in all, before "...]" is added.
constexpr UINTN kSavePromptChars = 49;
constexpr UINTN kSavePromptKept = 46;

const CHAR16 *const kModifiedQuestion = u"File modified. Save (Yes/No/Cancel) ? ";

UINTN Rows() {
  return MainEditor.ScreenSize.Row;
}
UINTN Columns() {
  return MainEditor.ScreenSize.Column;
}

// Asks Prompt for at most MaxChars characters: a pool copy of the answer in *Answer, or
// EFI_NOT_READY for ESC.
EFI_STATUS AskText(const CHAR16 *Prompt, UINTN MaxChars, PoolPointer<CHAR16> &Answer) {
  // The limit is set after the prompt and before the question, and the first step that fails skips
  // the rest, so its status is the one returned.
  EFI_STATUS Status = PromptLineSetPrompt(Prompt);
  if (!EFI_ERROR(Status)) {
    Status = PromptLineSetLimit(MaxChars);
  }
  if (!EFI_ERROR(Status)) {
    Status = PromptLineAsk(Rows(), Columns());
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The answer is copied because the prompt line is shared and the next question uses it again. On
  // success Answer is never NULL, which lets callers test its first character at once.
  Answer.Reset(CopyTextIntoPool(PromptLineAnswer()));
  return Answer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS Choose(const CHAR16 *Question, const CHAR16 *Letters, CHAR16 *Choice) {
  return PromptLineChoose(Question, Letters, Rows(), Columns(), Choice);
}

// The first match of Text (Length characters) in Line from Start on; TRUE with *At.
BOOLEAN FindInLine(const TextLine *Line, UINTN Start, const CHAR16 *Text, UINTN Length, UINTN *At) {
  // The bound is written as a sum so that a Length greater than the line's size cannot wrap round
  // in a subtraction. With a size of 5 and a Length of 3, positions 0 to 2 are tried. A Length of
  // 0 would match at Start at once; the search commands turn an empty search string away before
  // this.
  for (UINTN Pos = Start; Pos + Length <= Line->Size; ++Pos) {
    if (CompareWideCount(Line->Buffer + Pos, Text, Length) == 0) {
      *At = Pos;
      return TRUE;
    }
  }
  return FALSE;
}

// Turns the 1-based cursor column into a 0-based index, moves it on by Offset and holds it at the
// line's end. Column 3 with Offset 4 gives 6, which on a line of 5 characters becomes 5; nothing
// can match there, so a search goes on with the next line.
UINTN StartInCurrentLine(UINTN Offset) {
  UINTN Start = FileBuffer.FilePosition.Column - 1 + Offset;
  return Start > FileBuffer.CurrentLine->Size ? FileBuffer.CurrentLine->Size : Start;
}

EFI_STATUS Store(const CHAR16 *Name) {
  return FileBufferStore(Name);
}

// Asks whether to save the modified buffer under its name: *Choice 'Y' (stored), 'N' or 'C'
// (Cancel and ESC). The store's error is returned.
EFI_STATUS SaveIfWanted(CHAR16 *Choice) {
  *Choice = u'C';
  EFI_STATUS Status = Choose(kModifiedQuestion, u"YNC", Choice);
  // ESC is reported as the choice C with success, so callers have one cancel case to test and do
  // not take it for an error.
  if (Status == EFI_NOT_READY) {
    *Choice = u'C';
    return EFI_SUCCESS;
  }
  // An N returns here with the success status of the question; the buffer stays modified.
  if (EFI_ERROR(Status) || *Choice != u'Y') {
    return Status;
  }
  return Store(FileBuffer.FileName);
}

} // namespace

// Walks the lines from the cursor's line on, with Row counted in step. A match at index 4 two
// lines below row 3 puts the cursor at row 5, column 5.
EFI_STATUS FindText(const CHAR16 *Text, UINTN Offset) {
  UINTN Length = CountWideChars(Text);
  UINTN Start = StartInCurrentLine(Offset);
  UINTN Row = FileBuffer.FilePosition.Row;
  for (TextLine *Line = FileBuffer.CurrentLine; Line != nullptr; Line = NextLineOf(Line), ++Row) {
    UINTN At = 0;
    if (FindInLine(Line, Start, Text, Length, &At)) {
      MoveCursorTo(Row, At + 1);
      PaintTextArea();
      return EFI_SUCCESS;
    }
    // Offset applies to the cursor's line alone; later lines are searched from their first
    // character.
    Start = 0;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ReplaceAtCursor(const CHAR16 *Replacement, UINTN SearchLength) {
  // Relies on the cursor standing on the match, where FindText leaves it, so that column minus 1
  // is the match's index and SearchLength characters follow it.
  EFI_STATUS Status = ReplaceInLine(FileBuffer.CurrentLine, FileBuffer.FilePosition.Column - 1,
                                    SearchLength, Replacement, CountWideChars(Replacement));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only the text of one line has changed and no line has moved, so a repaint of that line is
  // enough; ReplaceRest, which can touch many lines, asks for the full refresh instead.
  FileBuffer.OnlyLineNeedRefresh = TRUE;
  FileBuffer.FileModified = TRUE;
  PaintTitleBar();
  PlaceCursor();
  PaintTextArea();
  return EFI_SUCCESS;
}

EFI_STATUS ReplaceRest(const CHAR16 *Search, const CHAR16 *Replacement, UINTN Offset) {
  UINTN SearchLength = CountWideChars(Search);
  UINTN ReplacementLength = CountWideChars(Replacement);
  UINTN Start = StartInCurrentLine(Offset);
  EFI_STATUS Status = EFI_SUCCESS;
  // A failed replacement ends both loops, the inner one by its break and this one by its
  // condition. Replacements made before the failure stay in the text.
  for (TextLine *Line = FileBuffer.CurrentLine; Line != nullptr && !EFI_ERROR(Status);
       Line = NextLineOf(Line)) {
    UINTN At = 0;
    while (FindInLine(Line, Start, Search, SearchLength, &At)) {
      Status = ReplaceInLine(Line, At, SearchLength, Replacement, ReplacementLength);
      if (EFI_ERROR(Status)) {
        break;
      }
      // Going on behind the new text keeps the replacement itself from being searched. Replacing
      // "a" by "aa" in "a a" gives "aa a" with Start 2, then a match at 3 and "aa aa" with Start
      // 5, and ends there; otherwise it would never end.
      Start = At + ReplacementLength;
    }
    Start = 0;
  }
  // Set after a failure too, since earlier replacements may already have changed the text.
  FileBuffer.FileModified = TRUE;
  FileBuffer.NeedRefresh = TRUE;
  PaintTextArea();
  return Status;
}

EFI_STATUS CutCurrentLine(TextLine **Cut) {
  *Cut = nullptr;
  if (FileBuffer.ReadOnly) {
    StatusBarPost(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  TextLine *Line = FileBuffer.CurrentLine;
  // The cursor needs a line to stand on after the cut, so an empty line is added behind the last
  // one first. A file with the single line "abc" goes from one line to two and back to one, now
  // empty.
  if (IsLastLine(Line)) {
    if (Line->Size == 0) {
      StatusBarPost(u"Nothing to Cut");
      return EFI_NOT_FOUND;
    }
    if (AppendEmptyLine() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // The successor is fetched while Line is still linked, because it is found through Line's own
  // link, and CurrentLine must not be left on a line that is no longer in the list.
  FileBuffer.CurrentLine = NextLineOf(Line);
  UnlinkLine(Line);
  // The following line has moved up into the cut line's place, so the row number stays and only
  // the column goes back to 1.
  MoveCursorTo(FileBuffer.FilePosition.Row, 1);
  FileBuffer.FileModified = TRUE;
  FileBuffer.NeedRefresh = TRUE;
  *Cut = Line;
  return EFI_SUCCESS;
}

EFI_STATUS PasteClipboardLine() {
  if (FileBuffer.ReadOnly) {
    StatusBarPost(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  // A copy is linked, not the clipboard line itself, so the same line can be pasted again and the
  // list and the clipboard never own the same record. The clipboard must hold a line here;
  // PasteLineCommand checks that.
  TextLine *Copy = DuplicateTextLine(MainEditor.CutLine);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  LinkLineBefore(FileBuffer.CurrentLine, Copy);
  // The copy takes over the row of the line it was put before, so CurrentLine changes while the
  // row number does not.
  FileBuffer.CurrentLine = Copy;
  MoveCursorTo(FileBuffer.FilePosition.Row, 1);
  FileBuffer.FileModified = TRUE;
  FileBuffer.NeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS GoToLineCommand() {
  PoolPointer<CHAR16> Answer;
  EFI_STATUS Status = AskText(u"Go To Line: ", kLineNumberChars, Answer);
  // The answer may be read only after success, since a failed AskText leaves it unset; the order
  // of the tests sees to that.
  if (Status == EFI_NOT_READY || (!EFI_ERROR(Status) && Answer.Get()[0] == u'\0')) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Line = TextToUintn(Answer.Get());
  // Lines count from 1. In a file of 20 lines, 1 to 20 are accepted, while 0 and 21 only post the
  // message and leave the cursor where it was.
  if (Line < 1 || Line > FileBuffer.NumLines) {
    StatusBarPost(u"No Such Line");
    return EFI_SUCCESS;
  }
  MoveCursorTo(Line, 1);
  return EFI_SUCCESS;
}

EFI_STATUS SaveFileCommand() {
  PoolPointer<CHAR16> Prompt(AppendFormatted(nullptr, u"File to Save: [%s]", FileBuffer.FileName));
  if (!Prompt) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (CountWideChars(Prompt.Get()) > kSavePromptChars) {
    Prompt.Get()[kSavePromptKept] = u'\0';
    Prompt.Reset(AppendFormatted(Prompt.Get(), u"...]"));
    if (!Prompt) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  PoolPointer<CHAR16> Answer;
  EFI_STATUS Status = AskText(Prompt.Get(), kFileNameChars, Answer);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An empty answer means the current name. It is copied so that Answer owns the text Name points
  // to, whichever way it was given.
  if (Answer.Get()[0] == u'\0') {
    Answer.Reset(CopyTextIntoPool(FileBuffer.FileName));
    if (!Answer) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  const CHAR16 *Name = Answer.Get();
  if (!IsFileNameAcceptable(Name)) {
    StatusBarPost(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  // The comparison ignores case, so "A.TXT" counts as the open file "a.txt". Saving under the
  // file's own name asks for no overwrite, but a read-only file is refused.
  if (StriColl(Name, FileBuffer.FileName) == 0) {
    if (FileBuffer.ReadOnly) {
      StatusBarPost(u"Access Denied");
      return EFI_SUCCESS;
    }
    FileBuffer.FileModified = TRUE;
    return Store(Name);
  }
  ShellFileGuard Existing;
  // Opened for reading only, to learn whether the name is taken. EFI_NOT_FOUND means a new file,
  // which can be stored without asking.
  Status = OpenFileViaShell(Name, Existing.Out(), EFI_FILE_MODE_READ, 0);
  if (Status == EFI_NOT_FOUND) {
    FileBuffer.FileModified = TRUE;
    return Store(Name);
  }
  if (EFI_ERROR(Status) || !Existing) {
    StatusBarPost(u"Open Failed");
    return EFI_SUCCESS;
  }
  PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(Existing.Get()));
  // The information has been fetched by now, and the handle is closed here so that it is not still
  // open when Store writes to the same name.
  Existing.Close();
  if (!Info) {
    StatusBarPost(u"Access Denied");
    return EFI_SUCCESS;
  }
  if ((Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0) {
    StatusBarPost(u"Access Denied - Read Only");
    return EFI_SUCCESS;
  }
  CHAR16 Choice = 0;
  // Only Y goes on to the store; N, C, ESC and a failed prompt all leave the existing file as it
  // is.
  if (EFI_ERROR(Choose(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"YNC", &Choice)) ||
      Choice != u'Y') {
    return EFI_SUCCESS;
  }
  FileBuffer.FileModified = TRUE;
  return Store(Name);
}

EFI_STATUS ExitCommand() {
  if (!FileBuffer.FileModified) {
    EditorExit = TRUE;
    return EFI_SUCCESS;
  }
  CHAR16 Choice = 0;
  EFI_STATUS Status = SaveIfWanted(&Choice);
  // A store that failed after Y also returns here, before EditorExit is set, so the editor stays
  // open with the unsaved text.
  if (EFI_ERROR(Status) || Choice == u'C') {
    return Status;
  }
  // A read-only file is not stored: the editor stays, its changes with it.
  if (Choice == u'N' || !FileBuffer.FileModified) {
    EditorExit = TRUE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SearchCommand() {
  PoolPointer<CHAR16> Search;
  EFI_STATUS Status = AskText(u"Enter Search String: ", kSearchChars, Search);
  if (Status == EFI_NOT_READY || (!EFI_ERROR(Status) && Search.Get()[0] == u'\0')) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Offset = 0;
  for (;;) {
    FileBufferSnapshot();
    if (FindText(Search.Get(), Offset) == EFI_NOT_FOUND) {
      StatusBarPost(u"Search String Not Found");
      return EFI_SUCCESS;
    }
    // The first round uses 0, so a match right at the cursor counts. Later rounds start behind the
    // match just found: "aa" in "aaaa" is found at index 0 and then at 2, not at the overlapping
    // 1.
    Offset = CountWideChars(Search.Get());
    CHAR16 Choice = 0;
    if (EFI_ERROR(Choose(u"Find Next (Yes/No) ?", u"YN", &Choice)) || Choice != u'Y') {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS SearchReplaceCommand() {
  PoolPointer<CHAR16> Search;
  EFI_STATUS Status = AskText(u"Enter Search String: ", kSearchChars, Search);
  if (Status == EFI_NOT_READY || (!EFI_ERROR(Status) && Search.Get()[0] == u'\0')) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<CHAR16> Replacement;
  Status = AskText(u"Replace With: ", kSearchChars, Replacement);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN SearchLength = CountWideChars(Search.Get());
  UINTN Offset = 0;
  for (;;) {
    FileBufferSnapshot();
    if (FindText(Search.Get(), Offset) == EFI_NOT_FOUND) {
      StatusBarPost(u"Search String Not Found");
      return EFI_SUCCESS;
    }
    CHAR16 Choice = 0;
    // ESC comes back as an error from Choose and so ends the command just as Cancel does.
    if (EFI_ERROR(Choose(u"Replace (Yes/No/All/Cancel) ?", u"YNAC", &Choice)) || Choice == u'C') {
      return EFI_SUCCESS;
    }
    // Checked only once a change is asked for, so a read-only file can still be searched by
    // answering No.
    if ((Choice == u'Y' || Choice == u'A') && FileBuffer.ReadOnly) {
      StatusBarPost(u"Read Only File Can Not Be Modified");
      return EFI_SUCCESS;
    }
    if (Choice == u'A') {
      // The match under the cursor has not been replaced yet, so the offset is 0 and it is the
      // first one changed.
      return ReplaceRest(Search.Get(), Replacement.Get(), 0);
    }
    if (Choice == u'Y') {
      Status = ReplaceAtCursor(Replacement.Get(), SearchLength);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // Past the replacement; an empty one leaves the next text right at the cursor.
      Offset = CountWideChars(Replacement.Get());
    } else {
      // After No the old text is still there, so the search skips its length rather than the
      // replacement's.
      Offset = SearchLength;
    }
    if (EFI_ERROR(Choose(u"Find Next (Yes/No) ?", u"YN", &Choice)) || Choice != u'Y') {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS CutLineCommand() {
  TextLine *Cut = nullptr;
  EFI_STATUS Status = CutCurrentLine(&Cut);
  // With nothing to cut, the command ends before the clipboard is touched, so an earlier cut line
  // can still be pasted.
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FreeTextLine(MainEditor.CutLine);
  // The clipboard takes over the unlinked record and is its only owner from here on.
  MainEditor.CutLine = Cut;
  return EFI_SUCCESS;
}

EFI_STATUS PasteLineCommand() {
  if (MainEditor.CutLine == nullptr) {
    StatusBarPost(u"No Line to Paste");
    return EFI_SUCCESS;
  }
  return PasteClipboardLine();
}

EFI_STATUS OpenFileCommand() {
  if (FileBuffer.FileModified) {
    CHAR16 Choice = 0;
    EFI_STATUS Status = SaveIfWanted(&Choice);
    // Cancel or a failed store stops before another file is asked for, so unsaved text is not
    // lost. After N the changes stay in the buffer, and ESC at the name prompt still keeps them.
    if (EFI_ERROR(Status) || Choice == u'C') {
      return Status;
    }
    if (Choice == u'Y') {
      PaintTitleBar();
    }
  }
  PoolPointer<CHAR16> Name;
  // An empty answer asks again; ESC is the way out without a name.
  for (;;) {
    EFI_STATUS Status = AskText(u"File Name to Open: ", kFileNameChars, Name);
    if (Status == EFI_NOT_READY) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      FileBufferLoad(FileBuffer.FileName, TRUE);
      return Status;
    }
    if (Name.Get()[0] != u'\0') {
      break;
    }
  }
  // The current name is reloaded from a copy: loading replaces FileName.
  PoolPointer<CHAR16> Current(CopyTextIntoPool(FileBuffer.FileName));
  if (!Current) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!IsFileNameAcceptable(Name.Get())) {
    FileBufferLoad(Current.Get(), TRUE);
    // Posted after the reload, so that this message is the last one put on the status bar.
    StatusBarPost(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  // By the time a load fails the buffer may no longer hold the old file, so the former name is
  // loaded again before the error is returned.
  if (EFI_ERROR(FileBufferLoad(Name.Get(), FALSE))) {
    FileBufferLoad(Current.Get(), TRUE);
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FileTypeCommand() {
  if (FileBuffer.ReadOnly) {
    StatusBarPost(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  FileBuffer.FileModified = TRUE;
  // The lines in memory stay as they are; the type decides how they are written, for example the
  // width LineEndingBytes gives to line ends. That changes the stored file, hence the modified
  // mark.
  FileBuffer.FileType = FileBuffer.FileType == kFileTypeUcs2 ? kFileTypeAscii : kFileTypeUcs2;
  return EFI_SUCCESS;
}

EFI_STATUS EditHelpCommand() {
  static const CHAR16 *const kHelp[] = {
      u"Help",
      u"",
      u"Control Key   Function Key   Command",
      u"-----------   ------------   -----------------",
      u"Ctrl-G        F1             Go To Line",
      u"Ctrl-S        F2             Save File",
      u"Ctrl-Q        F3             Exit",
      u"Ctrl-F        F4             Search",
      u"Ctrl-R        F5             Search/Replace",
      u"Ctrl-K        F6             Cut Line",
      u"Ctrl-U        F7             Paste Line",
      u"Ctrl-O        F8             Open File",
      u"Ctrl-T        F9             File Type",
      u"",
      u"Use Ctrl-W to exit this help",
      u"",
      u"",
      u"",
      u"",
      u"",
      u"",
      u"",
      u"-----------   ------------   -----------------",
  };
  ShowEditorHelp(kHelp, sizeof(kHelp) / sizeof(kHelp[0]));
  PlaceCursor();
  // The help was drawn over the text, so the whole area has to be painted again.
  FileBuffer.NeedRefresh = TRUE;
  PaintTextArea();
  return EFI_SUCCESS;
}

// The row of NULLs ends the table. File Type is bound to both F9 and F11, and help has no entry
// here, being reached through the control key table.
const MenuItem kEditMenuItems[] = {
    {u"Go To Line", u"F1", GoToLineCommand},
    {u"Save File", u"F2", SaveFileCommand},
    {u"Exit", u"F3", ExitCommand},
    {u"Search", u"F4", SearchCommand},
    {u"Search/Replace", u"F5", SearchReplaceCommand},
    {u"Cut Line", u"F6", CutLineCommand},
    {u"Paste Line", u"F7", PasteLineCommand},
    {u"Open File", u"F8", OpenFileCommand},
    {u"File Type", u"F9", FileTypeCommand},
    {u"File Type", u"F11", FileTypeCommand},
    {nullptr, nullptr, nullptr},
};

// Slot N is Ctrl and the N-th letter.
const EditorCommand kEditControlKeys[kControlKeySlots] = {
    nullptr,              // -
    nullptr,              // A
    nullptr,              // B
    nullptr,              // C
    nullptr,              // D
    EditHelpCommand,      // E
    SearchCommand,        // F
    GoToLineCommand,      // G
    nullptr,              // H
    nullptr,              // I
    nullptr,              // J
    CutLineCommand,       // K
    nullptr,              // L
    nullptr,              // M
    nullptr,              // N
    OpenFileCommand,      // O
    nullptr,              // P
    ExitCommand,          // Q
    SearchReplaceCommand, // R
    SaveFileCommand,      // S
    FileTypeCommand,      // T
    PasteLineCommand,     // U
    nullptr,              // V
    nullptr,              // W
    nullptr,              // X
    nullptr,              // Y
    nullptr,              // Z
};
