// UCS-2 <-> UTF-8 conversion for the host side of consoles, file names and logs.
#pragma once

#include <string>

namespace platform {

// Converts a NUL-terminated UCS-2 string (surrogate pairs joined) to UTF-8.
std::string Utf8FromUcs2(const char16_t *Text);
std::string Utf8FromUcs2(const char16_t *Text, size_t Count);

// Converts UTF-8 to UCS-2; characters outside the basic plane become U+FFFD.
std::u16string Ucs2FromUtf8(const std::string &Text);

} // namespace platform
