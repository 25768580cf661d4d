// Replacing a file's contents so that a failed write keeps the old file: the new contents go to
// a scratch file beside it first, and the old file is deleted only once they are written whole.
#pragma once

#include "uefi/Base.h"

// Writes Size bytes of Bytes as the file Name (Exists: whether Name is there now; Attributes:
// those of the new file). EFI_LOAD_ERROR when that fails, with "Create File Failed" or "Write
// File Failed" posted on the status bar for the steps that have a message; the old file is kept
// unless the scratch file could not take its name after it was deleted (the contents then stay
// under the scratch name).
EFI_STATUS ReplaceFileContents(const CHAR16 *Name, const UINT8 *Bytes, UINTN Size, BOOLEAN Exists,
                               UINT64 Attributes);
