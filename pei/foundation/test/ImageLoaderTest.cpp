// The image loader over small crafted PE32+ images: relocation into memory and for a run
// address, the faults that must fail a load (with their reasons), and the load-file PPI's choice
// between running in place and copying into memory.
#include "pei/foundation/ImageLoader.h"
#include "pei/foundation/test/FoundationFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds tiny executable images in memory, changes one property at a time and checks how the
// loader treats them. BuildImage turns an ImageOptions into bytes, and LoadIntoMemory takes those
// through the loader in its required order: layout, section copy, relocation. The fault table
// reuses both and expects a status together with a failure reason. For the load-file tests,
// PeimVolume wraps such an image in a firmware volume at the address it is linked for, so that
// running it in place is possible. These tests then vary the running-from-memory flag, the boot
// mode and the free heap to steer the choice.
constexpr UINT32 kImageSize = 0x3000;
// Both values are distances from the image base. The image stores base plus distance, so after
// relocation a test expects the new base plus the same distance.
constexpr UINT64 kValue64 = 0x1234;
constexpr UINT32 kValue32 = 0x40;

// The defaults describe an image that loads without error; a test changes only the fields it is
// about. BuildImage does not check the values, so inconsistent ones can be written on purpose.
struct ImageOptions {
  UINT16 Machine = 0x8664;
  UINT16 Characteristics = 0x0022;
  UINT16 Subsystem = 11;
  UINT16 Magic = 0x20B;
  UINT32 Directories = 16;
  UINT64 ImageBase = 0x10000000;
  // The top four bits of an entry are the fixup type and the low twelve the offset in the page:
  // 0xA010 is type 10 at offset 0x010. Type 0 is padding and changes nothing.
  std::vector<UINT16> Entries = {0xA010, 0x3020, 0x0000}; // DIR64 at 0x1010, HIGHLOW at 0x1020
  UINT32 PageRva = 0x1000;
  INT32 BlockSize = -1; // -1: the entries' size
};

// Copying by bytes permits fields at addresses not aligned for T. There is no bounds check, so At
// + sizeof(T) must stay inside the buffer; the same goes for Get.
template <typename T> void Put(std::vector<UINT8> &B, size_t At, T V) {
  std::memcpy(B.data() + At, &V, sizeof(V));
}
template <typename T> T Get(const UINT8 *B, size_t At) {
  T V;
  std::memcpy(&V, B + At, sizeof(V));
  return V;
}

