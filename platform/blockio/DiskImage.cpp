// Disk images as block devices. The media record follows the file: every access first checks
// the file's identity and size, and a change gives a new MediaId and EFI_MEDIA_CHANGED once, so
// that a zero-length read is how a caller notices a replaced or resized image.
#include "platform/blockio/DiskImage.h"

#include "platform/core/Records.h"
#include "platform/fs/FileSystemCommon.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Serves block reads and writes from a host file through one heap record that holds the protocol,
// the media description and the open descriptor. OpenDiskImage fills the record, Attach takes its
// geometry from the file, and AddDiskImage publishes it on a handle. Reads and writes recover the
// record from the interface pointer, pass CheckRequest, where CheckMedia may attach a changed file
// again, and then move bytes with TransferAll. The record must keep its address, because
// Protocol.Media points into it.
constexpr UINT32 kDiskSignature = SIGNATURE_32('H', 'D', 'S', 'K');

struct DiskImage {
  EFI_BLOCK_IO_PROTOCOL Protocol; // first: the interface pointer is the record
  UINT32 Signature = kDiskSignature;
  EFI_BLOCK_IO_MEDIA Media{};
  std::string Path;
  int Fd = -1;
  bool ForcedReadOnly = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  std::vector<uint8_t> DevicePath;
};

