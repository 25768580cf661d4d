// Decimal and hexadecimal text to 64-bit numbers.
//
// The parsers share one frame: blanks (0x20) and tabs are skipped, then every '0'; digits are
// read up to the first non-digit, where *End (when End is given) is left. Text without any
// digit gives 0 and EFI_SUCCESS. Results:
//   EFI_INVALID_PARAMETER  String or Value NULL, or String longer than MaxWideStringLength
//   EFI_UNSUPPORTED        the number does not fit in 64 bits: *Value is all ones and *End
//                          points at the digit that overflowed
#pragma once

#include "uefi/Base.h"

EFI_STATUS ParseWideDecimal(const CHAR16 *String, const CHAR16 **End, UINT64 *Value);

// Hexadecimal digits of either case. An 'x' or 'X' after the skipped text is passed over when
// the first non-blank character was '0' ("0x1F"); otherwise ("x1F") the result is 0 and
// EFI_SUCCESS with *End at String.
EFI_STATUS ParseWideHex(const CHAR16 *String, const CHAR16 **End, UINT64 *Value);
EFI_STATUS ParseWideHex64(const CHAR16 *String, const CHAR16 **End, UINT64 *Value64);

// The value of ParseWideHex64; 0 when String is NULL or too long; all ones on overflow.
UINT64 ConvertWideHexToNumber(const CHAR16 *String);