// A PE32+ image whose file offsets equal its RVAs: headers, .text at 0x1000 with two values
// to relocate, .reloc at 0x2000.
std::vector<UINT8> BuildImage(const ImageOptions &O) {
  // Fields not written below stay zero.
  std::vector<UINT8> B(kImageSize, 0);
  Put<UINT16>(B, 0, 0x5A4D);
  Put<UINT32>(B, 0x3C, 0x40);
  Put<UINT32>(B, 0x40, 0x00004550);
  Put<UINT16>(B, 0x44, O.Machine);
  Put<UINT16>(B, 0x46, 2);
  // The optional header is 0x70 bytes of fixed fields plus 8 for each directory: 16 directories
  // give 0xF0. The section table follows directly, so this size also decides where it starts.
  const UINT16 OptSize = static_cast<UINT16>(0x70 + 8 * O.Directories);
  Put<UINT16>(B, 0x54, OptSize);
  Put<UINT16>(B, 0x56, O.Characteristics);
  const size_t Opt = 0x58;
  Put<UINT16>(B, Opt, O.Magic);
  // The entry point is the first byte of .text, which is why the tests expect it at the base plus
  // 0x1000.
  Put<UINT32>(B, Opt + 16, 0x1000);
  Put<UINT32>(B, Opt + 20, 0x1000);
  Put<UINT64>(B, Opt + 24, O.ImageBase);
  Put<UINT32>(B, Opt + 32, 0x1000);
  Put<UINT32>(B, Opt + 36, 0x1000);
  Put<UINT32>(B, Opt + 56, kImageSize);
  Put<UINT32>(B, Opt + 60, 0x1000);
  Put<UINT16>(B, Opt + 68, O.Subsystem);
  Put<UINT32>(B, Opt + 108, O.Directories);
  // A block is an 8-byte header and 2 bytes for each entry, so the three default entries give 14.
  const UINT32 RelocSize = static_cast<UINT32>(8 + 2 * O.Entries.size());
  // Relocations are directory number 5, which exists only from six directories on. With five, its
  // place would already be the name field of the first section header.
  if (O.Directories > 5) {
    Put<UINT32>(B, Opt + 112 + 8 * 5, 0x2000);
    Put<UINT32>(B, Opt + 112 + 8 * 5 + 4, RelocSize);
  }
  const size_t Table = Opt + OptSize;
  const char *Names[2] = {".text", ".reloc"};
  for (UINT32 I = 0; I < 2; ++I) {
    const size_t S = Table + 40 * I;
    std::memcpy(B.data() + S, Names[I], std::strlen(Names[I]));
    Put<UINT32>(B, S + 8, 0x1000);
    Put<UINT32>(B, S + 12, 0x1000 * (I + 1));
    Put<UINT32>(B, S + 16, 0x1000);
    // File offset and RVA are the same in each 40-byte section header, 0x1000 for .text and 0x2000
    // for .reloc. The image can therefore run directly from its file bytes.
    Put<UINT32>(B, S + 20, 0x1000 * (I + 1));
  }
  Put<UINT64>(B, 0x1010, O.ImageBase + kValue64);
  // A 32-bit fixup holds only the low half of an address, so the sum is cut to 32 bits here and in
  // the expected value.
  Put<UINT32>(B, 0x1020, static_cast<UINT32>(O.ImageBase + kValue32));
  Put<UINT32>(B, 0x2000, O.PageRva);
  // The directory keeps the true size even when the block claims another, which is how the two are
  // made to disagree.
  Put<UINT32>(B, 0x2004, O.BlockSize < 0 ? RelocSize : static_cast<UINT32>(O.BlockSize));
  for (size_t I = 0; I < O.Entries.size(); ++I) {
    Put<UINT16>(B, 0x2008 + 2 * I, O.Entries[I]);
  }
  return B;
}

// Reason repeats the context's failure reason, so that the fault table can compare it directly.
struct Loaded {
  EFI_STATUS Status;
  UINT32 Reason;
  ImageLoadContext Context;
};

// Loads Image into page-aligned memory (at Destination when given) and relocates it for Run.
Loaded LoadIntoMemory(const std::vector<UINT8> &Image, UINT8 *Destination, UINT64 Run = 0) {
  InPlaceImage Source = {Image.data(), Image.size()};
  // Starts from all zeros, so a reason of 0 later means that the loader gave none.
  ImageLoadContext C = {};
  C.Handle = &Source;
  C.ReadImageBytes = ReadImageInPlace;
  // Must come first, since the later steps rely on the sizes and addresses it takes from the
  // headers. A failure here returns before any destination is set.
  EFI_STATUS Status = ReadImageLayout(&C);
  if (EFI_ERROR(Status)) {
    return {Status, C.LoadFailureReason, C};
  }
  C.ImageAddress = reinterpret_cast<UINT64>(Destination);
  // A run address of 0 means the image runs where it is loaded.
  C.RunAddress = Run;
  // Relocation patches the copy, not the source, so the sections have to be in place before it
  // starts.
  Status = CopyImageSections(&C);
  if (!EFI_ERROR(Status)) {
    Status = ApplyImageRelocations(&C);
  }
  return {Status, C.LoadFailureReason, C};
}

// Owns 0x4000 page-aligned bytes, one page more than the image. The alignment matters because the
// images ask for sections on 0x1000.
struct Memory {
  Memory() : Bytes(static_cast<UINT8 *>(std::aligned_alloc(4096, 0x4000))) {}
  ~Memory() { std::free(Bytes); }
  UINT8 *Bytes;
};

