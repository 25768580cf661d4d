// UEFI variables read whole into pool memory.
#pragma once

#include "uefi/SystemTable.h"

// Reads the variable Name16 of VendorGuid into a new pool buffer *Value (the caller releases it)
// and its size into *Size (when Size is given). Fails with GetVariable's status (EFI_NOT_FOUND
// for a missing variable) or EFI_OUT_OF_RESOURCES; on failure *Value is NULL, *Size is 0 unless
// the second read failed, and no buffer is left behind.
EFI_STATUS ReadVariableIntoPool(const CHAR16 *Name16, const EFI_GUID *VendorGuid, VOID **Value,
                                UINTN *Size);

// ReadVariableIntoPool under EFI_GLOBAL_VARIABLE.
EFI_STATUS ReadGlobalVariableIntoPool(const CHAR16 *Name16, VOID **Value, UINTN *Size);
