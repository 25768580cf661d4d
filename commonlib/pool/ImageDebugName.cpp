// Debug directory walk over the headers of a loaded image. Every field is read unaligned, since
// a TE header may sit at any address.
#include "commonlib/pool/ImageDebugName.h"

#include "commonlib/memory/Unaligned.h"

namespace {

// Finds the header of a loaded image, takes the debug directory's position from it and walks the
// entries until a CodeView record with a known signature turns up. LocateDebugDirectory hides the
// difference between PE and TE by supplying an adjustment, which is applied to the directory's
// address and to each record's address alike. The name is returned as a pointer into the image, so
// it is valid only while the image stays loaded.
constexpr UINT16 kDosMagic = 0x5A4D;    // "MZ"
constexpr UINT16 kTeMagic = 0x5A56;     // "VZ"
constexpr UINT32 kPeSignature = 0x4550; // "PE\0\0"
constexpr UINTN kDosNewHeaderOffset = 60;

constexpr UINTN kTeStrippedSize = 6;
constexpr UINTN kTeDebugDirectory = 32;
constexpr UINTN kTeHeaderSize = 40;

constexpr UINTN kPeMachine = 4;
constexpr UINTN kPeOptionalMagic = 24;
constexpr UINT16 kMachineIa32 = 0x14C;
constexpr UINT16 kMachineIa64 = 0x200;
constexpr UINT16 kMachineX64 = 0x8664;
constexpr UINT16 kPe32Magic = 0x10B;
constexpr UINT16 kPe32PlusMagic = 0x20B;
constexpr UINTN kPe32DirectoryCount = 116;
// The directory array follows its 4-byte count and has 8-byte entries, so entry 6 lies at 116 + 4
// + 6 * 8 = 168; for PE32+ it is 132 + 4 + 48 = 184.
constexpr UINTN kPe32DebugDirectory = 168;
constexpr UINTN kPe32PlusDirectoryCount = 132;
constexpr UINTN kPe32PlusDebugDirectory = 184;
constexpr UINT32 kDebugDirectoryIndex = 6;

constexpr UINTN kDebugEntrySize = 28;
constexpr UINTN kDebugEntryType = 12;
constexpr UINTN kDebugEntryDataSize = 16;
constexpr UINTN kDebugEntryAddress = 20;
constexpr UINT32 kDebugTypeCodeView = 2;

struct CodeViewLayout {
  UINT32 Signature;
  UINTN NameOffset;
};
constexpr CodeViewLayout kCodeViewLayouts[] = {
    {0x3031424E, 16}, // "NB10"
    {0x53445352, 24}, // "RSDS"
    {0x434F544D, 20}, // "MTOC"
};

// Where the debug directory is and how its addresses map into the loaded image.
struct DebugDirectory {
  UINT32 Address;
  UINT32 Size;
  INTN Adjustment;
};

bool LocateDebugDirectory(const UINT8 *Header, DebugDirectory &Out) {
  if (LoadUnaligned16(Header) == kTeMagic) {
    Out.Address = LoadUnaligned32(Header + kTeDebugDirectory);
    Out.Size = LoadUnaligned32(Header + kTeDebugDirectory + 4);
    // TE addresses still count the stripped headers, which the 40-byte TE header replaced. With
    // 440 bytes stripped the adjustment is -400, so address 4096 is found at Base + 3696; hence
    // the signed type.
    Out.Adjustment = INTN(kTeHeaderSize) - INTN(LoadUnaligned16(Header + kTeStrippedSize));
    return Out.Address != 0;
  }
  if (LoadUnaligned32(Header) != kPeSignature) {
    return false;
  }
  UINT16 Machine = LoadUnaligned16(Header + kPeMachine);
  UINT16 Magic = LoadUnaligned16(Header + kPeOptionalMagic);
  UINTN CountAt, EntryAt;
  // IA32 is read as PE32 whatever its magic, and IA64 and X64 are accepted only with the PE32+
  // magic. Other machines go by the magic alone.
  if (Machine == kMachineIa32 ||
      (Machine != kMachineIa64 && Machine != kMachineX64 && Magic == kPe32Magic)) {
    CountAt = kPe32DirectoryCount;
    EntryAt = kPe32DebugDirectory;
  } else if (Magic == kPe32PlusMagic) {
    CountAt = kPe32PlusDirectoryCount;
    EntryAt = kPe32PlusDebugDirectory;
  } else {
    return false;
  }
  // The entry exists only if the count is at least 7.
  if (LoadUnaligned32(Header + CountAt) <= kDebugDirectoryIndex) {
    return false;
  }
  Out.Address = LoadUnaligned32(Header + EntryAt);
  Out.Size = LoadUnaligned32(Header + EntryAt + 4);
  Out.Adjustment = 0;
  return Out.Address != 0;
}

const CHAR8 *NameInCodeViewRecord(const UINT8 *Record) {
  UINT32 Signature = LoadUnaligned32(Record);
  for (const CodeViewLayout &Layout : kCodeViewLayouts) {
    if (Layout.Signature == Signature) {
      return reinterpret_cast<const CHAR8 *>(Record + Layout.NameOffset);
    }
  }
  return nullptr;
}

} // namespace

const CHAR8 *FindImageDebugFileName(const VOID *ImageBase) {
  const auto *Base = static_cast<const UINT8 *>(ImageBase);
  const UINT8 *Header = Base;
  if (LoadUnaligned16(Base) == kDosMagic) {
    // Only the low 16 bits of the offset are used. An image without the DOS magic is taken to
    // start directly with its PE or TE header.
    Header = Base + (LoadUnaligned32(Base + kDosNewHeaderOffset) & 0xFFFF);
  }
  DebugDirectory Directory;
  if (!LocateDebugDirectory(Header, Directory)) {
    return nullptr;
  }
  const UINT8 *Entries = Base + Directory.Address + Directory.Adjustment;
  // Adding on the left avoids an unsigned wrap when Size is below 28, and a partial last entry is
  // ignored: a Size of 60 gives offsets 0 and 28.
  for (UINTN Offset = 0; Offset + kDebugEntrySize <= Directory.Size; Offset += kDebugEntrySize) {
    const UINT8 *Entry = Entries + Offset;
    if (LoadUnaligned32(Entry + kDebugEntryType) != kDebugTypeCodeView ||
        LoadUnaligned32(Entry + kDebugEntryDataSize) == 0) {
      continue;
    }
    const UINT8 *Record = Base + LoadUnaligned32(Entry + kDebugEntryAddress) + Directory.Adjustment;
    const CHAR8 *Name = NameInCodeViewRecord(Record);
    // An unknown signature does not end the search; a later entry may still hold a name.
    if (Name != nullptr) {
      return Name;
    }
  }
  return nullptr;
}
