// The text editor's file: a list of lines with their own line endings, the file's name and
// encoding, the cursor and view positions, the flags and the repaint requests; loaded from and
// stored to a file as ASCII or UCS-2 (with its byte-order mark).
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/Base.h"

// The kind of line end a line was read with; a line made while editing has none and takes the
// one of the line before it when stored.
enum LineEnding : UINT32 {
  kLineEndNone = 0,
  kLineEndLf = 1,
  kLineEndCr = 2,
  kLineEndCrLf = 3,
  kLineEndLfCr = 4,
};

struct TextLine {
  static constexpr UINT64 kSignature = 0x6C6C6565; // "eell"
  UINT64 Signature;
  CHAR16 *Buffer;  // TotalSize + 1 characters, NUL-terminated at Size
  UINTN Size;      // characters in use
  UINTN TotalSize; // capacity, the NUL not counted
  UINT32 Type;     // LineEnding
  ListLink Link;
};

struct TextPosition {
  UINTN Row;
  UINTN Column;
  bool operator==(const TextPosition &) const = default;
};

struct FileBufferState {
  CHAR16 *FileName;
  UINT32 FileType; // kFileTypeAscii or kFileTypeUcs2
  ListLink *ListHead;
  TextLine *Lines; // the first line, NULL when there is none
  UINTN NumLines;
  TextPosition DisplayPosition; // the cursor's screen cell, 1-based (row 2 is the first text row)
  TextPosition FilePosition;    // the cursor's place in the text, 1-based
  TextPosition MousePosition;   // the pointer's screen cell
  TextPosition LowVisibleRange; // the text position in the top-left cell of the text area
  BOOLEAN FileModified;
  BOOLEAN ModeInsert;
  BOOLEAN ReadOnly;
  TextLine *CurrentLine;
  BOOLEAN NeedRefresh;
  BOOLEAN OnlyLineNeedRefresh;
  BOOLEAN MouseNeedRefresh;
};

// The buffer the editor shows, and the snapshot of it taken on every pass of the key loop.
extern FileBufferState FileBuffer;
extern FileBufferState FileBufferBackup;

// Initial values, a fresh "NewFile<n>.txt" name and an empty list: EFI_LOAD_ERROR without a
// name, EFI_OUT_OF_RESOURCES.
EFI_STATUS FileBufferOpen();
VOID FileBufferClose();
// Frees every line; FileModified FALSE.
VOID FileBufferClear();
VOID FreeAllLines();
// A new empty line at the end of the list; NULL when memory runs out.
TextLine *AppendEmptyLine();
// An unlinked copy of Line; NULL when memory runs out.
TextLine *DuplicateTextLine(const TextLine *Line);
VOID FreeTextLine(TextLine *Line);
// The line Count steps after (before) From; NULL when From or Head is NULL or the walk reaches
// Head first.
TextLine *LinesForward(UINTN Count, TextLine *From, ListLink *Head);
TextLine *LinesBackward(UINTN Count, TextLine *From, ListLink *Head);
// The line Delta lines from CurrentLine; NULL out of range. Step also makes it CurrentLine.
TextLine *LineRelative(INTN Delta);
TextLine *StepCurrentLine(INTN Delta);
// The line after (before) Line in the buffer, NULL at the end.
TextLine *NextLineOf(TextLine *Line);
TextLine *PreviousLineOf(TextLine *Line);
BOOLEAN IsLastLine(const TextLine *Line);
// Links Line into the buffer after (before) Where; NumLines counts it.
VOID LinkLineAfter(TextLine *Where, TextLine *Line);
VOID LinkLineBefore(TextLine *Where, TextLine *Line);
// Unlinks Line from the buffer (NumLines and Lines kept right); the caller owns it.
VOID UnlinkLine(TextLine *Line);

// EFI_INVALID_PARAMETER for a name IsFileNameAcceptable refuses; else a copy becomes FileName.
EFI_STATUS FileBufferSetName(const CHAR16 *Name);
VOID FileBufferSnapshot();
// Loads Name (below); Quiet leaves out the "%d Lines Read" message.
EFI_STATUS FileBufferLoad(const CHAR16 *Name, BOOLEAN Quiet);
// Writes the buffer to Name; the file on the disk is replaced only once the new contents are
// written whole.
EFI_STATUS FileBufferStore(const CHAR16 *Name);

// Inserts Char at the 0-based Pos (at most Size), growing the text by 8 characters when full.
// Pos + 1, or 0 (and nothing changed) when it cannot grow.
UINTN InsertCharAt(TextLine *Line, CHAR16 Char, UINTN Pos);
// Deletes the character at the 1-based Pos (at most Size).
VOID DeleteCharAt(TextLine *Line, UINTN Pos);
// Line's text followed by Next's in an exact-size buffer; EFI_OUT_OF_RESOURCES leaves both as
// they were. The caller unlinks and frees Next.
EFI_STATUS JoinNextLine(TextLine *Line, const TextLine *Next);
// Replaces the OldCount characters at the 0-based Pos (within the text) by NewCount characters
// of New; EFI_OUT_OF_RESOURCES leaves the line as it was.
EFI_STATUS ReplaceInLine(TextLine *Line, UINTN Pos, UINTN OldCount, const CHAR16 *New,
                         UINTN NewCount);
// The line end of Kind in the buffer's encoding into Out (4 bytes room); *Length 0 for none.
VOID LineEndingBytes(UINT32 Kind, UINT8 *Out, UINTN *Length);
// Out[i] = the low 8 bits of Text[i].
VOID NarrowToAscii(const CHAR16 *Text, UINTN Count, UINT8 *Out);
