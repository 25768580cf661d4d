// The console line editor: one edited line from the keyboard, with cursor movement over wrapped
// rows, insert and overwrite, the command history, file name completion and paging back through
// the scroll-back console.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/protocol/Shell.h"

// Lines the history keeps.
inline constexpr UINTN HistoryLimit = 32;

// A remembered line, in ShellState's history, oldest first.
struct HistoryEntry {
  ListLink Link;
  CHAR16 *Line; // pool copy
};

// Reads one line into Buffer (*BufferSize bytes; the line is not NUL-counted) and sets
// *BufferSize to the line's byte length. EFI_BUFFER_TOO_SMALL with *BufferSize 4 for a buffer of
// fewer than 4 bytes; a console read error (other than not-ready) ends the call with an empty
// line and that error.
EFI_STATUS ReadEditedLine(EFI_FILE_PROTOCOL *File, UINTN *BufferSize, CHAR16 *Buffer);

// Appends a copy of Line to the history, dropping the oldest line when the history is full. An
// allocation failure adds nothing.
VOID AddLineToHistory(const CHAR16 *Line);

// Frees every history line.
VOID FreeHistory();

// Prints the history numbered from 1, asking for ENTER before a line would reach the last row.
VOID ShowHistory(UINTN Columns, UINTN Rows, UINTN Indent);

// The files that complete the last word of Text (Length characters): *List gets the shell's
// file list (the caller frees it with the shell's FreeFileList) and *UpdatePosition where in
// Text a completion goes. Entries "." and "..", and after "cd" every file that is no directory,
// are left out of the walk (see NextCompletion). EFI_NOT_FOUND when nothing matches,
// EFI_OUT_OF_RESOURCES, or EFI_UNSUPPORTED without a shell.
EFI_STATUS BuildCompletionList(const CHAR16 *Text, UINTN Length, UINTN BufferSize,
                               EFI_SHELL_FILE_INFO **List, UINTN *UpdatePosition);

// The completion after Current (NULL: the first), wrapping round; NULL when the list offers none.
// DirectoriesOnly leaves out files that are no directory.
EFI_SHELL_FILE_INFO *NextCompletion(EFI_SHELL_FILE_INFO *List, EFI_SHELL_FILE_INFO *Current,
                                    BOOLEAN DirectoriesOnly);

// Cursor steps on a screen of Columns by Rows: back from column 0 to the previous row's last
// column (not above row 0); forward to the next row's column 0 (not below the last row).
VOID StepCursorBack(UINTN Columns, UINTN *Column, UINTN *Row);
VOID StepCursorForward(UINTN Columns, UINTN Rows, UINTN *Column, UINTN *Row);