TEST(ImageLoader, AnImageCopiedIntoMemoryIsRelocatedThere) {
  Memory M;
  const auto Image = BuildImage({});
  Loaded L = LoadIntoMemory(Image, M.Bytes);
  ASSERT_EQ(L.Status, EFI_SUCCESS);
  const auto Base = reinterpret_cast<UINT64>(M.Bytes);
  EXPECT_EQ(Get<UINT64>(M.Bytes, 0x1010), Base + kValue64);
  EXPECT_EQ(Get<UINT32>(M.Bytes, 0x1020), static_cast<UINT32>(Base + kValue32));
  EXPECT_EQ(Get<UINT64>(M.Bytes, 0x58 + 24), Base); // the copy's header names its base
  EXPECT_EQ(L.Context.EntryPoint, Base + 0x1000);
  // The log has room for 8 bytes for each 2 bytes of the relocation directory: 14 / 2 = 7 places,
  // or 56 bytes. That counts the block header as entries too, so it is an upper bound for the
  // three real ones.
  EXPECT_EQ(L.Context.FixupLogSize, (14u / 2) * 8);
  // For a run address elsewhere, fixups and the entry point follow it.
  Memory N;
  L = LoadIntoMemory(Image, N.Bytes, 0x7700000000);
  ASSERT_EQ(L.Status, EFI_SUCCESS);
  // The bytes lie in N, but the value is computed for the run address: its memory must not be
  // touched, only named.
  EXPECT_EQ(Get<UINT64>(N.Bytes, 0x1010), 0x7700000000 + kValue64);
  EXPECT_EQ(L.Context.EntryPoint, 0x7700000000 + 0x1000);
  EXPECT_EQ(GetImageMachine(N.Bytes), 0x8664);
  VOID *Entry = nullptr;
  ASSERT_EQ(GetImageEntryPoint(N.Bytes, &Entry), EFI_SUCCESS);
  // This helper works from where the image lies now, so it gives an address in N rather than at
  // the run address.
  EXPECT_EQ(Entry, N.Bytes + 0x1000);
}

TEST(ImageLoader, FiveDataDirectoriesHaveNoRelocationDirectory) {
  Memory M;
  ImageOptions O;
  O.Directories = 5;
  Loaded L = LoadIntoMemory(BuildImage(O), M.Bytes);
  ASSERT_EQ(L.Status, EFI_SUCCESS);
  // The value keeps its link-time base although the image was moved. A missing directory counts as
  // nothing to relocate, unlike the flag for stripped relocations, which makes a moved image fail.
  EXPECT_EQ(Get<UINT64>(M.Bytes, 0x1010), O.ImageBase + kValue64);
}

// One way to spoil an image, with the status and the reason expected. Checking the reason as well
// keeps a case from passing because of some other fault with the same status.
struct Fault {
  const char *Name;
  ImageOptions Options;
  EFI_STATUS Status;
  UINT32 Reason;
};

// Lets a table row state only its difference from the defaults. It takes a plain function pointer,
// so the lambdas in the table cannot capture anything.
ImageOptions With(void (*Change)(ImageOptions &)) {
  ImageOptions O;
  Change(O);
  return O;
}

const Fault kFaults[] = {
    {"a relocation block of size zero", With([](ImageOptions &O) { O.BlockSize = 0; }),
     EFI_LOAD_ERROR, kImageRelocationFailed},
    {"a block larger than the directory", With([](ImageOptions &O) { O.BlockSize = 0x100; }),
     EFI_LOAD_ERROR, kImageRelocationFailed},
    {"a block page outside the image", With([](ImageOptions &O) { O.PageRva = 0x5000; }),
     EFI_LOAD_ERROR, kImageRelocationFailed},
    {"a 64-bit fixup whose last bytes lie past the image", With([](ImageOptions &O) {
       O.PageRva = 0x2000;
       // Offset 0xFFC in page 0x2000 starts at 0x2FFC, inside the image, but its 8 bytes run to
       // 0x3004 while the image ends at 0x3000. Checking the start alone would miss it.
       O.Entries = {0xAFFC, 0};
     }),
     EFI_LOAD_ERROR, kImageRelocationFailed},
    {"a 32-bit fixup straddling the image's end", With([](ImageOptions &O) {
       O.PageRva = 0x2000;
       // The same edge for 4 bytes: 0x2FFE + 4 = 0x3002, two bytes past the end.
       O.Entries = {0x3FFE, 0};
     }),
     EFI_LOAD_ERROR, kImageRelocationFailed},
    {"an unknown fixup type", With([](ImageOptions &O) {
       // Type 4 at offset 0x010; the place is valid, so only the type can be the reason for the
       // failure.
       O.Entries = {0x4010, 0};
     }),
     EFI_UNSUPPORTED, kImageRelocationFailed},
    {"an unknown optional-header magic", With([](ImageOptions &O) { O.Magic = 0x30B; }),
     EFI_UNSUPPORTED, kImageNotAnImage},
    {"seventeen data directories", With([](ImageOptions &O) { O.Directories = 17; }),
     EFI_UNSUPPORTED, kImageHeaderOutOfBounds},
    {"stripped relocations at another address",
     With([](ImageOptions &O) { O.Characteristics |= 1; }), EFI_INVALID_PARAMETER,
     kImageBadAddress},
    {"a stripped runtime driver", With([](ImageOptions &O) {
       O.Characteristics |= 1;
       // The stripped flag alone gives the bad-address result of the case above. Together with the
       // runtime subsystem it must give its own reason instead.
       O.Subsystem = 12;
     }),
     EFI_LOAD_ERROR, kImageStrippedRuntime},
    {"an unsupported machine", With([](ImageOptions &O) { O.Machine = 0x1234; }), EFI_UNSUPPORTED,
     0},
};

