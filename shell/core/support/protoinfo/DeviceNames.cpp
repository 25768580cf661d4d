// Device names from drivers' component names or device paths, and GUID name registration.
#include "shell/core/support/protoinfo/DeviceNames.h"

#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/environment/LineStringPool.h"
#include "shell/core/support/protoinfo/DriverNames.h"
#include "shell/core/support/protoinfo/GuidNames.h"
#include "shell/core/support/protoinfo/HandleRelations.h"
#include "uefi/protocol/ComponentName.h"

namespace {

// Finds readable names for devices and translates between GUIDs and their names. For a device it
// asks the drivers managing the handle, then those managing its parents, and turns to the device
// path text last, each source only if the flags allow it. Driver names stay the driver's property
// through the helpers and are copied only in GetDeviceName. A registered GUID name is first stored
// as a string in the library's package, then recorded under its string ID.
constexpr UINT64 kManagingDriver = HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER;

// The controller name that Driver gives for Controller (and Child, when given), in the language
// chosen from what it supports; owned by the driver, NULL when it gives none.
CHAR16 *AskDriver(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child,
                  const CHAR8 *Language8) {
  struct Form {
    const EFI_GUID *Guid;
    BOOLEAN Iso639;
  };
  // The newer protocol is tried first. The flag follows the language codes each one uses, RFC 4646
  // such as "en" or ISO 639-2 such as "eng", and so also selects the platform variable that
  // ChooseDriverLanguage reads.
  constexpr Form Forms[] = {{&EFI_COMPONENT_NAME2_PROTOCOL_GUID, FALSE},
                            {&EFI_COMPONENT_NAME_PROTOCOL_GUID, TRUE}};
  for (const Form &F : Forms) {
    // Both forms share one layout.
    EFI_COMPONENT_NAME2_PROTOCOL *Names = nullptr;
    if (ModuleBootServices->OpenProtocol(Driver, F.Guid, reinterpret_cast<VOID **>(&Names),
                                         ModuleImageHandle, nullptr,
                                         EFI_OPEN_PROTOCOL_GET_PROTOCOL) != EFI_SUCCESS ||
        Names == nullptr) {
      // Only a driver lacking this protocol is asked through the older one.
      continue;
    }
    PoolPointer<CHAR8> Language(
        ChooseDriverLanguage(Names->SupportedLanguages, Language8, F.Iso639));
    CHAR16 *Name = nullptr;
    if (Language &&
        Names->GetControllerName(Names, Controller, Child, Language.Get(), &Name) == EFI_SUCCESS &&
        Name != nullptr) {
      return Name;
    }
    // A driver that has the protocol but gives no name is not asked again through the other form.
    return nullptr;
  }
  return nullptr;
}

// The first name any driver managing Controller gives for it (or for Child below it).
CHAR16 *AskManagingDrivers(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language8) {
  UINTN Count = 0;
  EFI_HANDLE *Drivers = nullptr;
  if (QueryHandleRelations(nullptr, Controller, kManagingDriver, &Count, &Drivers) != EFI_SUCCESS) {
    return nullptr;
  }
  // Releases only the array of handles; the name returned from the loop belongs to a driver and
  // stays valid.
  PoolPointer<EFI_HANDLE> Guard(Drivers);
  for (UINTN D = 0; D < Count; ++D) {
    CHAR16 *Name = AskDriver(Drivers[D], Controller, Child, Language8);
    if (Name != nullptr) {
      return Name;
    }
  }
  return nullptr;
}

// A bus driver manages the parent and can name a child only when given both handles, so the second
// round passes the parent as the controller and Handle as the child.
CHAR16 *ComponentDeviceName(EFI_HANDLE Handle, const CHAR8 *Language8) {
  CHAR16 *Name = AskManagingDrivers(Handle, nullptr, Language8);
  if (Name != nullptr) {
    return Name;
  }
  UINTN Count = 0;
  EFI_HANDLE *Parents = nullptr;
  if (QueryHandleRelations(nullptr, Handle, HR_PARENT_HANDLE, &Count, &Parents) != EFI_SUCCESS) {
    return nullptr;
  }
  PoolPointer<EFI_HANDLE> Guard(Parents);
  for (UINTN P = 0; P < Count && Name == nullptr; ++P) {
    Name = AskManagingDrivers(Parents[P], Handle, Language8);
  }
  return Name;
}

} // namespace

EFI_STATUS EFIAPI GetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags,
                                CHAR8 *Language, CHAR16 **BestDeviceName) {
  // The pointers are checked before the output is cleared, so a rejected call writes nothing.
  if (BestDeviceName == nullptr || DeviceHandle == nullptr ||
      (Flags & (EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH)) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *BestDeviceName = nullptr;
  if ((Flags & EFI_DEVICE_NAME_USE_COMPONENT_NAME) != 0) {
    const CHAR16 *Name = ComponentDeviceName(DeviceHandle, Language);
    if (Name != nullptr) {
      *BestDeviceName = static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Name), Name));
      // Once a driver has given a name, running out of memory for the copy ends the call; the
      // device path is not tried in its place.
      return *BestDeviceName != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  }
  if ((Flags & EFI_DEVICE_NAME_USE_DEVICE_PATH) != 0) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(DeviceHandle);
    if (Path != nullptr) {
      *BestDeviceName = RenderDevicePathText(Path, TRUE, TRUE);
      // A path that yields no text falls through to EFI_NOT_FOUND.
      if (*BestDeviceName != nullptr) {
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI RegisterGuidName(const EFI_GUID *Guid, const CHAR16 *GuidName) {
  EFI_HII_HANDLE Package = ProtocolInfoHiiHandle();
  if (Guid == nullptr || GuidName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked before the string is stored, so a refused call adds nothing to the package.
  if (FindGuidNameEntry(Guid) != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  // ID 0 stands for failure, so a missing package and a failed store share the error below.
  EFI_STRING_ID Id = Package != nullptr ? StoreHiiString(Package, 0, GuidName, nullptr) : 0;
  if (Id == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  return AddRegisteredGuidName(Guid, Id, nullptr);
}

EFI_STATUS EFIAPI GetGuidName(const EFI_GUID *Guid, const CHAR16 **GuidName) {
  if (Guid == nullptr || GuidName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Name = LookUpGuidName(Guid, nullptr);
  // An empty name counts as none, but it is still a pool string and has to be released here.
  if (Name == nullptr || Name[0] == 0) {
    if (Name != nullptr) {
      ReleasePool(Name);
    }
    return EFI_NOT_FOUND;
  }
  *GuidName = KeepUntilLineEnds(Name);
  return *GuidName != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI GetGuidFromName(const CHAR16 *GuidName, EFI_GUID *Guid) {
  if (GuidName == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID *Found = nullptr;
  EFI_STATUS Status = LookUpGuidByName(GuidName, nullptr, &Found);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // The caller receives the value in its own storage; Found itself is not released.
  AssignGuid(Guid, Found);
  return EFI_SUCCESS;
}
