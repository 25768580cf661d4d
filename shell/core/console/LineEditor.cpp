// The console line editor. The line's screen position follows from where the call began: the
// character at index I sits StartColumn + I cells after the start row's column 0, and the start
// row moves up whenever the echo scrolled the screen.
#include "shell/core/console/LineEditor.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellCoreStrings.h"
#include "shell/core/ShellState.h"
#include "shell/core/console/ScrollbackConsole.h"
#include "shell/core/support/lib/Prompts.h"
#include "uefi/protocol/SimpleText.h"

#include <stddef.h>

namespace {

// Reads one line from the console with editing, recall of earlier lines and completion of file
// names. ReadEditedLine keeps the line in an Editor over the caller's buffer and turns each key
// into a change of text and cursor followed by a partial redraw. Completion asks the shell
// protocol for matching files once and then steps through that list on further Tabs. Finished
// lines go to a history list in CurrentShellState, oldest at the front, which outlives the call.
// That list must be reached through this function, which makes an untouched head usable first.
ListLink *History() {
  ListLink *Head = &CurrentShellState.History;
  if (Head->Next == nullptr) {
    MakeEmptyList(Head); // a state record still zero from load
  }
  return Head;
}

// Link must belong to an entry: the list head is embedded in no HistoryEntry, so callers rule it
// out first.
HistoryEntry *EntryOf(ListLink *Link) {
  return ListRecord<HistoryEntry, &HistoryEntry::Link>(Link);
}

EFI_SHELL_FILE_INFO *FileInfoOf(ListLink *Link) {
  return ListRecord<EFI_SHELL_FILE_INFO, &EFI_SHELL_FILE_INFO::Link>(Link);
}

// Looked up at each call, so a console replaced in the system table is used from the next write
// on.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() {
  return ModuleSystemTable->ConOut;
}

// Writes in pieces of up to 32 with room for the terminator: a Count of 70 goes out as 32, 32 and
// 6, and 0 writes nothing.
VOID WriteBlanks(UINTN Count) {
  CHAR16 Blanks[33];
  while (Count > 0) {
    UINTN Chunk = Count < 32 ? Count : 32;
    for (UINTN I = 0; I < Chunk; ++I) {
      Blanks[I] = u' ';
    }
    Blanks[Chunk] = 0;
    Out()->OutputString(Out(), Blanks);
    Count -= Chunk;
  }
}

BOOLEAN IsBlank(CHAR16 C) {
  return C == u' ' || C == u'\t';
}

// The line begins with the word "cd": completion offers directories only.
BOOLEAN IsChangeDirectoryLine(const CHAR16 *Text, UINTN Length) {
  UINTN I = 0;
  while (I < Length && IsBlank(Text[I])) {
    ++I;
  }
  // The length test is I + 2 <= Length, written without a subtraction that could wrap on a short
  // line. Setting bit 0x20 folds the case, and the last test keeps a word such as "cdx" from
  // matching.
  return I + 2 < Length + 1 && (Text[I] | 0x20) == u'c' && (Text[I + 1] | 0x20) == u'd' &&
         (I + 2 == Length || IsBlank(Text[I + 2]));
}

BOOLEAN IsDotEntry(const CHAR16 *Name) {
  return Name != nullptr && Name[0] == u'.' && (Name[1] == 0 || (Name[1] == u'.' && Name[2] == 0));
}

// With DirectoriesOnly, an entry that carries no Info is left out, since nothing shows that it is
// a directory.
BOOLEAN Offered(EFI_SHELL_FILE_INFO *Entry, BOOLEAN DirectoriesOnly) {
  if (Entry->FileName == nullptr || IsDotEntry(Entry->FileName)) {
    return FALSE;
  }
  return !DirectoriesOnly ||
         (Entry->Info != nullptr && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0);
}

// One call's line and where it is on the screen.
struct Editor {
  CHAR16 *Text;
  // Stays at or below MaxLength - 1, so Text[Length] is an element that may be written.
  UINTN Length;
  // An index from 0 to Length; at Length the next character is appended.
  UINTN Cursor;
  UINTN MaxLength; // characters the line may hold, its terminator included
  UINTN Columns;
  UINTN Rows;
  UINTN StartColumn;
  INTN StartRow;

