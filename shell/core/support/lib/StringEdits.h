// String building for commands: appending to a growing pool string, and replacing every
// occurrence of a pattern.
#pragma once

#include "uefi/Base.h"

// Appends Count characters of Source (all of it when Count is 0) to *String and returns it.
// With Size (the allocated bytes, 0 to start a new string) the buffer grows as needed; without
// it *String becomes a new buffer holding just those characters (used to copy a prefix). A NULL
// Source changes nothing. NULL when memory ran out (the string is then freed and *String NULL).
CHAR16 *GrowString(CHAR16 **String, UINTN *Size, const CHAR16 *Source, UINTN Count);

// Writes Source into Destination (DestinationSize bytes) with every occurrence of Pattern
// (case-sensitive) replaced by Replacement; with SkipAfterCaret an occurrence right after a "^"
// stays, with QuoteWhenBlank a replacement holding a blank is put in double quotes.
// EFI_INVALID_PARAMETER for NULL arguments, an empty Pattern or an empty Source;
// EFI_BUFFER_TOO_SMALL when the result does not fit.
EFI_STATUS ReplaceInString(const CHAR16 *Source, CHAR16 *Destination, UINTN DestinationSize,
                           const CHAR16 *Pattern, const CHAR16 *Replacement, BOOLEAN SkipAfterCaret,
                           BOOLEAN QuoteWhenBlank);

// A pool copy of Text, which the caller frees; NULL when Text is NULL or the pool runs out.
CHAR16 *CopyTextIntoPool(const CHAR16 *Text);
