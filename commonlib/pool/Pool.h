// Pool memory of the image: boot-services data obtained and released through the captured boot
// services table.
#pragma once

#include "uefi/SystemTable.h"

// Returns a pool buffer of Size bytes with undefined contents, owned by the caller (release it
// with ReleasePool); NULL when the allocation fails.
VOID *ObtainPool(UINTN Size);

// Returns Buffer to the pool; callers may ignore the status.
EFI_STATUS ReleasePool(VOID *Buffer);
