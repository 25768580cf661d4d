// What a PEI module's entry point receives: its firmware file handle and the PEI services table
// pointer (the table itself is defined with the PEI services).
#pragma once

#include "uefi/Base.h"

using EFI_PEI_FILE_HANDLE = VOID *;
struct EFI_PEI_SERVICES;

using EFI_PEIM_ENTRY_POINT2 = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle,
                                                   const EFI_PEI_SERVICES **PeiServices);
