// The platform's boot manager: it starts the form renderer beside the firmware UI application,
// enters that application when "OsIndications" asks for the firmware UI (clearing the bit), and
// otherwise signals ready-to-boot and boots "BootNext", then the "BootOrder" options (full paths,
// and removable media by their default file), entering the application when nothing boots.
#pragma once

#include "platform/core/Platform.h"

#include <string>

namespace platform {

// The firmware UI application (a host image file, either form) the next InstallBootManager
// offers; empty: the platform has no firmware UI.
void ConfigureBootManager(const std::string &FirmwareUi);

// With a firmware UI configured, offers boot-to-firmware-UI in "OsIndicationsSupported". Needs
// the runtime services.
void InstallBootManager(Platform &P);

// Runs the boot manager with Setup (a host image file, either form) as the firmware UI. Returns
// the status of the option that booted or of the firmware UI; Error says why when an image could
// not be loaded at all.
EFI_STATUS RunBootManager(Platform &P, const std::string &Setup, std::string &Error);

} // namespace platform
