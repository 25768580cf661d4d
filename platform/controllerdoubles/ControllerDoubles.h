// Controller doubles that fwrun adds with --device KIND, for the code that connects consoles and
// USB short-form paths:
// - "display": a display controller at PciRoot(0x0)/Pci(0x3,0x0). Connecting it makes its output
//   child PciRoot(0x0)/Pci(0x3,0x0)/AcpiAdr(0x80010100) with a graphics output (one 800x600 mode,
//   no frame buffer: Blt answers EFI_UNSUPPORTED); the child's text output (80x25, its mode -1
//   until set, the text shown on the platform's console) comes only when the child is connected
//   too, as a recursive connect does.
// - "usbhost": a USB host controller at PciRoot(0x0)/Pci(0x4,0x0): PCI I/O over a configuration
//   space of class 0C 03 (xHCI; only configuration access and the location, the other members
//   answer EFI_UNSUPPORTED), with a bus driver that starts on it, also for a USB class or USB
//   WWID short-form path, and enumerates no device.
#pragma once

#include "platform/core/Platform.h"

#include <string>

namespace platform {

// True when Kind names a double.
bool IsControllerDoubleKind(const std::string &Kind);

// Adds the double and its drivers to P. False with the reason in Error when that fails.
bool AddControllerDouble(Platform &P, const std::string &Kind, std::string &Error);

} // namespace platform
