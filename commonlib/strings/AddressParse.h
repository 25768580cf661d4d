// IPv4 and IPv6 address text, with an optional prefix length, to network-order bytes.
#pragma once

#include "uefi/Base.h"

// No prefix length in the text.
inline constexpr UINT8 kNoPrefixLength = 0xFF;

// Reads a dotted IPv4 address ("10.0.0.1", each number 0 to 255 and starting with a digit)
// followed by optional "/prefix" parts (0 to 32; the last one counts; a '/' without digits
// ends the text). Address receives the four bytes in text order, PrefixLength (when given) the
// prefix or kNoPrefixLength, End (when given) the position after the last number read (after a
// final '/' without digits). EFI_INVALID_PARAMETER for a NULL String or Address; EFI_UNSUPPORTED
// for text that is no such address (nothing is then stored).
EFI_STATUS ParseIp4Text(const CHAR16 *String, const CHAR16 **End, UINT8 Address[4],
                        UINT8 *PrefixLength);

// Reads an IPv6 address: up to eight groups of 1 to 4 hexadecimal digits separated by ':', with
// at most one "::" standing for the zero groups it replaces, then an optional "/prefix" (0 to
// 128). The text ends at the first character that cannot continue it. Address receives the 16
// bytes in network order, PrefixLength (when given) the prefix or kNoPrefixLength, End (when
// given) the first character not consumed. EFI_INVALID_PARAMETER for a NULL String or Address;
// EFI_UNSUPPORTED for text that is no such address (nothing is then stored).
EFI_STATUS ParseIp6Text(const CHAR16 *String, const CHAR16 **End, UINT8 Address[16],
                        UINT8 *PrefixLength);
