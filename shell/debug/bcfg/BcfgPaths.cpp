// The device paths bcfg stores: that of a file (whole, or from its hard-drive partition on),
// that of a controller handle, and that of a driver image.
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/common/FileLists.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/protoinfo/HandleRelations.h"
#include "shell/debug/bcfg/BcfgInternal.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// The first hard-drive media node of Path; NULL when it has none.
const EFI_DEVICE_PATH_PROTOCOL *FindHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The result points into Path rather than to a copy, so it is valid only while Path is.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsEndOfPath(Node);
       Node = StepToNextNode(Node)) {
    if (GetNodeType(Node) == MEDIA_DEVICE_PATH && GetNodeSubType(Node) == MEDIA_HARDDRIVE_DP) {
      return Node;
    }
  }
  return nullptr;
}

} // namespace

SHELL_STATUS ResolveFilePath(const CHAR16 *File, BOOLEAN Partial,
                             PoolPointer<EFI_DEVICE_PATH_PROTOCOL> &Path) {
  // Cleared first so that every failure return below leaves the caller with NULL.
  Path.Reset();
  FileListGuard List;
  // A successful call that yields no list is treated like a missing file.
  if (EFI_ERROR(OpenFilesByPattern(File, EFI_FILE_MODE_READ, List.Slot())) || !List) {
    PrintBcfg(STR_BCFG_FILE_OPEN_FAIL, u"bcfg", File);
    return SHELL_NOT_FOUND;
  }
  // Exactly one match is required because an option stores a single path; it also guarantees that
  // begin() below has an entry to refer to.
  if (CountFileEntries(List.Get()) != 1) {
    PrintBcfg(STR_BCFG_MULTIPLE_FILES, u"bcfg", File);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SHELL_FILE_INFO &Match = *FileEntries(List.Get()).begin();
  // Each entry carries its own open status, so a match can be listed and still have failed to
  // open.
  if (EFI_ERROR(Match.Status)) {
    PrintBcfg(STR_BCFG_FILE_DID_NOT_OPEN, u"bcfg", File);
    return SHELL_NOT_FOUND;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Whole(
      BoundShellProtocol->GetDevicePathFromFilePath(Match.FullName));
  if (!Whole) {
    PrintBcfg(STR_BCFG_NO_PATH_FOR_FILE, u"bcfg", Match.FullName);
    return SHELL_UNSUPPORTED;
  }
  if (!Partial) {
    Path.Reset(Whole.Release());
    return SHELL_SUCCESS;
  }
  // For a path such as PciRoot/Pci/HD/File, the partial form is HD/File: the nodes that locate the
  // controller are dropped and everything from the partition on is kept.
  const EFI_DEVICE_PATH_PROTOCOL *Partition = FindHardDriveNode(Whole.Get());
  if (Partition == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  // Partition lies inside the buffer Whole frees on return, and a pointer into the middle of a
  // pool block cannot be freed by itself, so the tail needs its own copy.
  Path.Reset(CloneDevicePath(Partition));
  if (!Path) {
    PrintBcfg(STR_BCFG_NO_MEMORY, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  return SHELL_SUCCESS;
}

EFI_STATUS GetDriverImagePath(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL **Path) {
  *Path = nullptr;
  // The interface belongs to the handle that carries it and is only read here, never freed.
  VOID *Interface = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   &Interface))) {
    return EFI_NOT_FOUND;
  }
  const auto *Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  // Device is borrowed too; the joined path is the one allocation, and the caller takes ownership
  // of it.
  const EFI_DEVICE_PATH_PROTOCOL *Device = GetHandleDevicePath(Image->DeviceHandle);
  if (Device == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Path = JoinDevicePaths(Device, Image->FilePath);
  // Both lookups have succeeded by now, so a NULL join is reported as lack of memory, which modh
  // tells apart from a wrong handle.
  return *Path == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Only the counts matter, so no handle lists are requested. The query results are not checked: a
// count left at its initial zero reads as no relation. ResolveOptionHandlePath takes a handle with
// no relations and no device path for a driver image.
BOOLEAN HasHandleRelations(EFI_HANDLE Handle) {
  UINTN Drivers = 0;
  UINTN Parents = 0;
  UINTN Children = 0;
  QueryHandleRelations(nullptr, Handle, HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER, &Drivers,
                       nullptr);
  QueryHandleRelations(nullptr, Handle, HR_PARENT_HANDLE, &Parents, nullptr);
  CollectChildControllers(Handle, &Children, nullptr);
  return Drivers != 0 || Parents != 0 || Children != 0;
}
