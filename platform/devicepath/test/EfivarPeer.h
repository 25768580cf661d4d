// The text that libefivar's efidp_format_device_path gives for a well-formed device path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::test {

std::string EfivarText(const std::vector<uint8_t> &Path);

} // namespace platform::test
