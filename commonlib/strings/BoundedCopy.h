// Bounded copy and append of UCS-2 strings, and widening of ASCII into UCS-2.
//
// Each routine checks its arguments in a fixed order and the first failing check decides the
// status; on any failure nothing is written. DestMax is the destination's room in characters,
// the NUL included. The statuses:
//   EFI_INVALID_PARAMETER  a NULL pointer, DestMax 0 or above the build's string bound (or Count
//                          above it, for the counted forms)
//   EFI_BAD_BUFFER_SIZE    (append) the destination holds no NUL within DestMax
//   EFI_BUFFER_TOO_SMALL   the result and its NUL do not fit in DestMax
//   EFI_ACCESS_DENIED      the destination's DestMax characters overlap the source's characters
//                          that would be read, NUL included
#pragma once

#include "uefi/Base.h"

// Copies Source and its NUL into Destination.
EFI_STATUS CopyWideBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);

// Copies at most Count characters of Source (fewer at a NUL of Source) and a NUL.
EFI_STATUS CopyWideCountBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source,
                                UINTN Count);

// Appends Source and a NUL after the text already in Destination.
EFI_STATUS AppendWideBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);

// Appends at most Count characters of Source (fewer at a NUL of Source) and a NUL.
EFI_STATUS AppendWideCountBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source,
                                  UINTN Count);

// Copies the ASCII string Source8 into Destination16, each byte zero-extended, with a NUL.
// DestMax must also be within the ASCII string bound.
EFI_STATUS WidenNarrowBounded(const CHAR8 *Source8, CHAR16 *Destination16, UINTN DestMax);
