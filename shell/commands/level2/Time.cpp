// time: shows the time of day with its zone and daylight flags, or sets them above support
// level 2.
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/commands/level2/TimeCommands.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/support/options/NumberSyntax.h"

namespace {

// Reads the clock, then either prints it or changes the requested fields and writes the whole
// structure back. RunTime sorts the arguments into showing or setting and turns the option texts
// into numbers; SetTimeFields then applies them to a fresh reading, so fields not mentioned keep
// their values. Zones change sign on the way: users see minutes ahead of UTC, EFI_TIME stores
// minutes behind it.
void PrintTimeLine(const EFI_TIME &Time) {
  if (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    PrintLevel2(STR_TIME_FORMAT_LOCAL, UINTN(Time.Hour), UINTN(Time.Minute), UINTN(Time.Second));
    return;
  }
  // The sign and the size are printed apart: a stored -330 gives "+", 330 / 60 = 5 and 330 % 60 =
  // 30, so UTC+05:30.
  UINTN Offset = ZoneMagnitude(Time.TimeZone);
  PrintLevel2(STR_TIME_FORMAT, UINTN(Time.Hour), UINTN(Time.Minute), UINTN(Time.Second),
              ShownZoneSign(Time.TimeZone), Offset / 60, Offset % 60);
}

void PrintDaylight(UINT8 Daylight) {
  static constexpr UINT16 kTexts[] = {STR_TIME_DST0, STR_TIME_DST1, STR_TIME_DST2, STR_TIME_DST3};
  // The flags index the texts directly. The clock's value is not limited to 0 to 3, so a larger
  // one is printed as a number instead of being read past the table.
  if (Daylight < sizeof(kTexts) / sizeof(kTexts[0])) {
    PrintLevel2(kTexts[Daylight]);
    return;
  }
  PrintLevel2(STR_TIME_BAD_DAYLIGHT, u"time", UINTN(Daylight));
}

// The minutes of a -tz value as shown: "_local", or a number with an optional sign. FALSE when
// it is neither local time nor within a day of UTC.
bool ReadShownZone(const CHAR16 *Value, INT32 *Zone) {
  if (IsLocalZoneText(Value)) {
    *Zone = EFI_UNSPECIFIED_TIMEZONE;
    return true;
  }
  bool Negative = *Value == u'-';
  // The condition covers both signs: one character is skipped for '-' or '+', none otherwise.
  Value += Negative || *Value == u'+' ? 1 : 0;
  UINTN Number = TextToUintn(Value);
  // A day is 1440 minutes. The number of local time, 2047, is the one larger value let through,
  // and not with a minus: "2047" passes, "-2047" and "1441" do not.
  if (Number > 1440 && !(Number == UINTN(EFI_UNSPECIFIED_TIMEZONE) && !Negative)) {
    return false;
  }
  *Zone = Negative ? -INT32(Number) : INT32(Number);
  return true;
}

} // namespace

