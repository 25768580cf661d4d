// The SMBIOS records, the structure table built from them and its two entry points.
#include "platform/smbios/SmbiosTables.h"

#include "platform/core/Memory.h"
#include "platform/core/Misc.h"
#include "platform/images/ImageServices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace platform {

// The built-in dump is defined elsewhere; LoadSmbiosDump reads it just as it reads a dump file.
extern const uint8_t kSmbiosFixture[];
extern const size_t kSmbiosFixtureSize;

namespace {

// The longest record the protocol takes (formatted area and strings).
constexpr size_t kMaxRecordSize = 0xFFFF;
// Handles from 0xFF00 up are reserved by the standard; the end structure takes 0xFEFF when free.
constexpr EFI_SMBIOS_HANDLE kFirstReservedHandle = 0xFF00;
constexpr EFI_SMBIOS_HANDLE kEndHandle = 0xFEFF;

// Both ways in, AddRecord and LoadSmbiosDump, measure the bytes with RecordSize first, so the
// other functions index the header and walk the strings without checking again. Handle repeats
// bytes 2 and 3 of the header, and the two must stay equal: lookups use Handle, while readers of
// the table see the bytes.
struct Record {
  EFI_SMBIOS_HANDLE Handle;
  EFI_HANDLE Producer;
  std::vector<uint8_t> Bytes; // formatted area, then the string set
};

// Records is the source of truth. The table pages and both entry points are derived from it by
// Publish, so any change to a record has to be followed by Publish.
struct State {
  Platform *P = nullptr;
  EFI_SMBIOS_PROTOCOL Protocol{};
  EFI_HANDLE Handle = nullptr;
  std::vector<std::unique_ptr<Record>> Records; // in the order they were added
  EFI_PHYSICAL_ADDRESS EntryPoints = 0;         // one page: the 2.1 one, then the 3.0 one
  EFI_PHYSICAL_ADDRESS Table = 0;
  UINTN TablePages = 0;
  UINT8 DocRev = 0;
};

// The instance is allocated once and never deleted, so the protocol interface inside it keeps its
// address for the whole process.
State &S() {
  static State *Instance = new State;
  return *Instance;
}

// The size of the record at Bytes (formatted area and string set), reading at most Limit bytes;
// 0 when it is malformed or does not end within them.
size_t RecordSize(const uint8_t *Bytes, size_t Limit) {
  // The smallest record is a 4-byte header and two NULs, 6 bytes. Testing Limit first also makes
  // the read of Bytes[1] stay within the buffer.
  if (Limit < sizeof(SMBIOS_STRUCTURE) + 2 || Bytes[1] < sizeof(SMBIOS_STRUCTURE)) {
    return 0;
  }
  // Byte 1 is the length of the formatted area, so it is also the offset at which the strings
  // start.
  size_t At = Bytes[1];
  if (At + 2 > Limit) {
    return 0;
  }
  if (Bytes[At] == 0) {
    return Bytes[At + 1] == 0 ? At + 2 : 0; // an empty set is two NULs
  }
  // The set ends at the first two NULs in a row: the last string's own and the set's. With a
  // 6-byte area, "first" and "second", the pair is at 18 and 19, and the size is 20.
  for (; At < Limit; ++At) {
    if (Bytes[At] == 0 && At + 1 < Limit && Bytes[At + 1] == 0) {
      return At + 2;
    }
  }
  return 0;
}

// The strings of a record, as offsets of their first characters.
std::vector<size_t> StringOffsets(const std::vector<uint8_t> &Bytes) {
  std::vector<size_t> Offsets;
  size_t At = Bytes[1];
  // An empty set starts with a NUL and gives no offsets. Otherwise each step passes one string and
  // its NUL, and the loop stops at the set's closing NUL. For "first" and "second" after a 6-byte
  // area the offsets are 6 and 12.
  while (At < Bytes.size() && Bytes[At] != 0) {
    Offsets.push_back(At);
    At += std::strlen(reinterpret_cast<const char *>(Bytes.data() + At)) + 1;
  }
  return Offsets;
}

// A linear search by handle. Index, when given, is written only on a match, and the returned
// pointer stays owned by Records.
Record *Find(EFI_SMBIOS_HANDLE Handle, size_t *Index = nullptr) {
  for (size_t I = 0; I < S().Records.size(); ++I) {
    if (S().Records[I]->Handle == Handle) {
      if (Index != nullptr) {
        *Index = I;
      }
      return S().Records[I].get();
    }
  }
  return nullptr;
}

// The value that brings the byte sum to 0 modulo 256: a sum of 0xF0 gives 0x10, and a sum of 0
// gives 0. The checksum field itself must still be zero while this runs.
UINT8 Checksum(const void *Data, size_t Size) {
  UINT8 Sum = 0;
  for (size_t I = 0; I < Size; ++I) {
    Sum = UINT8(Sum + static_cast<const UINT8 *>(Data)[I]);
  }
  return UINT8(0x100 - Sum);
}

// Returns 0 on failure. The 2.1 entry point and an event log record hold 32-bit addresses, which
// is why the limit is needed.
EFI_PHYSICAL_ADDRESS PagesBelow4G(UINTN Pages) {
  // With AllocateMaxAddress this goes in as the highest address allowed and comes back as the
  // address allocated.
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFFull;
  if (EFI_ERROR(AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, Pages, &Address))) {
    return 0;
  }
  return Address;
}

