// The RAM disk stand-in: one record per registered disk, found again by its device path.
#include "platform/ramdisk/RamDiskStandIn.h"

#include "platform/core/Memory.h"
#include "platform/core/Records.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/RamDisk.h"

#include <cstring>
#include <memory>
#include <vector>

namespace platform {
namespace {

// Serves block I/O from memory ranges that callers register through a RAM disk protocol. Register
// builds a record, installs its device path and block interface on a handle and keeps it in state
// shared by the whole process; Read and Write go from the interface pointer back to that record
// and copy bytes once CheckRequest agrees. Unregister finds the record by comparing path bytes and
// takes it down. ConfigureRamDiskStandIn has to run before InstallRamDiskStandIn, which also sets
// the boot services that Register and Unregister call.
constexpr uint32_t kSignature = SIGNATURE_32('R', 'D', 'S', 'I');
constexpr UINT32 kBlockSize = 512;

struct RamDisk {
  EFI_BLOCK_IO_PROTOCOL BlockIo; // first: the interface pointer is the record
  uint32_t Signature = kSignature;
  EFI_BLOCK_IO_MEDIA Media{};
  uint8_t *Base = nullptr;
  uint64_t Size = 0;
  EFI_HANDLE Handle = nullptr;
  // This buffer is itself the installed device path, so it must not be resized or freed while the
  // handle carries the protocol.
  std::vector<uint8_t> Path;
};

struct State {
  bool Enabled = false;
  EFI_BOOT_SERVICES *Bs = nullptr;
  std::vector<std::unique_ptr<RamDisk>> Disks;
  EFI_HANDLE Handle = nullptr;
};

State &S() {
  static State St;
  return St;
}

RamDisk *From(EFI_BLOCK_IO_PROTOCOL *This) {
  return RecordFromInterface<RamDisk, &RamDisk::BlockIo, kSignature>(This);
}

// Adds up node lengths until the node that ends the entire path. A 12-byte node followed by the
// 4-byte end node gives 16 with the end and 12 without; a null path gives 0.
size_t PathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, bool WithEnd) {
  size_t Size = 0;
  for (auto *N = reinterpret_cast<const uint8_t *>(Path); N != nullptr;) {
    uint16_t Length = uint16_t(N[2] | (N[3] << 8));
    if (N[0] == END_DEVICE_PATH_TYPE && N[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return WithEnd ? Size + Length : Size;
    }
    // A node is at least its 4-byte header, and a length of 0 would keep the loop on the same node
    // forever.
    if (Length < 4) {
      return 0;
    }
    Size += Length;
    N += Length;
  }
  return 0;
}

EFI_STATUS CheckRequest(RamDisk *D, UINT32 MediaId, EFI_LBA Lba, UINTN Size, const VOID *Buffer) {
  if (D == nullptr || (Size != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (MediaId != D->Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Size % kBlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  uint64_t Blocks = D->Size / kBlockSize;
  // Testing Lba first keeps Blocks - Lba from wrapping, and comparing block counts avoids a sum
  // that could overflow. On a 1 MiB disk of 2048 blocks, 1024 bytes at Lba 2047 ask for 2 blocks
  // where 1 is left, so they are refused.
  if (Lba > Blocks || Size / kBlockSize > Blocks - Lba) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                       VOID *Buffer) {
  RamDisk *D = From(This);
  EFI_STATUS Status = CheckRequest(D, MediaId, Lba, Size, Buffer);
  if (!EFI_ERROR(Status) && Size != 0) {
    std::memcpy(Buffer, D->Base + Lba * kBlockSize, Size);
  }
  return Status;
}

EFI_STATUS EFIAPI Write(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                        const VOID *Buffer) {
  RamDisk *D = From(This);
  EFI_STATUS Status = CheckRequest(D, MediaId, Lba, Size, Buffer);
  if (!EFI_ERROR(Status) && Size != 0) {
    std::memcpy(D->Base + Lba * kBlockSize, Buffer, Size);
  }
  return Status;
}

EFI_STATUS EFIAPI Flush(EFI_BLOCK_IO_PROTOCOL *) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Register(UINT64 Base, UINT64 Size, EFI_GUID *Type,
                           EFI_DEVICE_PATH_PROTOCOL *Parent,
                           EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (Base == 0 || Size == 0 || Size % kBlockSize != 0 || Type == nullptr ||
      DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto D = std::make_unique<RamDisk>();
  D->Base = reinterpret_cast<uint8_t *>(Base);
  D->Size = Size;
  D->Media = {.MediaId = 1,
              .RemovableMedia = FALSE,
              .MediaPresent = TRUE,
              .LogicalPartition = FALSE,
              .ReadOnly = FALSE,
              .WriteCaching = FALSE,
              .BlockSize = kBlockSize,
              .IoAlign = 0,
              .LastBlock = Size / kBlockSize - 1};
  D->BlockIo = {.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION,
                .Media = &D->Media,
                .Reset = Reset,
                .ReadBlocks = Read,
                .WriteBlocks = Write,
                .FlushBlocks = Flush};
  const size_t ParentSize = Parent != nullptr ? PathSize(Parent, false) : 0;
  MEDIA_RAM_DISK_DEVICE_PATH Node{};
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, {sizeof Node, 0}};
  // The end address is inclusive: 0x10000 bytes at 0x100000 end at 0x10FFFF.
  const uint64_t End = Base + Size - 1;
  Node.StartingAddr[0] = uint32_t(Base);
  Node.StartingAddr[1] = uint32_t(Base >> 32);
  Node.EndingAddr[0] = uint32_t(End);
  Node.EndingAddr[1] = uint32_t(End >> 32);
  Node.TypeGuid = *Type;
  D->Path.resize(ParentSize + sizeof Node + END_DEVICE_PATH_LENGTH);
  if (ParentSize != 0) {
    std::memcpy(D->Path.data(), Parent, ParentSize);
  }
  std::memcpy(D->Path.data() + ParentSize, &Node, sizeof Node);
  const uint8_t EndNode[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::memcpy(D->Path.data() + ParentSize + sizeof Node, EndNode, 4);
  // The path encodes parent, range and type, so a registration that equals an earlier one in all
  // of them is refused before anything is installed.
  for (const auto &Other : S().Disks) {
    if (Other->Path == D->Path) {
      return EFI_ALREADY_STARTED;
    }
  }
  // The caller receives a separate pool copy of the path. It is allocated before the install, so
  // running out of memory leaves no protocol to take back.
  VOID *Copy = nullptr;
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, D->Path.size(), &Copy))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Copy, D->Path.data(), D->Path.size());
  EFI_STATUS Status = S().Bs->InstallMultipleProtocolInterfaces(
      &D->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, D->Path.data(), &EFI_BLOCK_IO_PROTOCOL_GUID,
      &D->BlockIo, nullptr);
  if (EFI_ERROR(Status)) {
    FreePool(Copy);
    return Status;
  }
  // The handle is read now because the move leaves D null. The record itself keeps its address, so
  // the installed pointers into it stay valid.
  EFI_HANDLE Handle = D->Handle;
  S().Disks.push_back(std::move(D));
  S().Bs->ConnectController(Handle, nullptr, nullptr, TRUE);
  *DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unregister(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const size_t Size = PathSize(DevicePath, true);
  auto &Disks = S().Disks;
  for (auto It = Disks.begin(); It != Disks.end(); ++It) {
    RamDisk &D = **It;
    // Sizes are compared first so that memcmp stays within both paths. A malformed path measures
    // 0, which no stored path does, and ends in EFI_NOT_FOUND.
    if (D.Path.size() != Size || std::memcmp(D.Path.data(), DevicePath, Size) != 0) {
      continue;
    }
    S().Bs->DisconnectController(D.Handle, nullptr, nullptr);
    EFI_STATUS Status = S().Bs->UninstallMultipleProtocolInterfaces(
        D.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, D.Path.data(), &EFI_BLOCK_IO_PROTOCOL_GUID,
        &D.BlockIo, nullptr);
    // The record stays in the list on failure, because the handle may still point into it.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    D.Signature = 0;
    Disks.erase(It);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_RAM_DISK_PROTOCOL gProtocol = {.Register = Register, .Unregister = Unregister};

} // namespace

void ConfigureRamDiskStandIn(bool Enabled) {
  S().Enabled = Enabled;
}

void InstallRamDiskStandIn(Platform &P) {
  State &St = S();
  St.Disks.clear();
  St.Bs = &P.BootServices;
  // A null handle makes InstallProtocolInterface create a new one.
  St.Handle = nullptr;
  if (St.Enabled) {
    P.BootServices.InstallProtocolInterface(&St.Handle, &EFI_RAM_DISK_PROTOCOL_GUID,
                                            EFI_NATIVE_INTERFACE, &gProtocol);
  }
}

} // namespace platform
