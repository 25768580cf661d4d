// Bounded UCS-2 copy, append and widening, with the checks in their documented order.
#include "commonlib/strings/BoundedCopy.h"

#include "commonlib/strings/NarrowString.h"
#include "commonlib/strings/RangeOverlap.h"
#include "commonlib/strings/StringLimits.h"
#include "commonlib/strings/WideString.h"

namespace {

constexpr UINTN kAll = ~UINTN(0);

UINTN Min(UINTN A, UINTN B) {
  return A < B ? A : B;
}

// Whether DestMax characters at Destination overlap Length characters and a NUL at Source.
bool WideOverlap(const CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  return DoRangesOverlap(Destination, DestMax * sizeof(CHAR16), Source,
                         (Length + 1) * sizeof(CHAR16));
}

// Stores at most Length characters of Source, stopping at its NUL, then a NUL.
void StoreWide(CHAR16 *Destination, const CHAR16 *Source, UINTN Length) {
  UINTN Index = 0;
  for (; Index < Length && Source[Index] != 0; ++Index) {
    Destination[Index] = Source[Index];
  }
  Destination[Index] = 0;
}

// The first three checks, common to every copy and append: NULL pointers, then Limit (the
// larger of DestMax and any count) against the build's bound, then DestMax 0.
EFI_STATUS CheckWideFrame(const CHAR16 *Destination, UINTN DestMax, const VOID *Source,
                          UINTN Limit) {
  if (Destination == nullptr || Source == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Limit > MaxWideStringLength) {
    return EFI_INVALID_PARAMETER;
  }
  if (DestMax == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// The steps after the common checks: Used characters of Destination's DestMax hold text; at
// most CountBound characters of Source (up to its NUL) and a NUL are stored after them.
EFI_STATUS PlaceWide(CHAR16 *Destination, UINTN DestMax, UINTN Used, const CHAR16 *Source,
                     UINTN CountBound) {
  UINTN Room = DestMax - Used;
  UINTN Length = Min(CountBound, CountWideCharsBounded(Source, Min(CountBound, Room)));
  if (Length >= Room) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (WideOverlap(Destination, DestMax, Source, Length)) {
    return EFI_ACCESS_DENIED;
  }
  StoreWide(Destination + Used, Source, Length);
  return EFI_SUCCESS;
}

EFI_STATUS CopyWide(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN CountBound,
                    UINTN Limit) {
  EFI_STATUS Status = CheckWideFrame(Destination, DestMax, Source, Limit);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return PlaceWide(Destination, DestMax, 0, Source, CountBound);
}

EFI_STATUS AppendWide(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN CountBound,
                      UINTN Limit) {
  EFI_STATUS Status = CheckWideFrame(Destination, DestMax, Source, Limit);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Used = CountWideCharsBounded(Destination, DestMax);
  if (Used == DestMax) {
    // No NUL within DestMax: there is no text to append to.
    return EFI_BAD_BUFFER_SIZE;
  }
  return PlaceWide(Destination, DestMax, Used, Source, CountBound);
}

} // namespace

EFI_STATUS CopyWideBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return CopyWide(Destination, DestMax, Source, kAll, DestMax);
}

EFI_STATUS CopyWideCountBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source,
                                UINTN Count) {
  return CopyWide(Destination, DestMax, Source, Count, DestMax > Count ? DestMax : Count);
}

EFI_STATUS AppendWideBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return AppendWide(Destination, DestMax, Source, kAll, DestMax);
}

EFI_STATUS AppendWideCountBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source,
                                  UINTN Count) {
  return AppendWide(Destination, DestMax, Source, Count, DestMax > Count ? DestMax : Count);
}

EFI_STATUS WidenNarrowBounded(const CHAR8 *Source8, CHAR16 *Destination16, UINTN DestMax) {
  EFI_STATUS Status = CheckWideFrame(Destination16, DestMax, Source8, DestMax);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Both bounds are one status, so testing the ASCII bound after DestMax 0 changes no result.
  if (DestMax > MaxNarrowStringLength) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Length = CountNarrowCharsBounded(Source8, DestMax);
  if (Length >= DestMax) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (DoRangesOverlap(Destination16, DestMax * sizeof(CHAR16), Source8, Length + 1)) {
    return EFI_ACCESS_DENIED;
  }
  for (UINTN Index = 0; Index < Length; ++Index) {
    Destination16[Index] = CHAR16(UINT8(Source8[Index]));
  }
  Destination16[Length] = 0;
  return EFI_SUCCESS;
}
