// The level 3 command set's frame: registration of its commands and the alias "cat", its string
// package, and the start every handler shares.
#include "shell/commands/level3/Level3Commands.h"

#include "commonlib/pool/Pool.h"
#include "shell/commands/level3/Level3Strings.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/registry/CommandSetFrame.h"
#include "shell/core/support/lib/ShellSupport.h"

EFI_HII_HANDLE gLevel3HiiHandle = nullptr;

namespace {

const CHAR16 *EFIAPI Level3ManName() {
  return u"ShellCommands";
}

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
  CommandSetDefinition Set{};
  Set.Level = 3;
  Set.PackageListGuid = &Level3PackageListGuid;
  Set.Strings = reinterpret_cast<const HiiPackageBlock *>(Level3StringPackages);
  Set.GetManName = Level3ManName;
  Set.Commands = kLevel3Commands;
  Set.Aliases = kLevel3Aliases;
  return ConstructCommandSet(Set, &gLevel3HiiHandle);
}

EFI_STATUS EFIAPI UnregisterLevel3Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return DestructCommandSet(&gLevel3HiiHandle);
}

BOOLEAN StartLevel3Command(const CHAR16 *Command, const OptionDefinition *Table,
                           BOOLEAN WithCollation, BOOLEAN AllowNumbers,
                           Level3Arguments &Arguments) {
  EFI_STATUS Status = RebindShellInterfaces();
  if (EFI_ERROR(Status)) {
    Arguments.Result = SHELL_STATUS(Status & ~MAX_BIT);
    return FALSE;
  }
  if (WithCollation) {
    BindUnicodeCollation();
  }
  CHAR16 *Problem = nullptr;
  Status = ParseArgumentsAgainstTable(Table, &Arguments.List, &Problem, TRUE, AllowNumbers);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
      PrintLevel3(STR_GEN_PROBLEM, Command, Problem);
      Arguments.Result = SHELL_INVALID_PARAMETER;
    }
    ReleasePool(Problem);
    return FALSE;
  }
  return TRUE;
}
