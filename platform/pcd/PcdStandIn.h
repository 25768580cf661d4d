// A stand-in for the vendor PCD protocol until the PCD service is built: the by-number members
// over a fixed table of the dynamic tokens the setup application and the console use (21, 22 text
// columns and rows; 30, 31 setup resolution; 35 test key; 36, 37 video resolution; 38 boot
// time-out). Every write goes to a log, one line each: "set TOKEN=VALUE". Tokens outside the
// table read as 0 and refuse writes with EFI_NOT_FOUND; the in-space, pointer and callback
// members answer EFI_UNSUPPORTED.
#pragma once

#include "platform/core/Platform.h"

#include <cstdint>
#include <map>
#include <string>

namespace platform {

struct PcdConfig {
  std::map<uint32_t, uint64_t> Values; // token -> value set by the runner, over the defaults
  std::string LogPath;                 // empty: writes are not logged
};

// False with Error set for a token outside the table or a value too wide for it.
bool ConfigurePcd(const PcdConfig &Config, std::string &Error);

// Parses "N=V" (decimal or 0x hexadecimal) into Config; false with Error set when malformed.
bool ParsePcdSetting(const std::string &Text, PcdConfig &Config, std::string &Error);

void InstallPcdStandIn(Platform &P);

// The value of Token now; 0 for a token outside the table.
uint64_t PcdValue(uint32_t Token);

} // namespace platform
