// stall: waits a number of microseconds.
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/level1/Level1Commands.h"
#include "shell/core/support/options/NumberSyntax.h"

// Waits for the given number of microseconds through the boot services' Stall. The checks form a
// single chain, so the wait starts only with exactly one argument that parses as a number; a
// failing step prints its message and sets the status returned at the end.
SHELL_STATUS EFIAPI RunStall(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  PrepareLevel1Command(TRUE);
  static const OptionDefinition NoOptions[] = {{nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!ParseLevel1Arguments(u"stall", NoOptions, Arguments)) {
    return Arguments.Result;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  const CHAR16 *Text = Arguments.Positional(1);
  UINT64 Microseconds = 0;
  // Tested before the missing argument and the number, so extra words are reported first.
  if (Arguments.Positional(2) != nullptr) {
    PrintLevel1Message(STR_GEN_TOO_MANY, u"stall");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Text == nullptr) {
    PrintLevel1Message(STR_GEN_TOO_FEW, u"stall");
    Result = SHELL_INVALID_PARAMETER;
  } else if (EFI_ERROR(ParseNumber(Text, &Microseconds, FALSE, FALSE))) {
    PrintLevel1Message(STR_GEN_PARAM_INV, u"stall", Text);
    Result = SHELL_INVALID_PARAMETER;
  } else if (EFI_ERROR(ModuleBootServices->Stall(static_cast<UINTN>(Microseconds)))) {
    PrintLevel1Message(STR_STALL_FAILED, u"stall");
    Result = SHELL_DEVICE_ERROR;
  }
  return Result;
}