namespace {

std::vector<DiskImagePtr> &InstalledDisks() {
  // Allocated once and not destroyed at exit, so the installed interface pointers stay valid
  // during static destruction.
  static auto *Disks = new std::vector<DiskImagePtr>();
  return *Disks;
}

DiskImage *DiskFrom(EFI_BLOCK_IO_PROTOCOL *This) {
  return RecordFromInterface<DiskImage, &DiskImage::Protocol, kDiskSignature>(This);
}

// Opens the file and describes it in the media record.
bool Attach(DiskImage &Disk, std::string &Error) {
  bool ReadOnly = Disk.ForcedReadOnly || access(Disk.Path.c_str(), W_OK) != 0;
  int Fd = open(Disk.Path.c_str(), (ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (Fd < 0) {
    Error = Disk.Path + ": " + std::strerror(errno);
    return false;
  }
  struct stat St {};
  // The new descriptor is examined, not the path, so the recorded identity belongs to the file
  // that reads and writes will use. The old descriptor and the record stay untouched until this
  // check has passed.
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    close(Fd);
    Error = Disk.Path + ": not a regular file";
    return false;
  }
  if (Disk.Fd >= 0) {
    close(Disk.Fd);
  }
  Disk.Fd = Fd;
  Disk.Device = St.st_dev;
  Disk.Inode = St.st_ino;
  Disk.Size = St.st_size;
  Disk.Media.MediaPresent = St.st_size >= off_t(kDiskBlockSize);
  Disk.Media.ReadOnly = ReadOnly;
  // A partial block at the end is out of reach: 5000 bytes hold 9 whole blocks, so LastBlock is 8.
  // Below 512 bytes the subtraction would wrap, so LastBlock is 0 and MediaPresent false.
  Disk.Media.LastBlock =
      St.st_size >= off_t(kDiskBlockSize) ? EFI_LBA(St.st_size / kDiskBlockSize) - 1 : 0;
  return true;
}

// EFI_MEDIA_CHANGED (once) when the file behind the disk is no longer the one described.
EFI_STATUS CheckMedia(DiskImage &Disk) {
  struct stat St {};
  bool Present = stat(Disk.Path.c_str(), &St) == 0;
  if (!Present && Disk.Inode == 0) {
    return EFI_NO_MEDIA; // still gone
  }
  bool Same =
      Present && St.st_dev == Disk.Device && St.st_ino == Disk.Inode && St.st_size == Disk.Size;
  if (Same) {
    return Disk.Media.MediaPresent ? EFI_SUCCESS : EFI_NO_MEDIA;
  }
  std::string Error;
  // The id moves on even if attaching fails, so a request made with the earlier id cannot match
  // the new state.
  ++Disk.Media.MediaId;
  if (!Attach(Disk, Error)) {
    Disk.Media.MediaPresent = FALSE;
    Disk.Media.LastBlock = 0;
    Disk.Device = 0;
    Disk.Inode = 0;
  }
  return EFI_MEDIA_CHANGED;
}

// Media state comes before the arguments, so a caller with a stale id or a bad buffer still learns
// of a change. A zero-length request then succeeds without a look at Buffer or Lba.
EFI_STATUS CheckRequest(DiskImage *Disk, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                        const VOID *Buffer) {
  EFI_STATUS Status = CheckMedia(*Disk);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // CheckMedia reports a change once, but a caller that keeps the old id goes on getting this
  // status.
  if (MediaId != Disk->Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize % kDiskBlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT64 Blocks = BufferSize / kDiskBlockSize;
  // Lba is tested first so that the subtraction cannot wrap, and no sum Lba + Blocks is formed
  // that could overflow. With LastBlock 7, Lba 6 leaves 7 - 6 + 1 = 2 blocks, so 1024 bytes fit
  // and 1536 do not.
  if (Lba > Disk->Media.LastBlock || Blocks > Disk->Media.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) {
  return DiskFrom(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Moves Size bytes between Buffer and the image at byte Start with Transfer (pread or pwrite),
// going on after interruptions and partial transfers; EFI_DEVICE_ERROR when the file fails or
// ends first.
template <typename Transfer, typename Byte>
EFI_STATUS TransferAll(Transfer Op, int Fd, Byte *Buffer, UINTN Size, UINT64 Start) {
  UINTN Done = 0;
  while (Done < Size) {
    ssize_t N = Op(Fd, Buffer + Done, Size - Done, off_t(Start + Done));
    if (N < 0 && errno == EINTR) {
      continue;
    }
    if (N <= 0) {
      return EFI_DEVICE_ERROR;
    }
    Done += UINTN(N);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                           UINTN BufferSize, VOID *Buffer) {
  DiskImage *Disk = DiskFrom(This);
  if (Disk == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckRequest(Disk, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  return TransferAll(pread, Disk->Fd, static_cast<UINT8 *>(Buffer), BufferSize,
                     Lba * kDiskBlockSize);
}

EFI_STATUS EFIAPI DiskWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                            UINTN BufferSize, const VOID *Buffer) {
  DiskImage *Disk = DiskFrom(This);
  if (Disk == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckRequest(Disk, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Tested before the zero-length case, so an empty write to a read-only disk also gives
  // EFI_WRITE_PROTECTED.
  if (Disk->Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  return TransferAll(pwrite, Disk->Fd, static_cast<const UINT8 *>(Buffer), BufferSize,
                     Lba * kDiskBlockSize);
}

EFI_STATUS EFIAPI DiskFlush(EFI_BLOCK_IO_PROTOCOL *This) {
  DiskImage *Disk = DiskFrom(This);
  if (Disk == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Disk->Media.ReadOnly) {
    return EFI_SUCCESS;
  }
  return fdatasync(Disk->Fd) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

} // namespace

DiskImagePtr OpenDiskImage(const std::string &Path, bool ReadOnly, uint32_t Index,
                           std::string &Error) {
  DiskImagePtr Disk(new DiskImage());
  Disk->Protocol = {
      .Revision = EFI_BLOCK_IO_PROTOCOL_REVISION,
      .Media = &Disk->Media,
      .Reset = DiskReset,
      .ReadBlocks = DiskRead,
      .WriteBlocks = DiskWrite,
      .FlushBlocks = DiskFlush,
  };
  Disk->Path = Path;
  Disk->ForcedReadOnly = ReadOnly;
  Disk->Media.MediaId = 1;
  Disk->Media.RemovableMedia = FALSE;
  Disk->Media.LogicalPartition = FALSE;
  Disk->Media.WriteCaching = FALSE;
  Disk->Media.BlockSize = kDiskBlockSize;
  Disk->Media.IoAlign = 0;
  if (!Attach(*Disk, Error)) {
    return nullptr;
  }
  Disk->DevicePath = VendorDevicePath(kDiskImageVendorGuid, Index);
  return Disk;
}

void DiskImageDeleter::operator()(DiskImage *Disk) const {
  if (Disk->Fd >= 0) {
    close(Disk->Fd);
  }
  Disk->Signature = 0;
  delete Disk;
}

EFI_BLOCK_IO_PROTOCOL *DiskImageBlockIo(DiskImage &Disk) {
  return &Disk.Protocol;
}

EFI_DEVICE_PATH_PROTOCOL *DiskImageDevicePath(DiskImage &Disk) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Disk.DevicePath.data());
}

EFI_STATUS AddDiskImage(EFI_BOOT_SERVICES *BootServices, const std::string &Path, bool ReadOnly,
                        EFI_HANDLE *Handle, std::string &Error) {
  auto &Disks = InstalledDisks();
  // The index is the number of disks installed so far: 0 for the first, 1 for the second. A failed
  // installation uses none up.
  auto Disk = OpenDiskImage(Path, ReadOnly, uint32_t(Disks.size()), Error);
  if (!Disk) {
    return EFI_NOT_FOUND;
  }
  *Handle = nullptr;
  EFI_STATUS Status = BootServices->InstallMultipleProtocolInterfaces(
      Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, DiskImageDevicePath(*Disk),
      &EFI_BLOCK_IO_PROTOCOL_GUID, DiskImageBlockIo(*Disk), nullptr);
  if (EFI_ERROR(Status)) {
    Error = Path + ": the disk could not be installed";
    return Status;
  }
  // Moving the pointer leaves the record at the address just installed. On the error return above,
  // Disk still owns the record and frees it.
  Disks.push_back(std::move(Disk));
  // As a boot manager would: partitions and file systems on the disk appear at once.
  BootServices->ConnectController(*Handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

} // namespace platform
