// The hosted platform's runtime services table: variables, the real-time clock, the monotonic
// count's high half and reset; virtual addressing and capsules are not supported.
#pragma once

#include "platform/core/Platform.h"
#include "platform/runtime/RealTimeClock.h"
#include "platform/runtime/VariableStore.h"
#include "uefi/SystemTable.h"

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct RuntimeConfig {
  // The variable store's directory (efivarfs layout); empty keeps non-volatile variables in
  // memory for this run only.
  std::string VariableDir;
  VariableLimits Limits;
  // File that a reset also writes its report to; empty: standard error only.
  std::string ResetReportPath;
  // Clock behind GetTime; empty: the host's local time when the platform starts, moving on with
  // the platform clock (virtual or host). Tests pass a clock of their own.
  WallClock Clock;
};

// Sets the configuration the next InstallRuntimeServices uses and checks that its variable
// directory can be opened (creating it when missing). False with Error set when it cannot.
bool ConfigureRuntime(const RuntimeConfig &Config, std::string &Error);

// Fills the platform's runtime services table and starts the services afresh, as after a machine
// reset: the store is reloaded from the directory, volatile variables are gone, the clock has no
// offset, and ExitBootServices will narrow the variables to the runtime ones. The CMOS clock is
// set to show the same time. Ends the process with a message when the configured directory has
// become unusable.
void InstallRuntimeServices(Platform &P);

// A check that every SetVariable call passes before the store sees it: Exists tells whether the
// variable is there now. An error status refuses the call with that status. Another platform
// area (the variable rules) installs it after InstallRuntimeServices, which clears it.
using VariableWriteCheck = std::function<EFI_STATUS(
    const CHAR16 *Name, const EFI_GUID &Guid, UINT32 Attributes, UINTN DataSize, bool Exists)>;
void SetVariableWriteCheck(VariableWriteCheck Check);

// Names (of any vendor) whose SetVariable answers EFI_WRITE_PROTECTED, for tests of how writers
// handle a refusing store: "NAME" refuses every write, "NAME:N" the first N. Kept across
// InstallRuntimeServices.
void RefuseVariableWrites(const std::vector<std::string> &Names);

// The platform's current time, as GetTime reports it (the host clock plus SetTime's offset). The
// emulated CMOS clock shows it once the services are installed.
EFI_TIME CurrentPlatformTime();

} // namespace platform
