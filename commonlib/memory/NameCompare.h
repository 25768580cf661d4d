// Sort comparisons of UCS-2 names without regard to case (library commonlib_sortarray).
#pragma once

#include "uefi/Base.h"

// Sort comparison of two array slots that hold UCS-2 string pointers: StriColl of the Unicode
// collation protocol, located on the first comparison and kept. Without the protocol the names
// are compared by code unit with ASCII letters folded to upper case.
INTN EFIAPI CompareWideEntriesNoCase(const VOID *StringA, const VOID *StringB);
