// Texts of the status codes for the %r conversion.
#pragma once

#include "uefi/Base.h"

// The ASCII name of Status: warnings 0 to 7 and errors 1 to 35; NULL for every other value.
const CHAR8 *LookUpStatusName(EFI_STATUS Status);
