// The hex editor's lines of 16 bytes and the byte-level operations on them. Deleting and
// inserting bytes flatten the lines into one buffer and rebuild the list, which keeps every line
// but the last full.
#include "shell/debug/hexedit/HexBuffer.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/StringEdits.h"
#include "shell/debug/editorcommon/EditorScreen.h"
#include "shell/debug/hexedit/HexEditor.h"

// Keeps the edited bytes as a linked list of lines and carries out edits by building a new list.
// BytesToHexLines splits a flat buffer into lines and HexLinesToBytes joins them again;
// DeleteBytes and InsertBytes join, shift bytes in the flat copy, then split once more through
// Rebuild, which also puts the cursor back. BufferLoad and BufferSave hand the work to the source
// that BufferType selects. The functions share the global BufferImage, so BufferImageOpen has to
// run first to create the list head that the lines are linked to.
BufferImageState BufferImage;
BufferImageState BufferImageSnapshotState;

namespace {

struct ClipBoardState {
  UINT8 *Buffer;
  UINTN Size;
};
ClipBoardState gClipBoard;

HexLine *LineOfLink(ListLink *Link) {
  return ListRecord<HexLine, &HexLine::Link>(Link);
}

// Overwrites the state without freeing what it points to, so the list and the names must be
// released before this is called on a state in use.
VOID InitialState(BufferImageState &State) {
  State = {};
  State.HighBits = TRUE;
  State.DisplayPosition = {2, 10};
  State.MousePosition = {2, 10};
}

// Clears the pointers as well as freeing them, because the snapshot keeps its state and comes
// through here again on its next pass.
VOID ReleaseSources(BufferImageState &State) {
  ReleasePool(State.FileSource.FileName);
  State.FileSource.FileName = nullptr;
  ReleasePool(State.DiskSource.Name);
  State.DiskSource.Name = nullptr;
}

// The cursor's 0-based byte offset.
UINTN CursorOffset() {
  return (BufferImage.BufferPosition.Row - 1) * kHexLineBytes + BufferImage.BufferPosition.Column -
         1;
}

// The lines flattened into a new zero-filled buffer of Room bytes (at least the data).
UINT8 *Flatten(UINTN Room) {
  // An empty buffer still gets one byte, so a null result means the allocation failed and not that
  // there was no data.
  auto *Bytes = static_cast<UINT8 *>(ObtainZeroedPool(Room != 0 ? Room : 1));
  if (Bytes != nullptr) {
    HexLinesToBytes(Bytes, Room);
  }
  return Bytes;
}

// Rebuilds the list from Count bytes and puts the cursor at the 0-based offset At.
EFI_STATUS Rebuild(const UINT8 *Bytes, UINTN Count, UINTN At) {
  // Frees the old lines, so a HexLine pointer taken before this call is stale afterwards and Bytes
  // must not point into a line.
  ClearHexLines();
  EFI_STATUS Status = BytesToHexLines(Bytes, Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The cursor's line as the new list has it (fewer lines: the last one), the view kept.
  BufferImageState &B = BufferImage;
  UINTN Row = B.BufferPosition.Row < 1 ? 1 : B.BufferPosition.Row;
  UINTN Kept = Row > B.NumLines ? B.NumLines : Row;
  B.CurrentLine = B.Lines;
  for (UINTN Step = 1; Step < Kept; ++Step) {
    B.CurrentLine = NextHexLine(B.CurrentLine);
  }
  UINTN Lost = Row - Kept;
  B.DisplayPosition.Row = B.DisplayPosition.Row > Lost + 2 ? B.DisplayPosition.Row - Lost : 2;
  B.BufferPosition.Row = Kept;
  B.LowVisibleRow = Kept - B.DisplayPosition.Row + 2;
  HexMoveCursorTo(At / kHexLineBytes + 1, At % kHexLineBytes + 1, TRUE);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS BufferImageOpen() {
  InitialState(BufferImage);
  InitialState(BufferImageSnapshotState);
  // The head is allocated apart from the state. A failure after this point leaves it in place for
  // BufferImageClose to free.
  BufferImage.ListHead = static_cast<ListLink *>(ObtainZeroedPool(sizeof(ListLink)));
  if (BufferImage.ListHead == nullptr) {
    return EFI_LOAD_ERROR;
  }
  MakeEmptyList(BufferImage.ListHead);
  return EFI_ERROR(MemorySourceOpen()) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

VOID BufferImageClose() {
  if (BufferImage.ListHead != nullptr) {
    // The lines go before the head, since the head is how they are found.
    ClearHexLines();
    ReleasePool(BufferImage.ListHead);
  }
  ReleaseSources(BufferImage);
  ReleaseSources(BufferImageSnapshotState);
  InitialState(BufferImage);
  InitialState(BufferImageSnapshotState);
}

// Copies positions, flags and the active source but not the list, so the snapshot's line pointers
// stay null and its line count stays 0.
VOID BufferImageSnapshot() {
  BufferImageState &S = BufferImageSnapshotState;
  S.MousePosition = BufferImage.MousePosition;
  S.BufferPosition = BufferImage.BufferPosition;
  S.LowVisibleRow = BufferImage.LowVisibleRow;
  S.BufferType = BufferImage.BufferType;
  S.HighBits = BufferImage.HighBits;
  S.Modified = BufferImage.Modified;
  S.FileSource.ReadOnly = BufferImage.FileSource.ReadOnly;
  ReleaseSources(S);
  switch (BufferImage.BufferType) {
  case kFileTypeFileBuffer:
    S.FileSource.FileName = CopyTextIntoPool(BufferImage.FileSource.FileName);
    break;
  case kFileTypeDiskBuffer:
    S.DiskSource = BufferImage.DiskSource;
    // The struct assignment has just copied the pointer to the image's own name. Replacing it with
    // a copy keeps the two states from freeing the same string.
    S.DiskSource.Name = CopyTextIntoPool(BufferImage.DiskSource.Name);
    break;
  case kFileTypeMemBuffer:
    S.MemorySource = BufferImage.MemorySource;
    break;
  default:
    break;
  }
}

VOID ClearHexLines() {
  if (BufferImage.ListHead != nullptr) {
    while (!IsListVacant(BufferImage.ListHead)) {
      ListLink *Link = PeekListFront(BufferImage.ListHead);
      // The link lies inside the line's own memory, so it must leave the list before that memory
      // is freed.
      UnlinkNode(Link);
      ReleasePool(LineOfLink(Link));
    }
  }
  BufferImage.Lines = nullptr;
  BufferImage.CurrentLine = nullptr;
  BufferImage.NumLines = 0;
}

// The new line is zeroed, so it counts as empty until the caller sets Size. CurrentLine is left
// alone; whoever builds a list has to set it.
HexLine *AppendHexLine() {
  auto *Line = static_cast<HexLine *>(ObtainZeroedPool(sizeof(HexLine)));
  if (Line == nullptr) {
    return nullptr;
  }
  Line->Signature = HexLine::kSignature;
  LinkAtBack(BufferImage.ListHead, &Line->Link);
  ++BufferImage.NumLines;
  if (BufferImage.Lines == nullptr) {
    BufferImage.Lines = Line;
  }
  return Line;
}

HexLine *HexLinesForward(UINTN Count) {
  if (BufferImage.CurrentLine == nullptr) {
    return nullptr;
  }
  ListLink *Link = &BufferImage.CurrentLine->Link;
  for (UINTN Step = 0; Step < Count; ++Step) {
    Link = StepListForward(BufferImage.ListHead, Link);
    // Reaching the head means the list ran out before Count steps, which gives null rather than
    // the last line. A Count of 0 gives the current line itself.
    if (IsListHead(BufferImage.ListHead, Link)) {
      return nullptr;
    }
  }
  return LineOfLink(Link);
}

HexLine *HexLinesBackward(UINTN Count) {
  if (BufferImage.CurrentLine == nullptr) {
    return nullptr;
  }
  ListLink *Link = &BufferImage.CurrentLine->Link;
  for (UINTN Step = 0; Step < Count; ++Step) {
    Link = StepListBackward(BufferImage.ListHead, Link);
    if (IsListHead(BufferImage.ListHead, Link)) {
      return nullptr;
    }
  }
  return LineOfLink(Link);
}

HexLine *HexLineRelative(INTN Delta) {
  return Delta >= 0 ? HexLinesForward(UINTN(Delta)) : HexLinesBackward(UINTN(-Delta));
}

// A step past either end leaves CurrentLine where it was. BufferPosition.Row is not touched, so
// the caller has to keep it in step.
HexLine *StepCurrentHexLine(INTN Delta) {
  HexLine *Line = HexLineRelative(Delta);
  if (Line != nullptr) {
    BufferImage.CurrentLine = Line;
  }
  return Line;
}

HexLine *NextHexLine(HexLine *Line) {
  ListLink *Link = StepListForward(BufferImage.ListHead, &Line->Link);
  return IsListHead(BufferImage.ListHead, Link) ? nullptr : LineOfLink(Link);
}

BOOLEAN IsLastHexLine(const HexLine *Line) {
  return IsLastListLink(BufferImage.ListHead, &Line->Link);
}

UINTN BufferByteCount() {
  if (BufferImage.NumLines == 0 || IsListVacant(BufferImage.ListHead)) {
    return 0;
  }
  // One step back from the head of the circular list is the last line. Since the lines before it
  // are full, 3 lines with 5 bytes in the last make 2 * 16 + 5 = 37.
  HexLine *Last = LineOfLink(StepListBackward(BufferImage.ListHead, BufferImage.ListHead));
  return (BufferImage.NumLines - 1) * kHexLineBytes + Last->Size;
}

// Appends to whatever the list holds, so clear it first when replacing the data.
EFI_STATUS BytesToHexLines(const UINT8 *Bytes, UINTN Count) {
  HexLine *Line = nullptr;
  for (UINTN At = 0; At < Count; At += kHexLineBytes) {
    Line = AppendHexLine();
    if (Line == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Line->Size = Count - At < kHexLineBytes ? Count - At : kHexLineBytes;
    MoveBytes(Line->Buffer, Bytes + At, Line->Size);
  }
  // The list must end in a line with room, which is where the cursor stands to append. 20 bytes
  // give lines of 16 and 4, 32 bytes give 16, 16 and an empty one, and no bytes give one empty
  // line.
  if ((Line == nullptr || Line->Size == kHexLineBytes) && AppendHexLine() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

UINTN HexLinesToBytes(UINT8 *Out, UINTN Capacity) {
  UINTN At = 0;
  if (BufferImage.ListHead == nullptr) {
    return 0;
  }
  for (HexLine &Line : ListRange<HexLine, &HexLine::Link>(BufferImage.ListHead)) {
    // At does not pass Capacity, so the subtraction cannot wrap.
    if (Line.Size > Capacity - At) {
      break;
    }
    MoveBytes(Out + At, Line.Buffer, Line.Size);
    At += Line.Size;
  }
  return At;
}

EFI_STATUS DeleteBytes(UINTN Offset, UINTN Count, UINT8 *Saved) {
  UINTN Total = BufferByteCount();
  // Offset is tested first so that Total - Offset cannot wrap; adding Offset and Count instead
  // could overflow.
  if (Offset > Total || Count > Total - Offset) {
    return EFI_LOAD_ERROR;
  }
  if (Total == 0) {
    return EFI_SUCCESS;
  }
  UINTN Cursor = CursorOffset();
  PoolPointer<UINT8> Bytes(Flatten(Total));
  if (!Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Saved != nullptr) {
    MoveBytes(Saved, Bytes.Get() + Offset, Count);
  }
  MoveBytes(Bytes.Get() + Offset, Bytes.Get() + Offset + Count, Total - Offset - Count);
  // Removing 5 bytes at offset 10 leaves a cursor at 7 alone, takes one at 12 to 10 and one at 20
  // to 15.
  UINTN At = Cursor < Offset ? Cursor : Cursor < Offset + Count ? Offset : Cursor - Count;
  return Rebuild(Bytes.Get(), Total - Count, At);
}

EFI_STATUS InsertBytes(UINTN Offset, UINTN Count, const UINT8 *Data) {
  UINTN Total = BufferByteCount();
  if (Offset > Total || Count > ~UINTN(0) - Total) {
    return EFI_LOAD_ERROR;
  }
  UINTN Cursor = CursorOffset();
  PoolPointer<UINT8> Bytes(Flatten(Total + Count));
  if (!Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The tail moves up before Data is written, or the new bytes would overwrite it. Inserting 3
  // bytes at offset 4 of 10 moves 6 bytes to offset 7.
  MoveBytes(Bytes.Get() + Offset + Count, Bytes.Get() + Offset, Total - Offset);
  MoveBytes(Bytes.Get() + Offset, Data, Count);
  return Rebuild(Bytes.Get(), Total + Count, Cursor >= Offset ? Cursor + Count : Cursor);
}

EFI_STATUS BufferLoad(const CHAR16 *FileName, const CHAR16 *DiskName, UINTN DiskOffset,
                      UINTN DiskSize, UINTN MemOffset, UINTN MemSize, UINT32 BufferType,
                      BOOLEAN Recover) {
  // The type is set before the load is tried, so after a failure it already names the new source.
  // A caller that wants the old one back must load it again with the old type.
  BufferImage.BufferType = BufferType;
  switch (BufferType) {
  case kFileTypeFileBuffer:
    return FileSourceLoad(FileName, Recover);
  case kFileTypeDiskBuffer:
    return DiskSourceLoad(DiskName, DiskOffset, DiskSize, Recover);
  case kFileTypeMemBuffer:
    return MemorySourceLoad(MemOffset, MemSize, Recover);
  default:
    return EFI_NOT_FOUND;
  }
}

EFI_STATUS BufferSave(const CHAR16 *FileName, const CHAR16 *DiskName, UINTN DiskOffset,
                      UINTN DiskSize, UINTN MemOffset, UINTN MemSize) {
  // The destination kind comes from the loaded buffer and not from the arguments, so a disk buffer
  // cannot be saved to a file by passing FileName.
  switch (BufferImage.BufferType) {
  case kFileTypeFileBuffer:
    return FileSourceStore(FileName);
  case kFileTypeDiskBuffer:
    return DiskSourceStore(DiskName, DiskOffset, DiskSize);
  case kFileTypeMemBuffer:
    return MemorySourceStore(MemOffset, MemSize);
  default:
    return EFI_NOT_FOUND;
  }
}

EFI_STATUS BufferReloadQuietly() {
  const BufferImageState &B = BufferImage;
  return BufferLoad(B.FileSource.FileName, B.DiskSource.Name, B.DiskSource.Offset,
                    B.DiskSource.Size, B.MemorySource.Offset, B.MemorySource.Size, B.BufferType,
                    TRUE);
}

VOID ClipBoardOpen() {
  gClipBoard = {};
}

VOID ClipBoardClose() {
  ReleasePool(gClipBoard.Buffer);
  gClipBoard = {};
}

VOID ClipBoardPut(UINT8 *Buffer, UINTN Size) {
  // The old block is freed first, so Buffer must not be the block the clipboard already holds.
  ReleasePool(gClipBoard.Buffer);
  gClipBoard.Buffer = Buffer;
  gClipBoard.Size = Size;
}

UINTN ClipBoardPeek(const UINT8 **Buffer) {
  *Buffer = gClipBoard.Buffer;
  return gClipBoard.Size;
}
