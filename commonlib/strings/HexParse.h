// Hexadecimal byte strings and GUID text to binary.
#pragma once

#include "uefi/Base.h"

// Turns LengthInChars hexadecimal characters of String into LengthInChars / 2 bytes of Buffer,
// the first character of each pair the high nibble. Checks, in this order:
// EFI_INVALID_PARAMETER for a NULL Buffer or String, a LengthInChars above MaxWideStringLength
// or odd; EFI_BUFFER_TOO_SMALL when BufferSize < LengthInChars / 2; EFI_UNSUPPORTED (nothing
// written) when any of the characters is not hexadecimal.
EFI_STATUS ParseHexBytes(const CHAR16 *String, UINTN LengthInChars, UINT8 *Buffer,
                         UINTN BufferSize);

// Reads a GUID written as 8-4-4-4-12 hexadecimal digits ("8BE4DF61-93CA-11D2-AA0D-
// 00E098032B8C"); characters after the 36th are not looked at. EFI_INVALID_PARAMETER for a NULL
// String or Guid; EFI_UNSUPPORTED (Guid unchanged) for any other text.
EFI_STATUS ParseGuidText(const CHAR16 *String, EFI_GUID *Guid);
