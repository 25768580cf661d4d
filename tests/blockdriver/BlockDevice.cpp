// A block device that appears while the system runs: a resident driver whose entry installs a
// RAM-backed block I/O protocol and the device path PciRoot(0x0)/Pci(0x1F,0x0) on a new handle.
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/BlockIo.h"

// Presents a static 16 KiB array as a disk. The entry point fills in the media and protocol tables
// and publishes them with the device path; from then on callers reach the disk through the
// function pointers in gBlockIo. Reads and writes both pass through Check before they touch gData,
// and copy with the boot services pointer that the entry saved first. The installed interfaces are
// pointers to globals, so that storage must outlive the entry point.
IMAGE_WITHOUT_LIBRARIES();

namespace {

constexpr UINT32 kBlockSize = 512;
constexpr UINT64 kBlocks = 32;

struct AcpiNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Hid;
  UINT32 Uid;
};
struct PciNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(AcpiNode) == 12 && sizeof(PciNode) == 6);

// Packed so the nodes follow one another without padding, as a device path requires.
#pragma pack(push, 1)
struct PackedPath {
  AcpiNode Root;
  PciNode Pci;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(PackedPath) == 22);

// The PCI root bridge, EISA id PNP0A03.
constexpr UINT32 kRootBridgeHid = (0x0A03u << 16) | 0x41D0u;

// Each length is stored low byte first. PciNode holds the function before the device, so 0, 0x1F
// means device 0x1F, function 0.
PackedPath gPath = {
    {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(AcpiNode), 0}}, kRootBridgeHid, 0},
    {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PciNode), 0}}, 0, 0x1F},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}},
};

UINT8 gData[kBlockSize * kBlocks];
EFI_BLOCK_IO_MEDIA gMedia;
EFI_BLOCK_IO_PROTOCOL gBlockIo;
EFI_BOOT_SERVICES *gBS;

EFI_STATUS Check(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer) {
  if (MediaId != gMedia.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize % kBlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // The first test keeps kBlocks - Lba from wrapping below zero. At Lba 30, 1024 bytes are 2
  // blocks and just fit; 1536 bytes are 3 and are refused.
  if (Lba > gMedia.LastBlock || BufferSize / kBlockSize > kBlocks - Lba) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                       VOID *Buffer) {
  EFI_STATUS Status = Check(MediaId, Lba, BufferSize, Buffer);
  // An empty transfer succeeds without copying, but only after its media id, buffer pointer and
  // Lba have passed Check.
  if (!EFI_ERROR(Status) && BufferSize != 0) {
    gBS->CopyMem(Buffer, gData + Lba * kBlockSize, BufferSize);
  }
  return Status;
}

EFI_STATUS EFIAPI Write(EFI_BLOCK_IO_PROTOCOL *, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                        const VOID *Buffer) {
  EFI_STATUS Status = Check(MediaId, Lba, BufferSize, Buffer);
  if (!EFI_ERROR(Status) && BufferSize != 0) {
    gBS->CopyMem(gData + Lba * kBlockSize, Buffer, BufferSize);
  }
  return Status;
}

EFI_STATUS EFIAPI Flush(EFI_BLOCK_IO_PROTOCOL *) {
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  gBS = SystemTable->BootServices;
  gMedia.MediaId = 1;
  gMedia.MediaPresent = TRUE;
  gMedia.BlockSize = kBlockSize;
  gMedia.LastBlock = kBlocks - 1;
  gBlockIo.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
  gBlockIo.Media = &gMedia;
  gBlockIo.Reset = Reset;
  gBlockIo.ReadBlocks = Read;
  gBlockIo.WriteBlocks = Write;
  gBlockIo.FlushBlocks = Flush;
  // A null handle asks for a new one; the single call installs both protocols or neither.
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gPath,
                                                &EFI_BLOCK_IO_PROTOCOL_GUID, &gBlockIo, nullptr);
}
