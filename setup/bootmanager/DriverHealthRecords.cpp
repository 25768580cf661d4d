// Driver health records: every driver's answers about itself, its controllers and their
// children, collected into one pool array that grows by one record per answer, and the records'
// messages printed under the controller's name.
//
// A driver that is healthy as a whole gives one driver-level record and is not asked about its
// controllers; any other driver is asked about every handle in the system, and about every
// handle as a child of each controller it answered for.
#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/pool/Language.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "setup/bootmanager/DriverHealth.h"
#include "uefi/protocol/ComponentName.h"

namespace {

// Adds Record at the end of the array (reallocated to Count + 1 records). On failure the array
// is unchanged and the record's message list is freed, so nothing the driver handed over leaks.
EFI_STATUS AppendRecord(DriverHealthRecord **Records, UINTN *Count,
                        const DriverHealthRecord &Record) {
  auto *Grown = static_cast<DriverHealthRecord *>(ResizePool(
      *Count * sizeof(DriverHealthRecord), (*Count + 1) * sizeof(DriverHealthRecord), *Records));
  if (Grown == nullptr) {
    if (Record.MessageList != nullptr) {
      ReleasePool(Record.MessageList);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  Grown[*Count] = Record;
  *Records = Grown;
  ++*Count;
  return EFI_SUCCESS;
}

// Asks DriverHandle's protocol about ControllerHandle (NULL: the driver itself) and ChildHandle.
// Driver level: EFI_ABORTED with a record appended when the driver is healthy, EFI_SUCCESS with
// nothing appended otherwise. Controller level: a record for every answer, and the call's status.
// An error of the driver is passed back with nothing appended.
EFI_STATUS AppendHealthRecord(DriverHealthRecord **Records, UINTN *Count,
                              EFI_HANDLE ControllerHandle, EFI_HANDLE DriverHandle,
                              EFI_HANDLE ChildHandle) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = ModuleBootServices->HandleProtocol(
      DriverHandle, &EFI_DRIVER_HEALTH_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Protocol = static_cast<EFI_DRIVER_HEALTH_PROTOCOL *>(Interface);
  EFI_DRIVER_HEALTH_STATUS Health = EfiDriverHealthStatusHealthy;
  if (ControllerHandle == nullptr) {
    Status = Protocol->GetHealthStatus(Protocol, nullptr, nullptr, &Health, nullptr, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Health != EfiDriverHealthStatusHealthy) {
      return EFI_SUCCESS;
    }
    Status = AppendRecord(Records, Count,
                          {Protocol, DriverHandle, nullptr, nullptr, nullptr, nullptr, Health});
    return EFI_ERROR(Status) ? Status : EFI_ABORTED;
  }
  EFI_DRIVER_HEALTH_HII_MESSAGE *Messages = nullptr;
  EFI_HII_HANDLE Form = nullptr;
  Status =
      Protocol->GetHealthStatus(Protocol, ControllerHandle, ChildHandle, &Health, &Messages, &Form);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_STATUS Added =
      AppendRecord(Records, Count,
                   {Protocol, DriverHandle, ControllerHandle, ChildHandle, Messages, Form, Health});
  return EFI_ERROR(Added) ? Added : Status;
}

CHAR16 *CopyWideIntoPool(const CHAR16 *Text) {
  return static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Text), Text));
}

// The ASCII value of a language variable with a NUL after it (the store may hold it without
// one); NULL when it is absent.
CHAR8 *ReadLanguageVariable(const CHAR16 *Name) {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableIntoPool(Name, &Value, &Size))) {
    return nullptr;
  }
  PoolPointer<CHAR8> Stored(Value);
  auto *Text = static_cast<CHAR8 *>(ResizePool(Size, Size + 1, Stored.Get()));
  if (Text != nullptr) {
    Stored.Release();
  }
  return Text;
}

