// The level 3 command set's frame: registration of its commands and the alias "cat", its string
// package, and the start every handler shares.
#include "shell/commands/level3/Level3Commands.h"

#include "shell/commands/level3/Level3Strings.h"

EFI_HII_HANDLE gLevel3HiiHandle = nullptr;

namespace {

// Registration order; every command but echo may affect lasterror.
const CommandDefinition kLevel3Commands[] = {
    {u"type", TypeCommand, TRUE, STR_GET_HELP_TYPE},
    {u"touch", TouchCommand, TRUE, STR_GET_HELP_TOUCH},
    {u"ver", VerCommand, TRUE, STR_GET_HELP_VER},
    {u"alias", AliasCommand, TRUE, STR_GET_HELP_ALIAS},
    {u"cls", ClsCommand, TRUE, STR_GET_HELP_CLS},
    {u"echo", EchoCommand, FALSE, STR_GET_HELP_ECHO},
    {u"pause", PauseCommand, TRUE, STR_GET_HELP_PAUSE},
    {u"getmtc", GetMtcCommand, TRUE, STR_GET_HELP_GETMTC},
    {u"help", HelpCommand, TRUE, STR_GET_HELP_HELP},
    {nullptr, nullptr, FALSE, 0},
};

const AliasDefinition kLevel3Aliases[] = {{u"type", u"cat"}, {nullptr, nullptr}};

} // namespace

EFI_STATUS EFIAPI RegisterLevel3Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return ConstructLevelCommandSet(3, &Level3PackageListGuid, Level3StringPackages, kLevel3Commands,
                                  kLevel3Aliases, &gLevel3HiiHandle);
}

EFI_STATUS EFIAPI UnregisterLevel3Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return DestructCommandSet(&gLevel3HiiHandle);
}

BOOLEAN StartLevel3Command(const CHAR16 *Command, const OptionDefinition *Table,
                           BOOLEAN WithCollation, BOOLEAN AllowNumbers,
                           CommandArguments &Arguments) {
  return StartCommand(Command, Table, WithCollation, AllowNumbers,
                      {&gLevel3HiiHandle, STR_GEN_PROBLEM}, Arguments);
}
