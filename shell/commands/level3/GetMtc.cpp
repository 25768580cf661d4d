// getmtc: prints the next monotonic count of the boot services.
#include "shell/commands/level3/Level3Commands.h"

#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/level3/Level3Strings.h"

namespace {

// Takes the next value of the boot services' monotonic counter and prints it, after refusing
// positional arguments; each successful run uses up one count.
const OptionDefinition kNoOptions[] = {{nullptr, OptionKind::Flag}};

} // namespace

SHELL_STATUS EFIAPI GetMtcCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartLevel3Command(u"getmtc", kNoOptions, FALSE, FALSE, Arguments)) {
    return Arguments.Result;
  }
  if (Arguments.Has(u"-?")) {
    return SHELL_SUCCESS;
  }
  // The count includes the command's own name, so 1 means that no argument was given.
  if (Arguments.Count() > 1) {
    PrintLevel3(STR_GEN_TOO_MANY, u"getmtc");
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Count = 0;
  EFI_STATUS Status = ModuleBootServices->GetNextMonotonicCount(&Count);
  // A security violation keeps its own status, while every other error becomes SHELL_DEVICE_ERROR.
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (EFI_ERROR(Status)) {
    return SHELL_DEVICE_ERROR;
  }
  PrintLevel3(STR_GET_MTC_OUTPUT, Count);
  return SHELL_SUCCESS;
}
