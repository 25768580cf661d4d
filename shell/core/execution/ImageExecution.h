// Running images and command lines for the shell protocol: an image started with a command line
// as its shell parameters, and Execute, which runs a line in a child shell or in place.
#pragma once

#include "uefi/protocol/Shell.h"

// Loads the image at DevicePath (parent *Parent) and starts it with CommandLine split into its
// shell parameters (streams: the shell's current ones) and Environment (NULL-terminated
// "name=value" entries, or NULL) applied for the run. *StartStatus (when given) gets the image's
// own status. An image that is no application is reported and unloaded: EFI_SUCCESS without a
// start status. EFI_INVALID_PARAMETER for a NULL Parent; EFI_OUT_OF_RESOURCES; the load, open,
// split or installation error; else EFI_SUCCESS.
EFI_STATUS StartImageWithArguments(EFI_HANDLE *Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                   const CHAR16 *CommandLine, CHAR16 **Environment,
                                   EFI_STATUS *StartStatus);

// Member Execute: CommandLine runs in a child instance of the shell image started with "-exit"
// (its exit status in *StatusCode), or in place when nesting is off ("-nonest" given and
// "nonesting" is "True").
EFI_STATUS EFIAPI ShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine,
                               CHAR16 **Environment, EFI_STATUS *StatusCode);

// Starts the image file Name (a shell path) with Line as its command line: the command-line
// processor's way of running an image. EFI_NOT_FOUND when Name has no device path.
EFI_STATUS StartImageFile(const CHAR16 *Name, const CHAR16 *Line, EFI_STATUS *StartStatus);
