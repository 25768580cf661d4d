// The SMBIOS protocol: producers add, change and remove SMBIOS records; the firmware keeps the
// published tables and entry points in step with them.
#pragma once

#include "uefi/Smbios.h"

inline constexpr EFI_GUID EFI_SMBIOS_PROTOCOL_GUID = {
    0x03583ff6, 0xcb36, 0x4940, {0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xfa, 0xf7}};

using EFI_SMBIOS_HANDLE = UINT16;
using EFI_SMBIOS_TYPE = UINT8;
using EFI_SMBIOS_STRING = UINT8;
using EFI_SMBIOS_TABLE_HEADER = SMBIOS_STRUCTURE;

// Asks Add for a new unique handle; starts and ends a GetNext walk.
inline constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;
// The longest string UpdateString accepts, its NUL not counted.
inline constexpr UINTN SMBIOS_STRING_MAX_LENGTH = 64;

struct EFI_SMBIOS_PROTOCOL;

// Adds Record (formatted area and string set) with *SmbiosHandle, or a new unique handle when
// it is SMBIOS_HANDLE_PI_RESERVED (returned there). EFI_ALREADY_STARTED: the handle is in use.
using EFI_SMBIOS_ADD = EFI_STATUS(EFIAPI *)(const EFI_SMBIOS_PROTOCOL *This,
                                            EFI_HANDLE ProducerHandle,
                                            EFI_SMBIOS_HANDLE *SmbiosHandle,
                                            EFI_SMBIOS_TABLE_HEADER *Record);
// Replaces string *StringNumber (from 1) of the record. EFI_NOT_FOUND: no such record or string;
// EFI_UNSUPPORTED: String is longer than SMBIOS_STRING_MAX_LENGTH.
using EFI_SMBIOS_UPDATE_STRING = EFI_STATUS(EFIAPI *)(const EFI_SMBIOS_PROTOCOL *This,
                                                      EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                      UINTN *StringNumber, CHAR8 *String);
using EFI_SMBIOS_REMOVE = EFI_STATUS(EFIAPI *)(const EFI_SMBIOS_PROTOCOL *This,
                                               EFI_SMBIOS_HANDLE SmbiosHandle);
// The record after *SmbiosHandle (the first after SMBIOS_HANDLE_PI_RESERVED), of *Type when Type
// is given. EFI_NOT_FOUND at the end, with *SmbiosHandle set to SMBIOS_HANDLE_PI_RESERVED.
using EFI_SMBIOS_GET_NEXT = EFI_STATUS(EFIAPI *)(const EFI_SMBIOS_PROTOCOL *This,
                                                 EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                 EFI_SMBIOS_TYPE *Type,
                                                 EFI_SMBIOS_TABLE_HEADER **Record,
                                                 EFI_HANDLE *ProducerHandle);

struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
static_assert(sizeof(EFI_SMBIOS_PROTOCOL) == 40);
