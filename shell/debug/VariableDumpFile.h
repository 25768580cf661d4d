// The variable dump file that dmpstore writes and loads: records back to back from offset 0,
// no header or trailer, little-endian:
//   u32 NameSize (bytes of the name with its NUL), u32 DataSize, the UCS-2 name, the vendor GUID,
//   u32 attributes, the data, and u32 CRC32 of every byte of the record before it.
// A record is NameSize + DataSize + 32 bytes; a good file is exactly the sum of its records.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/Base.h"

inline constexpr UINTN kDumpRecordHeaderSize = 8; // NameSize and DataSize
inline constexpr UINTN kDumpRecordOverhead = 32;  // everything but the name and the data

// A record read from a dump file: one pool block holding the record, its name and its data.
struct LoadedVariable {
  UINT32 Signature; // kLoadedVariableSignature
  CHAR16 *Name;
  EFI_GUID VendorGuid;
  UINT32 Attributes;
  UINT32 DataSize;
  UINT8 *Data;
  ListLink Link;
};
inline constexpr UINT32 kLoadedVariableSignature = 0x7373645F; // "_dss"

// Reads up to *Size bytes of the file into Buffer; *Size becomes the count read.
using DumpFileRead = EFI_STATUS (*)(VOID *Context, UINTN *Size, VOID *Buffer);

// Reads the records of a dump file of FileSize bytes, through Read, onto the list Records (an
// empty list head) in file order. EFI_SUCCESS when the file is exactly whole records, each with
// a name of at least one character and its NUL, sizes that fit in what is left of the file, and
// a good CRC. EFI_VOLUME_CORRUPTED for anything else (a read error or short read included);
// EFI_OUT_OF_RESOURCES. Records read before a failure stay on the list; FreeLoadedVariables
// releases them in every case.
EFI_STATUS ReadVariableDumpRecords(DumpFileRead Read, VOID *Context, UINT64 FileSize,
                                   ListLink *Records);

// Releases every record on the list; the list is empty afterwards.
VOID FreeLoadedVariables(ListLink *Records);

// One record for the variable Name16 of VendorGuid as a new pool buffer *Record of *Size bytes
// (the caller releases it). EFI_INVALID_PARAMETER for sizes that do not fit a record;
// EFI_OUT_OF_RESOURCES.
EFI_STATUS BuildVariableDumpRecord(const CHAR16 *Name16, const EFI_GUID *VendorGuid,
                                   UINT32 Attributes, UINTN DataSize, const VOID *Data,
                                   UINT8 **Record, UINTN *Size);
