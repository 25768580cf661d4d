// Driver bindings over Partition.* and Fat.*. The partition driver takes a whole disk's block
// I/O BY_DRIVER and gives each partition a child handle; the FAT driver takes a block device
// BY_DRIVER (a partition, or a whole unpartitioned disk) and installs the simple file system on
// the same handle. A partitioned disk is therefore never mounted whole.
#include "platform/disk/DiskDrivers.h"

#include "platform/disk/Fat.h"
#include "platform/disk/Partition.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/SimpleFileSystem.h"

#include <map>
#include <vector>

namespace platform {
namespace {

// Connects block devices to the partition and FAT code through the UEFI driver model. Supported
// probes a controller and closes it again, Start opens it BY_DRIVER and keeps that open, and Stop
// undoes Start. What Start creates lives in two maps keyed by controller handle, so Stop can find
// it again. Both drivers reach the firmware through this pointer, so InstallDiskDrivers must run
// before either binding is called.
EFI_BOOT_SERVICES *gBs = nullptr;

// The child handles made for one disk, each with the device behind its installed interfaces. An
// entry must stay here as long as its handle carries those interfaces.
struct PartitionChildren {
  std::vector<std::pair<EFI_HANDLE, PartitionDevicePtr>> Children;
};
// Allocated once and not destroyed at exit, so no partition device is torn down during static
// destruction.
std::map<EFI_HANDLE, PartitionChildren> &Disks() {
  static auto *Map = new std::map<EFI_HANDLE, PartitionChildren>();
  return *Map;
}
std::map<EFI_HANDLE, FatVolumePtr> &Volumes() {
  static auto *Map = new std::map<EFI_HANDLE, FatVolumePtr>();
  return *Map;
}

// A BY_DRIVER open gives one driver exclusive hold of the block I/O. If another driver has it the
// call fails with EFI_ACCESS_DENIED, and if this driver has it already, with EFI_ALREADY_STARTED;
// callers pass both on unchanged.
EFI_STATUS OpenBlockIo(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                       EFI_BLOCK_IO_PROTOCOL **BlockIo) {
  return gBs->OpenProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID,
                           reinterpret_cast<VOID **>(BlockIo), This->DriverBindingHandle,
                           Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
}

// Must name the same agent and controller pair as OpenBlockIo, or the open is not found and stays
// in place.
void CloseBlockIo(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  gBs->CloseProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, This->DriverBindingHandle,
                     Controller);
}

// Partition driver -------------------------------------------------------------------------------
EFI_STATUS EFIAPI PartitionSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockIo(This, Controller, &BlockIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Logical partitions are refused, so the driver does not start on the child handles it made
  // itself.
  bool Whole = BlockIo->Media->MediaPresent && !BlockIo->Media->LogicalPartition;
  std::vector<FoundPartition> Found;
  Status = Whole ? FindPartitions(BlockIo, Found) : EFI_UNSUPPORTED;
  // The probe must leave nothing open, otherwise the following Start would find the block I/O
  // already held.
  CloseBlockIo(This, Controller);
  return EFI_ERROR(Status) ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// On success the block I/O stays open BY_DRIVER until PartitionStop is called with no children. If
// no partition can be read it is closed here and the error returned.
EFI_STATUS EFIAPI PartitionStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockIo(This, Controller, &BlockIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  gBs->HandleProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Path));
  std::vector<FoundPartition> Found;
  Status = FindPartitions(BlockIo, Found);
  if (EFI_ERROR(Status)) {
    CloseBlockIo(This, Controller);
    return Status;
  }
  // The record is created even when every child fails to install, in which case the disk is
  // started with an empty list.
  PartitionChildren &Record = Disks()[Controller];
  for (const FoundPartition &Partition : Found) {
    PartitionDevicePtr Device = OpenPartition(BlockIo, Path, Partition);
    EFI_HANDLE Child = nullptr;
    Status = gBs->InstallMultipleProtocolInterfaces(
        &Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, PartitionDevicePath(*Device),
        &EFI_BLOCK_IO_PROTOCOL_GUID, PartitionBlockIo(*Device), &EFI_PARTITION_INFO_PROTOCOL_GUID,
        PartitionInfo(*Device), nullptr);
    if (EFI_ERROR(Status)) {
      continue; // e.g. two partitions with the same path; the others still appear
    }
    // The BY_CHILD_CONTROLLER open records the parent and child link, which is how
    // DisconnectController learns which children to pass to PartitionStop.
    VOID *Ignored = nullptr;
    gBs->OpenProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, &Ignored, This->DriverBindingHandle,
                      Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Record.Children.emplace_back(Child, std::move(Device));
  }
  return EFI_SUCCESS;
}

