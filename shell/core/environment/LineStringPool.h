// The line string pool: strings the shell protocol hands out, which live until the current
// command line ends.
#pragma once

#include "uefi/Base.h"

// Takes String (pool) into the pool and returns it; NULL (String freed) when the pool's node
// cannot be allocated. A NULL String gives NULL.
CHAR16 *KeepUntilLineEnds(CHAR16 *String);

// Frees every string of the pool; the shell calls it after each command line.
void FreeLineStringPool();
