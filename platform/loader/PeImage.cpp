// PE32+ loader: every offset, size and RVA read from the file is checked before use, so a
// truncated or hostile file is refused rather than followed.
#include "platform/loader/PeImage.h"

#include <cstring>
#include <sys/mman.h>

namespace platform {
namespace {

constexpr uint16_t kDosMagic = 0x5A4D;        // "MZ"
constexpr uint32_t kPeSignature = 0x00004550; // "PE\0\0"
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kMachineX64 = 0x8664;
// Indexes into the optional header's data directory table, used by Directory.
constexpr unsigned kDirResource = 2;
constexpr unsigned kDirBaseReloc = 5;
// Relocation types, as found in the top four bits of an entry.
constexpr uint16_t kRelAbsolute = 0;
constexpr uint16_t kRelHighLow = 3;
constexpr uint16_t kRelDir64 = 10;
constexpr uint64_t kPage = 4096;

// Copies a T out of the bytes at any alignment. The remaining length is found by subtraction after
// Offset is known to be within Size, so no sum can wrap: with Size 64, a 4-byte read at 60 fits
// and one at 61 fails. Out is untouched on failure.
template <typename T> bool Read(const uint8_t *Data, uint64_t Size, uint64_t Offset, T &Out) {
  if (Offset > Size || Size - Offset < sizeof(T)) {
    return false;
  }
  std::memcpy(&Out, Data + Offset, sizeof(T));
  return true;
}

// The same wrap-free test for a range. A zero length at exactly Size is accepted.
bool RangeInside(uint64_t Offset, uint64_t Length, uint64_t Size) {
  return Offset <= Size && Length <= Size - Offset;
}

// The header fields the loader uses. OptionalOffset is a position in the file, while EntryRva
// counts from the image base.
struct Header {
  uint64_t OptionalOffset = 0;
  uint16_t Machine = 0;
  uint16_t SectionCount = 0;
  uint16_t OptionalSize = 0;
  uint32_t EntryRva = 0;
  uint64_t ImageBase = 0;
  uint32_t SectionAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint16_t Subsystem = 0;
  uint32_t DirectoryCount = 0;
};

bool ParseHeader(const std::vector<uint8_t> &File, Header &H, std::string &Error) {
  const uint8_t *D = File.data();
  uint64_t N = File.size();
  uint16_t Magic = 0;
  uint32_t PeOffset = 0;
  uint32_t Signature = 0;
  // The order matters: PeOffset must have been read before it can be used to find the signature.
  if (!Read(D, N, 0, Magic) || Magic != kDosMagic || !Read(D, N, 0x3C, PeOffset) ||
      !Read(D, N, PeOffset, Signature) || Signature != kPeSignature) {
    Error = "not a PE image (no DOS header or PE signature)";
    return false;
  }
  uint64_t Coff = uint64_t(PeOffset) + 4;
  if (!Read(D, N, Coff, H.Machine) || !Read(D, N, Coff + 2, H.SectionCount) ||
      !Read(D, N, Coff + 16, H.OptionalSize)) {
    Error = "truncated COFF header";
    return false;
  }
  H.OptionalOffset = Coff + 20;
  uint16_t OptMagic = 0;
  // Checked before the fields below are read, because their offsets hold only for the PE32+
  // layout.
  if (!Read(D, N, H.OptionalOffset, OptMagic) || OptMagic != kPe32PlusMagic) {
    Error = "not a PE32+ image";
    return false;
  }
  if (H.Machine != kMachineX64) {
    Error = "not an x64 image";
    return false;
  }
  uint64_t O = H.OptionalOffset;
  // 112 bytes is the fixed part in front of the data directories; the last field read here, at
  // 108, ends exactly there.
  if (H.OptionalSize < 112 || !RangeInside(O, H.OptionalSize, N) ||
      !Read(D, N, O + 16, H.EntryRva) || !Read(D, N, O + 24, H.ImageBase) ||
      !Read(D, N, O + 32, H.SectionAlignment) || !Read(D, N, O + 56, H.SizeOfImage) ||
      !Read(D, N, O + 60, H.SizeOfHeaders) || !Read(D, N, O + 68, H.Subsystem) ||
      !Read(D, N, O + 108, H.DirectoryCount)) {
    Error = "truncated optional header";
    return false;
  }
  // OptionalSize is at least 112 by now, so the subtraction cannot go below zero. A size of 240
  // leaves room for (240 - 112) / 8 = 16 directories.
  if (H.DirectoryCount > (H.OptionalSize - 112u) / 8u) {
    Error = "data directories run past the optional header";
    return false;
  }
  // LoadPeImage copies SizeOfHeaders bytes with no further test, so they must fit both the file
  // they come from and the image they go to. The 1 GiB cap also keeps the later rounding to pages
  // small.
  if (H.SizeOfImage == 0 || H.SizeOfImage > (1u << 30) || H.SizeOfHeaders > H.SizeOfImage ||
      H.SizeOfHeaders > N) {
    Error = "implausible image or header size";
    return false;
  }
  if (H.EntryRva >= H.SizeOfImage) {
    Error = "entry point outside the image";
    return false;
  }
  return true;
}

// A directory the file does not have is no error: Rva and Size come back as 0 with true. False
// means that the table entry could not be read.
bool Directory(const std::vector<uint8_t> &File, const Header &H, unsigned Index, uint32_t &Rva,
               uint32_t &Size) {
  Rva = Size = 0;
  if (Index >= H.DirectoryCount) {
    return true;
  }
  uint64_t At = H.OptionalOffset + 112 + uint64_t(Index) * 8;
  return Read(File.data(), File.size(), At, Rva) && Read(File.data(), File.size(), At + 4, Size);
}

// Adds Delta to the addresses listed in the relocation blocks, working on the mapped image and not
// on the file. On failure some addresses may already be changed, so the caller has to discard the
// image, as LoadPeImage does.
bool ApplyRelocations(uint8_t *Base, uint64_t ImageSize, uint32_t Rva, uint32_t Size, int64_t Delta,
                      std::string &Error) {
  if (Size == 0) {
    return true;
  }
  if (!RangeInside(Rva, Size, ImageSize)) {
    Error = "relocation directory outside the image";
    return false;
  }
  uint64_t Pos = Rva;
  uint64_t End = uint64_t(Rva) + Size;
  while (Pos + 8 <= End) {
    uint32_t PageRva = 0;
    uint32_t BlockSize = 0;
    std::memcpy(&PageRva, Base + Pos, 4);
    std::memcpy(&BlockSize, Base + Pos + 4, 4);
    // A size below 8 does not cover the block's own header, and 0 would keep the loop at the same
    // place for ever. A size past End would read beyond the directory, and an odd one would split
    // a two-byte entry.
    if (BlockSize < 8 || BlockSize > End - Pos || (BlockSize & 1) != 0) {
      Error = "malformed relocation block";
      return false;
    }
    for (uint64_t E = Pos + 8; E + 2 <= Pos + BlockSize; E += 2) {
      uint16_t Entry = 0;
      std::memcpy(&Entry, Base + E, 2);
      uint16_t Type = Entry >> 12;
      // The low 12 bits are the offset in the page: entry 0xA123 in the block for page 0x2000 has
      // type 10 and target 0x2123.
      uint64_t Target = uint64_t(PageRva) + (Entry & 0xFFF);
      // Padding entries change nothing, so they are skipped before their target is range checked.
      if (Type == kRelAbsolute) {
        continue;
      }
      if (Type == kRelDir64) {
        if (!RangeInside(Target, 8, ImageSize)) {
          Error = "relocation target outside the image";
          return false;
        }
        uint64_t V = 0;
        std::memcpy(&V, Base + Target, 8);
        // Unsigned addition wraps, which makes a negative Delta work. With a preferred base of
        // 0x180000000 and a load at 0x40000000, the address 0x180001000 becomes 0x40001000.
        V += uint64_t(Delta);
        std::memcpy(Base + Target, &V, 8);
      } else if (Type == kRelHighLow) {
        if (!RangeInside(Target, 4, ImageSize)) {
          Error = "relocation target outside the image";
          return false;
        }
        uint32_t V = 0;
        std::memcpy(&V, Base + Target, 4);
        // Only the low 32 bits of Delta matter for a 32-bit address, since the sum is taken modulo
        // 2^32.
        V += uint32_t(Delta);
        std::memcpy(Base + Target, &V, 4);
      } else {
        // Skipping an unknown type would leave an address that still refers to the preferred base,
        // so the load is given up.
        Error = "unsupported relocation type " + std::to_string(Type);
        return false;
      }
    }
    Pos += BlockSize;
  }
  return true;
}

// Resource directory walk: type named "HII", then its first name or id, then its first language.
const uint8_t *FindHiiResource(const uint8_t *Base, uint64_t ImageSize, uint32_t Rva, uint32_t Size,
                               uint32_t &OutSize) {
  OutSize = 0;
  if (Size == 0 || !RangeInside(Rva, Size, ImageSize)) {
    return nullptr;
  }
  // Offsets inside the directory tree count from here and are bounded by Size; only the RVA of the
  // final data counts from the image base.
  const uint8_t *Rsrc = Base + Rva;
  // A directory has a 16-byte header followed by 8-byte entries, so entry 2 lies 32 bytes after
  // the start of its directory.
  auto EntryAt = [&](uint32_t DirOffset, unsigned Index, uint32_t &Name, uint32_t &Data) {
    uint64_t At = uint64_t(DirOffset) + 16 + uint64_t(Index) * 8;
    return Read(Rsrc, Size, At, Name) && Read(Rsrc, Size, At + 4, Data);
  };
  auto Counts = [&](uint32_t DirOffset, uint16_t &Named, uint16_t &Ids) {
    return Read(Rsrc, Size, uint64_t(DirOffset) + 12, Named) &&
           Read(Rsrc, Size, uint64_t(DirOffset) + 14, Ids);
  };
  uint16_t Named = 0;
  uint16_t Ids = 0;
  if (!Counts(0, Named, Ids)) {
    return nullptr;
  }
  // Named entries come before those with numeric ids, so the first Named entries are enough to
  // find a type given by name.
  for (unsigned I = 0; I < Named; ++I) {
    uint32_t Name = 0;
    uint32_t Data = 0;
    // The high bit marks a name given as a string offset. A named entry without it is malformed
    // and ends the whole search.
    if (!EntryAt(0, I, Name, Data) || (Name & 0x80000000u) == 0) {
      return nullptr;
    }
    uint32_t NameOffset = Name & 0x7FFFFFFFu;
    uint16_t Length = 0;
    // The length counts 16-bit characters, so three of them take the 6 bytes after the 2-byte
    // length. Another name is no error, and the search moves on.
    if (!Read(Rsrc, Size, NameOffset, Length) || Length != 3 ||
        !RangeInside(uint64_t(NameOffset) + 2, 6, Size)) {
      continue;
    }
    const uint8_t *S = Rsrc + NameOffset + 2;
    if (!(S[0] == 'H' && S[1] == 0 && S[2] == 'I' && S[3] == 0 && S[4] == 'I' && S[5] == 0)) {
      continue;
    }
    // Two more levels (name or id, then language): take the first entry of each.
    uint32_t Level = Data;
    // The high bit now marks a subdirectory. Each pass requires one, then replaces Level with the
    // data field of its first entry.
    for (int Depth = 0; Depth < 2; ++Depth) {
      if ((Level & 0x80000000u) == 0) {
        return nullptr;
      }
      uint32_t Dir = Level & 0x7FFFFFFFu;
      uint16_t N1 = 0;
      uint16_t N2 = 0;
      uint32_t Ignored = 0;
      if (!Counts(Dir, N1, N2) || N1 + N2 == 0 || !EntryAt(Dir, 0, Ignored, Level)) {
        return nullptr;
      }
    }
    // Below the language level there must be a data entry, not another directory.
    if ((Level & 0x80000000u) != 0) {
      return nullptr;
    }
    uint32_t DataRva = 0;
    uint32_t DataSize = 0;
    if (!Read(Rsrc, Size, Level, DataRva) || !Read(Rsrc, Size, uint64_t(Level) + 4, DataSize) ||
        !RangeInside(DataRva, DataSize, ImageSize)) {
      return nullptr;
    }
    OutSize = DataSize;
    // The pointer leads into the mapped image and is not a copy, so it is valid only until the
    // image is unloaded.
    return Base + DataRva;
  }
  return nullptr;
}

} // namespace

// Runs the full header check, so an image for another machine or with implausible sizes gives
// false as well.
bool LooksLikePeImage(const std::vector<uint8_t> &Data) {
  Header H;
  std::string Ignored;
  return ParseHeader(Data, H, Ignored);
}

// Does not insist on x64, so the machine of a PE32+ file for another processor can be reported. 24
// is the 4-byte signature plus the 20-byte COFF header. Machine may already be written when a
// later read fails, so the outputs count only when the result is true.
bool PeImageKind(const std::vector<uint8_t> &Data, uint16_t &Machine, uint16_t &Subsystem) {
  const uint8_t *D = Data.data();
  uint64_t N = Data.size();
  uint16_t Magic = 0;
  uint32_t PeOffset = 0;
  uint32_t Signature = 0;
  uint16_t OptMagic = 0;
  return Read(D, N, 0, Magic) && Magic == kDosMagic && Read(D, N, 0x3C, PeOffset) &&
         Read(D, N, PeOffset, Signature) && Signature == kPeSignature &&
         Read(D, N, uint64_t(PeOffset) + 4, Machine) &&
         Read(D, N, uint64_t(PeOffset) + 24, OptMagic) && OptMagic == kPe32PlusMagic &&
         Read(D, N, uint64_t(PeOffset) + 24 + 68, Subsystem);
}

bool LoadPeImage(const std::vector<uint8_t> &File, PeImage &Image, std::string &Error,
                 const PagePlacement *Placement) {
  Image = PeImage{};
  Header H;
  if (!ParseHeader(File, H, Error)) {
    return false;
  }
  // Rounds up to whole pages: 0x5200 becomes 0x6000.
  uint64_t MapSize = (uint64_t(H.SizeOfImage) + kPage - 1) & ~(kPage - 1);
  // Images and their static data sit below 4 GiB, where 32-bit physical addresses reach them.
  uint8_t *Base = nullptr;
  if (Placement != nullptr) {
    Base = Placement->Allocate(MapSize, H.Subsystem);
  } else {
    // MAP_32BIT keeps the mapping at low addresses; without it the kernel could place the image
    // above 4 GiB.
    void *Map = mmap(nullptr, MapSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    Base = Map == MAP_FAILED ? nullptr : static_cast<uint8_t *>(Map);
  }
  if (Base == nullptr) {
    Error = "no memory below 4 GiB for the image";
    return false;
  }
  auto Release = [Placement, Base, MapSize] {
    if (Placement != nullptr) {
      Placement->Free(Base, MapSize);
    } else {
      munmap(Base, MapSize);
    }
  };
  // Gives the pages back and returns false, so each later failure can leave with a single return
  // statement. Failures before this point have no pages to release.
  auto Fail = [&](const std::string &Why) {
    Release();
    Error = Why;
    return false;
  };
  // Pages from an allocator hold old contents; the parts of the image no section fills are zero.
  std::memset(Base, 0, MapSize);
  std::memcpy(Base, File.data(), H.SizeOfHeaders);

  // The table's place follows from the optional header's stated size, which may differ between
  // files.
  uint64_t SectionTable = H.OptionalOffset + H.OptionalSize;
  for (unsigned I = 0; I < H.SectionCount; ++I) {
    uint64_t S = SectionTable + uint64_t(I) * 40;
    uint32_t VirtualSize = 0;
    uint32_t VirtualAddress = 0;
    uint32_t RawSize = 0;
    uint32_t RawPointer = 0;
    if (!Read(File.data(), File.size(), S + 8, VirtualSize) ||
        !Read(File.data(), File.size(), S + 12, VirtualAddress) ||
        !Read(File.data(), File.size(), S + 16, RawSize) ||
        !Read(File.data(), File.size(), S + 20, RawPointer)) {
      return Fail("truncated section table");
    }
    // Copy is what the file supplies and Span what must fit in the image. Virtual size 0x1800 with
    // raw size 0x1000 copies 0x1000 and leaves the last 0x800 zero; 0x900 with 0xA00 copies only
    // 0x900. A virtual size of 0 means that the raw size is used.
    uint32_t Copy = RawSize < VirtualSize || VirtualSize == 0 ? RawSize : VirtualSize;
    uint32_t Span = VirtualSize > RawSize ? VirtualSize : RawSize;
    // A section with nothing to copy may have any file pointer, so that is tested only when Copy
    // is not 0.
    if (!RangeInside(VirtualAddress, Span, MapSize) ||
        (Copy != 0 && !RangeInside(RawPointer, Copy, File.size()))) {
      return Fail("section " + std::to_string(I) + " lies outside the image or the file");
    }
    if (Copy != 0) {
      std::memcpy(Base + VirtualAddress, File.data() + RawPointer, Copy);
    }
  }

  uint32_t RelocRva = 0;
  uint32_t RelocSize = 0;
  uint32_t RsrcRva = 0;
  uint32_t RsrcSize = 0;
  // The table is read from the file, but the RVAs it gives are followed in the mapped image, so
  // the sections must be in place first.
  if (!Directory(File, H, kDirBaseReloc, RelocRva, RelocSize) ||
      !Directory(File, H, kDirResource, RsrcRva, RsrcSize)) {
    return Fail("truncated data directories");
  }
  // How far the image lies from its preferred base; negative when it is loaded lower.
  int64_t Delta = int64_t(reinterpret_cast<uint64_t>(Base) - H.ImageBase);
  std::string RelocError;
  if (!ApplyRelocations(Base, MapSize, RelocRva, RelocSize, Delta, RelocError)) {
    return Fail(RelocError);
  }
  Image.Base = Base;
  Image.Size = MapSize;
  Image.EntryRva = H.EntryRva;
  Image.Subsystem = H.Subsystem;
  Image.Machine = H.Machine;
  // An image without a package list still loads, with a null pointer and size 0.
  Image.HiiPackageList =
      FindHiiResource(Base, MapSize, RsrcRva, RsrcSize, Image.HiiPackageListSize);
  if (Placement != nullptr) {
    // The image keeps its own copy of the function, so UnloadPeImage can release the pages without
    // being given the Placement again.
    Image.Free = Placement->Free;
  }
  return true;
}

void UnloadPeImage(PeImage &Image) {
  if (Image.Base != nullptr && Image.Free) {
    Image.Free(Image.Base, Image.Size);
  } else if (Image.Base != nullptr) {
    munmap(Image.Base, Image.Size);
  }
  // Clearing Base makes a second unload do nothing.
  Image = PeImage{};
}

} // namespace platform