// Disconnecting takes two kinds of call: one with the child handles to destroy, then one with
// Count 0 to let go of the disk itself.
EFI_STATUS EFIAPI PartitionStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                UINTN Count, EFI_HANDLE *ChildHandles) {
  auto It = Disks().find(Controller);
  if (Count == 0) {
    CloseBlockIo(This, Controller);
    // A record that still lists children is kept, because their handles still use the devices in
    // it.
    if (It != Disks().end() && It->second.Children.empty()) {
      Disks().erase(It);
    }
    return EFI_SUCCESS;
  }
  if (It == Disks().end()) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  auto &Children = It->second.Children;
  for (UINTN I = 0; I < Count; ++I) {
    for (auto C = Children.begin(); C != Children.end(); ++C) {
      if (C->first != ChildHandles[I]) {
        continue;
      }
      // The child's open on the parent goes first; if the uninstall then fails it is opened again
      // below, so the link matches the child that remains.
      gBs->CloseProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, This->DriverBindingHandle,
                         C->first);
      EFI_STATUS Status = gBs->UninstallMultipleProtocolInterfaces(
          C->first, &EFI_DEVICE_PATH_PROTOCOL_GUID, PartitionDevicePath(*C->second),
          &EFI_BLOCK_IO_PROTOCOL_GUID, PartitionBlockIo(*C->second),
          &EFI_PARTITION_INFO_PROTOCOL_GUID, PartitionInfo(*C->second), nullptr);
      if (EFI_ERROR(Status)) {
        VOID *Ignored = nullptr;
        gBs->OpenProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, &Ignored,
                          This->DriverBindingHandle, C->first,
                          EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        // One stubborn child does not stop the loop; the others are still removed and the failure
        // is reported at the end.
        Result = EFI_DEVICE_ERROR;
      } else {
        Children.erase(C);
      }
      // The erase above invalidated C, so the inner loop must end here.
      break;
    }
  }
  return Result;
}

// FAT driver -------------------------------------------------------------------------------------
// Opens Controller's block I/O BY_DRIVER and mounts the FAT volume on it; EFI_UNSUPPORTED, with
// the block I/O closed again, when it holds none.
EFI_STATUS OpenAndMount(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        FatVolumePtr &Volume) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockIo(This, Controller, &BlockIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::string Error;
  Volume = MountFat(BlockIo, Error);
  if (!Volume) {
    CloseBlockIo(This, Controller);
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// Probes by a complete mount, so a volume that passes here has already had its boot sector and FAT
// read and checked.
EFI_STATUS EFIAPI FatSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *) {
  FatVolumePtr Volume;
  EFI_STATUS Status = OpenAndMount(This, Controller, Volume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The volume goes before the block I/O is closed, since destroying a mounted volume can still
  // use it.
  Volume.reset();
  CloseBlockIo(This, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *) {
  FatVolumePtr Volume;
  EFI_STATUS Status = OpenAndMount(This, Controller, Volume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = Controller;
  Status = gBs->InstallProtocolInterface(&Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                         EFI_NATIVE_INTERFACE, FatProtocol(*Volume));
  if (EFI_ERROR(Status)) {
    CloseBlockIo(This, Controller);
    return Status;
  }
  // The installed interface lies inside the volume, so the map takes ownership until FatStop.
  Volumes()[Controller] = std::move(Volume);
  return EFI_SUCCESS;
}

// Refuses while files are open or the uninstall fails, and in both cases the volume stays mounted
// and listed.
EFI_STATUS EFIAPI FatStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN,
                          EFI_HANDLE *) {
  auto It = Volumes().find(Controller);
  if (It == Volumes().end()) {
    return EFI_DEVICE_ERROR;
  }
  // Open files keep the volume in use.
  if (FatOpenHandles(*It->second) != 0) {
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = gBs->UninstallProtocolInterface(
      Controller, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, FatProtocol(*It->second));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Erasing runs the volume's deleter, which flushes the FAT, so it has to happen while the block
  // I/O is still open.
  Volumes().erase(It);
  CloseBlockIo(This, Controller);
  return EFI_SUCCESS;
}

// ConnectController tries bindings with a higher Version first, so at 0x20 this driver sees a disk
// before the FAT driver at 0x10 and, once started, holds its block I/O.
EFI_DRIVER_BINDING_PROTOCOL gPartitionBinding = {
    .Supported = PartitionSupported,
    .Start = PartitionStart,
    .Stop = PartitionStop,
    .Version = 0x20,
    .ImageHandle = nullptr,
    .DriverBindingHandle = nullptr,
};
EFI_DRIVER_BINDING_PROTOCOL gFatBinding = {
    .Supported = FatSupported,
    .Start = FatStart,
    .Stop = FatStop,
    .Version = 0x10,
    .ImageHandle = nullptr,
    .DriverBindingHandle = nullptr,
};

} // namespace

// Resets the shared state and installs both bindings. An error at the second leaves the first one
// installed.
EFI_STATUS InstallDiskDrivers(EFI_BOOT_SERVICES *BootServices) {
  gBs = BootServices;
  Disks().clear();
  Volumes().clear();
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : {&gPartitionBinding, &gFatBinding}) {
    EFI_HANDLE Handle = nullptr;
    Binding->ImageHandle = nullptr;
    Binding->DriverBindingHandle = nullptr;
    EFI_STATUS Status = BootServices->InstallProtocolInterface(
        &Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Binding);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The handle exists only after the install, so it is filled in afterwards; the Open and Close
    // calls above use it as their agent handle.
    Binding->ImageHandle = Handle;
    Binding->DriverBindingHandle = Handle;
  }
  return EFI_SUCCESS;
}

} // namespace platform
