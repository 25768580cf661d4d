// Variable dump records built and read. Every size in a file is checked in 64 bits against what
// is left of the file before anything is allocated or read, so a damaged or hostile file gets
// "bad format" and never a large allocation or a read past a record.
#include "shell/debug/VariableDumpFile.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"

namespace {

// Both size fields of a record are 32 bits wide, so BuildVariableDumpRecord refuses anything
// larger before its casts could cut it.
constexpr UINTN kMaxFieldSize = 0xFFFFFFFF;

UINT32 Crc32Of(const VOID *Data, UINTN Size) {
  UINT32 Crc = 0;
  ModuleBootServices->CalculateCrc32(const_cast<VOID *>(Data), Size, &Crc);
  return Crc;
}

// Reads exactly Size bytes; EFI_VOLUME_CORRUPTED for an error or a short read.
EFI_STATUS ReadExactly(DumpFileRead Read, VOID *Context, UINTN Size, VOID *Buffer) {
  // Got goes in as the request and comes back as the count read. A read that stops early can still
  // report success, so the count is compared too.
  UINTN Got = Size;
  if (EFI_ERROR(Read(Context, &Got, Buffer)) || Got != Size) {
    return EFI_VOLUME_CORRUPTED;
  }
  return EFI_SUCCESS;
}

// Reads the record whose sizes are NameSize and DataSize (already read, in Header) onto Records.
EFI_STATUS ReadRecord(DumpFileRead Read, VOID *Context, const UINT8 *Header, UINT32 NameSize,
                      UINT32 DataSize, ListLink *Records) {
  // The caller has already checked this sum against the rest of the file. A 6-byte name with 4
  // bytes of data gives 6 + 4 + 32 = 42.
  UINTN RecordSize = UINTN(NameSize) + DataSize + kDumpRecordOverhead;
  PoolPointer<UINT8> Raw(static_cast<UINT8 *>(ObtainPool(RecordSize)));
  if (!Raw) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The header has already been taken from the file, but the CRC covers it, so it is put back in
  // front of the rest.
  MoveBytes(Raw.Get(), Header, kDumpRecordHeaderSize);
  EFI_STATUS Status = ReadExactly(Read, Context, RecordSize - kDumpRecordHeaderSize,
                                  Raw.Get() + kDumpRecordHeaderSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The CRC is the last four bytes: in a 42-byte record it sits at offset 38 and covers bytes 0 to
  // 37.
  UINTN CrcOffset = RecordSize - sizeof(UINT32);
  if (Crc32Of(Raw.Get(), CrcOffset) != LoadUnaligned32(Raw.Get() + CrcOffset)) {
    return EFI_VOLUME_CORRUPTED;
  }
  // The caller guarantees an even NameSize of at least 4, so the last CHAR16 tested below lies
  // inside the name.
  const UINT8 *Name = Raw.Get() + kDumpRecordHeaderSize;
  // The name must end in its NUL, after at least one character.
  if (LoadUnaligned16(Name + NameSize - sizeof(CHAR16)) != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINT8 *Guid = Name + NameSize;
  // With a 6-byte name, the name starts at 8, the GUID at 14, the attributes at 30 and the data at
  // 34.
  const UINT8 *Data = Guid + sizeof(EFI_GUID) + sizeof(UINT32);
  auto *Entry =
      static_cast<LoadedVariable *>(ObtainZeroedPool(sizeof(LoadedVariable) + NameSize + DataSize));
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Signature = kLoadedVariableSignature;
  Entry->Name = reinterpret_cast<CHAR16 *>(Entry + 1);
  MoveBytes(Entry->Name, Name, NameSize);
  MoveBytes(&Entry->VendorGuid, Guid, sizeof(EFI_GUID));
  Entry->Attributes = LoadUnaligned32(Guid + sizeof(EFI_GUID));
  Entry->DataSize = DataSize;
  Entry->Data = reinterpret_cast<UINT8 *>(Entry->Name) + NameSize;
  MoveBytes(Entry->Data, Data, DataSize);
  // The entry is linked only once it is complete, so a failure above never leaves a partial one on
  // the list.
  LinkAtBack(Records, &Entry->Link);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS ReadVariableDumpRecords(DumpFileRead Read, VOID *Context, UINT64 FileSize,
                                   ListLink *Records) {
  UINT64 Consumed = 0;
  // A file of 0 bytes skips the loop and succeeds with no records.
  while (Consumed < FileSize) {
    UINT64 Left = FileSize - Consumed;
    if (Left < kDumpRecordOverhead) {
      return EFI_VOLUME_CORRUPTED;
    }
    UINT8 Header[kDumpRecordHeaderSize];
    EFI_STATUS Status = ReadExactly(Read, Context, sizeof(Header), Header);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT32 NameSize = LoadUnaligned32(Header);
    UINT32 DataSize = LoadUnaligned32(Header + 4);
    // The sum is widened first: 0xFFFFFFF0 + 0x10 would wrap to 0 in 32 bits and pass the check
    // against Left.
    UINT64 RecordSize = UINT64(NameSize) + DataSize + kDumpRecordOverhead;
    if (NameSize < 2 * sizeof(CHAR16) || NameSize % sizeof(CHAR16) != 0 || RecordSize > Left) {
      return EFI_VOLUME_CORRUPTED;
    }
    Status = ReadRecord(Read, Context, Header, NameSize, DataSize, Records);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Consumed += RecordSize;
  }
  return EFI_SUCCESS;
}

// Name and Data point into the entry's own block, so one release per entry frees everything.
VOID FreeLoadedVariables(ListLink *Records) {
  DrainList<LoadedVariable, &LoadedVariable::Link>(
      Records, [](LoadedVariable *Entry) { ReleasePool(Entry); });
}

EFI_STATUS BuildVariableDumpRecord(const CHAR16 *Name16, const EFI_GUID *VendorGuid,
                                   UINT32 Attributes, UINTN DataSize, const VOID *Data,
                                   UINT8 **Record, UINTN *Size) {
  UINTN NameSize = MeasureWideString(Name16);
  if (NameSize > kMaxFieldSize || DataSize > kMaxFieldSize) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN RecordSize = NameSize + DataSize + kDumpRecordOverhead;
  auto *Buffer = static_cast<UINT8 *>(ObtainPool(RecordSize));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  StoreUnaligned32(Buffer, static_cast<UINT32>(NameSize));
  StoreUnaligned32(Buffer + 4, static_cast<UINT32>(DataSize));
  UINT8 *At = Buffer + kDumpRecordHeaderSize;
  MoveBytes(At, Name16, NameSize);
  At += NameSize;
  MoveBytes(At, VendorGuid, sizeof(EFI_GUID));
  At += sizeof(EFI_GUID);
  StoreUnaligned32(At, Attributes);
  At += sizeof(UINT32);
  MoveBytes(At, Data, DataSize);
  At += DataSize;
  // The CRC goes in last because it covers all the bytes stored before it, the two sizes included.
  StoreUnaligned32(At, Crc32Of(Buffer, RecordSize - sizeof(UINT32)));
  *Record = Buffer;
  *Size = RecordSize;
  return EFI_SUCCESS;
}