  // With 80 columns, StartColumn 4 and StartRow 10, index 100 gives offset 104: column 24, row 11.
  // The row is clamped to the screen so that the console is not handed one outside it.
  VOID PositionOf(UINTN Index, UINTN *Column, UINTN *Row) const {
    UINTN Offset = StartColumn + Index;
    *Column = Offset % Columns;
    INTN R = StartRow + INTN(Offset / Columns);
    *Row = R < 0 ? 0 : UINTN(R) >= Rows ? Rows - 1 : UINTN(R);
  }

  VOID Place(UINTN Index) const {
    UINTN Column = 0;
    UINTN Row = 0;
    PositionOf(Index, &Column, &Row);
    Out()->SetCursorPosition(Out(), Column, Row);
  }

  // Echoes the text from From to its end and then Blanks blanks over what was removed; notes a
  // scroll of the screen; leaves the cursor at its index.
  VOID Redraw(UINTN From, UINTN Blanks) {
    Place(From);
    // The console prints up to a terminator, so one is put at Length for the call and the former
    // element restored.
    CHAR16 Saved = Text[Length];
    Text[Length] = 0;
    Out()->OutputString(Out(), Text + From);
    Text[Length] = Saved;
    WriteBlanks(Blanks);
    // The screen wraps as soon as a row is full, so the end's row tells how far it scrolled.
    INTN EndRow = StartRow + INTN((StartColumn + Length + Blanks) / Columns);
    // With 25 rows of 80, a start at row 24, column 4 and 76 characters, the offset 80 puts the
    // end on row 25. That is one past the last row, so the start moved up to row 23. Without this,
    // later cursor positions would be a row too low.
    if (EndRow > INTN(Rows) - 1) {
      StartRow -= EndRow - (INTN(Rows) - 1);
    }
    if (Cursor > Length) {
      Cursor = Length;
    }
    Place(Cursor);
  }

  // Replaces the text from At on with Replacement (cut to fit), the cursor at its end.
  VOID ReplaceFrom(UINTN At, const CHAR16 *Replacement) {
    UINTN Old = Length;
    // One element is held back for the terminator. At must not exceed MaxLength - 1, or the
    // subtraction wraps.
    UINTN Room = MaxLength - 1 - At;
    UINTN Count = CountWideChars(Replacement);
    if (Count > Room) {
      Count = Room;
    }
    MoveBytes(Text + At, Replacement, Count * sizeof(CHAR16));
    Length = At + Count;
    ZeroBytes(Text + Length, (MaxLength - Length) * sizeof(CHAR16));
    Cursor = Length;
    // A shorter replacement leaves old characters on the screen: going from 12 to 7 takes 5
    // blanks.
    Redraw(At, Old > Length ? Old - Length : 0);
  }

  // The blanks are written while Length still tells how many cells the text fills. Those cells
  // have been echoed before, so no new scroll has to be counted.
  VOID Erase() {
    Place(0);
    WriteBlanks(Length);
    ZeroBytes(Text, MaxLength * sizeof(CHAR16));
    Length = 0;
    Cursor = 0;
    Place(0);
  }

  VOID Type(CHAR16 Char, BOOLEAN Insert) {
    // On a full line a new character at the end or in insert mode is dropped, but overwriting one
    // inside the line still works.
    if (Length >= MaxLength - 1) {
      if (Cursor == Length || Insert) {
        return;
      }
    } else if (Insert) {
      MoveBytes(Text + Cursor + 1, Text + Cursor, (Length - Cursor) * sizeof(CHAR16));
      ++Length;
    } else if (Cursor == Length) {
      ++Length;
    }
    Text[Cursor] = Char;
    // The cursor moves on before the redraw, because Redraw finishes by placing the console cursor
    // at Cursor.
    UINTN From = Cursor++;
    Redraw(From, 0);
  }

  // Index must be below Length, or the byte count wraps; both callers test this. The one blank
  // covers the cell that the last character leaves.
  VOID RemoveAt(UINTN Index) {
    MoveBytes(Text + Index, Text + Index + 1, (Length - Index - 1) * sizeof(CHAR16));
    Text[--Length] = 0;
    Redraw(Index, 1);
  }
};

