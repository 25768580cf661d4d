// The PPIs the SEC phase hands the PEI Foundation (temporary RAM migration and release, the
// location of the Foundation's volume) and the DXE IPL PPI that ends the PEI phase.
#pragma once

#include "pi/PeiServices.h"

inline constexpr EFI_GUID EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID = {
    0xdbe23aa9, 0xa345, 0x4b97, {0x85, 0xb6, 0xb2, 0x26, 0xf1, 0x61, 0x73, 0x89}};
inline constexpr EFI_GUID EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID = {
    0xceab683c, 0xec56, 0x4a2d, {0xa9, 0x06, 0x40, 0x53, 0xfa, 0x4e, 0x9c, 0x16}};
inline constexpr EFI_GUID EFI_PEI_CORE_FV_LOCATION_PPI_GUID = {
    0x52888eae, 0x5b10, 0x47d0, {0xa8, 0x7f, 0xb8, 0x22, 0x85, 0xba, 0x5b, 0xd8}};
inline constexpr EFI_GUID EFI_DXE_IPL_PPI_GUID = {
    0x0ae8ce5d, 0xe448, 0x4437, {0xa8, 0xd7, 0xeb, 0xf5, 0xf1, 0x94, 0xf7, 0x31}};
inline constexpr EFI_GUID EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID = {
    0xf894643d, 0xc449, 0x42d1, {0x8e, 0xa8, 0x85, 0xbd, 0xd8, 0xc6, 0x5b, 0xde}};

// Copies CopySize bytes of temporary RAM to permanent memory and moves the stack with them.
using TEMPORARY_RAM_MIGRATION = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                     EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                                     EFI_PHYSICAL_ADDRESS PermanentMemoryBase,
                                                     UINTN CopySize);
struct EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI {
  TEMPORARY_RAM_MIGRATION TemporaryRamMigration;
};

using EFI_PEI_TEMPORARY_RAM_DONE = EFI_STATUS(EFIAPI *)();
struct EFI_PEI_TEMPORARY_RAM_DONE_PPI {
  EFI_PEI_TEMPORARY_RAM_DONE TemporaryRamDone;
};

struct EFI_PEI_CORE_FV_LOCATION_PPI {
  VOID *PeiCoreFvLocation;
};

struct EFI_DXE_IPL_PPI;
using EFI_DXE_IPL_ENTRY = EFI_STATUS(EFIAPI *)(const EFI_DXE_IPL_PPI *This,
                                               EFI_PEI_SERVICES **PeiServices,
                                               EFI_PEI_HOB_POINTERS HobList);
struct EFI_DXE_IPL_PPI {
  EFI_DXE_IPL_ENTRY Entry;
};
