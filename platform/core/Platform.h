// The hosted platform's system table and the services behind it.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/SimpleText.h"

namespace platform {

struct Platform {
  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut{};
  SIMPLE_TEXT_OUTPUT_MODE ConOutMode{};
};

// Builds the platform's tables. Console output goes to standard output as UTF-8.
Platform &CreatePlatform();

// Maps an image status to a process exit code without losing the standard codes: warnings give
// their number, errors 0x80 | their number.
int ExitCodeFromStatus(EFI_STATUS Status);

} // namespace platform