// Up (Backward) or Down through the history, wrapping past the head.
ListLink *Recall(ListLink *Position, BOOLEAN Backward) {
  ListLink *Head = History();
  ListLink *Next = Backward ? StepListBackward(Head, Position) : StepListForward(Head, Position);
  // The head holds no line, so it is stepped over. With entries A, B, C and Position at the head,
  // Up gives C, B, A and then C again. An empty list would still yield the head, so the caller
  // checks for that.
  if (IsListHead(Head, Next)) {
    Next = Backward ? StepListBackward(Head, Next) : StepListForward(Head, Next);
  }
  return Next;
}

// The completion text of an entry: its name, quoted when it holds a blank (a pool string).
CHAR16 *CompletionText(const EFI_SHELL_FILE_INFO *Entry) {
  UINTN Count = CountWideChars(Entry->FileName);
  BOOLEAN Quote = FALSE;
  for (UINTN I = 0; I < Count; ++I) {
    Quote = Quote || Entry->FileName[I] == u' ';
  }
  // Three more elements than the name: two quotes and the terminator, which the zeroed pool
  // supplies.
  auto *Result = static_cast<CHAR16 *>(ObtainZeroedPool((Count + 3) * sizeof(CHAR16)));
  if (Result == nullptr) {
    return nullptr;
  }
  UINTN At = 0;
  if (Quote) {
    Result[At++] = u'"';
  }
  MoveBytes(Result + At, Entry->FileName, Count * sizeof(CHAR16));
  At += Count;
  if (Quote) {
    Result[At] = u'"';
  }
  return Result;
}

VOID FreeCompletions(EFI_SHELL_FILE_INFO **List) {
  if (*List != nullptr && CurrentShellState.ShellProtocol != nullptr) {
    CurrentShellState.ShellProtocol->FreeFileList(List);
  }
  *List = nullptr;
}

EFI_STATUS ReadKey(EFI_INPUT_KEY *Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ModuleSystemTable->ConIn;
  for (;;) {
    UINTN Index = 0;
    ModuleBootServices->WaitForEvent(1, &In->WaitForKey, &Index);
    EFI_STATUS Status = In->ReadKeyStroke(In, Key);
    // EFI_NOT_READY means the event brought no key, so the wait starts again; other errors go to
    // the caller.
    if (Status != EFI_NOT_READY) {
      return Status;
    }
  }
}

} // namespace

// Goes from column 0 to the last column of the row above, so with 80 columns (0, 5) becomes (79,
// 4). At the top left corner nothing changes.
VOID StepCursorBack(UINTN Columns, UINTN *Column, UINTN *Row) {
  if (*Column > 0) {
    --*Column;
  } else if (*Row > 0) {
    *Column = Columns - 1;
    --*Row;
  }
}

// The counterpart wraps to column 0 of the next row and stays put in the last cell of the screen.
VOID StepCursorForward(UINTN Columns, UINTN Rows, UINTN *Column, UINTN *Row) {
  if (*Column + 1 < Columns) {
    ++*Column;
  } else if (*Row + 1 < Rows) {
    *Column = 0;
    ++*Row;
  }
}

VOID AddLineToHistory(const CHAR16 *Line) {
  if (HistoryLimit == 0 || Line == nullptr) {
    return;
  }
  auto *Entry = static_cast<HistoryEntry *>(ObtainZeroedPool(sizeof(HistoryEntry)));
  if (Entry == nullptr) {
    return;
  }
  // The history owns this copy, terminator included, so the caller may reuse its buffer.
  Entry->Line =
      static_cast<CHAR16 *>(DuplicateIntoPool((CountWideChars(Line) + 1) * sizeof(CHAR16), Line));
  if (Entry->Line == nullptr) {
    ReleasePool(Entry);
    return;
  }
  ListLink *Head = History();
  UINTN Count = 0;
  for ([[maybe_unused]] HistoryEntry &Each : ListRange<HistoryEntry, &HistoryEntry::Link>(Head)) {
    ++Count;
  }
  // Both allocations are done by now, so a failed one costs no old entry. HistoryLimit is above 0
  // here, hence the list has a front to drop.
  if (Count >= HistoryLimit) {
    HistoryEntry *Oldest = EntryOf(PeekListFront(Head));
    UnlinkNode(&Oldest->Link);
    ReleasePool(Oldest->Line);
    ReleasePool(Oldest);
  }
  LinkAtBack(Head, &Entry->Link);
}