class ImageFaults : public ::testing::TestWithParam<Fault> {};

// Each case gets fresh memory. The case of stripped relocations depends on that memory not lying
// at the default image base.
TEST_P(ImageFaults, FailTheLoadWithTheirReason) {
  Memory M;
  Loaded L = LoadIntoMemory(BuildImage(GetParam().Options), M.Bytes);
  EXPECT_EQ(L.Status, GetParam().Status);
  EXPECT_EQ(L.Reason, GetParam().Reason);
}

INSTANTIATE_TEST_SUITE_P(Table, ImageFaults, ::testing::ValuesIn(kFaults), [](const auto &Info) {
  // Builds a legal gtest name from the description by replacing whatever is not a letter or digit;
  // the results have to differ between cases.
  std::string N;
  for (const char *C = Info.param.Name; *C; ++C) {
    N += isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
  }
  return N;
});

TEST(ImageLoader, ReadsPastTheImageAndBadPlacesAreRefused) {
  const auto Image = BuildImage({});
  // The headers are intact, but .text claims file bytes 0x1000 to 0x2000 and only those below
  // 0x1800 exist.
  std::vector<UINT8> Short(Image.begin(), Image.begin() + 0x1800); // .text cut short
  Memory M;
  Loaded L = LoadIntoMemory(Short, M.Bytes);
  EXPECT_EQ(L.Status, EFI_UNSUPPORTED);
  EXPECT_EQ(L.Reason, kImageReadFailed);
  L = LoadIntoMemory(Image, M.Bytes + 0x10); // not on the section alignment
  EXPECT_EQ(L.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(L.Reason, kImageMisaligned);
  InPlaceImage Source = {Image.data(), Image.size()};
  ImageLoadContext C = {};
  C.Handle = &Source;
  C.ReadImageBytes = ReadImageInPlace;
  ASSERT_EQ(ReadImageLayout(&C), EFI_SUCCESS);
  C.ImageAddress = reinterpret_cast<UINT64>(M.Bytes);
  // After the layout step, ImageSize states the room at the destination. With one byte less,
  // 0x2FFF for an image of 0x3000, the copy must be refused.
  C.ImageSize -= 1;
  EXPECT_EQ(CopyImageSections(&C), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(C.LoadFailureReason, kImageTooSmall);
  EXPECT_EQ(ReadImageLayout(nullptr), EFI_INVALID_PARAMETER);
}

// A volume holding one PEIM whose PE32+ image lies at a page of the volume, linked there.
class PeimVolume : public FoundationFixture {
public:
  explicit PeimVolume(ImageOptions O) : FoundationFixture(0x40000) {
    Bytes = static_cast<UINT8 *>(std::aligned_alloc(4096, kVolumeSize));
    std::memset(Bytes, 0, kVolumeSize);
    // The base depends on where the allocation landed, so it replaces whatever the options held.
    // Linked for the place where it lies, the image needs no relocation to run there.
    O.ImageBase = reinterpret_cast<UINT64>(Bytes) + 0x1000;
    const auto Image = BuildImage(O);
    auto *Fv = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Bytes);
    Fv->FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
    Fv->FvLength = kVolumeSize;
    Fv->Signature = EFI_FVH_SIGNATURE;
    Fv->HeaderLength = 0x48;
    Fv->Revision = 2;
    // The pad file fills 0x48 to 0xFE0, so that the PEIM's file header starts exactly there.
    File(0x48, 0xFE0 - 0x48, EFI_FV_FILETYPE_FFS_PAD, {});
    // The sum works out as 0xFE0 + 24 for the file header = 0xFF8, + 4 for this empty raw section
    // = 0xFFC, + 4 for the PE32 section header = 0x1000.
    std::vector<UINT8> Body = {4, 0, 0, EFI_SECTION_RAW}; // puts the image on the next page
    const UINT32 Section = static_cast<UINT32>(4 + Image.size());
    Body.insert(Body.end(), {static_cast<UINT8>(Section), static_cast<UINT8>(Section >> 8),
                             static_cast<UINT8>(Section >> 16), EFI_SECTION_PE32});
    Body.insert(Body.end(), Image.begin(), Image.end());
    Peim = File(0xFE0, static_cast<UINT32>(24 + Body.size()), EFI_FV_FILETYPE_PEIM, Body);
    EFI_SEC_PEI_HAND_OFF Sec = {};
    Sec.BootFirmwareVolumeBase = Bytes;
    // The volume must be complete by now, since its header and files are read through the services
    // from here on.
    InitializeVolumes(State, Sec);
    InstallPpi(Services(), LoadFilePpiDescriptor());
  }
  ~PeimVolume() { std::free(Bytes); }

  EFI_FFS_FILE_HEADER *File(UINT32 At, UINT32 Size, EFI_FV_FILETYPE Type,
                            const std::vector<UINT8> &Body) {
    auto *F = reinterpret_cast<EFI_FFS_FILE_HEADER *>(Bytes + At);
    // Uses the type as every byte of the name, which is enough to tell the two files apart.
    std::memset(&F->Name, Type, sizeof(F->Name));
    F->Type = Type;
    F->Size[0] = static_cast<UINT8>(Size);
    F->Size[1] = static_cast<UINT8>(Size >> 8);
    F->Size[2] = static_cast<UINT8>(Size >> 16);
    F->FileChecksum = 0xAA;
    UINT8 Sum = 0;
    for (size_t I = 0; I < sizeof(*F); ++I) {
      // Only the data checksum byte has to be left out by hand: the header checksum and the state
      // are still zero in the cleared memory, and the state is written only after the sum.
      Sum = static_cast<UINT8>(Sum + (I == 0x11 ? 0 : Bytes[At + I]));
    }
    F->HeaderChecksum = static_cast<UINT8>(0x100 - Sum);
    // The volume's attributes are zero, so erase polarity is 0 and state bits are set as ones:
    // header begun, header valid and data valid.
    F->State = 0x07;
    // A pad file has no body, and its cleared bytes are left as they are.
    if (!Body.empty()) {
      std::memcpy(Bytes + At + 24, Body.data(), Body.size());
    }
    return F;
  }

  UINT64 ImageAt() const { return reinterpret_cast<UINT64>(Bytes) + 0x1000; }

  static constexpr UINT32 kVolumeSize = 0x6000;
  UINT8 *Bytes;
  EFI_FFS_FILE_HEADER *Peim;
};

TEST(LoadFile, BeforeMemoryAPeimRunsWhereItLies) {
  PeimVolume V({});
  EFI_PHYSICAL_ADDRESS Entry = 0;
  // Starts at 7 so that the 0 expected below shows the call wrote it. The cleared state means PEI
  // is not yet running from memory.
  UINT32 Authentication = 7;
  ASSERT_EQ(LoadImageFromFile(V.Services(), V.Peim, 0, &Entry, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Entry, V.ImageAt() + 0x1000);
  EXPECT_EQ(Authentication, 0u);
}

TEST(LoadFile, FromMemoryAPeimIsCopiedIntoPagesUnlessOnS3Resume) {
  PeimVolume V({});
  V.State.RunningFromMemory = 1;
  EFI_PHYSICAL_ADDRESS Address = 0, Entry = 0;
  UINT64 Size = 0;
  UINT32 Authentication = 0;
  ASSERT_EQ(LoadImageFile(V.Services(), V.Peim, &Address, &Size, &Entry, &Authentication),
            EFI_SUCCESS);
  EXPECT_NE(Address, V.ImageAt());
  // Pages come from the fixture's heap, so an address at or above its base, and not the image's
  // own, points to a copy.
  EXPECT_GE(Address, V.HeapBase());
  EXPECT_EQ(Entry, Address + 0x1000);
  // The copied value follows the copy's address, so the image was relocated and not merely moved.
  EXPECT_EQ(Get<UINT64>(reinterpret_cast<UINT8 *>(Address), 0x1010), Address + kValue64);
  // The boot mode is read from the hand-off block at each load, so changing it there is enough for
  // the second call to stay in place.
  V.Handoff()->BootMode = BOOT_ON_S3_RESUME;
  ASSERT_EQ(LoadImageFile(V.Services(), V.Peim, &Address, &Size, &Entry, &Authentication),
            EFI_SUCCESS);
  EXPECT_EQ(Address, V.ImageAt());
}

TEST(LoadFile, WithNoPagesLeftAnImageLinkedInPlaceStillRuns) {
  PeimVolume V({});
  V.State.RunningFromMemory = 1;
  // Moving the top of free memory down to its bottom leaves no page to allocate, while the rest of
  // the state stays valid.
  V.Handoff()->EfiFreeMemoryTop = V.Handoff()->EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS Address = 0, Entry = 0;
  UINT64 Size = 0;
  UINT32 Authentication = 0;
  EXPECT_EQ(LoadImageFile(V.Services(), V.Peim, &Address, &Size, &Entry, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Address, V.ImageAt());
  EXPECT_EQ(Entry, V.ImageAt() + 0x1000);
}

TEST(LoadFile, MachinesAndShadowingDecideWhatMayStart) {
  // The two statuses belong to the two entry points: LoadFile to the plain load, LoadFromFile to
  // the call that also decides whether the image may be started. They can differ for one image.
  struct Case {
    const char *Name;
    UINT16 Machine;
    UINT16 Characteristics;
    UINT8 PeimState;
    EFI_STATUS LoadFile;
    EFI_STATUS LoadFromFile;
  };
  // Characteristics 0x23 is 0x22 with the stripped-relocations bit. Such an image runs in place at
  // its link address but cannot be moved, so it is refused only when the PEIM state asks for
  // shadowing.
  const Case Cases[] = {
      {"x64 is started", 0x8664, 0x22, 0, EFI_SUCCESS, EFI_SUCCESS},
      {"32-bit x86 loads but is not started", 0x014C, 0x22, 0, EFI_SUCCESS, EFI_UNSUPPORTED},
      {"64-bit Arm is not loaded", 0xAA64, 0x22, 0, EFI_UNSUPPORTED, EFI_NOT_FOUND},
      {"a shadowed PEIM needs relocations", 0x8664, 0x23, PEIM_STATE_REGISTER_FOR_SHADOW,
       EFI_SUCCESS, EFI_UNSUPPORTED},
      {"a first run does not", 0x8664, 0x23, 0, EFI_SUCCESS, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ImageOptions O;
    O.Machine = C.Machine;
    O.Characteristics = C.Characteristics;
    // A new volume for each case, destroyed at the end of the round, keeps one case's installed
    // PPIs and hand-off blocks from affecting the next.
    PeimVolume V(O);
    EFI_PHYSICAL_ADDRESS Address = 0, Entry = 0;
    UINT64 Size = 0;
    UINT32 Authentication = 0;
    EXPECT_EQ(LoadImageFile(V.Services(), V.Peim, &Address, &Size, &Entry, &Authentication),
              C.LoadFile);
    EXPECT_EQ(LoadImageFromFile(V.Services(), V.Peim, C.PeimState, &Entry, &Authentication),
              C.LoadFromFile);
  }
}

} // namespace
