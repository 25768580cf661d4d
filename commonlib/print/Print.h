// Formatted text that needs the boot services: appending to pool strings and console printing.
// The engine and formatting into a buffer are in commonlib/format/Format.h, included here.
#pragma once

#include "commonlib/format/Format.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/SimpleText.h"

// Characters of console output per PrintToConsole call (the pool buffer holds one more).
inline constexpr UINTN ConsolePrintBufferChars = 8000;

// Returns a new pool string (owned by the caller) holding String (when given) followed by the
// formatted text; String itself is left alone. NULL when the pool buffer cannot be obtained or
// the result would not fit the maximum string length.
CHAR16 *EFIAPI AppendFormattedWithList(const CHAR16 *String, const CHAR16 *Format, VA_LIST ArgList);
CHAR16 *EFIAPI AppendFormatted(const CHAR16 *String, const CHAR16 *Format, ...);

// Formats at most ConsolePrintBufferChars characters and writes them to Console (when given and
// the text is not empty). Returns the characters printed; 0 when no buffer could be obtained or
// the console failed.
UINTN EFIAPI PrintToConsoleWithList(const CHAR16 *Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console,
                                    VA_LIST ArgList);
// As above on the system table's ConOut at the moment of the call.
UINTN EFIAPI PrintToConsole(const CHAR16 *Format, ...);
