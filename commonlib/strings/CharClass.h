// Character classes of UCS-2 code units: decimal and hexadecimal digits, ASCII upper case.
#pragma once

#include "uefi/Base.h"

// TRUE for '0' to '9'.
BOOLEAN IsDigitChar(CHAR16 Char);

// TRUE for '0' to '9', 'A' to 'F' and 'a' to 'f'.
BOOLEAN IsHexDigitChar(CHAR16 Char);

// 'a' to 'z' mapped to 'A' to 'Z'; every other value unchanged.
CHAR16 UpcaseAsciiLetter(CHAR16 Char);

// 0 to 15 for a hexadecimal digit of either case; test with IsHexDigitChar first.
UINTN GetHexDigitValue(CHAR16 Char);
