// The boot manager menu: the setup application's "Boot Manager" form, one line per visible boot
// option (legacy options grouped under a subtitle per device type), rebuilt whenever the form
// opens; choosing a line boots that option at once. Also the reset prompt shown before a boot
// while the forms browser holds a submission that asked for a platform reset.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/Hii.h"
#include "uefi/SystemTable.h"

// Library constructor and destructor of the setup application: the menu's vendor device path
// and configuration access on a handle of its own, its package list, and the console modes it
// boots in and comes back to; and their removal. Both answer EFI_SUCCESS.
EFI_STATUS EFIAPI BootManagerMenuConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI BootManagerMenuDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Makes the legacy options of each device type contiguous in "BootOrder": a later member moves
// up behind the group's earlier members. "BootOrder" is written back whenever it exists.
VOID GroupLegacyBootOptions();

// Refreshes the enumerated options, groups the legacy ones and puts one line per visible boot
// option between the form's labels; a line's question id is its option's position in
// "BootOrder" plus one, hidden options counted.
VOID BuildBootManagerMenu();

// Returns when the browser control protocol is absent or no reset is pending; otherwise shows
// the reset box until Enter is pressed and resets the platform cold.
VOID PromptResetIfPending();

// The legacy group (0 BEV to 7 unknown) of a path that begins with a BIOS boot specification
// node, or kNotLegacyBootPath; *DeviceType receives the node's device type.
inline constexpr UINTN kNotLegacyBootPath = ~UINTN(0);
UINTN LegacyBootGroup(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINT16 *DeviceType);

// The menu's package list while the constructor's work stands.
extern EFI_HII_HANDLE gBootManagerMenuHiiHandle;