// The controller name from whichever component name protocol the driver has, in the language
// its variable names (or the protocol's default); NULL when there is none.
CHAR16 *ComponentControllerName(EFI_HANDLE DriverHandle, EFI_HANDLE ControllerHandle,
                                EFI_HANDLE ChildHandle) {
  VOID *Interface = nullptr;
  BOOLEAN Iso639 = FALSE;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(DriverHandle, &EFI_COMPONENT_NAME2_PROTOCOL_GUID,
                                                   &Interface))) {
    Iso639 = TRUE;
    if (EFI_ERROR(ModuleBootServices->HandleProtocol(
            DriverHandle, &EFI_COMPONENT_NAME_PROTOCOL_GUID, &Interface))) {
      return nullptr;
    }
  }
  // Both protocols start with the same two members and the language list.
  auto *Names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
  PoolPointer<CHAR8> Wanted(ReadLanguageVariable(Iso639 ? u"Lang" : u"PlatformLang"));
  PoolPointer<CHAR8> Language(PickBestLanguage(Names->SupportedLanguages, Iso639,
                                               Wanted ? Wanted.Get() : "", Iso639 ? "eng" : "en-US",
                                               nullptr));
  CHAR16 *Name = nullptr;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Iso639) {
    auto *Old = static_cast<EFI_COMPONENT_NAME_PROTOCOL *>(Interface);
    Status = Old->GetControllerName(Old, ControllerHandle, ChildHandle, Language.Get(), &Name);
  } else {
    Status = Names->GetControllerName(Names, ControllerHandle, ChildHandle, Language.Get(), &Name);
  }
  if (EFI_ERROR(Status) || Name == nullptr) {
    return nullptr;
  }
  return CopyWideIntoPool(Name);
}

} // namespace

DriverHealthRecord *CollectDriverHealthRecords(UINTN *Count) {
  *Count = 0;
  UINTN DriverCount = 0;
  EFI_HANDLE *Drivers = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(ByProtocol, &EFI_DRIVER_HEALTH_PROTOCOL_GUID,
                                                       nullptr, &DriverCount, &Drivers))) {
    return nullptr;
  }
  PoolPointer<EFI_HANDLE> DriverList(Drivers);
  PoolPointer<EFI_HANDLE> All;
  UINTN AllCount = 0;
  DriverHealthRecord *Records = nullptr;
  for (UINTN D = 0; D < DriverCount; ++D) {
    EFI_STATUS Status = AppendHealthRecord(&Records, Count, nullptr, Drivers[D], nullptr);
    if (EFI_ERROR(Status) || Status == EFI_ABORTED) {
      continue;
    }
    if (!All) {
      EFI_HANDLE *Handles = nullptr;
      if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &AllCount,
                                                           &Handles))) {
        continue;
      }
      All.Reset(Handles);
    }
    for (UINTN H = 0; H < AllCount; ++H) {
      if (EFI_ERROR(AppendHealthRecord(&Records, Count, All[H], Drivers[D], nullptr))) {
        continue;
      }
      for (UINTN K = 0; K < AllCount; ++K) {
        AppendHealthRecord(&Records, Count, All[H], Drivers[D], All[K]);
      }
    }
  }
  return Records;
}

VOID FreeDriverHealthRecords(DriverHealthRecord *Records, UINTN Count) {
  if (Records == nullptr) {
    return;
  }
  for (UINTN I = 0; I < Count; ++I) {
    if (Records[I].MessageList != nullptr) {
      ReleasePool(Records[I].MessageList);
    }
  }
  ReleasePool(Records);
}

CHAR16 *LookUpControllerName(EFI_HANDLE DriverHandle, EFI_HANDLE ControllerHandle,
                             EFI_HANDLE ChildHandle) {
  if (CHAR16 *Name = ComponentControllerName(DriverHandle, ControllerHandle, ChildHandle)) {
    return Name;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path =
      GetHandleDevicePath(ChildHandle != nullptr ? ChildHandle : ControllerHandle);
  return Path != nullptr ? RenderDevicePathText(Path, FALSE, FALSE) : nullptr;
}

VOID PrintHealthMessages(const DriverHealthRecord *Record) {
  const EFI_DRIVER_HEALTH_HII_MESSAGE *Message = Record->MessageList;
  if (Message == nullptr || Message->HiiHandle == nullptr) {
    return;
  }
  PoolPointer<CHAR16> Name(
      LookUpControllerName(Record->DriverHandle, Record->ControllerHandle, Record->ChildHandle));
  PrintToConsole(u"Controller: %s\n", Name ? Name.Get() : u"");
  for (; Message->HiiHandle != nullptr; ++Message) {
    PoolPointer<CHAR16> Text(LookUpHiiString(Message->HiiHandle, Message->StringId, nullptr));
    if (Text) {
      PrintToConsole(u"  %s\n", Text.Get());
    }
  }
}
