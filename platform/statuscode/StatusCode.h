// The hosted platform's status code runtime protocol. Each report, each SetWatchdogTimer call
// and each signal of the ready-to-boot groups goes to a text log, one line per record:
//   report type=0xT value=0xV instance=N caller=GUID [data=HEX]
//   watchdog timeout=N code=0xC
//   signal ready-to-boot | signal after-ready-to-boot
// Without a log the protocol is still installed and accepts every report.
#pragma once

#include "platform/core/Platform.h"

#include <string>

namespace platform {

// The log the next InstallStatusCode writes to (truncated then); empty: none.
void ConfigureStatusCode(const std::string &LogPath);

void InstallStatusCode(Platform &P);

} // namespace platform
