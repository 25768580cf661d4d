// Handle device paths and file paths behind them.
#include "commonlib/devicepath/HandlePaths.h"

#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"

namespace {

// Looks up protocols through the boot services and builds file paths behind handles, turning each
// failed status into NULL. BuildFilePathForHandle makes a temporary path of one file node and an
// end node, then has JoinDevicePaths put the handle's own path in front of it. Both
// ModuleBootServices and the utilities protocol must therefore be set up before a path can be
// built.
constexpr UINTN kNodeHeader = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN kLargestNode = 0xFFFF;

} // namespace

EFI_DEVICE_PATH_PROTOCOL *GetHandleDevicePath(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(
          ModuleBootServices->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
}

EFI_DEVICE_PATH_PROTOCOL *BuildFilePathForHandle(EFI_HANDLE DeviceHandle,
                                                 const CHAR16 *FileName16) {
  // The size is in bytes and counts the NUL: a six-character name gives 14, and the node is then
  // 18 bytes long.
  UINTN NameSize = MeasureWideString(FileName16);
  // A longer name would wrap the node's 16-bit length.
  if (NameSize > kLargestNode - kNodeHeader) {
    return nullptr;
  }
  UINTN NodeLength = kNodeHeader + NameSize;
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> FileNode(
      ObtainZeroedPool(NodeLength + END_DEVICE_PATH_LENGTH));
  if (!FileNode) {
    return nullptr;
  }
  FileNode.Get()->Type = MEDIA_DEVICE_PATH;
  FileNode.Get()->SubType = MEDIA_FILEPATH_DP;
  SetNodeLength(FileNode.Get(), UINT16(NodeLength));
  MoveBytes(FileNode.Get() + 1, FileName16, NameSize);
  // The node's length has to be stored before this, because StepToNextNode uses it to find where
  // the end node goes.
  WriteEndOfPathNode(StepToNextNode(FileNode.Get()));

  const EFI_DEVICE_PATH_PROTOCOL *DevicePath =
      DeviceHandle != nullptr ? GetHandleDevicePath(DeviceHandle) : nullptr;
  return JoinDevicePaths(DevicePath, FileNode.Get());
}

VOID *LocateProtocolOrNull(const EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(Guid, nullptr, &Interface))) {
    return nullptr;
  }
  return Interface;
}
