// Consistent mapping names: names computed from a device path alone (such as HD0a1:), so that a
// disk keeps its name whatever order the devices appear in. The controller number is the
// position of the device's hardware-only path in a table of every storage controller.
#pragma once

#include "uefi/DevicePath.h"

// The hardware and ACPI nodes of Path (ACPI keyboard, parallel, serial and floppy controller
// nodes left out), each preceded by one end-of-instance placeholder per other node seen before
// it so far. A new pool path (the caller frees it); NULL when memory runs out.
EFI_DEVICE_PATH_PROTOCOL *GetHardwareOnlyPath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// *Table becomes a NULL-terminated pool array of the distinct hardware-only paths of every
// handle with block I/O or a simple file system, sorted by their text. EFI_OUT_OF_RESOURCES when
// the array cannot be allocated (*Table is then NULL).
EFI_STATUS BuildConsistentMappingTable(EFI_DEVICE_PATH_PROTOCOL ***Table);

// Frees every path of Table and the array; NULL is ignored.
void FreeConsistentMappingTable(EFI_DEVICE_PATH_PROTOCOL **Table);

// The consistent name of Path (medium, controller number, address text and ":") as a new pool
// string; NULL when Path's controller is not in Table or memory runs out.
CHAR16 *MakeConsistentMapName(const EFI_DEVICE_PATH_PROTOCOL *Path,
                              EFI_DEVICE_PATH_PROTOCOL **Table);
