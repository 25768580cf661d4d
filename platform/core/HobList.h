// What the hand-off block list says of the boot the platform stands in for: the boot mode of the
// phase hand-off table and the memory type information (the pages per memory type this boot was
// set up with, in a GUID hand-off block, and the pages it used, in a configuration table under
// the same GUID).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct MemoryTypeRow {
  uint32_t Type;
  uint32_t Previous; // pages in the hand-off block
  uint32_t Used;     // pages in the configuration table
};

struct HobListConfig {
  uint32_t BootMode = 0; // BOOT_WITH_FULL_CONFIGURATION
  // Replace the default rows of the same type, or add to them.
  std::vector<MemoryTypeRow> MemoryTypes;
};

// Taken by the next platform created.
void ConfigureHobList(const HobListConfig &Config);

// "TYPE:PREVIOUS:USED" (decimal or 0x hexadecimal, TYPE below 16); false with Error otherwise.
bool ParseMemoryTypeSetting(const std::string &Text, MemoryTypeRow &Row, std::string &Error);

} // namespace platform
