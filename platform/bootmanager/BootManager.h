// The platform's boot manager: it starts the form renderer from the platform's firmware volume,
// enters the firmware UI application (setup, from the same volume) when "OsIndications" asks for
// the firmware UI (clearing the bit), and otherwise signals ready-to-boot and boots "BootNext",
// then the "BootOrder" options (full paths, and removable media by their default file; an option's
// optional data becomes the image's load options, and an image security refuses is unloaded and
// passed over), entering the application when nothing boots.
#pragma once

#include "platform/core/Platform.h"

#include <string>

namespace platform {

// The firmware UI application (a host image file, either form) the next InstallBootManager
// offers; the firmware volume takes it and the form renderer beside it. Empty: the platform has
// no firmware UI. False with the reason in Error when the file cannot be read.
bool ConfigureBootManager(const std::string &FirmwareUi, std::string &Error);

// With a firmware UI configured, offers boot-to-firmware-UI in "OsIndicationsSupported". Needs
// the runtime services.
void InstallBootManager(Platform &P);

// Runs the boot manager with the firmware volume's setup as the firmware UI. Returns the status
// of the option that booted or of the firmware UI; Error says why when setup could not be loaded
// at all.
EFI_STATUS RunBootManager(Platform &P, std::string &Error);

} // namespace platform