VOID FreeHistory() {
  ListLink *Head = History();
  while (!IsListVacant(Head)) {
    HistoryEntry *Entry = EntryOf(PeekListFront(Head));
    // The link lies inside the entry, so it must leave the list before the entry is released.
    UnlinkNode(&Entry->Link);
    ReleasePool(Entry->Line);
    ReleasePool(Entry);
  }
}

VOID ShowHistory(UINTN Columns, UINTN Rows, UINTN Indent) {
  PrintToConsole(u"\n");
  ListLink *Head = History();
  UINTN Lines = 1;
  UINTN Number = 1;
  for (HistoryEntry &Entry : ListRange<HistoryEntry, &HistoryEntry::Link>(Head)) {
    // Screen rows the entry takes, rounded up: with 80 columns and Indent 4, 76 characters give 81
    // / 80 + 1 = 2. Columns must not be 0.
    UINTN Needed = (CountWideChars(Entry.Line) + Indent + 1) / Columns + 1;
    // Pauses before an entry that would fill the screen, so earlier lines can be read before they
    // scroll away.
    if (Lines + Needed >= Rows - 1) {
      WaitForHiiPromptResponse(PromptEnterContinue, STR_SHELL_ENTER_TO_CONT,
                               CurrentShellState.HiiHandle, nullptr);
      Lines = 0;
    }
    PrintToConsole(u"%2d. %s\n", Number++, Entry.Line);
    Lines += Needed;
  }
}

// Walks the ring once, starting after Current or, for null, after the head. If Current is the sole
// entry on offer it is returned again; nullptr means that none fits.
EFI_SHELL_FILE_INFO *NextCompletion(EFI_SHELL_FILE_INFO *List, EFI_SHELL_FILE_INFO *Current,
                                    BOOLEAN DirectoriesOnly) {
  if (List == nullptr) {
    return nullptr;
  }
  ListLink *Head = &List->Link;
  ListLink *Start = Current == nullptr ? Head : &Current->Link;
  ListLink *L = Start;
  do {
    L = StepListForward(Head, L);
    if (!IsListHead(Head, L) && Offered(FileInfoOf(L), DirectoriesOnly)) {
      return FileInfoOf(L);
    }
  } while (L != Start);
  return nullptr;
}

