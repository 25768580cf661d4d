// The emulated machine hardware that images reach with port and MSR instructions: the port bus
// with the debug UART at 0x3F8, the CMOS/RTC at 0x70/0x71 and the ACPI power management timer
// in the power management block at 0x600, and the MSR file.
//
// Start-up: the runner calls ConfigureHardware with its options, then StartHardware installs the
// devices and the instruction trap. Other areas attach their own port devices to Ports().
#pragma once

#include "platform/ports/Cmos.h"
#include "platform/ports/MsrFile.h"
#include "platform/ports/PmTimer.h"
#include "platform/ports/PortBus.h"
#include "platform/ports/Uart16550.h"

#include <string>

namespace platform {

struct Platform;

// The ACPI power management block (the FADT's PM1a event and control blocks, the timer, GPE0).
inline constexpr uint16_t kAcpiPmBase = 0x600;
inline constexpr uint16_t kAcpiPmTimerPort = kAcpiPmBase + 8;

struct HardwareConfig {
  std::string SerialLogPath; // where the UART's output is appended; empty: dropped
};

// Takes the options for the next StartHardware and opens the serial log. Returns false and says
// why in Error when the log cannot be opened.
bool ConfigureHardware(const HardwareConfig &Config, std::string &Error);

// Resets the devices to their power-on state, attaches them to the bus and installs the trap.
void StartHardware(Platform &P);

PortBus &Ports();
MsrFile &Msrs();
Uart16550 &DebugUart();
Cmos &CmosClock();

} // namespace platform
