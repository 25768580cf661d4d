// Load option variables (Boot####, Driver####, SysPrep####, PlatformRecovery####): the
// in-memory record, the EFI_LOAD_OPTION layout, name parsing, validation, reading, filling,
// writing and release.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/SystemTable.h"

enum LoadOptionKind : UINT32 {
  LoadOptionKindDriver = 0,
  LoadOptionKindSysPrep = 1,
  LoadOptionKindBoot = 2,
  LoadOptionKindPlatformRecovery = 3,
};
inline constexpr UINT32 kLoadOptionKindCount = 4;

// Number of a record that has none yet.
inline constexpr UINT64 kLoadOptionNumberUnassigned = 0x10000;

// Offsets in the variable data: u32 Attributes, u16 FilePathListLength, then the description.
inline constexpr UINTN kLoadOptionDescriptionOffset = 6;

// One load option in memory. The pointers own pool copies that ReleaseLoadOption releases.
struct LoadOptionRecord {
  UINT64 Number; // 0x0000-0xFFFF, or kLoadOptionNumberUnassigned
  UINT32 Kind;   // LoadOptionKind
  UINT32 Attributes;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePath; // the first device path of the file path list
  UINT8 *OptionalData;                // NULL when there is none
  UINT32 OptionalDataSize;
  EFI_GUID VendorGuid;
  EFI_STATUS BootStatus; // result of the last boot attempt
  CHAR16 *ExitData;      // exit data of the last boot attempt
  UINT64 ExitDataSize;
  // The rest of the file path list after FilePath as the variable stored it (further device
  // paths an operating system keeps there), written back unchanged; NULL when there is none.
  // Replacing FilePath keeps them; a caller that wants them gone releases them and clears both.
  UINT8 *ExtraFilePaths;
  UINT32 ExtraFilePathsSize;
};

// TRUE when Name16 is "Driver", "SysPrep", "Boot" or "PlatformRecovery" (exact case) followed
// by exactly four upper-case hexadecimal digits; *Kind and *Number16 (when given) then receive
// the kind and number.
BOOLEAN ParseLoadOptionName(const CHAR16 *Name16, UINT32 *Kind, UINT16 *Number16);

// TRUE when Data (Size bytes) is a well-formed EFI_LOAD_OPTION: longer than 6 bytes, a non-zero
// FilePathListLength, a description whose NUL lies inside the data, a path list that fits, and
// a first device path whose nodes (each at least a 4-byte header, all inside the list) reach an
// end-of-path node.
BOOLEAN IsWellFormedLoadOption(const UINT8 *Data, UINTN Size);

// Zeroes Record and fills it with the values and pool copies of Description16, FilePath (one
// device path) and OptionalData. EFI_INVALID_PARAMETER for a NULL Record, Description16 or
// FilePath, a Kind above 3, or optional data given without a size or a size without data;
// EFI_OUT_OF_RESOURCES when a copy cannot be made (the record then owns nothing).
EFI_STATUS FillLoadOption(LoadOptionRecord *Record, UINT64 Number, UINT32 Kind, UINT32 Attributes,
                          const CHAR16 *Description16, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                          const UINT8 *OptionalData, UINT32 OptionalDataSize);

// Reads the load option variable Name16 of VendorGuid into Record (which is then owned by the
// caller). EFI_INVALID_PARAMETER for a NULL argument, a name that is no load option name or
// malformed data; EFI_NOT_FOUND when the variable does not exist; EFI_OUT_OF_RESOURCES. On
// failure Record owns nothing.
EFI_STATUS ReadLoadOption(const CHAR16 *Name16, const EFI_GUID *VendorGuid,
                          LoadOptionRecord *Record);

// ReadLoadOption under EFI_GLOBAL_VARIABLE.
EFI_STATUS ReadGlobalLoadOption(const CHAR16 *Name16, LoadOptionRecord *Record);

// Writes Record as the variable "<prefix><number as 4 upper-case hex digits>" of
// EFI_GLOBAL_VARIABLE: non-volatile with boot and runtime access, except PlatformRecovery
// options, which are volatile and for which a rule locking the variable is first submitted to
// the variable rules protocol when it is installed. EFI_INVALID_PARAMETER for a NULL Record, an
// unassigned or out-of-range number, no FilePath, a Kind above 3, a size without its buffer, or
// a file path list longer than 65,535 bytes; EFI_OUT_OF_RESOURCES; else SetVariable's status.
EFI_STATUS WriteLoadOption(const LoadOptionRecord *Record);

// Releases the description, the path, the further paths, the optional data and the exit data
// that Record owns, and clears those pointers. EFI_NOT_FOUND for a NULL Record.
EFI_STATUS ReleaseLoadOption(LoadOptionRecord *Record);
