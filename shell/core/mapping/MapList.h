// The shell's mappings: short names ending in ":" (FS0:, BLK3:, HD0a1:) that stand for device
// paths. The list is kept in creation order; the default mappings are rebuilt from the system's
// file systems and block devices, and the "path" variable follows the file-system mappings.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/DevicePath.h"

struct MapEntry {
  ListLink Link;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath; // pool copy
  CHAR16 *MapName;                      // pool copy, ":" included
  CHAR16 *CurrentDirectoryPath;         // pool; NULL until a current directory is set
  UINT64 Flags;                         // 0 for every mapping the shell creates
  CHAR16 *DevicePathText;               // pool; the text of DevicePath once asked for
};

// Kinds of sequential names.
inline constexpr UINT32 MappingKindFileSystem = 0;
inline constexpr UINT32 MappingKindBlockDevice = 1;

// Characters of a sequential mapping name's buffer.
inline constexpr UINTN MappingNameChars = 50;

// The head of the mapping list (empty until the first mapping is added).
ListLink *MapListHead();

// The mapping of the current directory, or NULL.
MapEntry *GetCurrentMapping();
void SetCurrentMapping(MapEntry *Entry);

// Makes the current mapping the one "cwd" names (NULL when "cwd" is unset or names no mapping).
// EFI_UNSUPPORTED when "cwd" holds no ":".
EFI_STATUS ResolveCurrentMappingFromCwd();

// Appends a mapping of Name (":" included) for a copy of DevicePath. With AddToPath, the
// mapping's "\efi\tools\", "\efi\boot\" and root are appended to the volatile "path" variable and
// that write's status is returned. EFI_OUT_OF_RESOURCES (and no entry) when memory runs out.
EFI_STATUS AddMapEntry(const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Flags,
                       BOOLEAN AddToPath);

// A new pool string "FS%d:" or "BLK%d:" with the next number of that kind; NULL when out of
// memory.
CHAR16 *CreateMappingName(UINT32 Kind);

// Replaces every mapping with the defaults: for each file system, in the order of its device
// path's text, a sequential and (when one can be made) a consistent name; then a sequential name
// for each block device. The numbers restart at 0 and "path" is rebuilt. EFI_NOT_FOUND when the
// system has neither file systems nor block devices.
EFI_STATUS RebuildDefaultMappings();

// Maps the file systems that have no mapping yet, continuing the numbering; existing mappings
// stay. The first error of a mapping's creation is returned.
EFI_STATUS AddMappingsForNewDevices();

// The first mapping whose name equals Name (":" included) without regard to case, or NULL.
MapEntry *FindMapEntry(const CHAR16 *Name);

// Unlinks Entry and frees it with its device path, name and current directory. When it was the
// current mapping, the current mapping is resolved again from "cwd".
void DeleteMapEntry(MapEntry *Entry);

// Frees every mapping and clears the current mapping (the registry's destructor).
void FreeMappingList();
