// drvcfg's two halves: the HII package lists of configurable devices (export and import) and
// the older driver configuration protocols.
#pragma once

#include "shell/commands/driver1/Driver1Commands.h"
#include "uefi/protocol/HiiDatabase.h"

// The HII handle whose device-path package names DevicePath (compared by text without case).
// EFI_INVALID_PARAMETER for NULL arguments; EFI_NOT_FOUND when no list matches.
EFI_STATUS FindHiiHandleForDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                      EFI_HII_HANDLE *HiiHandle,
                                      EFI_HII_DATABASE_PROTOCOL *Database);
// The HII handle of Handle's device path; NULL (and success) for a NULL Handle, so that an
// export then covers every list. EFI_NOT_FOUND for a handle without a device path.
EFI_STATUS FindHiiHandleForHandle(EFI_HANDLE Handle, EFI_HII_HANDLE *HiiHandle,
                                  EFI_HII_DATABASE_PROTOCOL *Database);

// Writes the package lists of Handle's device (every list for NULL) to the new file FileName;
// on failure the file is removed again.
SHELL_STATUS ExportHiiPackageList(EFI_HANDLE Handle, const CHAR16 *FileName);
// Updates the database from the package-list file FileName: Handle's list from the file's
// first, or (NULL) each list of the file by its device path. A file whose lengths do not hold
// together is refused before anything changes.
SHELL_STATUS ImportHiiPackageLists(EFI_HANDLE Handle, const CHAR16 *FileName);