SHELL_STATUS SetTimeFields(const CHAR16 *Text, INT32 ZoneMinutesAsShown, UINT8 Daylight) {
  if ((Text != nullptr && !IsNumericField(Text, u':', 1, 2, FALSE)) ||
      (Daylight > 3 && Daylight != kDaylightUnchanged)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time{};
  // SetTime takes a complete EFI_TIME, so the date and all fields not given must come from the
  // clock first.
  SHELL_STATUS Result = ReadClock(u"time", &Time);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Text != nullptr) {
    const CHAR16 *Field = Text;
    Time.Hour = UINT8(ReadTimeField(Field, u':', 0xFF, &Field));
    // The check above guarantees one ':', so Field is not NULL here. The limit 0xFF matters for
    // large numbers: a minute of 300 becomes 255, which SetTime refuses, where a plain cut to
    // eight bits would give a valid 44.
    Time.Minute = UINT8(ReadTimeField(Field, u':', 0xFF, &Field));
    // Without a second ':' the second is 0.
    Time.Second = Field != nullptr ? UINT8(ReadTimeField(Field, u':', 0xFF, &Field)) : 0;
  }
  // The shown 60 for UTC+01:00 is stored as -60. kZoneUnchanged fits neither branch, so the zone
  // that was read stays.
  if (ZoneMinutesAsShown >= -1440 && ZoneMinutesAsShown <= 1440) {
    Time.TimeZone = INT16(-ZoneMinutesAsShown);
  } else if (ZoneMinutesAsShown == EFI_UNSPECIFIED_TIMEZONE) {
    Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  }
  if (Daylight != kDaylightUnchanged) {
    Time.Daylight = Daylight;
  }
  if (EFI_ERROR(ModuleRuntimeServices->SetTime(&Time))) {
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunTime(UINT32 SupportLevel) {
  static const OptionDefinition BasicTable[] = {{u"-d", OptionKind::Value},
                                                {nullptr, OptionKind::Flag}};
  static const OptionDefinition FullTable[] = {
      {u"-d", OptionKind::Value}, {u"-tz", OptionKind::TimeValue}, {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"time", SupportLevel < 3 ? BasicTable : FullTable, FALSE, Arguments,
                          TRUE)) {
    return Arguments.Result;
  }
  if (HasOption(Arguments.List, u"-?")) {
    return SHELL_SUCCESS;
  }
  EFI_TIME Time{};
  // Read before the arguments are judged, since both ways of showing need it.
  SHELL_STATUS Result = ReadClock(u"time", &Time);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  UINTN Count = CountPositionalArguments(Arguments.List);
  // The command's name counts as one, which leaves room for a single time text.
  if (Count > 2) {
    PrintLevel2(STR_GEN_TOO_MANY, u"time");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN HasDaylight = HasOption(Arguments.List, u"-d");
  BOOLEAN HasZone = HasOption(Arguments.List, u"-tz");
  const CHAR16 *DaylightValue = GetOptionValue(Arguments.List, u"-d");
  if (Count < 2 && !HasDaylight && !HasZone) {
    PrintTimeLine(Time);
    PrintLevel2(STR_GEN_TEXT_LINE, u"");
    return SHELL_SUCCESS;
  }
  // -d without a value is a question, not a setting, and works at every support level. Past this
  // point a given -d has a value, which the conversion below relies on.
  if (HasDaylight && DaylightValue == nullptr) {
    PrintTimeLine(Time);
    PrintDaylight(Time.Daylight);
    return SHELL_SUCCESS;
  }
  // Whatever is left would change the clock.
  if (SupportLevel < 3) {
    PrintLevel2(STR_GEN_TOO_MANY, u"time");
    return SHELL_INVALID_PARAMETER;
  }
  INT32 Zone = kZoneUnchanged;
  // A bad zone does not return at once, so that a bad -d in the same command is reported too.
  bool ZoneRefused = false;
  if (HasZone) {
    const CHAR16 *ZoneValue = GetOptionValue(Arguments.List, u"-tz");
    if (ZoneValue == nullptr) {
      PrintLevel2(STR_GEN_NO_VALUE, u"time", u"-tz");
      ZoneRefused = true;
    } else if (!ReadShownZone(ZoneValue, &Zone)) {
      PrintLevel2(STR_GEN_BAD_VALUE, u"time", ZoneValue, u"-tz");
      ZoneRefused = true;
    }
  }
  UINT8 Daylight = kDaylightUnchanged;
  if (HasDaylight) {
    UINTN Flags = TextToUintn(DaylightValue);
    // Of the two daylight bits, 2 says that the time is in daylight saving and 1 that the clock
    // observes it at all, so 2 alone is refused here although SetTimeFields would take it.
    if (DaylightValue[0] == u'-' || (Flags != 0 && Flags != 1 && Flags != 3)) {
      PrintLevel2(STR_GEN_BAD_VALUE, u"time", DaylightValue, u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    Daylight = UINT8(Flags);
  }
  // Nothing has been written yet, so a refused zone also leaves the time and the daylight flags
  // alone.
  if (ZoneRefused) {
    return SHELL_INVALID_PARAMETER;
  }
  // NULL when just options were given; SetTimeFields then keeps the time of day.
  const CHAR16 *Text = Count == 2 ? GetPositionalArgument(Arguments.List, 1) : nullptr;
  if (SetTimeFields(Text, Zone, Daylight) != SHELL_SUCCESS) {
    PrintLevel2(STR_GEN_PARAM_INV, u"time", Text != nullptr ? Text : u"");
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI TimeCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunTime(kShellSupportLevel);
}
