// The menu loop of a presentation: draws the rows of the current form, keeps one highlighted
// with its help beside the menu, reads keys and moves, selects or leaves, and remembers where
// the highlight was for the next presentation of the same form.
#pragma once

#include "uefi/Base.h"

// Runs the loop over the rows already built; the result goes into the current input record.
EFI_STATUS RunMenuLoop();

// Forgets the highlight memory (at entry and unload).
void ClearHighlightMemory();
