// The number syntax of command arguments: decimal or hexadecimal, "0x" prefixes, time offsets
// with ":" separators, and conversion with overflow detection.
#pragma once

#include "uefi/Base.h"

// TRUE when Text is a number: one optional leading "-", leading zeros, then "x"/"X" (only after
// a zero) switching to hexadecimal, then digits of the base (hexadecimal when ForceHex). A blank
// ends the text when StopAtBlank; ":" is skipped when TimeNumbers. NULL or empty: FALSE.
BOOLEAN IsNumberSyntax(const CHAR16 *Text, BOOLEAN ForceHex, BOOLEAN StopAtBlank,
                       BOOLEAN TimeNumbers);

// Converts Text to *Value. A text that is not decimal is retried as hexadecimal unless ForceHex
// already asked for it. EFI_INVALID_PARAMETER for a text that is not a number (or "0x" directly
// followed by a blank), EFI_DEVICE_ERROR when the value exceeds 64 bits. With a NULL Value the
// call is a pure test: a convertible text gives EFI_NOT_FOUND.
EFI_STATUS ParseNumber(const CHAR16 *Text, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtBlank);

// Decimal when the text is a decimal number, hexadecimal otherwise (stopping at a blank); all
// ones when the text converts in neither.
UINTN TextToUintn(const CHAR16 *Text);

// TRUE exactly when ParseNumber would convert Text.
BOOLEAN IsNumberArgument(const CHAR16 *Text, BOOLEAN ForceHex, BOOLEAN StopAtBlank);
