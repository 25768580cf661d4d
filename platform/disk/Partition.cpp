// Partition tables. Every field read from the disk is bounded by the disk's size before use: a
// header that points past the end, an entry array that would not fit, an extended chain that
// loops or a partition that overlaps the tables is refused or left out, never followed.
#include "platform/disk/Partition.h"

#include "platform/core/Crc32.h"
#include "platform/core/Records.h"
#include "uefi/DevicePathNodes.h"

#include <cstring>
#include <set>

namespace platform {

// Tag stored in each device record; DeviceFrom passes it to the record lookup, and the deleter
// zeroes it.
constexpr UINT32 kPartitionSignature = SIGNATURE_32('H', 'P', 'R', 'T');

// Protocol.Media points at this record's own Media, and callers hold pointers into Protocol, Info
// and DevicePath, so the record must stay at one address: do not copy or move it. Disk is
// borrowed, so the underlying disk has to outlive the partition.
struct PartitionDevice {
  EFI_BLOCK_IO_PROTOCOL Protocol; // first: the interface pointer is the record
  UINT32 Signature = kPartitionSignature;
  // A copy of the disk's media with LogicalPartition and LastBlock changed; CheckRequest refreshes
  // the id and the presence flag from the disk.
  EFI_BLOCK_IO_MEDIA Media{};
  EFI_BLOCK_IO_PROTOCOL *Disk = nullptr;
  // Added to the caller's block number to get the block on the disk.
  EFI_LBA Start = 0;
  EFI_PARTITION_INFO_PROTOCOL Info{};
  std::vector<UINT8> DevicePath;
};

namespace {

constexpr UINT8 kMbrTypeProtective = 0xEE;
constexpr UINT8 kMbrTypeEfiSystem = 0xEF;
// Bounds the walk in FindLogical even when no boot record address repeats.
constexpr unsigned kMaxLogicalPartitions = 128;

// The entry points below treat a null result as an invalid interface pointer.
PartitionDevice *DeviceFrom(EFI_BLOCK_IO_PROTOCOL *This) {
  return RecordFromInterface<PartitionDevice, &PartitionDevice::Protocol, kPartitionSignature>(
      This);
}

// Little-endian and free of alignment needs: bytes 78 56 34 12 give 0x12345678. The cast comes
// before the shift so that a top byte of 0x80 or more is not shifted into an int's sign bit.
UINT32 Get32(const UINT8 *P) {
  return UINT32(P[0]) | (UINT32(P[1]) << 8) | (UINT32(P[2]) << 16) | (UINT32(P[3]) << 24);
}
UINT64 Get64(const UINT8 *P) {
  return UINT64(Get32(P)) | (UINT64(Get32(P + 4)) << 32);
}

// Used twice: to send a primary slot to FindLogical and to recognise the link entry inside an
// extended boot record.
bool IsExtended(UINT8 Type) {
  return Type == 0x05 || Type == 0x0F || Type == 0x85;
}

// Out becomes exactly Blocks whole blocks. Callers index fixed offsets up to 511 in it, which
// relies on FindPartitions having refused block sizes under 512.
EFI_STATUS ReadBlock(EFI_BLOCK_IO_PROTOCOL *Disk, EFI_LBA Lba, std::vector<UINT8> &Out,
                     UINTN Blocks = 1) {
  Out.assign(size_t(Disk->Media->BlockSize) * Blocks, 0);
  return Disk->ReadBlocks(Disk, Disk->Media->MediaId, Lba, Out.size(), Out.data());
}

// A GPT header at Lba, checked: signature, size, CRC, its own LBA, usable range and entry array
// inside the disk, then the entry array's CRC.
bool ReadGptHeader(EFI_BLOCK_IO_PROTOCOL *Disk, EFI_LBA Lba, std::vector<UINT8> &Header,
                   std::vector<UINT8> &Entries) {
  const UINT64 Last = Disk->Media->LastBlock;
  const UINT32 BlockSize = Disk->Media->BlockSize;
  if (EFI_ERROR(ReadBlock(Disk, Lba, Header))) {
    return false;
  }
  const UINT8 *H = Header.data();
  UINT32 HeaderSize = Get32(H + 12);
  // At least 92 bytes puts the entry array's CRC (offset 88) under the header CRC; at most one
  // block keeps the copy below inside the buffer. A header whose recorded LBA differs from where
  // it was read is refused.
  if (std::memcmp(H, "EFI PART", 8) != 0 || HeaderSize < 92 || HeaderSize > BlockSize ||
      Get64(H + 24) != Lba) {
    return false;
  }
  std::vector<UINT8> Copy(H, H + HeaderSize);
  // The CRC is defined with its own field as zero. A copy is cleared because the header itself
  // goes back to FindGpt.
  std::memset(&Copy[16], 0, 4);
  if (Crc32(Copy.data(), Copy.size()) != Get32(H + 16)) {
    return false;
  }
  UINT64 FirstUsable = Get64(H + 40);
  UINT64 LastUsable = Get64(H + 48);
  UINT64 EntryLba = Get64(H + 72);
  UINT32 Count = Get32(H + 80);
  UINT32 EntrySize = Get32(H + 84);
  // These limits keep the size arithmetic small, at most 4096 * 4096 = 16 MiB, and an entry of 128
  // bytes or more covers the structure FindGpt copies out.
  if (FirstUsable > LastUsable || LastUsable > Last || EntrySize < 128 || EntrySize % 8 != 0 ||
      Count == 0 || Count > 4096 || EntrySize > 4096 || EntryLba > Last) {
    return false;
  }
  UINT64 Bytes = UINT64(Count) * EntrySize;
  // Rounded up to whole blocks: 128 entries of 128 bytes are 16384 bytes, or 32 blocks of 512.
  UINT64 Blocks = (Bytes + BlockSize - 1) / BlockSize;
  // EntryLba <= Last was tested above, so the subtraction cannot wrap, whereas EntryLba + Blocks
  // could.
  if (Blocks > Last - EntryLba + 1) {
    return false;
  }
  if (EFI_ERROR(ReadBlock(Disk, EntryLba, Entries, UINTN(Blocks)))) {
    return false;
  }
  // The CRC covers the entries alone, not the padding up to the end of the last block.
  return Crc32(Entries.data(), size_t(Bytes)) == Get32(H + 88);
}

// Falls back from the primary header to the backup, then turns each used entry with a valid range
// into a FoundPartition. The corrupted status means that neither header passed; a valid table with
// no usable entry still returns success with Out empty.
EFI_STATUS FindGpt(EFI_BLOCK_IO_PROTOCOL *Disk, std::vector<FoundPartition> &Out) {
  std::vector<UINT8> Header;
  std::vector<UINT8> Entries;
  bool Good = ReadGptHeader(Disk, 1, Header, Entries);
  if (!Good) {
    // The backup header sits in the last block.
    Good = ReadGptHeader(Disk, Disk->Media->LastBlock, Header, Entries);
  }
  if (!Good) {
    return EFI_VOLUME_CORRUPTED;
  }
  // Header and Entries hold whichever copy passed, so these fields have already been checked.
  const UINT8 *H = Header.data();
  UINT64 FirstUsable = Get64(H + 40);
  UINT64 LastUsable = Get64(H + 48);
  UINT32 Count = Get32(H + 80);
  UINT32 EntrySize = Get32(H + 84);
  for (UINT32 I = 0; I < Count; ++I) {
    EFI_PARTITION_ENTRY E;
    // The stride is the table's EntrySize, which may exceed the structure; the extra bytes are
    // ignored.
    std::memcpy(&E, &Entries[size_t(I) * EntrySize], sizeof E);
    static const EFI_GUID Unused{};
    if (E.PartitionTypeGUID == Unused) {
      continue;
    }
    // One bad range drops that entry alone. Numbers come from the table index, so the partitions
    // after it keep theirs.
    if (E.StartingLBA < FirstUsable || E.EndingLBA > LastUsable || E.StartingLBA > E.EndingLBA) {
      continue;
    }
    FoundPartition P;
    P.Number = I + 1;
    P.Start = E.StartingLBA;
    // Both ends are inclusive: 2048 to 4095 is 2048 blocks.
    P.Blocks = E.EndingLBA - E.StartingLBA + 1;
    P.Info.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
    P.Info.Type = PARTITION_TYPE_GPT;
    P.Info.System = E.PartitionTypeGUID == EFI_SYSTEM_PARTITION_GUID ? 1 : 0;
    P.Info.Info.Gpt = E;
    P.Node.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    P.Node.SignatureType = SIGNATURE_TYPE_GUID;
    std::memcpy(P.Node.Signature, &E.UniquePartitionGUID, 16);
    Out.push_back(P);
  }
  return EFI_SUCCESS;
}

// Does no range checks itself; both callers run FitsDisk first, which also guarantees that Blocks
// is not zero.
void AddMbrPartition(std::vector<FoundPartition> &Out, const MBR_PARTITION_RECORD &R, UINT32 Number,
                     EFI_LBA Start, UINT64 Blocks, UINT32 DiskSignature) {
  FoundPartition P;
  P.Number = Number;
  P.Start = Start;
  P.Blocks = Blocks;
  P.Info.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
  P.Info.Type = PARTITION_TYPE_MBR;
  P.Info.System = R.OSIndicator == kMbrTypeEfiSystem ? 1 : 0;
  P.Info.Info.Mbr = R;
  P.Node.MBRType = MBR_TYPE_PCAT;
  P.Node.SignatureType = DiskSignature != 0 ? SIGNATURE_TYPE_MBR : NO_DISK_SIGNATURE;
  std::memcpy(P.Node.Signature, &DiskSignature, 4);
  Out.push_back(P);
}

// Block 0 is refused as a start because it holds the table. Start <= Last comes before the
// subtraction so that it cannot wrap. With Last = 99 and Start = 90, at most 10 blocks fit.
bool FitsDisk(UINT64 Start, UINT64 Blocks, UINT64 Last) {
  return Blocks != 0 && Start != 0 && Start <= Last && Blocks <= Last - Start + 1;
}

// Logical partitions: a chain of extended boot records, each holding one partition (relative to
// itself) and a link to the next (relative to the extended partition's start).
void FindLogical(EFI_BLOCK_IO_PROTOCOL *Disk, EFI_LBA ExtendedStart, UINT64 ExtendedBlocks,
                 UINT32 DiskSignature, std::vector<FoundPartition> &Out) {
  const UINT64 Last = Disk->Media->LastBlock;
  std::set<EFI_LBA> Seen;
  EFI_LBA Ebr = ExtendedStart;
  // Numbers 1 to 4 belong to the primary slots.
  UINT32 Number = 5;
  // A failed insert means the chain came back to a record already read, which ends the walk with
  // what was found so far.
  while (Seen.insert(Ebr).second && Seen.size() <= kMaxLogicalPartitions) {
    std::vector<UINT8> Block;
    if (EFI_ERROR(ReadBlock(Disk, Ebr, Block)) || Block[510] != 0x55 || Block[511] != 0xAA) {
      return;
    }
    MBR_PARTITION_RECORD R[2];
    std::memcpy(R, &Block[446], sizeof R);
    UINT64 Start = Ebr + Get32(R[0].StartingLBA);
    UINT64 Blocks = Get32(R[0].SizeInLBA);
    // An entry that fails is passed over without using up a number, and the chain is still
    // followed. The partition must lie inside the extended one as well as on the disk.
    if (R[0].OSIndicator != 0 && !IsExtended(R[0].OSIndicator) && FitsDisk(Start, Blocks, Last) &&
        Start >= ExtendedStart && Start + Blocks <= ExtendedStart + ExtendedBlocks) {
      AddMbrPartition(Out, R[0], Number++, Start, Blocks, DiskSignature);
    }
    if (!IsExtended(R[1].OSIndicator) || Get32(R[1].StartingLBA) == 0) {
      return;
    }
    // With the extended partition at 10000, a link of 5000 leads to the record at 15000; an entry
    // there that starts at 63 then begins at 15063.
    Ebr = ExtendedStart + Get32(R[1].StartingLBA);
    if (Ebr > Last || Ebr >= ExtendedStart + ExtendedBlocks) {
      return;
    }
  }
}

// El Torito: the boot record volume descriptor in sector 17 (2048-byte sectors) points to the
// boot catalog, whose validation entry is followed by the default entry and by section headers
// with their entries; every bootable entry's image becomes a partition. An image whose sector
// count (512-byte units) is 0 or 1 reaches to the end of the disc, as no-emulation EFI images
// often say so little.
constexpr UINT32 kCdSector = 2048;
// One sector holds 64 slots of 32 bytes; entries beyond the first catalog sector are not read.
constexpr UINT32 kMaxCatalogEntries = kCdSector / 32;

EFI_STATUS FindElTorito(EFI_BLOCK_IO_PROTOCOL *Disk, std::vector<FoundPartition> &Out) {
  const UINT32 BlockSize = Disk->Media->BlockSize;
  const UINT64 Last = Disk->Media->LastBlock;
  // Also turns away 4096-byte blocks, since 2048 % 4096 is 2048; PerSector is therefore at least
  // 1.
  if (kCdSector % BlockSize != 0) {
    return EFI_NOT_FOUND;
  }
  const UINT32 PerSector = kCdSector / BlockSize;
  // Sectors 0 to 17 must exist: with 512-byte blocks PerSector is 4, so the disk needs 72 blocks.
  if (UINT64(17 + 1) * PerSector > Last + 1) {
    return EFI_NOT_FOUND;
  }
  std::vector<UINT8> Record;
  if (EFI_ERROR(ReadBlock(Disk, 17 * PerSector, Record, PerSector)) || Record[0] != 0 ||
      std::memcmp(&Record[1], "CD001", 5) != 0 ||
      std::memcmp(&Record[7], "EL TORITO SPECIFICATION", 23) != 0) {
    return EFI_NOT_FOUND;
  }
  const UINT64 CatalogSector = Get32(&Record[0x47]);
  if (CatalogSector == 0 || (CatalogSector + 1) * PerSector > Last + 1) {
    return EFI_NOT_FOUND;
  }
  std::vector<UINT8> Catalog;
  if (EFI_ERROR(ReadBlock(Disk, CatalogSector * PerSector, Catalog, PerSector))) {
    return EFI_NOT_FOUND;
  }
  // The validation entry: header 1, key bytes 55 AA, and its 16-bit words summing to zero.
  UINT16 Sum = 0;
  for (unsigned I = 0; I < 32; I += 2) {
    // The cast keeps the sum modulo 65536, which is how a valid entry comes out as zero.
    Sum = UINT16(Sum + (Catalog[I] | (Catalog[I + 1] << 8)));
  }
  if (Catalog[0] != 1 || Catalog[30] != 0x55 || Catalog[31] != 0xAA || Sum != 0) {
    return EFI_NOT_FOUND;
  }
  // Section headers (0x90, 0x91) and extensions are never 0x88, the mark of a bootable entry.
  UINT32 Entry = 0;
  // Slot 0 is the validation entry. The loop looks at every later slot by its first byte and does
  // not follow the section headers' counts.
  for (UINT32 At = 1; At < kMaxCatalogEntries; ++At) {
    const UINT8 *E = &Catalog[At * 32];
    if (E[0] != 0x88) {
      continue;
    }
    const UINT64 Start = UINT64(Get32(&E[8])) * PerSector;
    const UINT32 Count512 = UINT32(E[6] | (E[7] << 8));
    // Rounded up to disk blocks: 5 units are 2560 bytes, or 2 blocks of 2048. A start past the end
    // gives 0 blocks, which FitsDisk then refuses.
    UINT64 Blocks = Count512 < 2 ? (Start <= Last ? Last - Start + 1 : 0)
                                 : (UINT64(Count512) * 512 + BlockSize - 1) / BlockSize;
    if (!FitsDisk(Start, Blocks, Last)) {
      continue;
    }
    FoundPartition P;
    P.Number = Entry + 1;
    P.Start = Start;
    P.Blocks = Blocks;
    P.ElTorito = true;
    P.BootEntry = Entry++;
    P.CdStart = Get32(&E[8]);
    P.Info.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
    P.Info.Type = PARTITION_TYPE_OTHER;
    Out.push_back(P);
  }
  return Out.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Resets the whole disk, so sibling partitions are affected too.
EFI_STATUS EFIAPI PartReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN Extended) {
  PartitionDevice *P = DeviceFrom(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return P->Disk->Reset(P->Disk, Extended);
}

// Checks a request against the partition and the disk's current media.
EFI_STATUS CheckRequest(PartitionDevice *P, UINT32 MediaId, EFI_LBA Lba, UINTN Size) {
  // Refreshed before the comparisons, so a medium swapped since the last request is reported as
  // changed instead of being read with the old id.
  P->Media.MediaId = P->Disk->Media->MediaId;
  P->Media.MediaPresent = P->Disk->Media->MediaPresent;
  if (MediaId != P->Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (!P->Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (Size % P->Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT64 Blocks = Size / P->Media.BlockSize;
  // Tested against the partition's own last block. Lba is compared first so that the subtraction
  // cannot wrap.
  if (Lba > P->Media.LastBlock || Blocks > P->Media.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PartRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                           VOID *Buffer) {
  PartitionDevice *P = DeviceFrom(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size == 0) {
    // A zero-length read lets the caller notice a media change on the disk below.
    EFI_STATUS Status = P->Disk->ReadBlocks(P->Disk, P->Disk->Media->MediaId, 0, 0, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Compared after the probe, because the read itself may be what makes the disk notice a new
    // medium.
    return MediaId == P->Disk->Media->MediaId ? EFI_SUCCESS : EFI_MEDIA_CHANGED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckRequest(P, MediaId, Lba, Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Lba is relative to the partition: block 10 of one starting at 2048 is disk block 2058.
  // CheckRequest has bounded it, so the request stays inside the partition.
  return P->Disk->ReadBlocks(P->Disk, MediaId, P->Start + Lba, Size, Buffer);
}

EFI_STATUS EFIAPI PartWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                            const VOID *Buffer) {
  PartitionDevice *P = DeviceFrom(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size != 0 && Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Runs for empty writes too, so they still report a changed or missing medium.
  EFI_STATUS Status = CheckRequest(P, MediaId, Lba, Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Asked of the disk directly, since CheckRequest does not refresh the ReadOnly flag in the
  // partition's copy.
  if (P->Disk->Media->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  return P->Disk->WriteBlocks(P->Disk, MediaId, P->Start + Lba, Size, Buffer);
}

EFI_STATUS EFIAPI PartFlush(EFI_BLOCK_IO_PROTOCOL *This) {
  PartitionDevice *P = DeviceFrom(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return P->Disk->FlushBlocks(P->Disk);
}

} // namespace

// The order of the tests decides the result: no 55 AA mark leads to El Torito, a protective entry
// to GPT, a FAT boot sector to no table, and what remains is read as MBR slots.
EFI_STATUS FindPartitions(EFI_BLOCK_IO_PROTOCOL *Disk, std::vector<FoundPartition> &Out) {
  Out.clear();
  // Block sizes of at least 512 make the fixed offsets into block 0 valid. Refusing logical
  // partitions keeps a partition from being searched for tables of its own.
  if (Disk == nullptr || Disk->Media == nullptr || !Disk->Media->MediaPresent ||
      Disk->Media->BlockSize < 512 || Disk->Media->LogicalPartition) {
    return EFI_NOT_FOUND;
  }
  std::vector<UINT8> Mbr;
  EFI_STATUS Status = ReadBlock(Disk, 0, Mbr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Mbr[510] != 0x55 || Mbr[511] != 0xAA) {
    return FindElTorito(Disk, Out);
  }
  MBR_PARTITION_RECORD R[4];
  std::memcpy(R, &Mbr[446], sizeof R);
  for (const auto &Record : R) {
    // A protective entry in any of the four slots commits to GPT: when both headers fail, the
    // corrupted status is returned and the MBR slots are not tried.
    if (Record.OSIndicator == kMbrTypeProtective) {
      Status = FindGpt(Disk, Out);
      if (Status != EFI_VOLUME_CORRUPTED) {
        return Out.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
      }
      return Status;
    }
  }
  // A FAT boot sector also ends in 55 AA: a disk whose first block carries a FAT parameter
  // block (a "superfloppy") has no partition table.
  UINT16 BytesPerSector = UINT16(Mbr[11] | (Mbr[12] << 8));
  // Several fields must agree, since boot code in an MBR may match one by chance. The
  // sectors-per-cluster byte must be a power of two: 8 & 7 is 0, while 6 & 5 is 4.
  bool LooksLikeFat =
      (Mbr[0] == 0xEB || Mbr[0] == 0xE9) &&
      (BytesPerSector == 512 || BytesPerSector == 1024 || BytesPerSector == 2048 ||
       BytesPerSector == 4096) &&
      Mbr[13] != 0 && (Mbr[13] & (Mbr[13] - 1)) == 0 &&
      (std::memcmp(&Mbr[54], "FAT", 3) == 0 || std::memcmp(&Mbr[82], "FAT", 3) == 0);
  if (LooksLikeFat) {
    return EFI_NOT_FOUND;
  }
  const UINT64 Last = Disk->Media->LastBlock;
  UINT32 DiskSignature = Get32(&Mbr[440]);
  for (unsigned I = 0; I < 4; ++I) {
    if (R[I].OSIndicator == 0) {
      continue;
    }
    // Any other value means the block is not a partition table, so partitions taken from earlier
    // slots are dropped as well.
    if (R[I].BootIndicator != 0 && R[I].BootIndicator != 0x80) {
      Out.clear();
      return EFI_NOT_FOUND;
    }
    UINT64 Start = Get32(R[I].StartingLBA);
    UINT64 Blocks = Get32(R[I].SizeInLBA);
    if (!FitsDisk(Start, Blocks, Last)) {
      continue;
    }
    if (IsExtended(R[I].OSIndicator)) {
      FindLogical(Disk, Start, Blocks, DiskSignature, Out);
    } else {
      // The number is the slot's position, so an empty or refused slot leaves a gap instead of
      // shifting the later ones.
      AddMbrPartition(Out, R[I], I + 1, Start, Blocks, DiskSignature);
    }
  }
  return Out.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Found.Blocks must be at least 1, as FindPartitions ensures, because the last block is derived by
// subtracting one. A null ParentPath gives a path of just the new node and the end node.
PartitionDevicePtr OpenPartition(EFI_BLOCK_IO_PROTOCOL *Disk,
                                 const EFI_DEVICE_PATH_PROTOCOL *ParentPath,
                                 const FoundPartition &Found) {
  PartitionDevicePtr P(new PartitionDevice());
  P->Protocol = {
      .Revision = EFI_BLOCK_IO_PROTOCOL_REVISION,
      .Media = &P->Media,
      .Reset = PartReset,
      .ReadBlocks = PartRead,
      .WriteBlocks = PartWrite,
      .FlushBlocks = PartFlush,
  };
  P->Disk = Disk;
  P->Start = Found.Start;
  P->Info = Found.Info;
  // The disk's values are copied first; the two lines after this override what differs for a
  // partition.
  P->Media = *Disk->Media;
  P->Media.LogicalPartition = TRUE;
  P->Media.LastBlock = Found.Blocks - 1;
  // The parent's path without its end node, the hard-drive node, then the end node.
  size_t ParentSize = 0;
  for (auto *N = reinterpret_cast<const UINT8 *>(ParentPath);
       ParentPath != nullptr && N[0] != END_DEVICE_PATH_TYPE;) {
    UINT16 Length = UINT16(N[2] | (N[3] << 8));
    // A node's length includes its 4-byte header. A smaller value, zero above all, would keep the
    // walk from moving on properly, so measuring stops there.
    if (Length < 4) {
      break;
    }
    ParentSize += Length;
    N += Length;
  }
  HARDDRIVE_DEVICE_PATH Node = Found.Node;
  // The length is stored low byte first; 42 fits in the low byte, so the high one is 0.
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {sizeof Node, 0}};
  Node.PartitionNumber = Found.Number;
  Node.PartitionStart = Found.Start;
  Node.PartitionSize = Found.Blocks;
  CDROM_DEVICE_PATH Cd{};
  Cd.Header = {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, {sizeof Cd, 0}};
  Cd.BootEntry = Found.BootEntry;
  Cd.PartitionStart = Found.CdStart;
  Cd.PartitionSize = Found.Blocks;
  const void *NodeBytes = Found.ElTorito ? static_cast<const void *>(&Cd) : &Node;
  const size_t NodeSize = Found.ElTorito ? sizeof Cd : sizeof Node;
  P->DevicePath.resize(ParentSize + NodeSize + END_DEVICE_PATH_LENGTH);
  if (ParentSize != 0) {
    std::memcpy(P->DevicePath.data(), ParentPath, ParentSize);
  }
  std::memcpy(P->DevicePath.data() + ParentSize, NodeBytes, NodeSize);
  UINT8 *End = P->DevicePath.data() + ParentSize + NodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = END_DEVICE_PATH_LENGTH;
  End[3] = 0;
  return P;
}

// Defined here because the header only declares PartitionDevice, and deleting needs the full type.
// The owning unique_ptr does not call it for null.
void PartitionDeviceDeleter::operator()(PartitionDevice *Device) const {
  Device->Signature = 0;
  delete Device;
}

EFI_BLOCK_IO_PROTOCOL *PartitionBlockIo(PartitionDevice &Device) {
  return &Device.Protocol;
}

EFI_DEVICE_PATH_PROTOCOL *PartitionDevicePath(PartitionDevice &Device) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Device.DevicePath.data());
}

EFI_PARTITION_INFO_PROTOCOL *PartitionInfo(PartitionDevice &Device) {
  return &Device.Info;
}

} // namespace platform
