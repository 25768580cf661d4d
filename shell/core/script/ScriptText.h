// A script file as text: its lines read whole (ASCII, or UCS-2 after a byte-order mark; LF or
// CR LF), and the changes a line undergoes before the command-line processor sees it.
#pragma once

#include "uefi/protocol/SimpleFileSystem.h"

// Byte size of each of the engine's line buffers; a line keeps at most half of it less one
// character.
inline constexpr UINTN ShellLineBufferBytes = 16000;
inline constexpr UINTN ScriptLineMaxChars = ShellLineBufferBytes / sizeof(CHAR16) - 1;

// Takes one line of the file: LineNumber counts every line of the file from 1; Text is a pool
// string the sink owns from now on. An error stops the reading and is returned.
using ScriptLineSink = EFI_STATUS (*)(VOID *Context, UINT64 LineNumber, CHAR16 *Text);

// Reads File from its current position to its end and hands every line that is neither empty
// nor begins with "#" to Sink, with trailing CRs removed. A read error of the file stops the
// reading and is returned; EFI_OUT_OF_RESOURCES.
EFI_STATUS ReadScriptLines(EFI_FILE_PROTOCOL *File, ScriptLineSink Sink, VOID *Context);

// Cuts Text at ScriptLineMaxChars, then at its first "#" that does not follow a "^"; a "^"
// before ":" is removed (so a line can start with a plain ":"), a "^#" stays for the processor.
// Returns NamesScriptArgument of what is left.
BOOLEAN CutScriptComment(CHAR16 *Text);

// CutScriptComment of a Text known to be no longer than ScriptLineMaxChars.
BOOLEAN CutShortScriptComment(CHAR16 *Text);

// A pool copy of Text with the script's arguments put in: "%k" becomes Arguments[k] for k below
// the smaller of Count and 10 (Arguments may be NULL when Count is 0), and every "%1" to "%9"
// left becomes a pair of double quotes. NULL when out of memory.
CHAR16 *ReplaceScriptArguments(const CHAR16 *Text, CHAR16 *const *Arguments, UINT64 Count);

// TRUE when Text holds a "%" followed by a digit: only then can ReplaceScriptArguments change it.
BOOLEAN NamesScriptArgument(const CHAR16 *Text);
