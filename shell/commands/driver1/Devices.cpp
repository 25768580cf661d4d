// devices: the controllers of the system with their type, configuration and diagnostics support
// and their numbers of parents, drivers and children.
#include "shell/commands/driver1/Driver1Commands.h"

#include "commonlib/pool/PoolPointer.h"
#include "shell/commands/driver1/Driver1Strings.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/HandleRelations.h"
#include "uefi/protocol/DriverConfiguration.h"
#include "uefi/protocol/DriverDiagnostics.h"

namespace {

// Lists the handles that take part in the driver model, one line each, as a table or in the -sfo
// form. For each handle GetDeviceSummary collects the name, the relation counts and the two
// support marks, and DevicesCommand decides whether the handle is worth a line. Nothing is kept
// from one handle to the next.
const OptionDefinition kDevicesOptions[] = {
    {u"-sfo", OptionKind::Flag}, {u"-l", OptionKind::Value}, {nullptr, OptionKind::Flag}};

struct DeviceSummary {
  CHAR16 Type = u'D';
  BOOLEAN Configurable = FALSE;
  BOOLEAN Diagnosable = FALSE;
  UINTN Parents = 0;
  UINTN Drivers = 0;
  UINTN Children = 0;
};

// Fails only for NULL arguments; a relation query that fails leaves its count at 0. *Name may be
// NULL even on success, and the caller frees it.
EFI_STATUS GetDeviceSummary(EFI_HANDLE Handle, DeviceSummary *Summary, CHAR16 **Name,
                            const CHAR8 *Language) {
  if (Handle == nullptr || Summary == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Name = DeviceNameOf(Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                       Language);
  {
    // Only the number of children is needed, so the inner scope frees the array at once.
    EFI_HANDLE *Children = nullptr;
    CollectChildControllers(Handle, &Summary->Children, &Children);
    PoolPointer<EFI_HANDLE> Guard(Children);
  }
  if (EFI_ERROR(
          QueryHandleRelations(nullptr, Handle, HR_PARENT_HANDLE, &Summary->Parents, nullptr))) {
    Summary->Parents = 0;
  }
  // The parent test comes first: no parents and 5 children give R, one parent and 5 children give
  // B, one parent and no children give D.
  Summary->Type = Summary->Parents == 0 ? u'R' : Summary->Children > 0 ? u'B' : u'D';
  EFI_HANDLE *Drivers = nullptr;
  if (EFI_ERROR(QueryHandleRelations(nullptr, Handle, HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER,
                                     &Summary->Drivers, &Drivers))) {
    Summary->Drivers = 0;
  }
  // The guard must stay in scope until both support checks below have read the driver array.
  PoolPointer<EFI_HANDLE> DriversGuard(Drivers);
  Summary->Configurable =
      AnyCarriesEither(Drivers, Summary->Drivers, &EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID, nullptr);
  Summary->Diagnosable =
      AnyCarriesEither(Drivers, Summary->Drivers, &EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID,
                       &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID);
  return EFI_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI DevicesCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  CommandLanguage Language;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!StartListingCommand(u"devices", kDevicesOptions, 1, Arguments, Language, &Result)) {
    return Result;
  }
  BOOLEAN Sfo = Arguments.Has(u"-sfo");
  if (Sfo) {
    PrintDriver1In(Language.Language, STR_GEN_SFO_HEADER, u"devices");
  } else {
    PrintDriver1In(Language.Language, STR_DEVICES_HEADER_LINES);
  }
  PoolPointer<EFI_HANDLE> Handles(LocateHandleArray(nullptr));
  for (UINTN I = 0; Handles && Handles[I] != nullptr; ++I) {
    // The break is tested once per handle, before its queries, so a long listing stops between two
    // lines.
    if (IsExecutionBreakRequested()) {
      return SHELL_ABORTED;
    }
    DeviceSummary Summary;
    CHAR16 *NameText = nullptr;
    if (EFI_ERROR(GetDeviceSummary(Handles[I], &Summary, &NameText, Language.Language))) {
      continue;
    }
    PoolPointer<CHAR16> Name(NameText);
    // Without a parent, driver or child the handle is no controller, as with a plain image or
    // service handle. One child alone is enough for a line. The name is already owned here, so
    // skipping frees it.
    if (!Name || Summary.Parents + Summary.Drivers + Summary.Children == 0) {
      continue;
    }
    PrintDriver1In(Language.Language, Sfo ? STR_DEVICES_ITEM_LINE_SFO : STR_DEVICES_ITEM_LINE,
                   UINT32(GetHandleIndex(Handles[I])), UINT32(Summary.Type),
                   UINT32(SupportMark(Summary.Configurable, Sfo)),
                   UINT32(SupportMark(Summary.Diagnosable, Sfo)), UINT32(Summary.Parents),
                   UINT32(Summary.Drivers), UINT32(Summary.Children), Name.Get());
  }
  return SHELL_SUCCESS;
}
