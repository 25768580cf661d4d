// timezone: shows the clock's time zone, lists the table of zones, or sets the zone from it
// above support level 2.
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/commands/level2/TimeCommands.h"
#include "shell/core/registry/CommandRegistry.h"

namespace {

// Ties the stored zone of the clock to a fixed table that serves as the list to print, the source
// of descriptions and the set of permitted values. RunTimeZone picks one of three paths: setting
// through SetTimeZoneFromText, listing the table, or ShowTimeZone. Showing accepts a zone the
// table lacks, setting does not. As stored minutes count behind UTC, positive entries lie west and
// negative ones east.
struct TimeZoneEntry {
  INT16 Minutes; // as EFI_TIME stores them: behind UTC
  // A string identifier for PrintLevel2, not the text itself.
  UINT16 Description;
};

// The zones the clock may be set to, in the order they are listed.
constexpr TimeZoneEntry TimeZoneTable[] = {
    {720, STR_TIMEZONE_UTC_W1200},  {660, STR_TIMEZONE_UTC_W1100},  {600, STR_TIMEZONE_UTC_W1000},
    {540, STR_TIMEZONE_UTC_W0900},  {480, STR_TIMEZONE_UTC_W0800},  {420, STR_TIMEZONE_UTC_W0700},
    {360, STR_TIMEZONE_UTC_W0600},  {300, STR_TIMEZONE_UTC_W0500},  {270, STR_TIMEZONE_UTC_W0430},
    {240, STR_TIMEZONE_UTC_W0400},  {210, STR_TIMEZONE_UTC_W0330},  {180, STR_TIMEZONE_UTC_W0300},
    {120, STR_TIMEZONE_UTC_W0200},  {60, STR_TIMEZONE_UTC_W0100},   {0, STR_TIMEZONE_UTC},
    {-60, STR_TIMEZONE_UTC_E0100},  {-120, STR_TIMEZONE_UTC_E0200}, {-180, STR_TIMEZONE_UTC_E0300},
    {-210, STR_TIMEZONE_UTC_E0330}, {-240, STR_TIMEZONE_UTC_E0400}, {-270, STR_TIMEZONE_UTC_E0430},
    {-300, STR_TIMEZONE_UTC_E0500}, {-330, STR_TIMEZONE_UTC_E0530}, {-345, STR_TIMEZONE_UTC_E0545},
    {-360, STR_TIMEZONE_UTC_E0600}, {-390, STR_TIMEZONE_UTC_E0630}, {-420, STR_TIMEZONE_UTC_E0700},
    {-480, STR_TIMEZONE_UTC_E0800}, {-540, STR_TIMEZONE_UTC_E0900}, {-570, STR_TIMEZONE_UTC_E0930},
    {-600, STR_TIMEZONE_UTC_E1000}, {-660, STR_TIMEZONE_UTC_E1100}, {-720, STR_TIMEZONE_UTC_E1200},
    {-780, STR_TIMEZONE_UTC_E1300}, {-840, STR_TIMEZONE_UTC_E1400}, {2047, STR_TIMEZONE_LOCAL_TIME},
};
// Stops the build when a row is added or lost without this count being changed on purpose.
static_assert(sizeof(TimeZoneTable) / sizeof(TimeZoneTable[0]) == 36);

// Looks for an exact match and does not round to a neighbour. The result points into the static
// table and stays valid; NULL means the zone has no row.
const TimeZoneEntry *FindTimeZone(INT16 Minutes) {
  for (const TimeZoneEntry &Entry : TimeZoneTable) {
    if (Entry.Minutes == Minutes) {
      return &Entry;
    }
  }
  return nullptr;
}

void PrintZoneOffset(INT16 Zone) {
  UINTN Offset = ZoneMagnitude(Zone);
  // A stored 210 prints "-", 3 and 30; a stored -60 prints "+", 1 and 0.
  PrintLevel2(STR_TIMEZONE_SIMPLE, ShownZoneSign(Zone), Offset / 60, Offset % 60);
}

// Full asks for the description instead of the bare offset.
SHELL_STATUS ShowTimeZone(BOOLEAN Full) {
  EFI_TIME Time{};
  SHELL_STATUS Result = ReadClock(u"timezone", &Time);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  const TimeZoneEntry *Entry = FindTimeZone(Time.TimeZone);
  // Local time is no offset, so the short form has its own text. With Full it goes to the next
  // branch, where the table's row for 2047 supplies the description.
  if (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE && !Full) {
    PrintLevel2(STR_TIMEZONE_LOCAL);
  } else if (Entry != nullptr && Full) {
    PrintLevel2(Entry->Description);
  } else {
    PrintZoneOffset(Time.TimeZone);
    // The offset is printed in any case; the note is added when a description was asked for and
    // the table has none, as for a stored -75, shown as +1 hour 15.
    if (Entry == nullptr && Full) {
      PrintLevel2(STR_TIMEZONE_NI);
    }
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS SetTimeZoneFromText(const CHAR16 *Text) {
  bool Local = IsLocalZoneText(Text);
  // Exactly one ':' is required and a leading '-' allowed. Local time is tested first because its
  // name would fail this check.
  if (!Local && !IsNumericField(Text, u':', 1, 1, TRUE)) {
    return SHELL_INVALID_PARAMETER;
  }
  // SetTime writes the whole structure, so the date and time read here are what goes back
  // unchanged.
  EFI_TIME Time{};
  SHELL_STATUS Result = ReadClock(u"timezone", &Time);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Local) {
    Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  } else {
    bool West = *Text == u'-';
    const CHAR16 *Field = West ? Text + 1 : Text;
    // Hours must be read in a statement of its own, since it moves Field on to the minutes. Even
    // with both fields at the limit of 0xFFFF the sum is 65535 * 61 = 3997635, which fits the
    // INT32 below.
    UINTN Hours = ReadTimeField(Field, u':', 0xFFFF, &Field);
    UINTN Minutes = Hours * 60 + ReadTimeField(Field, u':', 0xFFFF, &Field);
    // A zone west of UTC is stored as the minutes local time lies behind it. The minutes go the
    // way of the sign even under an hour part of 0 ("0:60" is UTC+01:00).
    INT32 Stored = West ? INT32(Minutes) : -INT32(Minutes);
    // Within a day of UTC, which also keeps local time's entry out of reach.
    const TimeZoneEntry *Entry = Minutes <= 1440 ? FindTimeZone(INT16(Stored)) : nullptr;
    // "-3:30" gives 210 and finds its row; "5:10" gives -310 and finds none. "-34:07" would give
    // 2047, the number of local time, but is already stopped by the limit of 1440.
    if (Entry == nullptr) {
      return SHELL_INVALID_PARAMETER;
    }
    Time.TimeZone = Entry->Minutes;
  }
  if (EFI_ERROR(ModuleRuntimeServices->SetTime(&Time))) {
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunTimeZone(UINT32 SupportLevel) {
  // Below support level 3 the parser is given a table without -s.
  static const OptionDefinition BasicTable[] = {
      {u"-l", OptionKind::Flag}, {u"-f", OptionKind::Flag}, {nullptr, OptionKind::Flag}};
  static const OptionDefinition FullTable[] = {{u"-l", OptionKind::Flag},
                                               {u"-f", OptionKind::Flag},
                                               {u"-s", OptionKind::TimeValue},
                                               {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"timezone", SupportLevel < 3 ? BasicTable : FullTable, FALSE, Arguments,
                          TRUE)) {
    return Arguments.Result;
  }
  if (HasOption(Arguments.List, u"-?")) {
    return SHELL_SUCCESS;
  }
  // The command's name is the one positional argument expected; a zone is passed as the value of
  // -s.
  if (CountPositionalArguments(Arguments.List) > 1) {
    PrintLevel2(STR_GEN_TOO_MANY, u"timezone");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN List = HasOption(Arguments.List, u"-l");
  BOOLEAN Full = HasOption(Arguments.List, u"-f");
  // Handled before the two showing options, because setting cannot be combined with either of
  // them.
  if (HasOption(Arguments.List, u"-s")) {
    const CHAR16 *Value = GetOptionValue(Arguments.List, u"-s");
    if (List || Full) {
      PrintLevel2(STR_TIMEZONE_SET_CONFLICT, u"timezone");
      return SHELL_INVALID_PARAMETER;
    }
    // A bare -s is stopped here, as SetTimeZoneFromText reads its text without a NULL check.
    if (Value == nullptr) {
      PrintLevel2(STR_GEN_NO_VALUE, u"timezone", u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    if (SetTimeZoneFromText(Value) != SHELL_SUCCESS) {
      PrintLevel2(STR_GEN_PARAM_INV, u"timezone", Value);
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  // The table already prints full descriptions, so -f adds nothing to -l, and the clock is not
  // read for a listing.
  if (List) {
    for (const TimeZoneEntry &Entry : TimeZoneTable) {
      PrintLevel2(Entry.Description);
    }
    return SHELL_SUCCESS;
  }
  return ShowTimeZone(Full);
}

SHELL_STATUS EFIAPI TimeZoneCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunTimeZone(kShellSupportLevel);
}