// Rebuilds the structure table and both entry points from the records.
EFI_STATUS Publish() {
  // Allocation is the one failure reported here, and it happens before any published data changes.
  // Callers can therefore undo their change to Records and still match the table that remains in
  // place.
  State &St = S();
  std::vector<uint8_t> Table;
  size_t Largest = 0;
  UINT16 Count = 0;
  for (const auto &R : St.Records) {
    if (R->Bytes[0] == SMBIOS_TYPE_END_OF_TABLE) {
      continue; // the end structure is always the table's own, last
    }
    Table.insert(Table.end(), R->Bytes.begin(), R->Bytes.end());
    Largest = R->Bytes.size() > Largest ? R->Bytes.size() : Largest;
    ++Count;
  }
  // Tries 0xFEFF first and steps down past handles in use, so a record holding 0xFEFF moves the
  // end structure to 0xFEFE.
  EFI_SMBIOS_HANDLE End = kEndHandle;
  while (Find(End) != nullptr && End > 0) {
    --End;
  }
  // A bare 4-byte header with the handle low byte first, then the two NULs of an empty string set.
  const UINT8 EndRecord[] = {SMBIOS_TYPE_END_OF_TABLE, 4, UINT8(End), UINT8(End >> 8), 0, 0};
  Table.insert(Table.end(), EndRecord, EndRecord + sizeof EndRecord);
  ++Count;

  UINTN Pages = EFI_SIZE_TO_PAGES(Table.size());
  EFI_PHYSICAL_ADDRESS Address = PagesBelow4G(Pages);
  if (Address == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The new table is complete before the old pages are freed, so running out of memory above
  // leaves the old table whole.
  std::memcpy(reinterpret_cast<void *>(Address), Table.data(), Table.size());
  if (St.Table != 0) {
    FreePages(St.Table, St.TablePages);
  }
  St.Table = Address;
  St.TablePages = Pages;

  // Both entry points are rewritten in place in one page that stays put, so their addresses don't
  // change from one rebuild to the next. The 2.1 structure takes 31 bytes, which leaves offset
  // 0x20 free for the 3.0 one.
  auto *Ep21 = reinterpret_cast<SMBIOS_TABLE_ENTRY_POINT *>(St.EntryPoints);
  auto *Ep30 = reinterpret_cast<SMBIOS_TABLE_3_0_ENTRY_POINT *>(St.EntryPoints + 0x20);
  *Ep30 = SMBIOS_TABLE_3_0_ENTRY_POINT{};
  std::memcpy(Ep30->AnchorString, "_SM3_", 5);
  Ep30->EntryPointLength = sizeof *Ep30;
  Ep30->MajorVersion = St.Protocol.MajorVersion;
  Ep30->MinorVersion = St.Protocol.MinorVersion;
  Ep30->DocRev = St.DocRev;
  Ep30->EntryPointRevision = 1;
  Ep30->TableMaximumSize = UINT32(Table.size());
  Ep30->TableAddress = Address;
  // Computed last, because every other field counts towards the sum.
  Ep30->EntryPointStructureChecksum = Checksum(Ep30, sizeof *Ep30);
  InstallConfigurationTable(&SMBIOS3_TABLE_GUID, Ep30);

  // The 2.1 entry point has a 16-bit table length; past it only the 3.0 one describes the table.
  if (Table.size() > 0xFFFF) {
    // A null table pointer removes the entry, so nobody finds a 2.1 entry point that still
    // describes the freed table.
    InstallConfigurationTable(&SMBIOS_TABLE_GUID, nullptr);
    return EFI_SUCCESS;
  }
  *Ep21 = SMBIOS_TABLE_ENTRY_POINT{};
  std::memcpy(Ep21->AnchorString, "_SM_", 4);
  Ep21->EntryPointLength = sizeof *Ep21;
  Ep21->MajorVersion = St.Protocol.MajorVersion;
  Ep21->MinorVersion = St.Protocol.MinorVersion;
  // The narrowing is exact: no record is longer than the table, which is at most 0xFFFF bytes
  // here.
  Ep21->MaxStructureSize = UINT16(Largest);
  std::memcpy(Ep21->IntermediateAnchorString, "_DMI_", 5);
  Ep21->TableLength = UINT16(Table.size());
  Ep21->TableAddress = UINT32(Address);
  Ep21->NumberOfSmbiosStructures = Count;
  // One decimal digit per nibble: version 3.2 becomes 0x32.
  Ep21->SmbiosBcdRevision =
      UINT8(((St.Protocol.MajorVersion % 10) << 4) | (St.Protocol.MinorVersion % 10));
  // Covers the 15 bytes from "_DMI_" to the end of the structure. It has to come before the
  // checksum below, whose sum includes this byte.
  Ep21->IntermediateChecksum = Checksum(Ep21->IntermediateAnchorString, 15);
  Ep21->EntryPointStructureChecksum = Checksum(Ep21, sizeof *Ep21);
  InstallConfigurationTable(&SMBIOS_TABLE_GUID, Ep21);
  return EFI_SUCCESS;
}

// Copies the record, so the caller keeps its buffer. *SmbiosHandle is written only on success,
// when it holds the handle in use.
EFI_STATUS AddRecord(EFI_HANDLE Producer, EFI_SMBIOS_HANDLE *SmbiosHandle, const uint8_t *Bytes,
                     size_t Limit) {
  if (SmbiosHandle == nullptr || Bytes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Size = RecordSize(Bytes, Limit);
  if (Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SMBIOS_HANDLE Handle = *SmbiosHandle;
  if (Handle == SMBIOS_HANDLE_PI_RESERVED) {
    // SMBIOS_HANDLE_PI_RESERVED asks for a handle to be chosen: the lowest free one, so with 0, 1
    // and 3 taken it is 2.
    Handle = 0;
    while (Handle < kFirstReservedHandle && Find(Handle) != nullptr) {
      ++Handle;
    }
    if (Handle >= kFirstReservedHandle) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (Handle >= kFirstReservedHandle) {
    return EFI_INVALID_PARAMETER;
  } else if (Find(Handle) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  auto R = std::make_unique<Record>();
  R->Handle = Handle;
  R->Producer = Producer;
  R->Bytes.assign(Bytes, Bytes + Size);
  // The handle in the caller's header is ignored and overwritten, low byte first: 0x4100 is stored
  // as 00 41.
  R->Bytes[2] = UINT8(Handle);
  R->Bytes[3] = UINT8(Handle >> 8);
  S().Records.push_back(std::move(R));
  EFI_STATUS Status = Publish();
  if (EFI_ERROR(Status)) {
    // The new record is the last one, so dropping the tail restores the earlier state.
    S().Records.pop_back();
    return Status;
  }
  *SmbiosHandle = Handle;
  return EFI_SUCCESS;
}

// The protocol passes no record size, so RecordSize finds the end by its double NUL, within the
// longest size allowed.
EFI_STATUS EFIAPI Add(const EFI_SMBIOS_PROTOCOL *, EFI_HANDLE ProducerHandle,
                      EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record) {
  return AddRecord(ProducerHandle, SmbiosHandle, reinterpret_cast<const uint8_t *>(Record),
                   kMaxRecordSize);
}

EFI_STATUS EFIAPI UpdateString(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *SmbiosHandle,
                               UINTN *StringNumber, CHAR8 *String) {
  if (SmbiosHandle == nullptr || StringNumber == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Looks at one character more than the limit, enough to tell a string that is too long without
  // running through all of it.
  size_t Length = strnlen(String, SMBIOS_STRING_MAX_LENGTH + 1);
  if (Length > SMBIOS_STRING_MAX_LENGTH) {
    return EFI_UNSUPPORTED;
  }
  if (Length == 0) {
    return EFI_INVALID_PARAMETER; // an empty string would end the string set
  }
  Record *R = Find(*SmbiosHandle);
  if (R == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::vector<size_t> Offsets = StringOffsets(R->Bytes);
  // String numbers start at 1, since 0 means "no string" in a record. Offsets.size() is therefore
  // the last valid number.
  if (*StringNumber == 0 || *StringNumber > Offsets.size()) {
    return EFI_NOT_FOUND;
  }
  size_t At = Offsets[*StringNumber - 1];
  size_t OldLength = std::strlen(reinterpret_cast<const char *>(R->Bytes.data() + At));
  std::vector<uint8_t> Previous = R->Bytes;
  // Only the characters are swapped and the old NUL stays behind them. Replacing "second" by "a
  // much longer second" takes out 6 bytes and puts in 20; later strings shift but keep their
  // numbers.
  R->Bytes.erase(R->Bytes.begin() + long(At), R->Bytes.begin() + long(At + OldLength));
  R->Bytes.insert(R->Bytes.begin() + long(At), String, String + Length);
  EFI_STATUS Status = Publish();
  if (EFI_ERROR(Status)) {
    R->Bytes = std::move(Previous);
  }
  return Status;
}

EFI_STATUS EFIAPI Remove(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE SmbiosHandle) {
  size_t Index = 0;
  if (Find(SmbiosHandle, &Index) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Taken out before the erase, so the record survives to be put back at the same index, and in
  // the same order, if publishing fails.
  std::unique_ptr<Record> Gone = std::move(S().Records[Index]);
  S().Records.erase(S().Records.begin() + long(Index));
  EFI_STATUS Status = Publish();
  if (EFI_ERROR(Status)) {
    S().Records.insert(S().Records.begin() + long(Index), std::move(Gone));
  }
  return Status;
}

EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *SmbiosHandle,
                          EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                          EFI_HANDLE *ProducerHandle) {
  if (SmbiosHandle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // SMBIOS_HANDLE_PI_RESERVED starts at the first record; any other value continues after the
  // record with that handle. An unknown handle gives EFI_NOT_FOUND and is left unchanged.
  size_t Start = 0;
  if (*SmbiosHandle != SMBIOS_HANDLE_PI_RESERVED) {
    size_t Index = 0;
    if (Find(*SmbiosHandle, &Index) == nullptr) {
      return EFI_NOT_FOUND;
    }
    Start = Index + 1;
  }
  for (size_t I = Start; I < S().Records.size(); ++I) {
    // The caller gets a pointer into the record's own bytes, not a copy. It holds only until that
    // record's string is updated or the record is removed.
    auto &R = *S().Records[I];
    if (Type != nullptr && R.Bytes[0] != *Type) {
      continue;
    }
    *SmbiosHandle = R.Handle;
    *Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(R.Bytes.data());
    if (ProducerHandle != nullptr) {
      *ProducerHandle = R.Producer;
    }
    return EFI_SUCCESS;
  }
  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

// A system event log that a dump carries: a type-15 record read through a 32-bit address
// (access method 3) whose log area lies in the dump after the table, the address being its offset
// there. The area is copied into pages below 4 GiB and the record points at the copy.
void PlaceEventLogs(const uint8_t *Dump, size_t Size, uint64_t TableEnd) {
  for (auto &R : S().Records) {
    std::vector<uint8_t> &B = R->Bytes;
    // A formatted area of at least 0x14 bytes guarantees that the address at 0x10 to 0x13 is
    // present.
    if (B[0] != 15 || B[1] < 0x14 || B[0x0A] != 3) {
      continue;
    }
    // Low byte first: 00 20 00 00 gives 0x2000. The top byte is widened to unsigned before the
    // shift, so a value of 0x80 or more doesn't reach a sign bit.
    uint32_t Offset = uint32_t(B[0x10] | B[0x11] << 8 | B[0x12] << 16 | uint32_t(B[0x13]) << 24);
    size_t Length = size_t(B[4] | B[5] << 8);
    // Offset is compared with Size before the subtraction, which therefore can't wrap. A record
    // that fails a test keeps its address as it is.
    if (Offset < TableEnd || Offset > Size || Length > Size - Offset || Length == 0) {
      continue;
    }
    EFI_PHYSICAL_ADDRESS Area = PagesBelow4G(EFI_SIZE_TO_PAGES(Length));
    if (Area == 0) {
      continue;
    }
    std::memcpy(reinterpret_cast<void *>(Area), Dump + Offset, Length);
    // Four bytes hold the whole address because the pages lie below 4 GiB.
    for (int I = 0; I < 4; ++I) {
      B[0x10 + I] = uint8_t(Area >> (8 * I));
    }
  }
}

} // namespace

bool LoadSmbiosDump(const uint8_t *Dump, size_t Size) {
  State &St = S();
  uint64_t Offset = 0;
  uint64_t Length = 0;
  if (Size >= sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) && std::memcmp(Dump, "_SM3_", 5) == 0) {
    SMBIOS_TABLE_3_0_ENTRY_POINT Ep;
    // Copied out because the dump is a plain byte buffer with no promise of alignment.
    std::memcpy(&Ep, Dump, sizeof Ep);
    Offset = Ep.TableAddress;
    Length = Ep.TableMaximumSize;
    St.Protocol.MajorVersion = Ep.MajorVersion;
    St.Protocol.MinorVersion = Ep.MinorVersion;
    St.DocRev = Ep.DocRev;
  } else if (Size >= sizeof(SMBIOS_TABLE_ENTRY_POINT) && std::memcmp(Dump, "_SM_", 4) == 0) {
    SMBIOS_TABLE_ENTRY_POINT Ep;
    std::memcpy(&Ep, Dump, sizeof Ep);
    Offset = Ep.TableAddress;
    Length = Ep.TableLength;
    St.Protocol.MajorVersion = Ep.MajorVersion;
    St.Protocol.MinorVersion = Ep.MinorVersion;
    St.DocRev = 0;
  } else {
    return false;
  }
  // With both tests passed, Offset + Length is at most Size, and the sums in the loop below can't
  // overflow.
  if (Offset > Size || Length > Size - Offset) {
    return false;
  }
  St.Records.clear();
  for (uint64_t At = Offset; At < Offset + Length;) {
    // The limit is what remains of the table, so a record that runs past its end counts as
    // malformed and the load fails.
    size_t Bytes = RecordSize(Dump + At, size_t(Offset + Length - At));
    if (Bytes == 0) {
      return false;
    }
    // The dump's end structure is dropped because Publish writes its own. Stopping here also
    // matters for a 3.0 dump, whose length is a maximum and may exceed the records.
    if (Dump[At] == SMBIOS_TYPE_END_OF_TABLE) {
      break;
    }
    auto R = std::make_unique<Record>();
    R->Handle = UINT16(Dump[At + 2] | Dump[At + 3] << 8);
    R->Producer = nullptr;
    R->Bytes.assign(Dump + At, Dump + At + Bytes);
    St.Records.push_back(std::move(R));
    At += Bytes;
  }
  PlaceEventLogs(Dump, Size, Offset + Length);
  // During InstallSmbiosTables there is no entry point page yet, so loading only fills Records and
  // publishing is left to the caller.
  return St.EntryPoints == 0 || !EFI_ERROR(Publish());
}

// The order matters: records are loaded while EntryPoints is 0, then the page is allocated and the
// table published, and the protocol is installed last, over finished tables.
void InstallSmbiosTables(Platform &P) {
  State &St = S();
  St.P = &P;
  St.Records.clear();
  St.Table = 0; // the previous platform's memory went with it
  St.TablePages = 0;
  St.EntryPoints = 0;
  St.Protocol = EFI_SMBIOS_PROTOCOL{
      .Add = Add,
      .UpdateString = UpdateString,
      .Remove = Remove,
      .GetNext = GetNext,
      .MajorVersion = 0,
      .MinorVersion = 0,
  };
  LoadSmbiosDump(kSmbiosFixture, kSmbiosFixtureSize);
  // A test picks its own tables: a dump file in place of the built-in fixture.
  if (const char *Path = std::getenv(kSmbiosDumpVariable)) {
    std::ifstream In(Path, std::ios::binary);
    std::vector<uint8_t> Dump((std::istreambuf_iterator<char>(In)),
                              std::istreambuf_iterator<char>());
    // A file that can't be opened ends up as an empty dump, which LoadSmbiosDump refuses by its
    // size.
    if (!In.good() && !In.eof()) {
      Dump.clear();
    }
    if (!LoadSmbiosDump(Dump.data(), Dump.size())) {
      std::fprintf(stderr, "fwrun: %s '%s' is no SMBIOS table dump\n", kSmbiosDumpVariable, Path);
      std::exit(2);
    }
  }
  St.EntryPoints = PagesBelow4G(1);
  if (St.EntryPoints == 0) {
    return;
  }
  // Clears the bytes around the two entry points as well, which Publish doesn't write.
  std::memset(reinterpret_cast<void *>(St.EntryPoints), 0, EFI_PAGE_SIZE);
  Publish();
  // On the platform's own handle: the firmware that produces the tables.
  St.Handle = PlatformImageHandle();
  P.BootServices.InstallProtocolInterface(&St.Handle, &EFI_SMBIOS_PROTOCOL_GUID,
                                          EFI_NATIVE_INTERFACE, &St.Protocol);
}

EFI_SMBIOS_PROTOCOL *SmbiosProtocol() {
  return &S().Protocol;
}

} // namespace platform
