// Wrappers over the device path utilities protocol.
#include "commonlib/devicepath/PathUtilities.h"

// Forwards path work to the utilities protocol whose interface is kept in this one global.
// FindDevicePathUtilities must run first to fill it; while it is NULL, the wrappers return 0 or
// NULL without calling anything. A caller cannot tell that NULL from one the protocol itself
// returned.
EFI_DEVICE_PATH_UTILITIES_PROTOCOL *ModuleDevicePathUtilities;

EFI_STATUS EFIAPI FindDevicePathUtilities(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->LocateProtocol(
      &EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID, nullptr, &Interface);
  // A failed look-up also clears a pointer left by an earlier successful call.
  ModuleDevicePathUtilities =
      EFI_ERROR(Status) ? nullptr : static_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL *>(Interface);
  return Status;
}

UINTN MeasureDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (ModuleDevicePathUtilities == nullptr) {
    return 0;
  }
  return ModuleDevicePathUtilities->GetDevicePathSize(Path);
}

EFI_DEVICE_PATH_PROTOCOL *CloneDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (ModuleDevicePathUtilities == nullptr) {
    return nullptr;
  }
  return ModuleDevicePathUtilities->DuplicateDevicePath(Path);
}

EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (ModuleDevicePathUtilities == nullptr) {
    return nullptr;
  }
  return ModuleDevicePathUtilities->AppendDevicePath(First, Second);
}

EFI_DEVICE_PATH_PROTOCOL *AppendNodeToPath(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                           const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (ModuleDevicePathUtilities == nullptr) {
    return nullptr;
  }
  return ModuleDevicePathUtilities->AppendDeviceNode(Path, Node);
}

EFI_DEVICE_PATH_PROTOCOL *TakeNextPathInstance(EFI_DEVICE_PATH_PROTOCOL **Path,
                                               UINTN *InstanceSize) {
  // Neither *Path nor *InstanceSize is changed on this exit, so a loop that waits only for *Path
  // to become NULL would not end; test the returned pointer as well.
  if (ModuleDevicePathUtilities == nullptr) {
    return nullptr;
  }
  return ModuleDevicePathUtilities->GetNextDevicePathInstance(Path, InstanceSize);
}
