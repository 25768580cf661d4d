// The ACPI system description table protocol: the installed tables by index, notification of
// new ones, and the walk through the AML namespace of a definition block.
#pragma once

#include "uefi/Acpi.h"

// Declares the binary interface through which a caller lists the installed ACPI tables and walks
// or edits their AML. A walk starts with a table key, as reported by GetAcpiTable, passed to
// OpenSdt, or with a buffer passed to Open; either gives a handle. GetChild and FindPath lead from
// one handle to others, GetOption and SetOption reach the operands of the object behind a handle,
// and Close gives a handle back.
inline constexpr EFI_GUID EFI_ACPI_SDT_PROTOCOL_GUID = {
    0xeb97088e, 0xcfdf, 0x49c6, {0xbe, 0x4b, 0xd9, 0x06, 0xa5, 0xb2, 0x0e, 0x86}};

using EFI_ACPI_TABLE_VERSION = UINT32;
// Each version is one bit, so several can be combined in a mask: 1.0B with 2.0 is 2 | 4 = 6. NONE
// is a bit as well, with value 1, so comparing a mask with zero does not test for it.
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_NONE = 1u << 0;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_1_0B = 1u << 1;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_2_0 = 1u << 2;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_3_0 = 1u << 3;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_4_0 = 1u << 4;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_5_0 = 1u << 5;

using EFI_ACPI_SDT_HEADER = EFI_ACPI_DESCRIPTION_HEADER;
using EFI_ACPI_HANDLE = VOID *;
using EFI_ACPI_DATA_TYPE = UINT32;

using EFI_ACPI_NOTIFICATION_FN = EFI_STATUS(EFIAPI *)(EFI_ACPI_SDT_HEADER *Table,
                                                      EFI_ACPI_TABLE_VERSION Version,
                                                      UINTN TableKey);

// The Index-th installed table (from 0); EFI_NOT_FOUND past the last.
using EFI_ACPI_GET_ACPI_TABLE2 = EFI_STATUS(EFIAPI *)(UINTN Index, EFI_ACPI_SDT_HEADER **Table,
                                                      EFI_ACPI_TABLE_VERSION *Version,
                                                      UINTN *TableKey);
// Adds (Register TRUE) or removes a routine called for every table installed from then on.
using EFI_ACPI_REGISTER_NOTIFY = EFI_STATUS(EFIAPI *)(BOOLEAN Register,
                                                      EFI_ACPI_NOTIFICATION_FN Notification);
using EFI_ACPI_OPEN = EFI_STATUS(EFIAPI *)(VOID *Buffer, EFI_ACPI_HANDLE *Handle);
using EFI_ACPI_OPEN_SDT = EFI_STATUS(EFIAPI *)(UINTN TableKey, EFI_ACPI_HANDLE *Handle);
using EFI_ACPI_CLOSE = EFI_STATUS(EFIAPI *)(EFI_ACPI_HANDLE Handle);
using EFI_ACPI_GET_CHILD = EFI_STATUS(EFIAPI *)(EFI_ACPI_HANDLE ParentHandle,
                                                EFI_ACPI_HANDLE *Handle);
using EFI_ACPI_GET_OPTION = EFI_STATUS(EFIAPI *)(EFI_ACPI_HANDLE Handle, UINTN Index,
                                                 EFI_ACPI_DATA_TYPE *DataType, const VOID **Data,
                                                 UINTN *DataSize);
using EFI_ACPI_SET_OPTION = EFI_STATUS(EFIAPI *)(EFI_ACPI_HANDLE Handle, UINTN Index,
                                                 const VOID *Data, UINTN DataSize);
using EFI_ACPI_FIND_PATH = EFI_STATUS(EFIAPI *)(EFI_ACPI_HANDLE HandleIn, VOID *AcpiPath,
                                                EFI_ACPI_HANDLE *HandleOut);

// The member order is the layout shared with separately built firmware modules, so members must
// not be moved, inserted or removed.
struct EFI_ACPI_SDT_PROTOCOL {
  EFI_ACPI_TABLE_VERSION AcpiVersion;
  EFI_ACPI_GET_ACPI_TABLE2 GetAcpiTable;
  EFI_ACPI_REGISTER_NOTIFY RegisterNotify;
  EFI_ACPI_OPEN Open;
  EFI_ACPI_OPEN_SDT OpenSdt;
  EFI_ACPI_CLOSE Close;
  EFI_ACPI_GET_CHILD GetChild;
  EFI_ACPI_GET_OPTION GetOption;
  EFI_ACPI_SET_OPTION SetOption;
  EFI_ACPI_FIND_PATH FindPath;
};
// The 4-byte version is padded to 8, and nine 8-byte pointers add 72, which makes 80. This holds
// for 64-bit targets only, and swapping two pointers would go unnoticed.
static_assert(sizeof(EFI_ACPI_SDT_PROTOCOL) == 80);
