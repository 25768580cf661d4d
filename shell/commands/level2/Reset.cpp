// reset: a cold or warm reset or a shutdown through ResetSystem, with an optional reset text,
// and with -fwui a request to stop in the firmware's user interface at the next boot.
#include "commonlib/pool/DebugSwitch.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Strings.h"

namespace {

// Sets the boot-to-firmware-UI bit of OsIndications when the firmware supports it.
// SHELL_UNSUPPORTED when the support cannot be read or the request cannot be written.
SHELL_STATUS RequestFirmwareUserInterface() {
  UINT64 Supported = 0;
  UINTN Size = sizeof(Supported);
  if (EFI_ERROR(ModuleRuntimeServices->GetVariable(u"OsIndicationsSupported", &EFI_GLOBAL_VARIABLE,
                                                   nullptr, &Size, &Supported))) {
    return SHELL_UNSUPPORTED;
  }
  if ((Supported & EFI_OS_INDICATIONS_BOOT_TO_FW_UI) == 0) {
    return SHELL_SUCCESS;
  }
  UINT64 Indications = 0;
  Size = sizeof(Indications);
  if (EFI_ERROR(ModuleRuntimeServices->GetVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, nullptr,
                                                   &Size, &Indications))) {
    Indications = 0;
  }
  Indications |= EFI_OS_INDICATIONS_BOOT_TO_FW_UI;
  constexpr UINT32 Attributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (EFI_ERROR(ModuleRuntimeServices->SetVariable(
          u"OsIndications", &EFI_GLOBAL_VARIABLE, Attributes, sizeof(Indications), &Indications))) {
    return SHELL_UNSUPPORTED;
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI ResetCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {{u"-w", OptionKind::Value},
                                           {u"-s", OptionKind::Value},
                                           {u"-c", OptionKind::Value},
                                           {u"-fwui", OptionKind::Flag},
                                           {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"reset", Table, FALSE, Arguments)) {
    return Arguments.Result;
  }
  if (HasOption(Arguments.List, u"-?")) {
    return SHELL_SUCCESS;
  }
  BOOLEAN Warm = HasOption(Arguments.List, u"-w");
  BOOLEAN Shutdown = HasOption(Arguments.List, u"-s");
  BOOLEAN Cold = HasOption(Arguments.List, u"-c");
  // Refusals come before -fwui so that a refused reset leaves no request for the next boot.
  if (CountPositionalArguments(Arguments.List) > 1 || (Warm && (Shutdown || Cold)) ||
      (Shutdown && Cold)) {
    PrintLevel2(STR_GEN_TOO_MANY, u"reset");
    return SHELL_INVALID_PARAMETER;
  }
  if (HasOption(Arguments.List, u"-fwui")) {
    SHELL_STATUS Result = RequestFirmwareUserInterface();
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  EFI_RESET_TYPE Type = Warm ? EfiResetWarm : Shutdown ? EfiResetShutdown : EfiResetCold;
  const CHAR16 *Text = GetOptionValue(Arguments.List, Warm ? u"-w" : Shutdown ? u"-s" : u"-c");
  // The text's byte size with its terminator; 0 without a text.
  UINTN Size = Text != nullptr ? MeasureWideString(Text) : 0;
  if (Shutdown && IsDebugCodeOn()) {
    PrintLevel2(STR_RESET_DEBUG, Text != nullptr ? Text : u"", Size);
  }
  ModuleRuntimeServices->ResetSystem(Type, EFI_SUCCESS, Size, const_cast<CHAR16 *>(Text));
  return SHELL_SUCCESS;
}
