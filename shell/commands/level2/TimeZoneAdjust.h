// Moving a file's time stamp from its own time zone into the system's.
#pragma once

#include "uefi/Base.h"
#include "uefi/SystemTable.h"

// Moves *Time from its TimeZone into TargetZone (minutes behind UTC, as EFI_TIME stores them):
// the local time in the target zone is the stamp plus (its zone - TargetZone) minutes, with
// every carry through days, months and years, leap Februaries included. The TimeZone,
// Daylight, Second and Nanosecond fields stay as they are.
VOID AdjustTimeToZone(EFI_TIME *Time, INT16 TargetZone);
