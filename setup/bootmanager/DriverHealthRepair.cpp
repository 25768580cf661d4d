// The driver health pass before a boot: repair cycles, then reconnections and reboots.
//
// Each cycle collects the records afresh, repairs every controller that asks for it and shows the
// configuration-required formset once when any driver asks for configuration; cycles go on while
// a driver still asks for either, up to a bound. Then the records are collected once more: their
// messages are printed, controllers that ask for it are reconnected (and a nested pass follows),
// and a driver that asks for a reboot, or a controller that cannot be disconnected, ends the pass
// with a warm reset once the nested pass has returned.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "setup/bootmanager/DriverHealth.h"
#include "setup/helpers/SetupHelpers.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/protocol/FormBrowser2.h"

const EFI_GUID gDriverHealthConfigurationFormSetGuid = {
    0x4296d9f4, 0xf6fc, 0x4dde, {0x86, 0x85, 0x8c, 0xe2, 0xd7, 0x9d, 0x90, 0xf0}};

namespace {

// Records of one collection, freed when the scope ends.
class CollectedRecords {
public:
  CollectedRecords() : Records(CollectDriverHealthRecords(&Count)) {}
  ~CollectedRecords() { FreeDriverHealthRecords(Records, Count); }
  CollectedRecords(const CollectedRecords &) = delete;
  CollectedRecords &operator=(const CollectedRecords &) = delete;

  DriverHealthRecord *begin() const { return Records; }
  DriverHealthRecord *end() const { return Records + Count; }

private:
  UINTN Count = 0;
  DriverHealthRecord *Records;
};

// Shows the configuration-required formset from the first package list that has it.
VOID ShowConfigurationForm(EFI_FORM_BROWSER2_PROTOCOL *Browser) {
  PoolPointer<EFI_HII_HANDLE> Handles(ListHiiHandles(nullptr));
  if (!Handles) {
    return;
  }
  EFI_GUID FormSet = gDriverHealthConfigurationFormSetGuid;
  for (EFI_HII_HANDLE *Handle = Handles.Get(); *Handle != nullptr; ++Handle) {
    if (!EFI_ERROR(Browser->SendForm(Browser, Handle, 1, &FormSet, 0, nullptr, nullptr))) {
      return;
    }
  }
}

// One repair cycle; whether another is wanted.
BOOLEAN RunRepairCycle(EFI_FORM_BROWSER2_PROTOCOL *Browser) {
  BOOLEAN RepairRequired = FALSE;
  BOOLEAN ConfigurationRequired = FALSE;
  CollectedRecords Records;
  for (DriverHealthRecord &Record : Records) {
    if (Record.HealthStatus == EfiDriverHealthStatusConfigurationRequired) {
      ConfigurationRequired = TRUE;
    } else if (Record.HealthStatus == EfiDriverHealthStatusRepairRequired) {
      RepairRequired = TRUE;
      PrintHealthMessages(&Record);
      EFI_STATUS Status = Record.Protocol->Repair(Record.Protocol, Record.ControllerHandle,
                                                  Record.ChildHandle, ShowRepairProgress);
      if (!EFI_ERROR(Status) && !ConfigurationRequired) {
        EFI_DRIVER_HEALTH_STATUS Health = EfiDriverHealthStatusHealthy;
        Status = Record.Protocol->GetHealthStatus(Record.Protocol, Record.ControllerHandle,
                                                  Record.ChildHandle, &Health, nullptr, nullptr);
        if (!EFI_ERROR(Status) && Health == EfiDriverHealthStatusConfigurationRequired) {
          ConfigurationRequired = TRUE;
        }
      }
    }
  }
  // Without a browser the form cannot be shown, so asking again would change nothing.
  if (ConfigurationRequired && Browser == nullptr) {
    ConfigurationRequired = FALSE;
  }
  if (ConfigurationRequired) {
    ShowConfigurationForm(Browser);
  }
  return RepairRequired || ConfigurationRequired;
}

} // namespace

EFI_STATUS EFIAPI ShowRepairProgress(UINTN Value, UINTN Limit) {
  PrintToConsole(u"[BDS]RepairNotify: %d/%d\n", static_cast<UINT32>(Value),
                 static_cast<UINT32>(Limit));
  return EFI_SUCCESS;
}

VOID RepairUnhealthyDrivers(UINTN Depth) {
  if (TestGuidAllZero(&gDriverHealthConfigurationFormSetGuid)) {
    return;
  }
  VOID *Interface = nullptr;
  ModuleBootServices->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &Interface);
  auto *Browser = static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Interface);

  const UINT32 CycleLimit = kMaxRepairCycles != 0 ? kMaxRepairCycles : kUncountedRepairCycleLimit;
  for (UINT32 Cycle = 0; Cycle < CycleLimit;) {
    BOOLEAN Again = RunRepairCycle(Browser);
    ++Cycle;
    if (!Again) {
      break;
    }
  }

  BOOLEAN ResetRequired = FALSE;
  BOOLEAN Reconnected = FALSE;
  {
    CollectedRecords Records;
    for (DriverHealthRecord &Record : Records) {
      PrintHealthMessages(&Record);
      if (Record.HealthStatus == EfiDriverHealthStatusReconnectRequired) {
        if (EFI_ERROR(ModuleBootServices->DisconnectController(Record.ControllerHandle, nullptr,
                                                               nullptr))) {
          ResetRequired = TRUE;
        } else {
          ModuleBootServices->ConnectController(Record.ControllerHandle, nullptr, nullptr, TRUE);
          Reconnected = TRUE;
        }
      } else if (Record.HealthStatus == EfiDriverHealthStatusRebootRequired) {
        ResetRequired = TRUE;
      }
    }
  }
  if (Reconnected && Depth < kMaxReconnectDepth) {
    RepairUnhealthyDrivers(Depth + 1);
  }
  if (ResetRequired) {
    ModuleRuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }
}
