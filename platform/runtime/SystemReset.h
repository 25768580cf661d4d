// ResetSystem on the hosted platform: a reset ends the run, reporting the reset type, status and
// data on standard error and optionally in a report file, with an exit status of its own.
#pragma once

#include "uefi/SystemTable.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// What a caller of ResetSystem asked for. Types the platform does not know become a cold reset.
struct ResetReport {
  EFI_RESET_TYPE Type = EfiResetCold;
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Data;
};

// Process exit status of a run ended by a reset: 120 + the reset type (cold 120, warm 121,
// shutdown 122, platform-specific 123). Distinct from the image statuses the runner maps
// (0, a warning's number, 128 + an error's number).
inline constexpr int kResetExitBase = 120;
int ResetExitCode(EFI_RESET_TYPE Type);

// "cold", "warm", "shutdown" or "platform-specific".
const char *ResetTypeName(EFI_RESET_TYPE Type);

// The text at the start of the reset data (up to its terminator, or the whole data when it has
// none), as UTF-8.
std::string ResetDataText(const ResetReport &Report);

// The report file's contents: "type", "status", "data-size", "text" and "data" (hexadecimal)
// lines, each "key value".
std::string FormatResetReport(const ResetReport &Report);

// Called instead of ending the process; unit tests install one to watch resets. An empty handler
// restores the default, which reports and exits.
using ResetHandler = std::function<void(const ResetReport &)>;
void SetResetHandler(ResetHandler Handler);

// Where the default handler also writes the report; empty: standard error only.
void SetResetReportPath(const std::string &Path);

// The service itself. Returns only when a handler that returns is installed.
void ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, const VOID *Data);

} // namespace platform
