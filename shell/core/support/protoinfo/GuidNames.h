// The names of the protocol GUIDs the shell knows, the dump operation of each, and the string
// package that holds the names and the dump formats.
#pragma once

#include "uefi/Hii.h"
#include "uefi/SystemTable.h"

// A protocol dump: a new pool text (the caller releases it) describing the protocol's instance
// on Handle, longer when Verbose; NULL when the protocol cannot be opened or has nothing to say.
using PROTOCOL_DUMP = CHAR16 *(EFIAPI *)(EFI_HANDLE Handle, BOOLEAN Verbose);

// One row per GUID: its name, the GUID itself and its dump.
struct GuidNameEntry {
  EFI_STRING_ID NameId; // in the library's string package
  EFI_GUID Guid;
  PROTOCOL_DUMP Dump; // NULL: the protocol has no dump
};

// Rows of the built-in tables.
inline constexpr UINTN HostGuidNameCount = 3;
inline constexpr UINTN MainGuidNameCount = 280;
extern const GuidNameEntry HostGuidNames[HostGuidNameCount];
extern const GuidNameEntry MainGuidNames[MainGuidNameCount];

// Library constructor: no registered names yet. Always EFI_SUCCESS.
EFI_STATUS EFIAPI ProtocolInfoConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Library destructor: frees the registered names and withdraws the string package. Always
// EFI_SUCCESS.
EFI_STATUS EFIAPI ProtocolInfoDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The library's string package, published on first use for the image handle; NULL when it
// cannot be published.
EFI_HII_HANDLE ProtocolInfoHiiHandle();

// String Id of the library's package in the best language as a new pool string; NULL when
// missing.
CHAR16 *LookUpProtocolInfoString(EFI_STRING_ID Id);

// The entry of Guid: registered names first, then the host table, then the main table; NULL
// when unknown.
const GuidNameEntry *FindGuidNameEntry(const EFI_GUID *Guid);

// The name of Guid in Language8 (ASCII; NULL for the best language) as a new pool string; NULL
// for an unknown GUID or a missing string.
CHAR16 *LookUpGuidName(const EFI_GUID *Guid, const CHAR8 *Language8);

// The GUID whose name in Language8 equals Name16 without case; *Guid points into the tables
// (do not release it). Host table, main table, then registered names. EFI_INVALID_PARAMETER for
// a NULL Name16 or Guid, EFI_NOT_FOUND when no name matches.
EFI_STATUS LookUpGuidByName(const CHAR16 *Name16, const CHAR8 *Language8, EFI_GUID **Guid);

// Adds a registered name (the GUID is copied). EFI_OUT_OF_RESOURCES when memory runs out; a
// failed growth forgets every registered name.
EFI_STATUS AddRegisteredGuidName(const EFI_GUID *Guid, EFI_STRING_ID NameId, PROTOCOL_DUMP Dump);

// Copies every known GUID into Guids (host table, main table, registered names) when *Count is
// large enough; otherwise EFI_BUFFER_TOO_SMALL with the count needed in *Count.
// EFI_INVALID_PARAMETER for a NULL Count (or a NULL Guids with a large enough *Count).
EFI_STATUS ListKnownGuids(EFI_GUID *Guids, UINTN *Count);

// The dump of the GUID's protocol on Handle as a new pool text; NULL for a NULL Handle or Guid,
// an unknown GUID, a protocol without a dump, or a failed dump.
CHAR16 *DumpProtocolInfo(EFI_HANDLE Handle, const EFI_GUID *Guid, BOOLEAN Verbose);
