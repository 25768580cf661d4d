// The text editor's lines: records in a list behind one head, each with a pool text that grows
// in steps of 8 characters as it is typed into, and the cursor's line kept as CurrentLine.
#include "shell/debug/edit/FileBuffer.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Record.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/StringEdits.h"
#include "shell/debug/common/Debug1Support.h"
#include "shell/debug/editorcommon/EditorScreen.h"

// Holds the text being edited as a circular list of line records, with the state around it in one
// global that the operations here read and change. FileBufferOpen must come first, since it makes
// the list head that the walks use to recognise the end; FileBufferClose frees what was built.
// NumLines and Lines, the first line, are kept right by the functions that link and unlink, while
// moving CurrentLine and FilePosition together is left to callers. The functions that change text
// work on a single line and keep it NUL-terminated, with Size never above TotalSize.
FileBufferState FileBuffer;
FileBufferState FileBufferBackup;

namespace {

constexpr UINTN kGrowChars = 8;

TextLine *LineOfLink(ListLink *Link) {
  return ListRecord<TextLine, &TextLine::Link>(Link);
}

// Overwrites the pointers without freeing what they point to, so FileBufferClose releases
// everything before it calls this.
VOID InitialState(FileBufferState &State) {
  State = {};
  State.FileType = kFileTypeUcs2;
  State.ModeInsert = TRUE;
}

// A record around Text (Count characters, copied); NULL when memory runs out.
TextLine *NewLine(const CHAR16 *Text, UINTN Count, UINT32 Type) {
  auto *Line = static_cast<TextLine *>(ObtainZeroedPool(sizeof(TextLine)));
  if (Line == nullptr) {
    return nullptr;
  }
  Line->Buffer = static_cast<CHAR16 *>(ObtainPool((Count + 1) * sizeof(CHAR16)));
  if (Line->Buffer == nullptr) {
    ReleasePool(Line);
    return nullptr;
  }
  if (Count != 0) {
    MoveBytes(Line->Buffer, Text, Count * sizeof(CHAR16));
  }
  Line->Buffer[Count] = u'\0';
  Line->Signature = TextLine::kSignature;
  Line->Size = Count;
  // TotalSize is the room without the NUL, so the buffer holds TotalSize + 1 characters. A new
  // line has no spare room, and the record is neither linked nor counted yet.
  Line->TotalSize = Count;
  Line->Type = Type;
  return Line;
}

// Makes room for Needed characters (the NUL not counted), keeping the text.
BOOLEAN GrowLine(TextLine *Line, UINTN Needed) {
  if (Needed <= Line->TotalSize) {
    return TRUE;
  }
  auto *Grown = static_cast<CHAR16 *>(ObtainPool((Needed + 1) * sizeof(CHAR16)));
  if (Grown == nullptr) {
    return FALSE;
  }
  // The old buffer is released only after the copy, and a failed allocation returns before it is
  // touched, so the line stays usable either way. Size + 1 takes the NUL along.
  MoveBytes(Grown, Line->Buffer, (Line->Size + 1) * sizeof(CHAR16));
  ReleasePool(Line->Buffer);
  Line->Buffer = Grown;
  Line->TotalSize = Needed;
  return TRUE;
}

} // namespace

