// Fuzz target: arbitrary bytes as a disk. Partition discovery and the FAT driver must refuse or
// read them safely: mount, walk every directory, read every file, create and delete one.
#include "platform/disk/Fat.h"
#include "platform/disk/Partition.h"

#include <cstring>
#include <vector>

namespace {

// Protocol has to stay first: the callbacks cast the interface pointer straight back to
// MemoryDisk.
struct MemoryDisk {
  EFI_BLOCK_IO_PROTOCOL Protocol;
  EFI_BLOCK_IO_MEDIA Media;
  std::vector<UINT8> Bytes;
};

EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}

// Size / 512 is compared with the blocks left after Lba, so a huge Lba from a damaged volume
// cannot wrap the sum. On a 4-block disk, Lba 3 allows 512 bytes.
EFI_STATUS Check(MemoryDisk *D, EFI_LBA Lba, UINTN Size) {
  if (Size % 512 != 0 || Lba > D->Media.LastBlock || Size / 512 > D->Media.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *This, UINT32, EFI_LBA Lba, UINTN Size, VOID *Buf) {
  auto *D = reinterpret_cast<MemoryDisk *>(This);
  // An empty transfer succeeds whatever its Lba, and the copy below is skipped so that Bytes is
  // not indexed.
  EFI_STATUS S = Size == 0 ? EFI_SUCCESS : Check(D, Lba, Size);
  if (!EFI_ERROR(S) && Size != 0) {
    std::memcpy(Buf, &D->Bytes[Lba * 512], Size);
  }
  return S;
}

EFI_STATUS EFIAPI Write(EFI_BLOCK_IO_PROTOCOL *This, UINT32, EFI_LBA Lba, UINTN Size,
                        const VOID *Buf) {
  auto *D = reinterpret_cast<MemoryDisk *>(This);
  EFI_STATUS S = Size == 0 ? EFI_SUCCESS : Check(D, Lba, Size);
  if (!EFI_ERROR(S) && Size != 0) {
    std::memcpy(&D->Bytes[Lba * 512], Buf, Size);
  }
  return S;
}

EFI_STATUS EFIAPI Flush(EFI_BLOCK_IO_PROTOCOL *) {
  return EFI_SUCCESS;
}

// Bounded because damaged directories can be endless or nested in themselves: 64 entries per
// directory and depths 0 to 5.
void Walk(EFI_FILE_PROTOCOL *Dir, int Depth) {
  for (int Entries = 0; Entries < 64 && Depth < 6; ++Entries) {
    alignas(8) UINT8 Buf[1024];
    UINTN N = sizeof Buf;
    if (Dir->Read(Dir, &N, Buf) != EFI_SUCCESS || N == 0) {
      return;
    }
    auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Buf);
    const CHAR16 *Name = Info->FileName;
    // The dot entries lead back to this directory or its parent and would only repeat the walk.
    bool Dots = Name[0] == u'.' && (Name[1] == 0 || (Name[1] == u'.' && Name[2] == 0));
    EFI_FILE_PROTOCOL *Sub = nullptr;
    if (Dots || Dir->Open(Dir, &Sub, Info->FileName, EFI_FILE_MODE_READ, 0) != EFI_SUCCESS) {
      continue;
    }
    if (Info->Attribute & EFI_FILE_DIRECTORY) {
      Walk(Sub, Depth + 1);
    } else {
      char Data[2048];
      // Reads at most 16 * 2048 bytes of a file, since its recorded size may be enormous.
      for (int K = 0; K < 16; ++K) {
        UINTN M = sizeof Data;
        if (Sub->Read(Sub, &M, Data) != EFI_SUCCESS || M == 0) {
          break;
        }
      }
    }
    Sub->Close(Sub);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // At least one whole block is needed, or LastBlock below would wrap to a huge number.
  if (Size < 512) {
    return 0;
  }
  MemoryDisk Disk;
  // A partial block at the end is cut off: 1300 input bytes give 1024, so LastBlock is 1.
  Disk.Bytes.assign(Data, Data + Size - Size % 512);
  Disk.Media = {};
  Disk.Media.MediaId = 1;
  Disk.Media.MediaPresent = TRUE;
  Disk.Media.BlockSize = 512;
  Disk.Media.LastBlock = Disk.Bytes.size() / 512 - 1;
  Disk.Protocol = {EFI_BLOCK_IO_PROTOCOL_REVISION, &Disk.Media, Reset, Read, Write, Flush};

  std::vector<platform::FoundPartition> Parts;
  // The result is ignored, as any status is acceptable here. The same bytes are then mounted whole
  // as a FAT volume, whatever was found.
  platform::FindPartitions(&Disk.Protocol, Parts);

  std::string Error;
  // Declared after Disk, so it is destroyed first while the block device under it still exists.
  platform::FatVolumePtr Volume = platform::MountFat(&Disk.Protocol, Error);
  if (!Volume) {
    return 0;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (platform::FatProtocol(*Volume)->OpenVolume(platform::FatProtocol(*Volume), &Root) !=
      EFI_SUCCESS) {
    return 0;
  }
  Walk(Root, 0);
  EFI_FILE_PROTOCOL *F = nullptr;
  if (Root->Open(Root, &F, u"fuzz.txt",
                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                 0) == EFI_SUCCESS) {
    UINTN N = 5;
    F->Write(F, &N, "fuzz!");
    // Delete also closes the handle, so no Close follows.
    F->Delete(F);
  }
  Root->Close(Root);
  return 0;
}
