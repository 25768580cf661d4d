// The search and clipboard operations behind the text editor's menu commands.
#pragma once

#include "shell/debug/edit/FileBuffer.h"

// Searches forward (case-sensitive, no wrap) from Offset characters after the cursor, then in
// every later line; on a match the cursor goes there and the text area is painted.
// EFI_NOT_FOUND when there is none.
EFI_STATUS FindText(const CHAR16 *Text, UINTN Offset);
// Replaces the SearchLength characters at the cursor by Replacement; the cursor stays at its
// start. EFI_OUT_OF_RESOURCES leaves the line as it was.
EFI_STATUS ReplaceAtCursor(const CHAR16 *Replacement, UINTN SearchLength);
// Replaces every occurrence of Search from Offset characters after the cursor to the end of the
// file, each search going on after the replacement just made; the cursor stays.
EFI_STATUS ReplaceRest(const CHAR16 *Search, const CHAR16 *Replacement, UINTN Offset);
// Unlinks the cursor's line into *Cut (NULL for a read-only file); EFI_NOT_FOUND for an empty
// last line, which is nothing to cut.
EFI_STATUS CutCurrentLine(TextLine **Cut);
// Links a copy of the clipboard line before the cursor's line.
EFI_STATUS PasteClipboardLine();
