// IPv4 netmask and unicast checks, IPv6 address classes, whole-text address conversion and the
// 16-bit ones-complement addition of Internet checksums.
#pragma once

#include "uefi/Base.h"

// The prefix length (0 to 32) of a contiguous netmask in host order; 33 when Mask32 is not a
// contiguous mask.
UINTN FindNetmaskPrefixLength(UINT32 Mask32);

// TRUE when Address32 (host order) may be a unicast host address under Mask32 (host order):
// never 0.0.0.0 or 255.255.255.255; with a /31, /32 or non-contiguous mask any other address;
// otherwise one whose host part is neither all zeros nor all ones.
BOOLEAN IsValidUnicastIp4(UINT32 Address32, UINT32 Mask32);

// TRUE when all 16 bytes of the address are zero.
BOOLEAN IsIp6Unspecified(const UINT8 Address[16]);

// TRUE when the address begins FE 80 followed by six zero bytes.
BOOLEAN IsIp6LinkLocal(const UINT8 Address[16]);

// Converts the whole of Text16 (a dotted IPv4 address, optionally with a "/prefix" that is
// ignored) into the four network-order bytes of Address. EFI_INVALID_PARAMETER for any other
// text; Address is then unchanged.
EFI_STATUS ConvertTextToIp4(const CHAR16 *Text16, UINT8 Address[4]);

// The same for an IPv6 address and its 16 network-order bytes.
EFI_STATUS ConvertTextToIp6(const CHAR16 *Text16, UINT8 Address[16]);

// A + B in 16 bits with the carry out of bit 15 added back.
UINT16 AddOnesComplement16(UINT16 A16, UINT16 B16);
