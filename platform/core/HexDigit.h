// The value of a hexadecimal digit, for the platform's text parsers (device path text,
// configuration strings, variable file names, key scripts).
#pragma once

namespace platform {

// 0 to 15 for a hexadecimal digit of either case; -1 for any other character.
template <typename Char> constexpr int HexDigit(Char C) {
  if (C >= Char('0') && C <= Char('9')) {
    return int(C - Char('0'));
  }
  if (C >= Char('a') && C <= Char('f')) {
    return int(C - Char('a')) + 10;
  }
  if (C >= Char('A') && C <= Char('F')) {
    return int(C - Char('A')) + 10;
  }
  return -1;
}

} // namespace platform
