// Sort comparisons of names and device paths without regard to case (library
// commonlib_sortarray). Both compare through StriColl of the Unicode collation protocol, located
// on the first comparison that needs it and kept; while the protocol is absent they compare by
// code unit with ASCII letters folded to upper case.
#pragma once

#include "uefi/Base.h"

// Compares two array slots that hold UCS-2 string pointers.
INTN EFIAPI CompareWideEntriesNoCase(const VOID *StringA, const VOID *StringB);

// Compares two array slots that hold device path pointers by their text (not display-only, no
// shortcuts). A NULL path sorts before any other (two NULLs are equal); a path whose text cannot
// be made sorts before one that renders (-1 when A's cannot, 1 when only B's cannot).
INTN EFIAPI CompareDevicePathsByText(const VOID *PathA, const VOID *PathB);
