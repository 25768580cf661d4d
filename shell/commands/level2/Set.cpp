// set: lists, shows, sets and deletes shell environment variables.
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellSupport.h"

// Works on the shell's environment through one command whose arguments choose the action.
// SetCommand tests for a delete first, then for no name (ListShellVariables prints everything),
// then for a name with a value, and last for a name alone. The listing asks the shell protocol
// directly, while single variables go through SetShellVariable and GetShellVariable.
SHELL_STATUS ListShellVariables() {
  if (BoundShellProtocol == nullptr) {
    return SHELL_UNSUPPORTED;
  }
  // The names come back one after the other, each ended by a NUL, the list by an empty name.
  const CHAR16 *Names = BoundShellProtocol->GetEnv(nullptr);
  // A NULL list and an empty one both end the loop at once and count as success.
  for (const CHAR16 *Name = Names; Name != nullptr && *Name != 0;) {
    const CHAR16 *Value = BoundShellProtocol->GetEnv(Name);
    PrintLevel2(STR_SET_DISP, Name, Value != nullptr ? Value : u"");
    while (*Name != 0) {
      ++Name;
    }
    // Steps over the terminator to the next name. In "a", NUL, "b", NUL, NUL the step after "b"
    // lands on the last NUL, which ends the loop.
    ++Name;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI SetCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {
      {u"-d", OptionKind::Value}, {u"-v", OptionKind::Flag}, {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"set", Table, TRUE, Arguments)) {
    return Arguments.Result;
  }
  if (HasOption(Arguments.List, u"-?")) {
    return SHELL_SUCCESS;
  }
  UINTN Count = CountPositionalArguments(Arguments.List);
  BOOLEAN Delete = HasOption(Arguments.List, u"-d");
  BOOLEAN Volatile = HasOption(Arguments.List, u"-v");
  // The count includes the command's name, so "set name value" makes 3. With -d the name is the
  // option's value and not a positional argument, so "set -d name" makes 1.
  if (Count > 3 || (Delete && Count > 1)) {
    PrintLevel2(STR_GEN_TOO_MANY, u"set");
    return SHELL_INVALID_PARAMETER;
  }
  if (Delete) {
    const CHAR16 *Name = GetOptionValue(Arguments.List, u"-d");
    // The option's presence and its value are looked up separately, so a bare -d gets here with no
    // name.
    if (Name == nullptr) {
      PrintLevel2(STR_GEN_NO_VALUE, u"set", u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    // An empty value deletes the variable.
    if (EFI_ERROR(SetShellVariable(Name, u"", Volatile))) {
      PrintLevel2(STR_SET_ND, u"set", Name);
      return SHELL_DEVICE_ERROR;
    }
    return SHELL_SUCCESS;
  }
  if (Count < 2) {
    return ListShellVariables();
  }
  const CHAR16 *Name = GetPositionalArgument(Arguments.List, 1);
  if (Count == 3) {
    EFI_STATUS Status = SetShellVariable(Name, GetPositionalArgument(Arguments.List, 2), Volatile);
    if (EFI_ERROR(Status)) {
      PrintLevel2(STR_SET_ERROR_SET, u"set", Name);
      // Drops the error bit to get the shell status of the same number, so the caller sees the
      // real cause, unlike the delete above with its fixed status.
      return SHELL_STATUS(Status & ~MAX_BIT);
    }
    return SHELL_SUCCESS;
  }
  const CHAR16 *Value = GetShellVariable(Name);
  if (Value == nullptr) {
    PrintLevel2(STR_SET_NF, u"set", Name);
  } else {
    PrintLevel2(STR_SET_DISP, Name, Value);
  }
  return SHELL_SUCCESS;
}
