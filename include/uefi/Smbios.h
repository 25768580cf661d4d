// SMBIOS as a UEFI firmware publishes it: the configuration table GUIDs of the two entry points,
// the entry points' layouts and the structure header. Structures follow the header, then their
// string set (each string NUL-terminated, the set ended by one more NUL; two NULs when empty).
#pragma once

#include "uefi/SystemTable.h"

inline constexpr EFI_GUID SMBIOS_TABLE_GUID = {
    0xeb9d2d31, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID SMBIOS3_TABLE_GUID = {
    0xf2fd1544, 0x9794, 0x4a2c, {0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94}};

#pragma pack(push, 1)

// The 2.1 (32-bit) entry point, anchored "_SM_", with its intermediate "_DMI_" part.
struct SMBIOS_TABLE_ENTRY_POINT {
  UINT8 AnchorString[4];
  UINT8 EntryPointStructureChecksum; // over EntryPointLength bytes
  UINT8 EntryPointLength;            // 0x1F
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5];
  UINT8 IntermediateChecksum; // over the 15 bytes from the intermediate anchor
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;
};
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 0x1F);
static_assert(__builtin_offsetof(SMBIOS_TABLE_ENTRY_POINT, IntermediateAnchorString) == 0x10);

// The 3.0 (64-bit) entry point, anchored "_SM3_".
struct SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength; // 0x18
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision; // 1
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 0x18);

struct SMBIOS_STRUCTURE {
  UINT8 Type;
  UINT8 Length; // of the formatted area, this header included
  UINT16 Handle;
};
static_assert(sizeof(SMBIOS_STRUCTURE) == 4);

#pragma pack(pop)

inline constexpr UINT8 SMBIOS_TYPE_END_OF_TABLE = 127;
