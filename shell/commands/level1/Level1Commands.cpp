// The level 1 command set's frame: its string package and the table of its commands.
#include "shell/commands/level1/Level1Commands.h"

#include "shell/core/registry/CommandSetFrame.h"

EFI_HII_HANDLE gLevel1HiiHandle = nullptr;

namespace {

const CHAR16 *EFIAPI Level1ManName() {
  return u"ShellCommands";
}

// Registration order; only exit's result goes to "lasterror".
const CommandDefinition Level1Commands[] = {
    {u"stall", RunStall, FALSE, STR_GET_HELP_STALL},
    {u"for", RunFor, FALSE, STR_GET_HELP_FOR},
    {u"goto", RunGoto, FALSE, STR_GET_HELP_GOTO},
    {u"if", RunIf, FALSE, STR_GET_HELP_IF},
    {u"shift", RunShift, FALSE, STR_GET_HELP_SHIFT},
    {u"exit", RunExit, TRUE, STR_GET_HELP_EXIT},
    {u"else", RunElse, FALSE, STR_GET_HELP_ELSE},
    {u"endif", RunEndif, FALSE, STR_GET_HELP_ENDIF},
    {u"endfor", RunEndfor, FALSE, STR_GET_HELP_ENDFOR},
    {nullptr, nullptr, FALSE, 0},
};

const CommandSetDefinition Level1Set = {
    1,
    0,
    u"",
    &Level1PackageListGuid,
    reinterpret_cast<const HiiPackageBlock *>(Level1StringPackages),
    Level1ManName,
    Level1Commands,
    nullptr,
    TRUE,
};

} // namespace

EFI_STATUS EFIAPI RegisterLevel1Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return ConstructCommandSet(Level1Set, &gLevel1HiiHandle);
}

EFI_STATUS EFIAPI UnregisterLevel1Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  DestructCommandSet(&gLevel1HiiHandle);
  return EFI_SUCCESS;
}
