// The bytes the hex editor edits: a list of lines of 16 bytes (the last one shorter, possibly
// empty) with the cursor and view positions, the repaint requests and the source the bytes came
// from and go back to: a file, a range of blocks of a block device or a range of physical
// memory. Also the clipboard of cut bytes.
#pragma once

#include "commonlib/memory/List.h"
#include "pi/CpuIo2.h"
#include "uefi/Base.h"

inline constexpr UINTN kHexLineBytes = 16;

struct HexLine {
  static constexpr UINT64 kSignature = 0x6C6C6565; // "eell"
  UINT64 Signature;
  UINT8 Buffer[kHexLineBytes];
  UINTN Size; // bytes in use, 0 to 16
  ListLink Link;
};

struct HexPosition {
  UINTN Row;
  UINTN Column;
  bool operator==(const HexPosition &) const = default;
};

struct HexFileSource {
  CHAR16 *FileName;
  UINTN Size;
  BOOLEAN ReadOnly;
};

// Offset and Size in blocks.
struct HexDiskSource {
  CHAR16 *Name; // the shell mapping name
  UINTN BlockSize;
  UINTN Size;
  UINTN Offset;
};

struct HexMemorySource {
  EFI_CPU_IO2_PROTOCOL *IoFncs;
  UINTN Offset;
  UINTN Size;
};

struct BufferImageState {
  ListLink *ListHead;
  HexLine *Lines; // the first line, NULL when there is none
  UINTN NumLines;
  HexLine *CurrentLine;
  HexPosition DisplayPosition; // the cursor's screen cell (row 2 the first data row)
  HexPosition MousePosition;   // the pointer's screen cell
  HexPosition BufferPosition;  // line (1-based) and byte (1 to 16, or Size + 1 on the last line)
  UINTN LowVisibleRow;         // the line on the first data row
  BOOLEAN HighBits;            // the cursor is on the high digit of its byte
  BOOLEAN Modified;
  UINT32 BufferType; // kFileTypeDiskBuffer, kFileTypeMemBuffer or kFileTypeFileBuffer
  HexFileSource FileSource;
  HexDiskSource DiskSource;
  HexMemorySource MemorySource;
  BOOLEAN NeedRefresh;
  BOOLEAN OnlyLineNeedRefresh;
  BOOLEAN MouseNeedRefresh;
};

// The image the editor shows, and the snapshot of it taken on every pass of the key loop.
extern BufferImageState BufferImage;
extern BufferImageState BufferImageSnapshotState;

// Initial values, an empty list and the three sources: EFI_LOAD_ERROR on any failure (also
// without EFI_CPU_IO2_PROTOCOL).
EFI_STATUS BufferImageOpen();
VOID BufferImageClose();
VOID BufferImageSnapshot();

VOID ClearHexLines();
HexLine *AppendHexLine();
HexLine *HexLinesForward(UINTN Count);
HexLine *HexLinesBackward(UINTN Count);
HexLine *HexLineRelative(INTN Delta);
HexLine *StepCurrentHexLine(INTN Delta);
HexLine *NextHexLine(HexLine *Line);
BOOLEAN IsLastHexLine(const HexLine *Line);
UINTN BufferByteCount();
EFI_STATUS BytesToHexLines(const UINT8 *Bytes, UINTN Count);
// Copies the lines' bytes into Out, stopping at the first line that does not fit whole into
// Capacity bytes; the count copied.
UINTN HexLinesToBytes(UINT8 *Out, UINTN Capacity);
// Removes Count bytes at the 0-based Offset (copied to Saved when given): EFI_LOAD_ERROR for a
// range outside the data. The cursor keeps its byte, or goes to Offset when it was removed.
EFI_STATUS DeleteBytes(UINTN Offset, UINTN Count, UINT8 *Saved);
// Inserts Count bytes of Data at the 0-based Offset; the cursor keeps its byte.
EFI_STATUS InsertBytes(UINTN Offset, UINTN Count, const UINT8 *Data);

// Loads from the source of BufferType (the others' arguments unused); Recover is a quiet reload
// that posts no "Lines Read" and keeps the selection. EFI_NOT_FOUND for another type.
EFI_STATUS BufferLoad(const CHAR16 *FileName, const CHAR16 *DiskName, UINTN DiskOffset,
                      UINTN DiskSize, UINTN MemOffset, UINTN MemSize, UINT32 BufferType,
                      BOOLEAN Recover);
EFI_STATUS BufferSave(const CHAR16 *FileName, const CHAR16 *DiskName, UINTN DiskOffset,
                      UINTN DiskSize, UINTN MemOffset, UINTN MemSize);
// Reloads the current source quietly.
EFI_STATUS BufferReloadQuietly();

EFI_STATUS FileSourceLoad(const CHAR16 *FileName, BOOLEAN Recover);
EFI_STATUS FileSourceStore(const CHAR16 *FileName);
EFI_STATUS DiskSourceLoad(const CHAR16 *Name, UINTN Offset, UINTN Size, BOOLEAN Recover);
EFI_STATUS DiskSourceStore(const CHAR16 *Name, UINTN Offset, UINTN Size);
EFI_STATUS MemorySourceOpen();
EFI_STATUS MemorySourceLoad(UINTN Offset, UINTN Size, BOOLEAN Recover);
EFI_STATUS MemorySourceStore(UINTN Offset, UINTN Size);

// The clipboard: one block of cut bytes for the run of the command.
VOID ClipBoardOpen();
VOID ClipBoardClose();
// Frees the old bytes and takes ownership of Buffer.
VOID ClipBoardPut(UINT8 *Buffer, UINTN Size);
// The size, and in *Buffer the bytes (owned by the clipboard).
UINTN ClipBoardPeek(const UINT8 **Buffer);
