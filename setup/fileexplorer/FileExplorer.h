// The file explorer: a form that lists the volumes or a directory, lets the operator walk
// directories, create files and folders, and hands the chosen file's device path to a handler
// or back to the caller. The setup application and the RAM disk driver link it; each image
// installs its own copy of the form under a vendor device path named by its own file GUID.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/SystemTable.h"

// Called with the chosen file's device path (owned by the explorer); TRUE ends the explorer.
using FileChosenHandler = BOOLEAN (*)(EFI_DEVICE_PATH_PROTOCOL *FilePath);

// Shows the volumes (RootDirectory NULL) or the directory RootDirectory names, with the files
// whose extension FileType (case-insensitive, e.g. ".efi") lists, or every file for NULL. A
// chosen file goes to ChooseHandler; with File, *File receives a pool copy of the path last
// selected or created (NULL when none), which the caller frees. EFI_INVALID_PARAMETER without a
// handler and File; the status of opening or listing the directory otherwise.
EFI_STATUS RunFileChooser(EFI_DEVICE_PATH_PROTOCOL *RootDirectory, const CHAR16 *FileType,
                          FileChosenHandler ChooseHandler, EFI_DEVICE_PATH_PROTOCOL **File);

// Library constructor and destructor of the images that link the explorer: install the form's
// device path and configuration access on a handle of its own and publish the form, and take
// them back.
EFI_STATUS EFIAPI FileExplorerConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI FileExplorerDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The text of Path (not display-only, shortcuts allowed) as a pool string the caller frees; NULL
// for a NULL path or when the platform cannot convert it.
CHAR16 *DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path);
