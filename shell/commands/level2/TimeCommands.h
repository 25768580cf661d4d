// date, time and timezone: showing and setting the real-time clock, its daylight flags and its
// time zone from the fixed table of zones. Below support level 3 they only show.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/Shell.h"

// The handlers behind the registered commands, for the given support level (the registered
// ones pass the shell's).
SHELL_STATUS RunDate(UINT32 SupportLevel);
SHELL_STATUS RunTime(UINT32 SupportLevel);
SHELL_STATUS RunTimeZone(UINT32 SupportLevel);

SHELL_STATUS EFIAPI DateCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimeZoneCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Sets the date from "mm/dd/[yy]yy" (a year below 98 lies in 2000-2097, 98 and 99 in the
// twentieth century); the other fields stay. SHELL_INVALID_PARAMETER for a malformed text or a
// date SetTime refuses, SHELL_DEVICE_ERROR when the clock cannot be read.
SHELL_STATUS SetDateFromText(const CHAR16 *Text);

// The zone argument of SetTimeFields that leaves the zone as it is.
inline constexpr INT32 kZoneUnchanged = 0x7FFFFFFF;
// The daylight argument of SetTimeFields that leaves the flags as they are.
inline constexpr UINT8 kDaylightUnchanged = 0xFF;

// Sets the time of day from "hh:mm[:ss]" (NULL: the time stays), the zone from minutes as shown
// (UTC+01:00 is 60; EFI_UNSPECIFIED_TIMEZONE for local time; other values outside -1440..1440
// leave it) and the daylight flags (0 to 3, or kDaylightUnchanged). SHELL_INVALID_PARAMETER
// for a malformed text or flags or a time SetTime refuses, SHELL_DEVICE_ERROR when the clock
// cannot be read.
SHELL_STATUS SetTimeFields(const CHAR16 *Text, INT32 ZoneMinutesAsShown, UINT8 Daylight);

// Sets the zone from "[-]hh:mm" as shown (a leading '-' west of UTC), which must be one of the
// table's zones, or "_local". The clock fields are not moved. SHELL_INVALID_PARAMETER for any
// other text or when SetTime refuses, SHELL_DEVICE_ERROR when the clock cannot be read.
SHELL_STATUS SetTimeZoneFromText(const CHAR16 *Text);

// Reads the clock; a failure prints the GetTime message with Command and gives
// SHELL_DEVICE_ERROR.
SHELL_STATUS ReadClock(const CHAR16 *Command, EFI_TIME *Time);

// The number from Text up to the next Separator or the end (TextToUintn), for a clock field
// whose all-ones value is Max: Max when the field is empty or not a number, and when the number
// does not fit, so that the field is refused later instead of being cut down to a valid value.
// *Next receives the start of the following field, NULL when this one ends the text.
UINTN ReadTimeField(const CHAR16 *Text, CHAR16 Separator, UINTN Max, const CHAR16 **Next);

// The sign of a stored zone as shown ("-" west of UTC, else "+").
const CHAR16 *ShownZoneSign(INT16 Zone);
// The absolute offset of a stored zone in minutes.
UINTN ZoneMagnitude(INT16 Zone);

// TRUE when Text is "_local" in any case, the name of local time.
BOOLEAN IsLocalZoneText(const CHAR16 *Text);
