// reconnect: disconnect and then connect on the same command line.
#include "shell/commands/driver1/Driver1Commands.h"

namespace {

// Checks the options once, then runs DisconnectCommand and, only if that succeeds, ConnectCommand,
// while gDriver1InReconnect is set around both.
const OptionDefinition kReconnectOptions[] = {{u"-r", OptionKind::Flag},
                                              {nullptr, OptionKind::Flag}};

SHELL_STATUS RunReconnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BOOLEAN All = FALSE;
  {
    // The inner block destroys these arguments before the two commands run; only the -r answer
    // outlives it.
    CommandArguments Arguments;
    if (!StartDriver1Command(u"reconnect", kReconnectOptions, TRUE, Arguments)) {
      return Arguments.Result;
    }
    All = Arguments.Has(u"-r");
  }
  SHELL_STATUS Result = DisconnectCommand(ImageHandle, SystemTable);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (All) {
    ConnectConsoleVariables();
  }
  return ConnectCommand(ImageHandle, SystemTable);
}

} // namespace

SHELL_STATUS EFIAPI ReconnectCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // RunReconnect has several early returns, so the flag is set and cleared out here, where each of
  // them passes.
  gDriver1InReconnect = TRUE;
  SHELL_STATUS Result = RunReconnect(ImageHandle, SystemTable);
  gDriver1InReconnect = FALSE;
  return Result;
}
