// The debug file name that a loaded PE32, PE32+ or TE image records in its debug directory.
#pragma once

#include "uefi/Base.h"

// ImageBase is the start of a loaded image (sections at their virtual addresses). Returns the
// ASCII file name of the first CodeView record ("NB10", "RSDS" or "MTOC") in its debug
// directory, inside the image; NULL when the image has no debug directory or no such record.
const CHAR8 *FindImageDebugFileName(const VOID *ImageBase);
