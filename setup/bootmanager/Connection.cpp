// Device connection: every controller (again while the DXE dispatcher finds drivers), the
// controllers along one device path, and the USB host controllers for the short-form paths that
// name a USB device by class or serial number instead of by place.
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/pool/ConfigurationTable.h"
#include "commonlib/pool/ServiceTables.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "setup/helpers/SetupHelpers.h"
#include "uefi/protocol/PciIo.h"

namespace {

// Connects drivers to devices through boot services: a sweep over all handles, a step-by-step walk
// down one device path, and a scan of PCI functions for USB host controllers. The sweep and the
// walk lean on the DXE dispatcher, since a newly started driver can make a further connection
// possible. Nothing is kept here between calls; progress shows in the firmware's handle database.
constexpr UINT8 kPciClassSerialBus = 0x0C;
constexpr UINT8 kPciSubClassUsb = 0x03;
constexpr UINT32 kPciClassCodeOffset = 0x09;

// Success means that at least one driver was started, so the callers take an error as the sign
// that another round would gain nothing. A missing services table ends their loops in the same
// way.
EFI_STATUS DispatchDrivers() {
  if (ModuleDxeServices == nullptr) {
    return EFI_NOT_FOUND;
  }
  return ModuleDxeServices->Dispatch();
}

} // namespace

VOID ConnectEveryController() {
  do {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (!EFI_ERROR(ModuleBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count,
                                                          &Handles))) {
      for (UINTN I = 0; I < Count; ++I) {
        // Handles that no driver wants return errors, which must not stop the sweep; TRUE connects
        // the children as well.
        ModuleBootServices->ConnectController(Handles[I], nullptr, nullptr, TRUE);
      }
      ModuleBootServices->FreePool(Handles);
    }
  } while (!EFI_ERROR(DispatchDrivers()));
}

VOID ConnectAllControllers() {
  ConnectAllConsoles();
  ConnectEveryController();
  // Consoles whose drivers were started only by the sweep get their chance here.
  ConnectAllConsoles();
}

EFI_STATUS ConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                             EFI_HANDLE *MatchingHandle) {
  if (DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_TPL Tpl = QueryCurrentTpl();
  EFI_HANDLE Previous = nullptr;
  EFI_STATUS Status;
  EFI_DEVICE_PATH_PROTOCOL *Remaining;
  do {
    // LocateDevicePath moves Remaining past the part it matched, so each round restarts from the
    // full path and measures progress anew.
    Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
    EFI_HANDLE Handle = nullptr;
    Status =
        ModuleBootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Handle == Previous) {
      // No step further: new drivers may come from the dispatcher, which only runs at
      // application level.
      if (Tpl != TPL_APPLICATION) {
        return EFI_NOT_FOUND;
      }
      Status = DispatchDrivers();
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Previous = Handle;
    Status = ModuleBootServices->ConnectController(Handle, nullptr, Remaining, FALSE);
    // No driver took the handle, which is not final: if the next round finds the same handle, it
    // turns to the dispatcher.
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
    }
    if (MatchingHandle != nullptr) {
      *MatchingHandle = Handle;
    }
  } while (!EFI_ERROR(Status) && !IsEndOfPath(Remaining));
  return Status;
}

EFI_STATUS ConnectUsbShortFormPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr || GetNodeType(DevicePath) != MESSAGING_DEVICE_PATH ||
      (GetNodeSubType(DevicePath) != MSG_USB_CLASS_DP &&
       GetNodeSubType(DevicePath) != MSG_USB_WWID_DP)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID,
                                                       nullptr, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN Connected = FALSE;
  for (UINTN I = 0; I < Count; ++I) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    if (EFI_ERROR(ModuleBootServices->HandleProtocol(Handles[I], &EFI_PCI_IO_PROTOCOL_GUID,
                                                     reinterpret_cast<VOID **>(&PciIo)))) {
      continue;
    }
    // Programming interface, sub-class, base class.
    UINT8 ClassCode[3] = {};
    // Bytes 0x09 to 0x0B are read; the interface byte goes untested, so USB host controllers of
    // differing kinds match.
    if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, kPciClassCodeOffset, 3, ClassCode)) ||
        ClassCode[2] != kPciClassSerialBus || ClassCode[1] != kPciSubClassUsb) {
      continue;
    }
    if (!EFI_ERROR(ModuleBootServices->ConnectController(
            Handles[I], nullptr, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath), FALSE))) {
      Connected = TRUE;
    }
  }
  ModuleBootServices->FreePool(Handles);
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}
