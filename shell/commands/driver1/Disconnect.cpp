// disconnect: stops drivers on one controller, or on every handle with the consoles connected
// again afterwards.
#include "shell/commands/driver1/Driver1Commands.h"

#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/driver1/Driver1Strings.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "uefi/protocol/DriverBinding.h"

namespace {

// Takes one of two routes after parsing: "-r" stops the drivers on every handle and, unless "-nc"
// is given, connects the consoles again; otherwise up to three handle numbers become the
// controller, driver and child of a single DisconnectController call. Arguments are checked before
// anything is stopped, so a refused command changes nothing. The single call's status is printed
// and then mapped by DriverCommandStatus, which StartMappedDriver1Command also uses for parser
// failures.
const OptionDefinition kDisconnectOptions[] = {
    {u"-r", OptionKind::Flag}, {u"-nc", OptionKind::Flag}, {nullptr, OptionKind::Flag}};

EFI_STATUS DisconnectAllHandles() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(
          ModuleBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    // Stopping a bus driver can destroy child handles still listed in this snapshot, so the status
    // of each call is ignored and the loop carries on.
    for (UINTN I = 0; I < Count; ++I) {
      ModuleBootServices->DisconnectController(Handles[I], nullptr, nullptr);
    }
    ModuleBootServices->FreePool(Handles);
  }
  return EFI_SUCCESS;
}

} // namespace

SHELL_STATUS DriverCommandStatus(EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  return Status == EFI_INVALID_PARAMETER ? SHELL_INVALID_PARAMETER : SHELL_NOT_FOUND;
}

SHELL_STATUS EFIAPI DisconnectCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartMappedDriver1Command(u"disconnect", kDisconnectOptions, TRUE, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = Arguments.Count();
  if (Arguments.Has(u"-r")) {
    // Count includes the command name, so a value above 1 means a handle was given together with
    // "-r".
    if (Count > 1) {
      PrintDriver1(STR_GEN_TOO_MANY, u"disconnect");
      return SHELL_INVALID_PARAMETER;
    }
    DisconnectAllHandles();
    if (!Arguments.Has(u"-nc")) {
      ConnectConsoleVariables();
    }
    return SHELL_SUCCESS;
  }
  if (Arguments.Has(u"-nc") || Count < 2) {
    PrintDriver1(STR_GEN_TOO_FEW, u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  // The command name and three handles make 4.
  if (Count > 4) {
    PrintDriver1(STR_GEN_TOO_MANY, u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  // An omitted argument leaves null, which DisconnectController takes as every driver (second) or
  // every child (third).
  EFI_HANDLE Handles[3] = {};
  for (UINTN I = 0; I < 3; ++I) {
    const CHAR16 *Text = Arguments.Positional(I + 1);
    if (Text == nullptr) {
      continue;
    }
    Handles[I] = HandleFromArgument(Text);
    if (Handles[I] == nullptr) {
      PrintDriver1(STR_GEN_INV_HANDLE, u"disconnect", Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Handles[1] != nullptr && !HandleCarries(Handles[1], &EFI_DRIVER_BINDING_PROTOCOL_GUID)) {
    PrintDriver1(STR_GEN_HANDLE_NOT, u"disconnect", UINT32(GetHandleIndex(Handles[1])),
                 u"driver handle");
    return SHELL_INVALID_PARAMETER;
  }
  // Numbered before the child can vanish.
  UINT32 Numbers[3];
  for (UINTN I = 0; I < 3; ++I) {
    Numbers[I] = UINT32(GetHandleIndex(Handles[I]));
  }
  EFI_STATUS Status = ModuleBootServices->DisconnectController(Handles[0], Handles[1], Handles[2]);
  PrintDriver1(STR_3P_RESULT, u"Disconnect", Numbers[0], Numbers[1], Numbers[2], Status);
  return DriverCommandStatus(Status);
}
