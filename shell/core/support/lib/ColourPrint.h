// Printing for commands: text to standard output (so that redirection applies) with the colour
// escapes %H (bright white), %E (yellow), %B (light blue), %V (light green) and %N (the attribute
// in force before the print), and "^%" for a plain "%".
#pragma once

#include "uefi/Hii.h"

// Print buffers of the shell, in bytes.
inline constexpr UINTN ShellPrintBufferBytes = 16000;
// A column or row of -1: print at the current position.
inline constexpr INTN CurrentPosition = -1;

// Writes Text (without its NUL) to the standard output of the shell parameters. EFI_SUCCESS for
// empty text; EFI_UNSUPPORTED without a shell.
EFI_STATUS WriteToStandardOutput(const CHAR16 *Text);
// Formats and prints with the colour escapes, at Column and Row unless either is -1.
// EFI_INVALID_PARAMETER for a NULL Format; EFI_OUT_OF_RESOURCES; else the last write's status.
EFI_STATUS EFIAPI PrintFormattedAt(INTN Column, INTN Row, const CHAR16 *Format, ...);
// The same with string StringId of a package list as the format (Language NULL: the best one).
// EFI_DEVICE_ERROR when the string is missing.
EFI_STATUS EFIAPI PrintHiiStringAt(INTN Column, INTN Row, const CHAR8 *Language,
                                   EFI_HII_HANDLE HiiHandle, UINTN StringId, ...);
EFI_STATUS PrintWithColourEscapes(const CHAR16 *Format, VA_LIST Arguments, INTN Column, INTN Row);
// Prints a command's help text from the shell: one line with Brief, else the whole text.
// EFI_NOT_FOUND when the shell has no text; the shell's error otherwise.
EFI_STATUS PrintCommandHelp(const CHAR16 *Command, const CHAR16 *Sections, BOOLEAN Brief);
