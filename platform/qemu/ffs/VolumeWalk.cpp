// Walking firmware volumes in memory: header checks, files and sections.
#include "platform/qemu/ffs/VolumeWalk.h"

namespace {

UINT32 Size24(const UINT8 *Size) {
  return static_cast<UINT32>(Size[0]) | static_cast<UINT32>(Size[1]) << 8 |
         static_cast<UINT32>(Size[2]) << 16;
}

BOOLEAN SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const UINT8 *X = reinterpret_cast<const UINT8 *>(&A);
  const UINT8 *Y = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); ++I) {
    if (X[I] != Y[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

} // namespace

// The volume at Base is one this machine can use: its signature, file system, lengths and
// header checksum hold, and it fits in Limit bytes.
BOOLEAN VolumeValid(UINT64 Base, UINT64 Limit) {
  const auto *V = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Base);
  if (V->Signature != EFI_FVH_SIGNATURE || V->Revision != 2 ||
      !(SameGuid(V->FileSystemGuid, EFI_FIRMWARE_FILE_SYSTEM2_GUID) ||
        SameGuid(V->FileSystemGuid, EFI_FIRMWARE_FILE_SYSTEM3_GUID)) ||
      V->HeaderLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY) ||
      (V->HeaderLength & 1) != 0 || V->FvLength > Limit || V->FvLength < V->HeaderLength) {
    return FALSE;
  }
  UINT16 Sum = 0;
  const auto *Words = reinterpret_cast<const UINT16 *>(Base);
  for (UINTN I = 0; I < V->HeaderLength / 2U; ++I) {
    Sum = static_cast<UINT16>(Sum + Words[I]);
  }
  return Sum == 0;
}

// The file after Previous (the first when NULL) in the valid volume at Base, or NULL at its end
// or at a file whose size does not fit.
const EFI_FFS_FILE_HEADER *NextFile(UINT64 Base, const EFI_FFS_FILE_HEADER *Previous,
                                    UINT64 *DataSize) {
  const auto *V = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Base);
  UINT64 Offset = V->HeaderLength;
  if (Previous != nullptr) {
    const auto *P = Previous;
    UINT64 Size = (P->Attributes & FFS_ATTRIB_LARGE_FILE) != 0
                      ? reinterpret_cast<const EFI_FFS_FILE_HEADER2 *>(P)->ExtendedSize
                      : Size24(P->Size);
    Offset = reinterpret_cast<UINT64>(P) - Base + Size;
  }
  Offset = (Offset + 7) & ~7ULL;
  if (Offset + sizeof(EFI_FFS_FILE_HEADER) > V->FvLength) {
    return nullptr;
  }
  const auto *F = reinterpret_cast<const EFI_FFS_FILE_HEADER *>(Base + Offset);
  const UINT8 Erased = (V->Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? 0xFF : 0x00;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(F);
  BOOLEAN AllErased = TRUE;
  for (UINTN I = 0; I < sizeof(EFI_FFS_FILE_HEADER); ++I) {
    AllErased = AllErased && Bytes[I] == Erased;
  }
  if (AllErased) {
    return nullptr;
  }
  BOOLEAN Large = (F->Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
  UINT64 Header = Large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
  UINT64 Size =
      Large ? reinterpret_cast<const EFI_FFS_FILE_HEADER2 *>(F)->ExtendedSize : Size24(F->Size);
  if (Size < Header || Size > V->FvLength - Offset) {
    return nullptr;
  }
  *DataSize = Size - Header;
  return F;
}

const UINT8 *FileData(const EFI_FFS_FILE_HEADER *F) {
  BOOLEAN Large = (F->Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
  return reinterpret_cast<const UINT8 *>(F) +
         (Large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER));
}

// The Instance-th section of Type among the sections in [Data, +Length): its body and length.
BOOLEAN FindSection(const UINT8 *Data, UINT64 Length, EFI_SECTION_TYPE Type, UINTN Instance,
                    const UINT8 **Body, UINT64 *BodyLength) {
  UINT64 Offset = 0;
  while (Offset + sizeof(EFI_COMMON_SECTION_HEADER) <= Length) {
    const auto *S = reinterpret_cast<const EFI_COMMON_SECTION_HEADER *>(Data + Offset);
    UINT64 Size = Size24(S->Size);
    UINT64 Header = sizeof(EFI_COMMON_SECTION_HEADER);
    if (Size == 0xFFFFFF) {
      if (Offset + sizeof(EFI_COMMON_SECTION_HEADER2) > Length) {
        return FALSE;
      }
      Size = reinterpret_cast<const EFI_COMMON_SECTION_HEADER2 *>(S)->ExtendedSize;
      Header = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    if (Size < Header || Size > Length - Offset) {
      return FALSE;
    }
    if (S->Type == Type && Instance-- == 0) {
      *Body = Data + Offset + Header;
      *BodyLength = Size - Header;
      return TRUE;
    }
    Offset = (Offset + Size + 3) & ~3ULL;
  }
  return FALSE;
}
