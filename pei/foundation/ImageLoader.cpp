// The PE32/PE32+ and TE loader.
//
// Every header field is read through the context's reader and checked against the image before
// it is used: the section table against the headers, every section against the image, every
// relocation block against its directory and every fixup, at its full width, against the image.
// TE images keep the section table and RVAs of the PE image they were made from; the TE
// adjustment (stripped size - 40) maps those RVAs to offsets of the TE image.
#include "pei/foundation/ImageLoader.h"

#include "commonlib/memory/Memory.h"

namespace {

constexpr UINT16 kDosSignature = 0x5A4D;
constexpr UINT32 kPeSignature = 0x00004550;
constexpr UINT16 kTeSignature = 0x5A56;
constexpr UINT16 kPe32Magic = 0x10B;
constexpr UINT16 kPe32PlusMagic = 0x20B;
constexpr UINT32 kTeHeaderSize = 40;
constexpr UINT32 kSectionHeaderSize = 40;
constexpr UINT32 kDebugEntrySize = 28;
constexpr UINT16 kRelocsStripped = 0x0001;
constexpr UINT16 kSubsystemRuntimeDriver = 12;
constexpr UINT32 kDebugTypeCodeView = 2;
constexpr UINT32 kDebugTypeExDllCharacteristics = 20;
constexpr UINT32 kDirSecurity = 4;
constexpr UINT32 kDirRelocation = 5;
constexpr UINT32 kDirDebug = 6;

// Copying the bytes lets a field be read at any alignment. No bounds are checked here, so the
// caller must know that sizeof(T) bytes lie at At.
template <typename T> T Get(const UINT8 *At) {
  T Value;
  MoveBytes(&Value, At, sizeof(T));
  return Value;
}

template <typename T> VOID Put(UINT8 *At, T Value) {
  MoveBytes(At, &Value, sizeof(T));
}

struct Directory {
  UINT32 VirtualAddress;
  UINT32 Size;
};

struct Section {
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
};

// The headers of an image as ReadImageLayout found them.
struct Headers {
  // Chooses the directory numbering and the header start later on. TE leaves Magic and
  // Characteristics at 0, so tests on those fields take their non-PE32, non-stripped side.
  BOOLEAN Te;
  UINT64 Adjust; // TE adjustment, 0 for PE
  UINT16 Magic;
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT16 Characteristics;
  UINT32 EntryRva;
  UINT64 ImageBase;
  UINT32 DirectoryCount;
  Directory Dirs[16];
  // Already an offset into the file as it is read, so ReadSection adds no TE adjustment to it.
  UINT64 SectionTable;    // file offset
  UINT32 ImageBaseOffset; // offset of the image base field from the PE or TE header
};

// Records the reason and hands the status back, so a check can fail in one return statement.
EFI_STATUS Fail(ImageLoadContext *C, UINT32 Reason, EFI_STATUS Status) {
  C->LoadFailureReason = Reason;
  return Status;
}

// Reads exactly Size bytes at Offset; a failed or short read is reason 1.
EFI_STATUS ReadExactly(ImageLoadContext *C, UINT64 Offset, UINTN Size, VOID *Buffer) {
  UINTN Got = Size;
  // The callback may lower Got and still report success, so the count is compared as well as the
  // status.
  EFI_STATUS Status = C->ReadImageBytes(C->Handle, static_cast<UINTN>(Offset), &Got, Buffer);
  if (EFI_ERROR(Status)) {
    return Fail(C, kImageReadFailed, Status);
  }
  return Got == Size ? EFI_SUCCESS : Fail(C, kImageReadFailed, EFI_UNSUPPORTED);
}

// Probes one byte. Callers pass the last offset of a range to learn whether the image reaches that
// far without reading it all.
EFI_STATUS ReadableByte(ImageLoadContext *C, UINT64 Offset) {
  UINT8 Byte = 0;
  return ReadExactly(C, Offset, 1, &Byte);
}

// Tells TE from PE by signature and fills H and the header fields of C. Layout runs it on the
// source file, and ApplyImageRelocations runs it again on the loaded copy.
EFI_STATUS ReadHeaders(ImageLoadContext *C, Headers *H) {
  UINT8 Dos[64];
  EFI_STATUS Status = ReadExactly(C, 0, sizeof(Dos), Dos);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Without a DOS header the PE or TE header is taken to start at offset 0. The offset stays in
  // the context because ApplyImageRelocations needs it to find the image base field.
  C->PeHeaderOffset = Get<UINT16>(Dos) == kDosSignature ? Get<UINT32>(Dos + 0x3C) : 0;
  // Large enough for the biggest header accepted: 24 bytes of signature and file header, 0x70
  // fixed optional bytes and 16 directories of 8 bytes make 264. An image with fewer bytes from
  // here on fails as a short read.
  UINT8 Pe[264];
  Status = ReadExactly(C, C->PeHeaderOffset, sizeof(Pe), Pe);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroBytes(H, sizeof(*H));
  if (Get<UINT16>(Pe) == kTeSignature) {
    H->Te = TRUE;
    H->Machine = Get<UINT16>(Pe + 2);
    H->NumberOfSections = Pe[4];
    C->ImageType = Pe[5];
    const UINT16 Stripped = Get<UINT16>(Pe + 6);
    H->EntryRva = Get<UINT32>(Pe + 8);
    const UINT32 BaseOfCode = Get<UINT32>(Pe + 12);
    H->ImageBase = Get<UINT64>(Pe + 16);
    H->ImageBaseOffset = 16;
    H->DirectoryCount = 2;
    H->Dirs[0] = {Get<UINT32>(Pe + 24), Get<UINT32>(Pe + 28)};
    H->Dirs[1] = {Get<UINT32>(Pe + 32), Get<UINT32>(Pe + 36)};
    // These bounds keep both subtractions below from wrapping. With Stripped 0x1C8 and BaseOfCode
    // 0x240, Adjust is 0x1A0 and SizeOfHeaders is 0xA0, which is also BaseOfCode less Adjust.
    if (Stripped <= kTeHeaderSize || Stripped >= BaseOfCode) {
      return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
    }
    for (UINT32 I = 0; I < 2; ++I) {
      const Directory &D = H->Dirs[I];
      // A directory with a size must have an address. One with both fields 0 is allowed, and for
      // relocations Layout reads that as an image without any.
      if (D.Size != 0 && D.VirtualAddress == 0) {
        return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
      }
    }
    H->Adjust = Stripped - kTeHeaderSize;
    C->TeFormat = 1;
    // TE carries no section alignment. The 0 switches off the alignment work in callers that
    // compare it with a page.
    C->SectionAlignment = 0;
    C->SizeOfHeaders = kTeHeaderSize + BaseOfCode - Stripped;
    H->SectionTable = kTeHeaderSize;
    return ReadableByte(C, C->SizeOfHeaders - 1);
  }
  if (Get<UINT32>(Pe) != kPeSignature) {
    return Fail(C, kImageNotAnImage, EFI_UNSUPPORTED);
  }
  H->Machine = Get<UINT16>(Pe + 4);
  H->NumberOfSections = Get<UINT16>(Pe + 6);
  const UINT16 OptionalSize = Get<UINT16>(Pe + 20);
  H->Characteristics = Get<UINT16>(Pe + 22);
  const UINT8 *Opt = Pe + 24;
  H->Magic = Get<UINT16>(Opt);
  UINT32 Fixed = 0;
  if (H->Magic == kPe32Magic) {
    Fixed = 0x60;
    H->ImageBase = Get<UINT32>(Opt + 28);
    H->ImageBaseOffset = 24 + 28;
  } else if (H->Magic == kPe32PlusMagic) {
    Fixed = 0x70;
    H->ImageBase = Get<UINT64>(Opt + 24);
    H->ImageBaseOffset = 24 + 24;
  } else {
    return Fail(C, kImageNotAnImage, EFI_UNSUPPORTED);
  }
  H->DirectoryCount = Get<UINT32>(Opt + Fixed - 4);
  // The count is tested first, which bounds the product and the writes to Dirs. The optional
  // header must then match exactly: PE32+ with 16 directories needs 0x70 + 128 = 0xF0 bytes.
  if (H->DirectoryCount > 16 || OptionalSize != Fixed + 8 * H->DirectoryCount) {
    return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
  }
  for (UINT32 I = 0; I < H->DirectoryCount; ++I) {
    H->Dirs[I] = {Get<UINT32>(Opt + Fixed + 8 * I), Get<UINT32>(Opt + Fixed + 8 * I + 4)};
  }
  H->EntryRva = Get<UINT32>(Opt + 16);
  const UINT32 SizeOfImage = Get<UINT32>(Opt + 56);
  const UINT32 SizeOfHeaders = Get<UINT32>(Opt + 60);
  const UINT64 Table = static_cast<UINT64>(C->PeHeaderOffset) + 24 + OptionalSize;
  // Order matters: each subtraction from Table's upper limit follows the test that Table lies
  // below that limit, so neither difference can wrap. The section headers must fit both the image
  // and the declared header area.
  if (Table >= SizeOfImage || H->NumberOfSections >= (SizeOfImage - Table) / kSectionHeaderSize ||
      Table >= SizeOfHeaders || SizeOfHeaders >= SizeOfImage ||
      H->NumberOfSections > (SizeOfHeaders - Table) / kSectionHeaderSize) {
    return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
  }
  EFI_STATUS Readable = ReadableByte(C, SizeOfHeaders - 1);
  if (EFI_ERROR(Readable)) {
    return Readable;
  }
  // In PE the security directory's address is a file offset, not an RVA, so it is probed directly
  // without going through a section.
  if (H->DirectoryCount > kDirSecurity && H->Dirs[kDirSecurity].Size != 0) {
    const Directory &S = H->Dirs[kDirSecurity];
    if (static_cast<UINT64>(S.VirtualAddress) + S.Size > 0xFFFFFFFFULL) {
      return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
    }
    Readable = ReadableByte(C, static_cast<UINT64>(S.VirtualAddress) + S.Size - 1);
    if (EFI_ERROR(Readable)) {
      return Readable;
    }
  }
  // These context fields are set after the PE checks have passed, so a rejected PE header leaves
  // them as they were.
  C->ImageType = Get<UINT16>(Opt + 68);
  C->ImageSize = SizeOfImage;
  C->SectionAlignment = Get<UINT32>(Opt + 32);
  C->SizeOfHeaders = SizeOfHeaders;
  C->DllCharacteristics = Get<UINT16>(Opt + 70);
  H->SectionTable = Table;
  return EFI_SUCCESS;
}

// Reads one section header from the file on each call, so no table is kept in memory. Index must
// be below NumberOfSections, which the caller's loop ensures.
EFI_STATUS ReadSection(ImageLoadContext *C, const Headers &H, UINT32 Index, Section *S) {
  UINT8 Raw[kSectionHeaderSize];
  EFI_STATUS Status = ReadExactly(
      C, H.SectionTable + static_cast<UINT64>(Index) * kSectionHeaderSize, sizeof(Raw), Raw);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *S = {Get<UINT32>(Raw + 8), Get<UINT32>(Raw + 12), Get<UINT32>(Raw + 16), Get<UINT32>(Raw + 20)};
  return EFI_SUCCESS;
}

// The loaded address of [Rva, Rva + Width), or NULL when it does not lie in the image.
UINT8 *Map(const ImageLoadContext *C, const Headers &H, UINT64 Rva, UINT64 Width) {
  if (Rva < H.Adjust) {
    return nullptr;
  }
  const UINT64 Offset = Rva - H.Adjust;
  // Comparing Width with what is left, instead of adding it to Offset, keeps a huge value from
  // wrapping past the test.
  if (Offset >= C->ImageSize || Width > C->ImageSize - Offset) {
    return nullptr;
  }
  return reinterpret_cast<UINT8 *>(C->ImageAddress + Offset);
}

// Takes the PE directory number for both formats. A TE header has just two slots, so 5
// (relocation) becomes 0, 6 (debug) becomes 1 and other numbers give null.
const Directory *DirectoryOf(const Headers &H, UINT32 PeIndex) {
  const UINT32 Index = H.Te ? (PeIndex == kDirRelocation ? 0 : 1) : PeIndex;
  if (H.Te ? (PeIndex != kDirRelocation && PeIndex != kDirDebug) : Index >= H.DirectoryCount) {
    return nullptr;
  }
  return &H.Dirs[Index];
}

// Finds the CodeView entry (and the extended DLL characteristics) in the debug directory.
EFI_STATUS ReadDebugDirectory(ImageLoadContext *C, const Headers &H) {
  const Directory *D = DirectoryOf(H, kDirDebug);
  if (D == nullptr || D->Size == 0 || (!H.Te && H.DirectoryCount <= kDirDebug)) {
    return EFI_SUCCESS;
  }
  for (UINT32 I = 0; I < H.NumberOfSections; ++I) {
    Section S;
    EFI_STATUS Status = ReadSection(C, H, I, &S);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The first section whose larger size, virtual or raw, covers the RVA is used. The lower bound
    // is tested first so that the subtraction cannot wrap.
    if (D->VirtualAddress < S.VirtualAddress ||
        D->VirtualAddress - S.VirtualAddress >=
            (S.VirtualSize > S.SizeOfRawData ? S.VirtualSize : S.SizeOfRawData)) {
      continue;
    }
    // For a PE image, a directory at 0x3010 in a section at 0x3000 whose raw data starts at 0x800
    // is read from 0x810. TE file offsets shift down by Adjust as well.
    const UINT64 File =
        static_cast<UINT64>(D->VirtualAddress) - S.VirtualAddress + S.PointerToRawData - H.Adjust;
    // A trailing piece shorter than one entry is ignored. If several CodeView entries exist, the
    // last one sets DebugEntryRva.
    for (UINT32 At = 0; At + kDebugEntrySize <= D->Size; At += kDebugEntrySize) {
      UINT8 Entry[kDebugEntrySize];
      Status = ReadExactly(C, File + At, sizeof(Entry), Entry);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      const UINT32 Type = Get<UINT32>(Entry + 12);
      if (Type == kDebugTypeCodeView) {
        C->DebugEntryRva = D->VirtualAddress + At;
        // CodeView data with a size but no RVA lies outside the sections. Its size is added to
        // ImageSize, which raises the room CopyImageSections asks for.
        if (Get<UINT32>(Entry + 20) == 0 && Get<UINT32>(Entry + 16) != 0) {
          C->ImageSize += Get<UINT32>(Entry + 16);
        }
      } else if (Type == kDebugTypeExDllCharacteristics && Get<UINT32>(Entry + 16) >= 4) {
        UINT32 Ex = 0;
        // The extended characteristics are optional: a failed read leaves the field alone and does
        // not fail the layout.
        if (!EFI_ERROR(ReadExactly(C, Get<UINT32>(Entry + 24) - H.Adjust, 4, &Ex))) {
          C->DllCharacteristicsEx = Ex;
        }
      }
    }
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

// Shared by ReadImageLayout and CopyImageSections. It overwrites ImageAddress and ImageSize with
// the image's own values, so a context that already names a destination must be copied first.
EFI_STATUS Layout(ImageLoadContext *C, Headers *H) {
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  C->LoadFailureReason = 0;
  EFI_STATUS Status = ReadHeaders(C, H);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  C->Machine = H->Machine;
  // The failure reason stays 0 here, so an unsupported machine is told from a bad header by the
  // status with no reason.
  if (!IsMachineSupported(H->Machine)) {
    return EFI_UNSUPPORTED;
  }
  UINT64 TeEnd = 0;
  for (UINT32 I = 0; I < H->NumberOfSections; ++I) {
    Section S;
    Status = ReadSection(C, *H, I, &S);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The larger of the two sizes counts, because raw data may be padded beyond the virtual size
    // and the virtual size may include a zero-filled tail.
    const UINT64 Extent = S.VirtualSize > S.SizeOfRawData ? S.VirtualSize : S.SizeOfRawData;
    if (static_cast<UINT64>(S.VirtualAddress) + Extent > TeEnd) {
      TeEnd = static_cast<UINT64>(S.VirtualAddress) + Extent;
    }
    // A section without raw data still counts towards TeEnd above but has no file range to check.
    if (S.SizeOfRawData == 0) {
      continue;
    }
    // Raw data must start after the headers both in memory and in the file, or copying the section
    // would overwrite them. The Adjust tests come first to keep the subtractions from wrapping.
    if (S.VirtualAddress < H->Adjust || S.PointerToRawData < H->Adjust ||
        S.VirtualAddress - H->Adjust < C->SizeOfHeaders ||
        S.PointerToRawData - H->Adjust < C->SizeOfHeaders ||
        static_cast<UINT64>(S.PointerToRawData) + S.SizeOfRawData > 0xFFFFFFFFULL) {
      return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
    }
    Status =
        ReadableByte(C, static_cast<UINT64>(S.PointerToRawData) + S.SizeOfRawData - 1 - H->Adjust);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // An image linked at this address needs no fixups. For TE it is where the TE header itself lies,
  // Adjust bytes above the base of the original PE image.
  C->ImageAddress = H->Te ? H->ImageBase + H->Adjust : H->ImageBase;
  C->RunAddress = 0;
  C->DebugEntryRva = 0;
  C->DebugRecord = nullptr;
  C->DebugFileName = nullptr;
  if (H->Te) {
    C->NoRelocations = H->Dirs[0].VirtualAddress == 0 && H->Dirs[0].Size == 0;
    // TE has no image size field, so the highest section end stands in for it. With TeEnd 0x2340
    // and Adjust 0x1A0 the size is 0x21A0.
    C->ImageSize = TeEnd > H->Adjust ? TeEnd - H->Adjust : 0;
  } else {
    C->NoRelocations = (H->Characteristics & kRelocsStripped) != 0;
  }
  // Must come last: it adds to ImageSize and sets DebugEntryRva, and the assignments above would
  // undo both.
  return ReadDebugDirectory(C, *H);
}

// The data of the resource named "HII": the root's named entry followed through at most two
// directory levels to its data entry. 0 without one; reason 11 for offsets outside the
// resource directory.
EFI_STATUS FindHiiResource(ImageLoadContext *C, const Headers &H) {
  constexpr UINT32 kDirResource = 2;
  if (H.Te || H.DirectoryCount <= kDirResource || H.Dirs[kDirResource].Size == 0) {
    return EFI_SUCCESS;
  }
  const Directory &D = H.Dirs[kDirResource];
  const UINT8 *Root = Map(C, H, D.VirtualAddress, D.Size);
  if (Root == nullptr) {
    return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
  }
  // Reads Width bytes at Offset of the resource directory.
  auto Inside = [&](UINT64 Offset, UINT64 Width) {
    // True when the whole range lies in the directory. The subtraction runs after Offset is known
    // to be in range, so it cannot wrap.
    return Offset <= D.Size && Width <= D.Size - Offset;
  };
  if (!Inside(0, 16)) {
    return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
  }
  // Named entries follow the 16-byte directory header directly, before those with numeric IDs, so
  // the first Named entries are the ones to search.
  const UINT16 Named = Get<UINT16>(Root + 12);
  for (UINT32 I = 0; I < Named; ++I) {
    const UINT64 EntryAt = 16 + 8ULL * I;
    if (!Inside(EntryAt, 8)) {
      return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
    }
    const UINT32 Name = Get<UINT32>(Root + EntryAt);
    UINT32 Target = Get<UINT32>(Root + EntryAt + 4);
    if ((Name & 0x80000000U) == 0) {
      continue;
    }
    const UINT64 NameAt = Name & 0x7FFFFFFFU;
    // A 2-byte length and three 2-byte characters, the most that the comparison below reads.
    if (!Inside(NameAt, 2 + 6)) {
      return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
    }
    if (Get<UINT16>(Root + NameAt) != 3 || Get<UINT16>(Root + NameAt + 2) != u'H' ||
        Get<UINT16>(Root + NameAt + 4) != u'I' || Get<UINT16>(Root + NameAt + 6) != u'I') {
      continue;
    }
    // A set high bit means the target is another directory. Its first entry is followed whatever
    // its name or ID, so of several languages the first one listed wins.
    for (UINTN Level = 0; Level < 2 && (Target & 0x80000000U) != 0; ++Level) {
      const UINT64 SubAt = Target & 0x7FFFFFFFU;
      if (!Inside(SubAt, 16 + 8)) {
        return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
      }
      Target = Get<UINT32>(Root + SubAt + 16 + 4);
    }
    // A target that is still a directory after two levels is rejected, as is a data entry that
    // would run past the directory.
    if ((Target & 0x80000000U) != 0 || !Inside(Target, 16)) {
      return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
    }
    const UINT32 DataRva = Get<UINT32>(Root + Target);
    const UINT32 DataSize = Get<UINT32>(Root + Target + 4);
    // Unlike the other offsets, this is an RVA of the image. Empty data is mapped as one byte so
    // that its address must still lie inside.
    const UINT8 *Data = Map(C, H, DataRva, DataSize == 0 ? 1 : DataSize);
    if (Data == nullptr) {
      return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
    }
    C->HiiResourceAddress = reinterpret_cast<UINT64>(Data);
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS ReadImageInPlace(VOID *Handle, UINTN Offset, UINTN *Size, VOID *Buffer) {
  const auto *Image = static_cast<const InPlaceImage *>(Handle);
  // Reading past the end succeeds with a size of 0. ReadExactly turns that into a read failure.
  if (Offset >= Image->Size) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  if (*Size > Image->Size - Offset) {
    *Size = static_cast<UINTN>(Image->Size - Offset);
  }
  // When an image is prepared where it already lies, source and destination can be the same
  // address and nothing is written.
  if (Image->Base + Offset != Buffer) {
    MoveBytes(Buffer, Image->Base + Offset, *Size);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadImageLayout(ImageLoadContext *Context) {
  Headers H;
  return Layout(Context, &H);
}

// On entry ImageAddress and ImageSize describe the destination. NoRelocations and PeHeaderOffset
// are not stored in the caller's context here, though ApplyImageRelocations uses them, so
// ReadImageLayout has to run on that context first.
EFI_STATUS CopyImageSections(ImageLoadContext *Context) {
  if (Context == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The layout is worked out on a copy because Layout would replace the destination address and
  // size with the image's own.
  ImageLoadContext Probe = *Context;
  Headers H;
  EFI_STATUS Status = Layout(&Probe, &H);
  ImageLoadContext *C = Context;
  if (EFI_ERROR(Status)) {
    C->LoadFailureReason = Probe.LoadFailureReason;
    return Status;
  }
  if (C->ImageSize < Probe.ImageSize) {
    return Fail(C, kImageTooSmall, EFI_BUFFER_TOO_SMALL);
  }
  if (C->ImageAddress == 0) {
    return Fail(C, kImageBadAddress, EFI_INVALID_PARAMETER);
  }
  // Without relocations the image can be placed at its own base and nowhere else. A runtime driver
  // is refused even there.
  if (Probe.NoRelocations != 0) {
    if (Probe.ImageType == kSubsystemRuntimeDriver) {
      return Fail(C, kImageStrippedRuntime, EFI_LOAD_ERROR);
    }
    if (C->ImageAddress != Probe.ImageAddress) {
      return Fail(C, kImageBadAddress, EFI_INVALID_PARAMETER);
    }
  }
  if (!H.Te && Probe.SectionAlignment != 0 && C->ImageAddress % Probe.SectionAlignment != 0) {
    return Fail(C, kImageMisaligned, EFI_INVALID_PARAMETER);
  }
  auto *Image = reinterpret_cast<UINT8 *>(C->ImageAddress);
  // The headers go first, since ApplyImageRelocations reads them back from the loaded image.
  if (Probe.SizeOfHeaders > C->ImageSize ||
      EFI_ERROR(ReadExactly(C, 0, static_cast<UINTN>(Probe.SizeOfHeaders), Image))) {
    return Fail(C, kImageReadFailed, EFI_LOAD_ERROR);
  }
  for (UINT32 I = 0; I < H.NumberOfSections; ++I) {
    Section S;
    if (EFI_ERROR(ReadSection(C, H, I, &S))) {
      return Fail(C, kImageReadFailed, EFI_LOAD_ERROR);
    }
    // Virtual size 0x1200 with 0x400 raw bytes copies 0x400 and zeroes 0xE00. Virtual size 0x300
    // with 0x400 raw bytes copies 0x300, and virtual size 0 copies all the raw data.
    const UINT64 Copy =
        S.VirtualSize == 0 || S.VirtualSize > S.SizeOfRawData ? S.SizeOfRawData : S.VirtualSize;
    const UINT64 Extent = S.VirtualSize > Copy ? S.VirtualSize : Copy;
    // An empty section is mapped as one byte, so its address must still fall inside the image.
    UINT8 *Base = Map(C, H, S.VirtualAddress, Extent == 0 ? 1 : Extent);
    if (Base == nullptr) {
      return Fail(C, kImageSectionOutside, EFI_LOAD_ERROR);
    }
    if (S.SizeOfRawData != 0 && Copy != 0 &&
        EFI_ERROR(ReadExactly(C, S.PointerToRawData - H.Adjust, static_cast<UINTN>(Copy), Base))) {
      return Fail(C, kImageReadFailed, EFI_LOAD_ERROR);
    }
    if (Extent > Copy) {
      ZeroBytes(Base + Copy, static_cast<UINTN>(Extent - Copy));
    }
  }
  // This is the entry point at ImageAddress. ApplyImageRelocations moves it when the image is to
  // run elsewhere.
  C->EntryPoint = C->ImageAddress + H.EntryRva - H.Adjust;
  const Directory *Reloc = DirectoryOf(H, kDirRelocation);
  // An upper bound for the fixup log: each 2-byte relocation entry may need up to 8 bytes. A
  // 12-byte directory gives 48. The caller can allocate FixupLog from this before relocating.
  C->FixupLogSize = Reloc != nullptr ? (Reloc->Size / 2) * 8 : 0;
  C->DebugEntryRva = Probe.DebugEntryRva;
  if (C->DebugEntryRva != 0) {
    const UINT8 *Entry = Map(C, H, C->DebugEntryRva, kDebugEntrySize);
    if (Entry == nullptr) {
      return Fail(C, kImageRelocationFailed, EFI_LOAD_ERROR);
    }
    const UINT32 Size = Get<UINT32>(Entry + 16);
    const UINT32 Rva = Get<UINT32>(Entry + 20);
    UINT8 *Record = Rva != 0 ? Map(C, H, Rva, Size) : nullptr;
    if (Record != nullptr && Size >= 4) {
      struct Form {
        UINT32 Signature;
        UINT32 NameAt;
      };
      // Each form pairs a record signature with the offset of the file name in that record. An
      // unlisted signature leaves DebugRecord and DebugFileName unchanged.
      static constexpr Form kForms[] = {{0x434F544D, 20}, {0x53445352, 24}, {0x3031424E, 16}};
      const UINT32 Signature = Get<UINT32>(Record);
      for (const Form &F : kForms) {
        if (Signature != F.Signature) {
          continue;
        }
        if (Size < F.NameAt) {
          return Fail(C, kImageHeaderOutOfBounds, EFI_UNSUPPORTED);
        }
        C->DebugRecord = Record;
        C->DebugFileName = reinterpret_cast<CHAR8 *>(Record + F.NameAt);
      }
    }
  }
  C->HiiResourceAddress = 0;
  return FindHiiResource(C, H);
}

// Runs after CopyImageSections. Fixups are written as they are met, so a failure can leave the
// image partly relocated with the new base already in its header, and it must not be run.
EFI_STATUS ApplyImageRelocations(ImageLoadContext *Context) {
  if (Context == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ImageLoadContext *C = Context;
  C->LoadFailureReason = 0;
  if (C->NoRelocations != 0) {
    return EFI_SUCCESS;
  }
  // The headers are read again from the loaded image.
  InPlaceImage Loaded = {reinterpret_cast<const UINT8 *>(C->ImageAddress), C->ImageSize};
  ImageLoadContext Probe = *C;
  Probe.Handle = &Loaded;
  Probe.ReadImageBytes = ReadImageInPlace;
  Headers H;
  EFI_STATUS Status = ReadHeaders(&Probe, &H);
  if (EFI_ERROR(Status)) {
    return Fail(C, kImageRelocationFailed, EFI_LOAD_ERROR);
  }
  // The bytes are patched at ImageAddress, but the values are computed for the address where the
  // image will run.
  const UINT64 Base = C->RunAddress != 0 ? C->RunAddress : C->ImageAddress;
  // The difference is unsigned and may wrap, which makes moves to a lower address work. From
  // 0x400000 to 0x300000, adding it turns a pointer 0x401234 into 0x301234.
  const UINT64 Adjust = Base - (H.ImageBase + H.Adjust);
  auto *Header = reinterpret_cast<UINT8 *>(C->ImageAddress) + (H.Te ? 0 : C->PeHeaderOffset);
  if (Adjust != 0) {
    // Storing the new base makes a later pass for the same address find a difference of 0,
    // provided the base fits the field. TE stores the base of the original PE layout, hence the
    // subtraction.
    const UINT64 NewBase = Base - H.Adjust;
    if (H.Magic == kPe32Magic) {
      Put<UINT32>(Header + H.ImageBaseOffset, static_cast<UINT32>(NewBase));
    } else {
      Put<UINT64>(Header + H.ImageBaseOffset, NewBase);
    }
  }
  // A directory of size 0, or one whose end wraps, means no relocations.
  const Directory *Reloc = DirectoryOf(H, kDirRelocation);
  UINT8 *Start = nullptr;
  if (Reloc != nullptr && Reloc->Size != 0 &&
      static_cast<UINT64>(Reloc->VirtualAddress) + Reloc->Size <= 0xFFFFFFFFULL) {
    Start = Map(C, H, Reloc->VirtualAddress, Reloc->Size);
    if (Start == nullptr) {
      return Fail(C, kImageRelocationFailed, EFI_LOAD_ERROR);
    }
  }
  if (Start != nullptr && Adjust != 0) {
    const UINT8 *End = Start + Reloc->Size;
    auto *Log = static_cast<UINT8 *>(C->FixupLog);
    for (const UINT8 *Block = Start; Block < End;) {
      if (End - Block < 8) {
        return Fail(C, kImageRelocationFailed, EFI_LOAD_ERROR);
      }
      const UINT32 PageRva = Get<UINT32>(Block);
      const UINT32 BlockSize = Get<UINT32>(Block + 4);
      // A size of at least 8 also guarantees that the loop advances.
      if (BlockSize < 8 || BlockSize > static_cast<UINT64>(End - Block) ||
          Map(C, H, PageRva, 1) == nullptr) {
        return Fail(C, kImageRelocationFailed, EFI_LOAD_ERROR);
      }
      for (UINT32 At = 8; At + 2 <= BlockSize; At += 2) {
        const UINT16 Entry = Get<UINT16>(Block + At);
        const UINT32 Type = Entry >> 12;
        // The low 12 bits are the offset within the page: entry 0xA123 on page 0x2000 is type 10
        // at RVA 0x2123.
        const UINT64 Rva = static_cast<UINT64>(PageRva) + (Entry & 0xFFF);
        // Type 0 entries pad a block, so they are skipped before their address is checked.
        if (Type == 0) {
          continue;
        }
        const UINT64 Width = Type == 10 ? 8 : Type == 3 ? 4 : 2;
        UINT8 *Target = Map(C, H, Rva, Width);
        if (Target == nullptr) {
          return Fail(C, kImageRelocationFailed, EFI_LOAD_ERROR);
        }
        switch (Type) {
        case 1:
          // Patches the upper half of a 32-bit address, so the upper half of the difference is
          // added: a move by 0x120000 adds 0x12.
          Put<UINT16>(Target, static_cast<UINT16>(Get<UINT16>(Target) + (Adjust >> 16)));
          break;
        case 2:
          Put<UINT16>(Target, static_cast<UINT16>(Get<UINT16>(Target) + Adjust));
          break;
        case 3:
          Put<UINT32>(Target, static_cast<UINT32>(Get<UINT32>(Target) + Adjust));
          break;
        case 10:
          Put<UINT64>(Target, Get<UINT64>(Target) + Adjust);
          break;
        default:
          return Fail(C, kImageRelocationFailed, EFI_UNSUPPORTED);
        }
        if (Log != nullptr) {
          const UINTN Align = static_cast<UINTN>(Width);
          // Each logged value is stored at its natural alignment: with the log at 0x1004, an
          // 8-byte value goes to 0x1008. The value logged is the one after the fixup.
          Log =
              reinterpret_cast<UINT8 *>((reinterpret_cast<UINTN>(Log) + Align - 1) & ~(Align - 1));
          MoveBytes(Log, Target, Align);
          Log += Align;
        }
      }
      Block += BlockSize;
    }
  }
  if (C->RunAddress != 0) {
    C->EntryPoint += C->RunAddress - C->ImageAddress;
  }
  return EFI_SUCCESS;
}

// The image must be laid out by RVA and hold readable headers, since there is no size to check
// against. The RVA counts from Start, not from the PE header. For TE, adding 40 and taking off the
// stripped size removes the adjustment.
EFI_STATUS GetImageEntryPoint(const VOID *Image, VOID **EntryPoint) {
  const auto *Bytes = static_cast<const UINT8 *>(Image);
  if (Get<UINT16>(Bytes) == kDosSignature) {
    Bytes += Get<UINT32>(Bytes + 0x3C);
  }
  const auto *Start = static_cast<const UINT8 *>(Image);
  if (Get<UINT16>(Bytes) == kTeSignature) {
    *EntryPoint = const_cast<UINT8 *>(Start + Get<UINT32>(Bytes + 8) + kTeHeaderSize -
                                      Get<UINT16>(Bytes + 6));
    return EFI_SUCCESS;
  }
  if (Get<UINT32>(Bytes) == kPeSignature) {
    *EntryPoint = const_cast<UINT8 *>(Start + Get<UINT32>(Bytes + 24 + 16));
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// Returns 0 for an unknown signature, which callers can treat as one more unsupported machine.
UINT16 GetImageMachine(const VOID *Image) {
  const auto *Bytes = static_cast<const UINT8 *>(Image);
  if (Get<UINT16>(Bytes) == kDosSignature) {
    Bytes += Get<UINT32>(Bytes + 0x3C);
  }
  if (Get<UINT16>(Bytes) == kTeSignature) {
    return Get<UINT16>(Bytes + 2);
  }
  return Get<UINT32>(Bytes) == kPeSignature ? Get<UINT16>(Bytes + 4) : 0;
}

// PE states this in a header flag. TE has no such flag, so an all-zero relocation directory means
// the same, matching Layout. An unknown signature gives FALSE.
BOOLEAN AreRelocationsStripped(const VOID *Image) {
  const auto *Bytes = static_cast<const UINT8 *>(Image);
  if (Get<UINT16>(Bytes) == kDosSignature) {
    Bytes += Get<UINT32>(Bytes + 0x3C);
  }
  if (Get<UINT16>(Bytes) == kTeSignature) {
    return Get<UINT32>(Bytes + 24) == 0 && Get<UINT32>(Bytes + 28) == 0;
  }
  return Get<UINT32>(Bytes) == kPeSignature && (Get<UINT16>(Bytes + 22) & kRelocsStripped) != 0;
}

// Wider than what LoadImageFile accepts, which narrows the choice further once the image is
// loaded.
BOOLEAN IsMachineSupported(UINT16 Machine) {
  return Machine == 0x014C || Machine == 0x8664 || Machine == 0x0EBC || Machine == 0xAA64;
}
