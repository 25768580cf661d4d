// date: shows the date, or sets it from mm/dd/[yy]yy above support level 2.
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/commands/level2/TimeCommands.h"
#include "shell/core/registry/CommandRegistry.h"

// Shows the clock's date or sets it, depending on how many positional arguments follow the command
// name. Setting checks the shape of the text first, then reads the whole current time, replaces
// only month, day and year, and writes the structure back, so the time of day and the zone carry
// over. A value of the right shape but outside the calendar, such as month 13, is left for SetTime
// to refuse.
SHELL_STATUS SetDateFromText(const CHAR16 *Text) {
  if (!IsNumericField(Text, u'/', 2, 2, FALSE)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time{};
  SHELL_STATUS Result = ReadClock(u"date", &Time);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // The text has exactly two '/', so the day and the year follow.
  const CHAR16 *Field = Text;
  Time.Month = UINT8(ReadTimeField(Field, u'/', 0xFF, &Field));
  Time.Day = UINT8(ReadTimeField(Field, u'/', 0xFF, &Field));
  UINTN Year = ReadTimeField(Field, u'/', 0xFFFF, &Field);
  // Short years pivot at 98: 97 becomes 2097, 98 becomes 1998, and 100 or more is kept as typed.
  if (Year < 98) {
    Year += 2000;
  } else if (Year < 100) {
    Year += 1900;
  }
  Time.Year = UINT16(Year);
  if (EFI_ERROR(ModuleRuntimeServices->SetTime(&Time))) {
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunDate(UINT32 SupportLevel) {
  static const OptionDefinition Table[] = {{u"-sfo", OptionKind::Flag},
                                           {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"date", Table, FALSE, Arguments)) {
    return Arguments.Result;
  }
  if (HasOption(Arguments.List, u"-?")) {
    return SHELL_SUCCESS;
  }
  // The command name counts as position 0, so a bare "date" gives 1 and "date 01/02/2024" gives 2.
  UINTN Count = CountPositionalArguments(Arguments.List);
  if (Count > 2) {
    PrintLevel2(STR_GEN_TOO_MANY, u"date");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count < 2) {
    EFI_TIME Time{};
    SHELL_STATUS Result = ReadClock(u"date", &Time);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
    if (HasOption(Arguments.List, u"-sfo")) {
      PrintLevel2(STR_GEN_SFO_HEADER, u"date");
      PrintLevel2(STR_DATE_SFO_FORMAT, UINTN(Time.Day), UINTN(Time.Month), UINTN(Time.Year));
    } else {
      PrintLevel2(STR_DATE_FORMAT, UINTN(Time.Month), UINTN(Time.Day), UINTN(Time.Year));
    }
    return SHELL_SUCCESS;
  }
  // Below level 3 the date text is itself one argument too many, hence the same message as for a
  // real surplus.
  if (SupportLevel < 3) {
    PrintLevel2(STR_GEN_TOO_MANY, u"date");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Text = GetPositionalArgument(Arguments.List, 1);
  // Every failure ends here as a bad parameter, including a clock that could not be read.
  if (SetDateFromText(Text) != SHELL_SUCCESS) {
    PrintLevel2(STR_GEN_PARAM_INV, u"date", Text);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI DateCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunDate(kShellSupportLevel);
}
