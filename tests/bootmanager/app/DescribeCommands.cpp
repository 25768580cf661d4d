// The test application's description commands:
//   loadfile TEXT             a handle with the path TEXT and a load-file protocol that has
//                             nothing to give (as a network boot child is before its download)
//   blockdev TEXT removable|fixed|none
//                             a handle with the path TEXT and block I/O of that kind (none: no
//                             block I/O)
//   describeall               "PATH: DESCRIPTION" for every handle whose path starts with the
//                             identification doubles' vendor node or the application's, in
//                             handle order, after MakeDescriptionsUnique
#include "tests/bootmanager/app/AppCommands.h"

#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/LoadFile.h"

namespace {

// The identification doubles' vendor node (platform/identify) and the application's own.
constexpr EFI_GUID kIdentifyVendor = {
    0x8e2f4c71, 0x5a3b, 0x4d96, {0xa0, 0x1c, 0x7b, 0x4e, 0x92, 0x35, 0xd6, 0x08}};
// A path given to loadfile or blockdev must start with one of these two nodes for describeall to
// list it.
constexpr EFI_GUID kAppVendor = {
    0x2d6a9e13, 0x7c4f, 0x4b58, {0x93, 0x0e, 0x6f, 0x1a, 0x8b, 0x27, 0xc5, 0x94}};

// The answer is the same for every request, including one that only asks for the size, so a caller
// never gets a buffer size to allocate.
EFI_STATUS EFIAPI NothingToLoad(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN,
                                UINTN *, VOID *) {
  return EFI_NOT_FOUND;
}
// It holds no state, so all loadfile handles share this one instance.
EFI_LOAD_FILE_PROTOCOL gLoadFile = {.LoadFile = NothingToLoad};

EFI_STATUS EFIAPI NoBlocks(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) {
  return EFI_UNSUPPORTED;
}
// Every read fails, so nothing on these devices, such as a partition table or file system, can be
// discovered; only their path and media flags count.
EFI_STATUS EFIAPI NoRead(EFI_BLOCK_IO_PROTOCOL *, UINT32, EFI_LBA, UINTN, VOID *) {
  return EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI NoWrite(EFI_BLOCK_IO_PROTOCOL *, UINT32, EFI_LBA, UINTN, const VOID *) {
  return EFI_WRITE_PROTECTED;
}
// Writes are refused, so there is never anything to flush.
EFI_STATUS EFIAPI NoFlush(EFI_BLOCK_IO_PROTOCOL *) {
  return EFI_SUCCESS;
}

// Media and block I/O records that the handles keep for the run.
constexpr UINTN kMaxBlockDevices = 8;
// The handles keep pointers into these arrays, so an entry must not move or be reused. gBlockIo[N]
// points to gMedia[N].
EFI_BLOCK_IO_MEDIA gMedia[kMaxBlockDevices];
EFI_BLOCK_IO_PROTOCOL gBlockIo[kMaxBlockDevices];
// The next free slot; it only grows.
UINTN gBlockDevices = 0;

// Looks at the first node only. Type, subtype and length are checked before the GUID is read, so a
// shorter node is never read past its end. The length may be larger because a vendor node can
// carry data after its GUID: VenHw(GUID,00000000) is 24 bytes against the structure's 20 and still
// matches.
BOOLEAN StartsWithVendor(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_GUID &Guid) {
  return Path != nullptr && GetNodeType(Path) == HARDWARE_DEVICE_PATH &&
         GetNodeSubType(Path) == HW_VENDOR_DP &&
         GetNodeLength(Path) >= sizeof(VENDOR_DEVICE_PATH) &&
         IsSameGuid(&reinterpret_cast<const VENDOR_DEVICE_PATH *>(Path)->Guid, &Guid);
}

EFI_STATUS LoadFileHandle(CommandWords &W) {
  // The path stays for the run, as the handle does.
  EFI_DEVICE_PATH_PROTOCOL *Path = ParseDevicePathText(W.Next());
  EFI_HANDLE Handle = nullptr;
  // Text that gives no path is reported as an invalid parameter without touching the handle
  // database. The error is also returned, which ends the run.
  EFI_STATUS Status = Path == nullptr ? EFI_INVALID_PARAMETER
                                      : ModuleBootServices->InstallMultipleProtocolInterfaces(
                                            &Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path,
                                            &EFI_LOAD_FILE_PROTOCOL_GUID, &gLoadFile, nullptr);
  PrintToConsole(u"loadfile: %r\r\n", Status);
  return Status;
}

// The path is not freed here, because the new handle goes on using it. "none" takes no slot, so it
// still works when the arrays are full; a ninth device with block I/O keeps the initial
// EFI_INVALID_PARAMETER.
EFI_STATUS BlockDevice(CommandWords &W) {
  EFI_DEVICE_PATH_PROTOCOL *Path = ParseDevicePathText(W.Next());
  const CHAR16 *Kind = W.Next();
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (Path != nullptr && CompareWide(Kind, u"none") == 0) {
    Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
        &Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path, nullptr);
  } else if (Path != nullptr && gBlockDevices < kMaxBlockDevices) {
    EFI_BLOCK_IO_MEDIA &Media = gMedia[gBlockDevices];
    // Clearing leaves LastBlock at 0, so the medium has a single block of 512 bytes.
    Media = {};
    // Any kind other than "removable" ends up as fixed.
    Media.RemovableMedia = CompareWide(Kind, u"removable") == 0;
    Media.MediaPresent = TRUE;
    Media.BlockSize = 512;
    // The slot number advances only here, after Media was taken from the same slot, so the two
    // records stay paired.
    EFI_BLOCK_IO_PROTOCOL &BlockIo = gBlockIo[gBlockDevices++];
    BlockIo = {.Revision = 0x00010000,
               .Media = &Media,
               .Reset = NoBlocks,
               .ReadBlocks = NoRead,
               .WriteBlocks = NoWrite,
               .FlushBlocks = NoFlush};
    Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
        &Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path, &EFI_BLOCK_IO_PROTOCOL_GUID, &BlockIo,
        nullptr);
  }
  PrintToConsole(u"blockdev: %r\r\n", Status);
  return Status;
}

