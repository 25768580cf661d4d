// The level 2 command set's frame: registration of its commands and built-in aliases, its string
// package, and the start every handler shares.
#include "shell/commands/level2/Level2Commands.h"

#include "commonlib/pool/DebugSwitch.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/commands/level2/TimeCommands.h"
#include "shell/core/registry/CommandSetFrame.h"
#include "shell/core/support/lib/ShellSupport.h"

EFI_HII_HANDLE Level2HiiHandle = nullptr;

namespace {

// Registration order of the set; commands not built yet are left out rather than faked.
const CommandDefinition kLevel2Commands[] = {
    {u"attrib", AttribCommand, TRUE, STR_GET_HELP_ATTRIB},
    {u"cd", CdCommand, TRUE, STR_GET_HELP_CD},
    {u"cp", CpCommand, TRUE, STR_GET_HELP_CP},
    {u"load", LoadCommand, TRUE, STR_GET_HELP_LOAD},
    {u"map", MapCommand, TRUE, STR_GET_HELP_MAP},
    {u"mkdir", MkdirCommand, TRUE, STR_GET_HELP_MKDIR},
    {u"mv", MvCommand, TRUE, STR_GET_HELP_MV},
    {u"parse", ParseCommand, TRUE, STR_GET_HELP_PARSE},
    {u"reset", ResetCommand, TRUE, STR_GET_HELP_RESET},
    {u"set", SetCommand, FALSE, STR_GET_HELP_SET},
    {u"ls", LsCommand, TRUE, STR_GET_HELP_LS},
    {u"rm", RmCommand, TRUE, STR_GET_HELP_RM},
    {u"vol", VolCommand, TRUE, STR_GET_HELP_VOL},
    {nullptr, nullptr, FALSE, 0},
};

// The clock commands, registered at the shell's own support level.
const CommandDefinition kLevel2ClockCommands[] = {
    {u"date", DateCommand, TRUE, STR_GET_HELP_DATE},
    {u"time", TimeCommand, TRUE, STR_GET_HELP_TIME},
    {u"timezone", TimeZoneCommand, TRUE, STR_GET_HELP_TIMEZONE},
};
// Their names in a shell above level 3 with debug code on.
const CHAR16 *const kLevel2ClockDebugNames[] = {u"l2date", u"l2time", u"l2timezone"};

void RegisterClockCommands() {
  for (UINTN Index = 0; Index < 3; ++Index) {
    const CommandDefinition &Command = kLevel2ClockCommands[Index];
    if (kShellSupportLevel == 2 || kShellSupportLevel == 3) {
      AddCommandToRegistry(Command.Name, Command.Handler, GetShellCommandsManName,
                           kShellSupportLevel, u"", Command.CanAffectLastError, Level2HiiHandle,
                           Command.HelpStringId);
    } else if (kShellSupportLevel > 3 && IsDebugCodeOn()) {
      AddCommandToRegistry(kLevel2ClockDebugNames[Index], Command.Handler, GetShellCommandsManName,
                           2, u"", Command.CanAffectLastError, Level2HiiHandle,
                           Command.HelpStringId);
    }
  }
}

// The aliases of the registered commands, in the set's order.
const AliasDefinition kLevel2Aliases[] = {
    {u"rm", u"del"},     {u"ls", u"dir"}, {u"cp", u"copy"}, {u"mkdir", u"md"},  {u"cd ..", u"cd.."},
    {u"cd \\", u"cd\\"}, {u"mv", u"ren"}, {u"mv", u"move"}, {u"map", u"mount"}, {nullptr, nullptr},
};

} // namespace

EFI_STATUS EFIAPI RegisterLevel2Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_STATUS Status = ConstructLevelCommandSet(2, &Level2PackageListGuid, Level2StringPackages,
                                               kLevel2Commands, kLevel2Aliases, &Level2HiiHandle);
  if (!EFI_ERROR(Status) && Level2HiiHandle != nullptr) {
    RegisterClockCommands();
  }
  return Status;
}

EFI_STATUS EFIAPI UnloadLevel2Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  DestructCommandSet(&Level2HiiHandle);
  return EFI_SUCCESS;
}

BOOLEAN StartLevel2Command(const CHAR16 *Command, const OptionDefinition *Table,
                           BOOLEAN WithCollation, CommandArguments &Arguments,
                           BOOLEAN AlwaysAllowNumbers) {
  return StartCommand(Command, Table, WithCollation, AlwaysAllowNumbers,
                      {&Level2HiiHandle, STR_GEN_PROBLEM}, Arguments);
}
