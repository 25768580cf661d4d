// The two routines of loadpcirom that work without the command line: the walk over one option
// ROM file held in memory, and connecting every controller until a break.
#pragma once

#include "uefi/SystemTable.h"

// Walks the images of the ROM file held in Rom (RomSize bytes) and loads and starts each UEFI
// driver among them, decompressing it first when it is compressed. FileName names the file in
// messages and in the images' device paths ("name[index]"). EFI_SUCCESS (the last successful
// start's status) when a driver started, EFI_NOT_FOUND when none did; EFI_OUT_OF_RESOURCES when
// memory ran out for a driver's buffer or path, which also ends the walk.
EFI_STATUS LoadPciRomImages(UINT8 *Rom, UINTN RomSize, const CHAR16 *FileName);

// Connects every handle recursively, in the order LocateHandleBuffer gives them. EFI_ABORTED
// when a break is requested before a handle; LocateHandleBuffer's error; otherwise EFI_SUCCESS.
EFI_STATUS ConnectControllersUntilBreak();