EFI_STATUS FileBufferOpen() {
  InitialState(FileBuffer);
  InitialState(FileBufferBackup);
  FileBuffer.FileName = PickUnusedFileName(u"txt");
  if (FileBuffer.FileName == nullptr) {
    return EFI_LOAD_ERROR;
  }
  FileBuffer.ListHead = static_cast<ListLink *>(ObtainZeroedPool(sizeof(ListLink)));
  if (FileBuffer.ListHead == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  MakeEmptyList(FileBuffer.ListHead);
  return EFI_SUCCESS;
}

VOID FileBufferClose() {
  // The head is missing when FileBufferOpen failed early, so closing also works after a
  // half-finished open. The lines go first, because they are reached through the head.
  if (FileBuffer.ListHead != nullptr) {
    FreeAllLines();
    ReleasePool(FileBuffer.ListHead);
  }
  ReleasePool(FileBuffer.FileName);
  ReleasePool(FileBufferBackup.FileName);
  InitialState(FileBuffer);
  InitialState(FileBufferBackup);
}

VOID FreeAllLines() {
  ListLink *Head = FileBuffer.ListHead;
  while (Head != nullptr && !IsListVacant(Head)) {
    ListLink *Link = PeekListFront(Head);
    // Unlinked before it is freed, because the next round reads the front of the list again and
    // must not meet a freed record.
    UnlinkNode(Link);
    FreeTextLine(LineOfLink(Link));
  }
  FileBuffer.Lines = nullptr;
  FileBuffer.CurrentLine = nullptr;
  FileBuffer.NumLines = 0;
}

VOID FileBufferClear() {
  FreeAllLines();
  FileBuffer.FileModified = FALSE;
}

TextLine *AppendEmptyLine() {
  TextLine *Line = NewLine(nullptr, 0, kLineEndNone);
  if (Line == nullptr) {
    return nullptr;
  }
  LinkAtBack(FileBuffer.ListHead, &Line->Link);
  ++FileBuffer.NumLines;
  // Only the first line of an empty list becomes Lines. CurrentLine is not set here; callers
  // choose it.
  if (FileBuffer.Lines == nullptr) {
    FileBuffer.Lines = Line;
  }
  return Line;
}

TextLine *DuplicateTextLine(const TextLine *Line) {
  return NewLine(Line->Buffer, Line->Size, Line->Type);
}

VOID FreeTextLine(TextLine *Line) {
  if (Line == nullptr) {
    return;
  }
  ReleasePool(Line->Buffer);
  ReleasePool(Line);
}

TextLine *LinesForward(UINTN Count, TextLine *From, ListLink *Head) {
  if (From == nullptr || Head == nullptr) {
    return nullptr;
  }
  ListLink *Link = &From->Link;
  for (UINTN Step = 0; Step < Count; ++Step) {
    Link = Link->Next;
    // The head is a bare link, not part of a TextLine, so reaching it gives NULL instead of a
    // line. Asking for 5 lines on when only 3 follow gives NULL too, not the last line; a Count of
    // 0 gives From itself.
    if (Link == Head) {
      return nullptr;
    }
  }
  return LineOfLink(Link);
}

TextLine *LinesBackward(UINTN Count, TextLine *From, ListLink *Head) {
  if (From == nullptr || Head == nullptr) {
    return nullptr;
  }
  ListLink *Link = &From->Link;
  for (UINTN Step = 0; Step < Count; ++Step) {
    Link = Link->Prev;
    if (Link == Head) {
      return nullptr;
    }
  }
  return LineOfLink(Link);
}

TextLine *LineRelative(INTN Delta) {
  // A Delta of 0 takes the backward branch with no steps and gives the current line.
  return Delta > 0 ? LinesForward(UINTN(Delta), FileBuffer.CurrentLine, FileBuffer.ListHead)
                   : LinesBackward(UINTN(-Delta), FileBuffer.CurrentLine, FileBuffer.ListHead);
}

TextLine *StepCurrentLine(INTN Delta) {
  TextLine *Line = LineRelative(Delta);
  // A step beyond either end leaves CurrentLine as it was. FilePosition is not changed here, so
  // the caller has to keep the row in step.
  if (Line != nullptr) {
    FileBuffer.CurrentLine = Line;
  }
  return Line;
}

TextLine *NextLineOf(TextLine *Line) {
  return LinesForward(1, Line, FileBuffer.ListHead);
}

TextLine *PreviousLineOf(TextLine *Line) {
  return LinesBackward(1, Line, FileBuffer.ListHead);
}

BOOLEAN IsLastLine(const TextLine *Line) {
  return Line->Link.Next == FileBuffer.ListHead;
}

VOID LinkLineAfter(TextLine *Where, TextLine *Line) {
  // Linking at the back of the list that starts after Where puts Line right after it.
  LinkAtFront(&Where->Link, &Line->Link);
  // Lines needs no change, since a line put after another cannot become the first.
  ++FileBuffer.NumLines;
}

VOID LinkLineBefore(TextLine *Where, TextLine *Line) {
  // Where serves as the list head here: the back of a circular list is the place just before its
  // head.
  LinkAtBack(&Where->Link, &Line->Link);
  ++FileBuffer.NumLines;
  if (FileBuffer.Lines == Where) {
    FileBuffer.Lines = Line;
  }
}

// Takes Line out without freeing it, so the caller owns it afterwards. CurrentLine is not looked
// at and must be moved beforehand if it is this line.
VOID UnlinkLine(TextLine *Line) {
  if (FileBuffer.Lines == Line) {
    // Read before the unlinking, while Line still leads to its successor; for the only line this
    // gives NULL.
    FileBuffer.Lines = NextLineOf(Line);
  }
  UnlinkNode(&Line->Link);
  --FileBuffer.NumLines;
}

EFI_STATUS FileBufferSetName(const CHAR16 *Name) {
  if (Name == nullptr || !IsFileNameAcceptable(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  // The copy is made before the old name is released, so running out of memory keeps the old name,
  // and Name may even be the current FileName.
  CHAR16 *Copy = CopyTextIntoPool(Name);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ReleasePool(FileBuffer.FileName);
  FileBuffer.FileName = Copy;
  return EFI_SUCCESS;
}

// Copies the name and the plain state, but not the lines or CurrentLine, so it cannot bring back
// changed text.
VOID FileBufferSnapshot() {
  ReleasePool(FileBufferBackup.FileName);
  FileBufferBackup.FileName =
      FileBuffer.FileName != nullptr ? CopyTextIntoPool(FileBuffer.FileName) : nullptr;
  FileBufferBackup.FileType = FileBuffer.FileType;
  FileBufferBackup.FilePosition = FileBuffer.FilePosition;
  FileBufferBackup.MousePosition = FileBuffer.MousePosition;
  FileBufferBackup.LowVisibleRange = FileBuffer.LowVisibleRange;
  FileBufferBackup.FileModified = FileBuffer.FileModified;
  FileBufferBackup.ModeInsert = FileBuffer.ModeInsert;
  FileBufferBackup.ReadOnly = FileBuffer.ReadOnly;
}

UINTN InsertCharAt(TextLine *Line, CHAR16 Char, UINTN Pos) {
  // Growing by 8 at a time spares an allocation for each typed character: a full line with room
  // for 5 gets room for 13. A return of 0 means no memory, which cannot be mistaken for success,
  // as that gives at least 1.
  if (Line->Size >= Line->TotalSize && !GrowLine(Line, Line->TotalSize + kGrowChars)) {
    return 0;
  }
  // The tail moves up before Char is written, or the character at Pos would be lost. With a Size
  // of 3 and Pos 1, two characters and the NUL move. Pos may be at most Size.
  MoveBytes(Line->Buffer + Pos + 1, Line->Buffer + Pos, (Line->Size - Pos + 1) * sizeof(CHAR16));
  Line->Buffer[Pos] = Char;
  ++Line->Size;
  return Pos + 1;
}

VOID DeleteCharAt(TextLine *Line, UINTN Pos) {
  if (Pos == 0 || Pos > Line->Size) {
    return;
  }
  // Removes the character before Pos, as backspace does: "abc" with Pos 2 moves "c" and the NUL
  // down by one and leaves "ac".
  MoveBytes(Line->Buffer + Pos - 1, Line->Buffer + Pos, (Line->Size - Pos + 1) * sizeof(CHAR16));
  --Line->Size;
}

// Builds the joined text in a new buffer, so a failure leaves both lines unchanged. Next is only
// read; unlinking and freeing it is the caller's part, and Line keeps its own Type.
EFI_STATUS JoinNextLine(TextLine *Line, const TextLine *Next) {
  UINTN Total = Line->Size + Next->Size;
  auto *Joined = static_cast<CHAR16 *>(ObtainPool((Total + 1) * sizeof(CHAR16)));
  if (Joined == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  MoveBytes(Joined, Line->Buffer, Line->Size * sizeof(CHAR16));
  MoveBytes(Joined + Line->Size, Next->Buffer, (Next->Size + 1) * sizeof(CHAR16));
  ReleasePool(Line->Buffer);
  Line->Buffer = Joined;
  Line->Size = Total;
  Line->TotalSize = Total;
  return EFI_SUCCESS;
}

EFI_STATUS ReplaceInLine(TextLine *Line, UINTN Pos, UINTN OldCount, const CHAR16 *New,
                         UINTN NewCount) {
  // Pos + OldCount must not exceed Size, or the unsigned counts wrap round. Replacing 3 characters
  // by 5 in a line of 10 gives 12. Only a longer result may need memory, so shortening cannot
  // fail. New must not point into this line, whose buffer may be replaced.
  UINTN NewSize = Line->Size - OldCount + NewCount;
  if (NewSize > Line->Size && NewSize >= Line->TotalSize && !GrowLine(Line, NewSize)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The rest of the line, its NUL included, moves to just after the replacement.
  MoveBytes(Line->Buffer + Pos + NewCount, Line->Buffer + Pos + OldCount,
            (Line->Size - Pos - OldCount + 1) * sizeof(CHAR16));
  if (NewCount != 0) {
    MoveBytes(Line->Buffer + Pos, New, NewCount * sizeof(CHAR16));
  }
  Line->Size = NewSize;
  return EFI_SUCCESS;
}

VOID LineEndingBytes(UINT32 Kind, UINT8 *Out, UINTN *Length) {
  static constexpr UINT8 kEnds[][2] = {{0, 0}, {0x0A, 0}, {0x0D, 0}, {0x0D, 0x0A}, {0x0A, 0x0D}};
  *Length = 0;
  if (Kind == kLineEndNone || Kind > kLineEndLfCr) {
    return;
  }
  // A zero second entry marks an ending of one character. Out needs room for 4 bytes: CR LF in a
  // UCS-2 file is written as 0D 00 0A 00, low byte first, and as 0D 0A otherwise.
  UINTN Units = kEnds[Kind][1] != 0 ? 2 : 1;
  BOOLEAN Wide = FileBuffer.FileType == kFileTypeUcs2;
  for (UINTN Unit = 0; Unit < Units; ++Unit) {
    Out[(*Length)++] = kEnds[Kind][Unit];
    if (Wide) {
      Out[(*Length)++] = 0;
    }
  }
}

VOID NarrowToAscii(const CHAR16 *Text, UINTN Count, UINT8 *Out) {
  for (UINTN At = 0; At < Count; ++At) {
    // Keeps the low byte only, so 0x20AC becomes 0xAC. Out needs Count bytes, and no NUL is added.
    Out[At] = UINT8(Text[At]);
  }
}
