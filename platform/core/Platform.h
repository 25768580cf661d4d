// The hosted platform's system table and the services behind it: how it is created, reached and
// extended by the other platform areas.
//
// Start-up: CreateCorePlatform(Config) reserves the simulated RAM, places the system, boot
// services and runtime services tables in it, fills the boot services table with the core members
// (TPL, memory, events, timers, configuration tables, watchdog, CRC, ExitBootServices) and with
// stubs returning EFI_UNSUPPORTED for the members other areas own, and installs the DXE services
// table and the HOB list. CreatePlatform (platform/startup/Startup.h), above every area, calls it
// and then plugs every other area in.
//
// The C++ API for other platform code: Memory.h (RAM bounds, pages, pool, map key), Events.h
// (TPL, events, DispatchTimers, SignalEventGroup, the idle hook of WaitForEvent), Clock.h (Now,
// AdvanceClock, Stall), Misc.h (configuration tables, watchdog, monotonic counts,
// ExitBootServices), Crc32.h. Whoever changes a member of a table calls UpdateTableCrcs().
#pragma once

#include "pi/DxeServices.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/SimpleText.h"

#include <cstddef>
#include <cstdint>

namespace platform {

struct PlatformConfig {
  // Size of the simulated physical RAM, reserved below 4 GiB; rounded up to whole pages.
  uint64_t RamSize = uint64_t(256) << 20;
  // true: the clock only moves when the platform waits (WaitForEvent, Stall) or a test advances
  // it, so a long time-out costs no real time. false: the host's monotonic clock.
  bool VirtualClock = false;
};

// The tables every image sees. The object lives in the simulated RAM (runtime services data).
struct Platform {
  EFI_SYSTEM_TABLE SystemTable;
  EFI_BOOT_SERVICES BootServices;
  EFI_RUNTIME_SERVICES RuntimeServices;
  DXE_SERVICES DxeServices;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut;
  SIMPLE_TEXT_OUTPUT_MODE ConOutMode;
  PlatformConfig Config;
};

// Builds the core of the platform (tearing down a previous one) and returns it: the tables and
// the core members only; CreatePlatform (platform/startup) adds every area. Console output goes
// to standard output as UTF-8 until the console area replaces it. Ends the process with a message
// when the RAM cannot be reserved.
Platform &CreateCorePlatform(const PlatformConfig &Config);

// The platform CreatePlatform built last; only valid after it.
Platform &Current();

// Recomputes the header CRC of a table (over Hdr.HeaderSize bytes with the CRC field zero).
void UpdateTableCrc(EFI_TABLE_HEADER &Hdr);

// Recomputes the CRCs of the system, boot services, runtime services and DXE services tables;
// call after changing any member of them.
void UpdateTableCrcs();

// Maps an image status to a process exit code without losing the standard codes: warnings give
// their number, errors 0x80 | their number.
int ExitCodeFromStatus(EFI_STATUS Status);

} // namespace platform
