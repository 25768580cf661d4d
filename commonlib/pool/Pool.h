// Pool memory of the image: boot-services data obtained and released through the captured boot
// services table. Every buffer returned here belongs to the caller, who releases it with
// ReleasePool.
#pragma once

#include "uefi/SystemTable.h"

// A pool buffer of Size bytes with undefined contents; NULL when the allocation fails.
VOID *ObtainPool(UINTN Size);

// A pool buffer of Size zero bytes; NULL when the allocation fails.
VOID *ObtainZeroedPool(UINTN Size);

// A pool buffer holding a copy of Size bytes of Source; NULL when the allocation fails.
VOID *DuplicateIntoPool(UINTN Size, const VOID *Source);

// Returns Buffer to the pool; callers may ignore the status.
EFI_STATUS ReleasePool(VOID *Buffer);

// A new zero-filled buffer of NewSize bytes. When OldBuffer is given its first
// min(OldSize, NewSize) bytes are copied into the new buffer and OldBuffer is released. NULL
// when the new buffer cannot be obtained; OldBuffer is then kept untouched.
VOID *ResizePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
