// A pool text that grows at its front, as a path does when it is built from the leaf upwards.
#pragma once

#include "uefi/Base.h"

// Puts Source's text (without its NUL) in front of the text in *String, a pool buffer of
// *Capacity bytes (NULL and 0 to start). SourceBytes is Source's size with its NUL, or 0 to
// measure it. The buffer grows in steps of 2 x SourceBytes through ResizePool. Returns *String;
// when memory runs out the old text is released and the result and *String are NULL. A NULL
// Source changes nothing.
CHAR16 *PrependToGrowingString(CHAR16 **String, UINTN *Capacity, const CHAR16 *Source,
                               UINTN SourceBytes);