EFI_STATUS BuildCompletionList(const CHAR16 *Text, UINTN Length, UINTN BufferSize,
                               EFI_SHELL_FILE_INFO **List, UINTN *UpdatePosition) {
  *List = nullptr;
  EFI_SHELL_PROTOCOL *Shell = CurrentShellState.ShellProtocol;
  if (Shell == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // The last word, where a completion goes, and whether it names a mapping.
  BOOLEAN Quoted = FALSE;
  UINTN WordStart = 0;
  UINTN Update = 0;
  // A blank outside quotes starts a new word, while a colon or backslash moves just the point of
  // replacement. For "cd fs0:\ab" WordStart is 3 and Update is 8, so a completion replaces "ab"
  // and keeps the path.
  for (UINTN I = 0; I < Length; ++I) {
    if (Text[I] == u'"') {
      Quoted = !Quoted;
    } else if (Text[I] == u' ' && !Quoted) {
      WordStart = I + 1;
      Update = I + 1;
    } else if (Text[I] == u':' || Text[I] == u'\\') {
      Update = I + 1;
    }
  }
  BOOLEAN HasMapping = FALSE;
  for (UINTN I = WordStart; I < Length; ++I) {
    HasMapping = HasMapping || Text[I] == u':';
  }
  // A word that names its own mapping is searched as typed; otherwise the current directory goes
  // in front.
  const CHAR16 *Directory = HasMapping ? nullptr : Shell->GetCurDir(nullptr);
  UINTN DirectoryLength = Directory == nullptr ? 0 : CountWideChars(Directory);
  // Room for directory, separator, word, "*" and terminator: 8 characters of directory and a word
  // of 3 need 14 elements.
  UINTN Needed = (DirectoryLength + 1 + (Length - WordStart) + 2) * sizeof(CHAR16);
  auto *Pattern =
      static_cast<CHAR16 *>(ObtainZeroedPool(Needed > BufferSize ? Needed : BufferSize));
  if (Pattern == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN At = 0;
  if (Directory != nullptr) {
    UINTN Keep = DirectoryLength;
    // A leading backslash means the root of the current mapping: "\efi" in "fs0:\sub" becomes
    // "fs0:\efi*". For an empty word this reads Text[Length], which must therefore be readable.
    if (Text[WordStart] == u'\\') {
      for (Keep = 0; Keep < DirectoryLength && Directory[Keep] != u':'; ++Keep) {
      }
      if (Keep < DirectoryLength) {
        ++Keep; // the mapping name with its colon
      }
    }
    MoveBytes(Pattern, Directory, Keep * sizeof(CHAR16));
    At = Keep;
    // A directory that already ends in a backslash, such as "fs0:\", gets no second one.
    if (Text[WordStart] != u'\\' && (At == 0 || Pattern[At - 1] != u'\\')) {
      Pattern[At++] = u'\\';
    }
  }
  for (UINTN I = WordStart; I < Length; ++I) {
    if (Text[I] != u'"') { // quotes group the word; they are no part of a name
      Pattern[At++] = Text[I];
    }
  }
  Pattern[At] = u'*';
  EFI_STATUS Status = Shell->FindFiles(Pattern, List);
  ReleasePool(Pattern);
  // A list holding nothing to offer, such as only "." and "..", counts as not found. It is freed
  // here, so the caller gets no list along with an error.
  if (EFI_ERROR(Status) || *List == nullptr ||
      NextCompletion(*List, nullptr, IsChangeDirectoryLine(Text, Length)) == nullptr) {
    FreeCompletions(List);
    return EFI_NOT_FOUND;
  }
  *UpdatePosition = Update;
  return EFI_SUCCESS;
}

EFI_STATUS ReadEditedLine(EFI_FILE_PROTOCOL *, UINTN *BufferSize, CHAR16 *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Four bytes hold one character and its terminator. This comes before the test of Buffer, so a
  // caller with no buffer yet still learns the smallest size.
  if (*BufferSize < 4) {
    *BufferSize = 4;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Editor E = {};
  E.Text = Buffer;
  E.StartColumn = UINTN(Out()->Mode->CursorColumn);
  E.StartRow = INTN(Out()->Mode->CursorRow);
  EFI_STATUS Status = Out()->QueryMode(Out(), UINTN(Out()->Mode->Mode), &E.Columns, &E.Rows);
  if (EFI_ERROR(Status) || E.Columns == 0 || E.Rows < 2) {
    E.Columns = 80;
    E.Rows = 25;
  }
  E.MaxLength = *BufferSize / sizeof(CHAR16);
  // Keeps the line one row short of a full screen so that its start cannot scroll away: 80 by 25
  // from column 4 gives 24 * 80 - 4 = 1916.
  UINTN ScreenRoom = (E.Rows - 1) * E.Columns - E.StartColumn;
  if (E.MaxLength > ScreenRoom) {
    E.MaxLength = ScreenRoom;
  }
  ZeroBytes(Buffer, E.MaxLength * sizeof(CHAR16));

  ScrollbackConsole *Scrollback = CurrentShellState.Scrollback;
  BOOLEAN ScrolledBack = FALSE;
  // Starts at the head, so the first Up gives the newest line. Entries are added or dropped after
  // the loop, so Position stays valid within it.
  ListLink *Position = History();
  EFI_SHELL_FILE_INFO *Completions = nullptr;
  EFI_SHELL_FILE_INFO *Completion = nullptr;
  UINTN CompletionAt = 0;
  Status = EFI_SUCCESS;
  for (BOOLEAN Done = FALSE; !Done;) {
    EFI_INPUT_KEY Key = {};
    Status = ReadKey(&Key);
    if (EFI_ERROR(Status)) {
      // A failed read discards what was typed: the caller gets the error with an empty buffer and
      // a size of 0.
      ZeroBytes(Buffer, E.MaxLength * sizeof(CHAR16));
      E.Length = 0;
      break;
    }
    if (Key.UnicodeChar == 0 && (Key.ScanCode == SCAN_PAGE_UP || Key.ScanCode == SCAN_PAGE_DOWN)) {
      ScrollView(Key.ScanCode == SCAN_PAGE_DOWN, 0, Scrollback);
      ScrolledBack = TRUE;
      continue;
    }
    // The first other key returns to the live view and then still takes effect itself.
    if (ScrolledBack) {
      ReturnToLiveView(Scrollback);
      ScrolledBack = FALSE;
      E.Place(E.Cursor);
    }
    // Completion points into the list, so both are reset together; the next Tab then searches anew
    // from the changed line.
    if (Key.UnicodeChar != CHAR_TAB) {
      FreeCompletions(&Completions);
      Completion = nullptr;
    }
    switch (Key.UnicodeChar) {
    case CHAR_CARRIAGE_RETURN:
      // Moves past the text first, since the cursor may stand in the middle of a line that covers
      // several rows.
      E.Place(E.Length);
      PrintToConsole(u"\n");
      Done = TRUE;
      continue;
    case CHAR_BACKSPACE:
      if (E.Cursor > 0) {
        --E.Cursor;
        E.RemoveAt(E.Cursor);
      }
      continue;
    case CHAR_TAB:
      // The list is built on the first Tab alone. Later ones keep CompletionAt, so each name
      // replaces the one before it.
      if (Completions == nullptr && EFI_ERROR(BuildCompletionList(E.Text, E.Length, *BufferSize,
                                                                  &Completions, &CompletionAt))) {
        continue;
      }
      // The test for "cd" looks at the text before CompletionAt, which the inserted names leave
      // unchanged.
      Completion =
          NextCompletion(Completions, Completion, IsChangeDirectoryLine(E.Text, CompletionAt));
      if (Completion != nullptr) {
        CHAR16 *Name = CompletionText(Completion);
        if (Name != nullptr) {
          E.ReplaceFrom(CompletionAt, Name);
          ReleasePool(Name);
        }
      }
      continue;
    // A character of 0 marks a key known by its scan code, handled in the second switch.
    case 0:
      break;
    default:
      if (Key.UnicodeChar >= 0x20) {
        E.Type(Key.UnicodeChar, CurrentShellState.InsertMode);
      }
      continue;
    }
    switch (Key.ScanCode) {
    case SCAN_UP:
    case SCAN_DOWN:
      if (!IsListVacant(History())) {
        Position = Recall(Position, Key.ScanCode == SCAN_UP);
        // The recalled text is copied into the buffer, so editing it leaves the history entry as
        // it was.
        E.ReplaceFrom(0, EntryOf(Position)->Line);
      }
      break;
    case SCAN_RIGHT:
      if (E.Cursor < E.Length) {
        E.Place(++E.Cursor);
      }
      break;
    case SCAN_LEFT:
      if (E.Cursor > 0) {
        E.Place(--E.Cursor);
      }
      break;
    case SCAN_HOME:
      E.Cursor = 0;
      E.Place(0);
      break;
    case SCAN_END:
      E.Cursor = E.Length;
      E.Place(E.Length);
      break;
    case SCAN_INSERT:
      // Kept in the shell state, so the chosen mode also holds for the next line.
      CurrentShellState.InsertMode = !CurrentShellState.InsertMode;
      break;
    case SCAN_DELETE:
      if (E.Cursor < E.Length) {
        E.RemoveAt(E.Cursor);
      }
      break;
    // Ends the call with success and an empty line, which the length test below keeps out of the
    // history.
    case SCAN_F7:
      ShowHistory(E.Columns, E.Rows, 4);
      ZeroBytes(Buffer, E.MaxLength * sizeof(CHAR16));
      E.Length = 0;
      Done = TRUE;
      break;
    case SCAN_ESC:
      E.Erase();
      break;
    default:
      break;
    }
  }
  FreeCompletions(&Completions);
  // Failed reads and empty lines are not recorded. The terminator fits because Length stays below
  // MaxLength.
  if (!EFI_ERROR(Status) && E.Length > 0) {
    Buffer[E.Length] = 0;
    AddLineToHistory(Buffer);
  }
  *BufferSize = E.Length * sizeof(CHAR16);
  return Status;
}
