// The shell protocol's device-name and GUID-name members, with the shell protocol's signatures;
// the shell's protocol instance points at them.
#pragma once

#include "uefi/protocol/Shell.h"

// The best name of DeviceHandle as a new pool string in *BestDeviceName (the caller releases
// it): with EFI_DEVICE_NAME_USE_COMPONENT_NAME the controller name that a driver managing the
// handle (or, failing that, one managing a parent of it) gives in Language; else with
// EFI_DEVICE_NAME_USE_DEVICE_PATH the device path text. EFI_INVALID_PARAMETER for a NULL
// handle or name pointer or neither flag; EFI_NOT_FOUND when no name was found.
EFI_STATUS EFIAPI GetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags,
                                CHAR8 *Language, CHAR16 **BestDeviceName);

// Gives Guid the name GuidName (stored in every language of the library's package).
// EFI_INVALID_PARAMETER for NULL arguments, EFI_ACCESS_DENIED when the GUID already has a name,
// EFI_OUT_OF_RESOURCES when the name cannot be stored.
EFI_STATUS EFIAPI RegisterGuidName(const EFI_GUID *Guid, const CHAR16 *GuidName);

// The name of Guid in the platform's language in *GuidName; the shell keeps the string until the
// command line ends. EFI_INVALID_PARAMETER for NULL arguments, EFI_NOT_FOUND for an unknown GUID
// or an empty name, EFI_OUT_OF_RESOURCES when memory runs out.
EFI_STATUS EFIAPI GetGuidName(const EFI_GUID *Guid, const CHAR16 **GuidName);

// The GUID named GuidName (without case) copied into *Guid. EFI_INVALID_PARAMETER for NULL
// arguments, EFI_NOT_FOUND for an unknown name.
EFI_STATUS EFIAPI GetGuidFromName(const CHAR16 *GuidName, EFI_GUID *Guid);