// Works in two passes, because a description can be made unique only once all of them are
// collected. The first pass fills Options with the matching handles, the second prints and frees.
EFI_STATUS DescribeAll(CommandWords &) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(ByProtocol, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                       nullptr, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }
  PoolPointer<EFI_HANDLE> HandleBuffer(Handles);
  // Sized for every handle found, an upper bound for those that match. Zeroing leaves the fields
  // not set below empty for MakeDescriptionsUnique.
  PoolPointer<LoadOptionRecord> Options(ObtainZeroedPool(Count * sizeof(LoadOptionRecord)));
  if (!Options) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Described = 0;
  for (UINTN I = 0; I < Count; ++I) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[I]);
    if (!StartsWithVendor(Path, kIdentifyVendor) && !StartsWithVendor(Path, kAppVendor)) {
      continue;
    }
    // FilePath is borrowed from the handle and must not be freed; Description is owned by this
    // function.
    Options[Described].FilePath = Path;
    Options[Described++].Description = BuildBootOptionDescription(Handles[I]);
  }
  MakeDescriptionsUnique(Options.Get(), Described);
  for (UINTN I = 0; I < Described; ++I) {
    // Rendering can fail, in which case "?" stands for the path and the description is still
    // printed.
    PoolPointer<CHAR16> Text(RenderDevicePathText(Options[I].FilePath, FALSE, FALSE));
    PrintToConsole(u"%s: %s\r\n", Text ? Text.Get() : u"?",
                   Options[I].Description != nullptr ? Options[I].Description : u"(none)");
    if (Options[I].Description != nullptr) {
      // Options frees only the array of records, so each description has to be released on its
      // own.
      ReleasePool(Options[I].Description);
    }
  }
  return EFI_SUCCESS;
}

} // namespace

extern const AppCommand gDescribeCommands[] = {
    {u"loadfile", LoadFileHandle},
    {u"blockdev", BlockDevice},
    {u"describeall", DescribeAll},
};
extern const UINTN gDescribeCommandCount = sizeof gDescribeCommands / sizeof gDescribeCommands[0];
