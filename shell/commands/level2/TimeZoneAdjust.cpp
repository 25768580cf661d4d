// Moving a file's time stamp from its own time zone into the system's, through a day count so
// that carries of any size (zones lie up to two days apart) land in the right month and year.
#include "shell/commands/level2/TimeZoneAdjust.h"

namespace {

// Days from 1 March of year 0 of the proleptic Gregorian calendar; starting the year in March
// puts the leap day at its end.
INT64 DaysFromCivil(INT64 Year, UINT32 Month, UINT32 Day) {
  Year -= Month <= 2 ? 1 : 0;
  INT64 Era = (Year >= 0 ? Year : Year - 399) / 400;
  INT64 YearOfEra = Year - Era * 400;
  INT64 DayOfYear = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  INT64 DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra;
}

void CivilFromDays(INT64 Days, INT64 *Year, UINT32 *Month, UINT32 *Day) {
  INT64 Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  INT64 DayOfEra = Days - Era * 146097;
  INT64 YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  INT64 DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  INT64 MonthIndex = (5 * DayOfYear + 2) / 153;
  *Day = UINT32(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  *Month = UINT32(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  *Year = YearOfEra + Era * 400 + (*Month <= 2 ? 1 : 0);
}

INT64 FloorDivide(INT64 Value, INT64 Divisor) {
  INT64 Quotient = Value / Divisor;
  return (Value % Divisor != 0 && (Value < 0) != (Divisor < 0)) ? Quotient - 1 : Quotient;
}

} // namespace

VOID AdjustTimeToZone(EFI_TIME *Time, INT16 TargetZone) {
  if (Time->TimeZone == TargetZone) {
    return;
  }
  INT64 Minutes = INT64(Time->Hour) * 60 + Time->Minute + (INT64(Time->TimeZone) - TargetZone);
  INT64 DayShift = FloorDivide(Minutes, 24 * 60);
  Minutes -= DayShift * 24 * 60;
  Time->Hour = UINT8(Minutes / 60);
  Time->Minute = UINT8(Minutes % 60);
  INT64 Year = 0;
  UINT32 Month = 0;
  UINT32 Day = 0;
  CivilFromDays(DaysFromCivil(Time->Year, Time->Month, Time->Day) + DayShift, &Year, &Month, &Day);
  Time->Year = UINT16(Year);
  Time->Month = UINT8(Month);
  Time->Day = UINT8(Day);
}
