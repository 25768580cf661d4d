// The ACPI table protocol: drivers install and remove ACPI tables; the firmware links them into
// the published tables and keeps every checksum right.
#pragma once

#include "uefi/Acpi.h"

inline constexpr EFI_GUID EFI_ACPI_TABLE_PROTOCOL_GUID = {
    0xffe06bdd, 0x6107, 0x46a6, {0x7b, 0xb2, 0x5a, 0x9c, 0x7e, 0xc5, 0x27, 0x5c}};

struct EFI_ACPI_TABLE_PROTOCOL;

// Copies the table (AcpiTableBufferSize must be its header's length) and publishes the copy;
// *TableKey names it for UninstallAcpiTable. EFI_ACCESS_DENIED: a second table of a kind there
// is only one of.
using EFI_ACPI_TABLE_INSTALL_ACPI_TABLE = EFI_STATUS(EFIAPI *)(EFI_ACPI_TABLE_PROTOCOL *This,
                                                               VOID *AcpiTableBuffer,
                                                               UINTN AcpiTableBufferSize,
                                                               UINTN *TableKey);
// EFI_NOT_FOUND: no table has TableKey.
using EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE = EFI_STATUS(EFIAPI *)(EFI_ACPI_TABLE_PROTOCOL *This,
                                                                 UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};
