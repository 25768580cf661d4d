// The level 1 command set's frame: its string package and the table of its commands.
#include "shell/commands/level1/Level1Commands.h"

EFI_HII_HANDLE gLevel1HiiHandle = nullptr;

namespace {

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

} // namespace

EFI_STATUS EFIAPI RegisterLevel1Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // The set's help ids are given only at support level 3.
  return ConstructLevelCommandSet(1, &Level1PackageListGuid, Level1StringPackages, Level1Commands,
                                  nullptr, &gLevel1HiiHandle, TRUE);
}

EFI_STATUS EFIAPI UnregisterLevel1Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  DestructCommandSet(&gLevel1HiiHandle);
  return EFI_SUCCESS;
}
