// Firmware volumes, files and sections over volumes made by tools/fvbuild.py, and over crafted
// corruptions of them: searches by type and name, file and volume information, sections inside
// compressed and GUID-defined sections with the 16-slot cache, embedded volumes and volumes of a
// format whose PPI comes later.
#include "pei/foundation/test/VolumeFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Drives the volume, file and section services over real volume bytes held by a VolumeFixture,
// which each test builds anew so that damage done in one cannot reach another. Tests name a file
// by its GUID and compare the text of its raw section, an empty string standing for nothing found.
// Searches walk a volume from its front, so whether kLast is found shows whether the walk got past
// the files before it. The corruption table runs each entry through one parameterized test, first
// on an intact volume and then on a damaged one. These GUID numbers must agree with the names
// stored in rich.fv.
const EFI_GUID kFile = TestGuid(0x10);
const EFI_GUID kSummed = TestGuid(0x11);
const EFI_GUID kPacked = TestGuid(0x12);
const EFI_GUID kGuided = TestGuid(0x13);
const EFI_GUID kGuidedRequired = TestGuid(0x14);
const EFI_GUID kPeim = TestGuid(0x15);
const EFI_GUID kVolumeImage = TestGuid(0x16);
const EFI_GUID kNested = TestGuid(0x17);
const EFI_GUID kPieces = TestGuid(0x18);
const EFI_GUID kTwice = TestGuid(0x19);
const EFI_GUID kLast = TestGuid(0x1a);

// Reads the file anew for each call, so a caller may alter the bytes. The size check is an EXPECT
// because a fatal gtest assertion cannot be used in a function that returns a value.
std::vector<UINT8> Rich() {
  std::vector<UINT8> V = ReadTestVolume("rich.fv");
  EXPECT_GT(V.size(), 4096u);
  return V;
}

TEST(FirmwareVolumes, FilesAreFoundByTypeInVolumeOrderAndByName) {
  VolumeFixture F(Rich());
  std::vector<EFI_FV_FILETYPE> All;
  EFI_PEI_FILE_HANDLE File = nullptr;
  // File is both input and output: NULL starts at the front of the volume, and each file found is
  // the point from which the next search goes on.
  while (FfsFindNextFile(F.Services(), EFI_FV_FILETYPE_ALL, F.Bytes, &File) == EFI_SUCCESS) {
    All.push_back(static_cast<EFI_FFS_FILE_HEADER *>(File)->Type);
  }
  // Pad files never match a type search.
  EXPECT_EQ(All, (std::vector<EFI_FV_FILETYPE>{2, 2, 2, 2, 2, 6, 0x0B, 2, 2, 2, 2}));
  std::vector<EFI_GUID> Dispatchable;
  File = nullptr;
  // The dispatchable search accepts several types at once; of the eleven files it must give only
  // the PEIM (6) and the volume image (0x0B), still in volume order.
  while (FfsFindNextFile(F.Services(), kSearchDispatchable, F.Bytes, &File) == EFI_SUCCESS) {
    Dispatchable.push_back(static_cast<EFI_FFS_FILE_HEADER *>(File)->Name);
  }
  ASSERT_EQ(Dispatchable.size(), 2u);
  EXPECT_TRUE(IsSameGuid(&Dispatchable[0], &kPeim));
  EXPECT_TRUE(IsSameGuid(&Dispatchable[1], &kVolumeImage));
  // The search that ended the loop must also have cleared the handle, so that a caller cannot go
  // on from a stale file.
  EXPECT_EQ(File, nullptr);
  EXPECT_EQ(F.Raw(kLast), "last");
  EFI_GUID Missing = TestGuid(0x99);
  EXPECT_EQ(F.File(Missing), nullptr);
  // This address is no volume in the table, so the service has to refuse it by lookup rather than
  // read a header there.
  EXPECT_EQ(FfsFindNextFile(F.Services(), 0, reinterpret_cast<VOID *>(0x1000), &File),
            EFI_NOT_FOUND);
}

TEST(FirmwareVolumes, FileAndVolumeInformation) {
  VolumeFixture F(Rich());
  EFI_FV_FILE_INFO2 Info;
  ASSERT_EQ(FfsGetFileInfo2(F.File(kSummed), &Info), EFI_SUCCESS);
  EXPECT_TRUE(IsSameGuid(&Info.FileName, &kSummed));
  // The file attributes below carry the alignment as an exponent, so 16 bytes appear as 4.
  EXPECT_EQ(Info.FileType, EFI_FV_FILETYPE_FREEFORM);
  // 16-byte data alignment, in a memory-mapped volume.
  EXPECT_EQ(Info.FileAttributes, 4u | EFI_FV_FILE_ATTRIB_MEMORY_MAPPED);
  // The buffer is the file without its header: a 4-byte section header and the 6 characters of
  // "summed". It therefore starts 24 bytes into the file, the size of the ordinary file header.
  EXPECT_EQ(Info.BufferSize, 4u + 6u);
  EXPECT_EQ(static_cast<UINT8 *>(Info.Buffer), static_cast<UINT8 *>(F.File(kSummed)) + 24);
  EXPECT_EQ(reinterpret_cast<UINT64>(Info.Buffer) % 16, 0u);
  EXPECT_EQ(FfsGetFileInfo2(nullptr, &Info), EFI_INVALID_PARAMETER);
  // A header on the stack lies in no known volume, and file information is given only for a file
  // inside one.
  UINT8 Outside[64] = {};
  EXPECT_EQ(FfsGetFileInfo2(Outside, &Info), EFI_INVALID_PARAMETER);
  EFI_FV_INFO Volume;
  ASSERT_EQ(FfsGetVolumeInfo(F.Bytes, &Volume), EFI_SUCCESS);
  const EFI_GUID Name = TestGuid(1);
  EXPECT_TRUE(IsSameGuid(&Volume.FvName, &Name));
  EXPECT_TRUE(IsSameGuid(&Volume.FvFormat, &EFI_FIRMWARE_FILE_SYSTEM2_GUID));
  EXPECT_EQ(Volume.FvStart, F.Bytes);
  EXPECT_EQ(Volume.FvSize, F.Size);
  EFI_PEI_FV_HANDLE Handle = nullptr;
  // Volumes are numbered from 0. With one volume, index 1 is already past the end, and the handle
  // left by the successful call must be cleared.
  EXPECT_EQ(FfsFindNextVolume(F.Services(), 0, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, F.Bytes);
  EXPECT_EQ(FfsFindNextVolume(F.Services(), 1, &Handle), EFI_NOT_FOUND);
  EXPECT_EQ(Handle, nullptr);
}

TEST(FirmwareVolumes, SectionsAreFoundThroughEncapsulations) {
  VolumeFixture F(Rich());
  EXPECT_EQ(F.Raw(kFile), "plain");
  EXPECT_EQ(F.Raw(kSummed), "summed");
  EXPECT_EQ(F.Raw(kPacked), ""); // no decompression PPI yet: the section is skipped
  // The same search now succeeds, so the earlier miss must not have been remembered as a result.
  F.InstallDecompressor();
  EXPECT_EQ(F.Raw(kPacked), "packed raw");
  // Starts at a value the search should not report, so that the 0 checked below proves the status
  // was written.
  UINT32 Authentication = 0xFF;
  EXPECT_EQ(F.Raw(kGuided, 0, &Authentication), "guided raw");
  EXPECT_EQ(Authentication, 0u);
  // Processing required and no extractor: skipped, and the section after it is still found.
  EXPECT_EQ(F.Raw(kGuidedRequired), "after guided");
  // Instances count from 0 over the raw sections that can be reached. The skipped section
  // contributes none, so the one found above is the only instance.
  EXPECT_EQ(F.Raw(kGuidedRequired, 1), "");
  EXPECT_EQ(F.Raw(kPieces, 5), "piece 5");
  VOID *Data = nullptr;
  EXPECT_EQ(FfsFindSectionData(F.Services(), EFI_SECTION_USER_INTERFACE, F.File(kPacked), &Data),
            EFI_SUCCESS);
  // The returned pointer is past the section header, directly at the UTF-16 text, which is read up
  // to its terminator.
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(Data)), u"Packed");
}

TEST(FirmwareVolumes, ExtractedSectionsAreCachedAndTheSeventeenthReplacesTheOldest) {
  VolumeFixture F(Rich());
  F.InstallDecompressor();
  EXPECT_EQ(F.Raw(kPacked), "packed raw");
  EXPECT_EQ(F.Raw(kPacked), "packed raw");
  // Two searches but one decompression: the second was answered from the cache.
  EXPECT_EQ(F.Decompressor.Calls, 1u);
  EXPECT_EQ(F.Raw(kPieces, 16), "piece 16");
  // Reaching piece 16 opens pieces 0 to 16, which is 17 more extractions on top of the first: 1 +
  // 17 = 18.
  EXPECT_EQ(F.Decompressor.Calls, 18u);
  // The count stops at the 16 slots while the write position wraps: 18 extractions leave the next
  // slot at 18 - 16 = 2.
  EXPECT_EQ(F.State.Sections.Count, 16u);
  EXPECT_EQ(F.State.Sections.NextSlot, 2u);
  // Slot 0 held the first extraction (kPacked's) and slot 1 the first piece; both were replaced.
  EXPECT_EQ(F.Raw(kPacked), "packed raw");
  // One more call than before shows that the first result was really evicted and had to be
  // extracted again.
  EXPECT_EQ(F.Decompressor.Calls, 19u);
}

TEST(FirmwareVolumes, ChecksumsGuardEveryFileAndADamagedFileEndsTheSearch) {
  VolumeFixture F(Rich());
  EXPECT_EQ(F.Raw(kLast), "last");
  UINT8 *Summed = static_cast<UINT8 *>(F.File(kSummed));
  // Offset 24 + 4 skips the file header and section header, hitting the first data byte. The same
  // XOR further down restores it, so each of the three kinds of damage is tested alone.
  Summed[24 + 4] ^= 1; // data of a file with a data checksum
  EXPECT_EQ(F.File(kLast), nullptr);
  Summed[24 + 4] ^= 1;
  UINT8 *Plain = static_cast<UINT8 *>(F.File(kFile));
  EXPECT_EQ(Plain[0x11], 0xAA); // no data checksum: the fixed 0xAA
  // This byte is left out of the header checksum, so only the comparison with the fixed value can
  // notice the change.
  Plain[0x11] = 0xAB;
  EXPECT_EQ(F.File(kLast), nullptr);
  Plain[0x11] = 0xAA;
  Plain[0x12] ^= 1; // the type, under the header checksum
  EXPECT_EQ(F.File(kLast), nullptr);
}

TEST(FirmwareVolumes, ANameSearchPassesADeletedCopyAndFindsTheValidOne) {
  VolumeFixture F(Rich());
  EXPECT_EQ(F.Raw(kTwice), "first copy");
  // The pointer is taken while the first copy is valid, because later searches by this name no
  // longer return it. The state byte is outside the header checksum, so changing it needs no new
  // checksum.
  auto *First = static_cast<EFI_FFS_FILE_HEADER *>(F.File(kTwice));
  // With erase polarity 1 a state bit counts as set when it is 0, hence the complement: ~0x17 is
  // 0xE8. The highest bit set decides, here the deleted bit 0x10 over the three lower ones.
  First->State = static_cast<UINT8>(~0x17); // deleted, erase polarity 1
  EXPECT_EQ(F.Raw(kTwice), "second copy");
  First->State = static_cast<UINT8>(~0x03); // header valid, data not yet: the search ends
  EXPECT_EQ(F.File(kTwice), nullptr);
  First->State = static_cast<UINT8>(~0x01); // header under construction: only its header skipped
  // Having stepped over only the header, the walk continues inside the first copy's contents and
  // does not reach the files behind it.
  EXPECT_EQ(F.File(kLast), nullptr);
}

TEST(FirmwareVolumes, LargeFilesAreSeenInFfs3VolumesOnly) {
  VolumeFixture F(ReadTestVolume("ffs3.fv"));
  EXPECT_EQ(F.Raw(TestGuid(0x30)), "large");
  EXPECT_EQ(F.Raw(TestGuid(0x31)), "small");
  EFI_FV_FILE_INFO Info;
  ASSERT_EQ(FfsGetFileInfo(F.File(TestGuid(0x30)), &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.BufferSize, 4u + 5u);
  // A large file has a longer header, 32 bytes instead of 24, because a 64-bit size follows the
  // usual fields; its contents start after that.
  EXPECT_EQ(static_cast<UINT8 *>(Info.Buffer), static_cast<UINT8 *>(F.File(TestGuid(0x30))) + 32);
  // The same bytes as an FFS2 volume: the large file is passed over.
  F.Fv()->FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  // The table entry already holds the reader chosen for the old format, so changing the GUID in
  // the header alone would still search with it.
  F.State.Volumes[0].FvPpi = &Ffs2Instance().Ppi;
  EXPECT_EQ(F.File(TestGuid(0x30)), nullptr);
  EXPECT_EQ(F.Raw(TestGuid(0x31)), "small");
}

// An extractor that hands back the section it was given: every extraction finds the same
// GUID-defined section again.
EFI_STATUS EFIAPI Identity(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *, const VOID *Section,
                           VOID **Output, UINTN *OutputSize, UINT32 *Authentication) {
  // A section starts with its size in three bytes, lowest first. Handing back the same bytes with
  // their own size makes the output a complete section, which the search opens again, so only a
  // limit in the search itself can end it.
  const auto *B = static_cast<const UINT8 *>(Section);
  *Output = const_cast<VOID *>(Section);
  *OutputSize = B[0] | B[1] << 8 | B[2] << 16;
  *Authentication = EFI_AUTH_STATUS_NOT_TESTED; // keeps it out of the cache
  return EFI_SUCCESS;
}

// One kind of damage. Searched names the file whose raw section must be readable before Apply and
// unreachable after it; for damage to the volume's structure this is often kLast, which lies
// behind the damaged spot.
struct Corruption {
  const char *Name;
  std::function<void(VolumeFixture &)> Apply;
  const EFI_GUID *Searched;
};

const Corruption kCorruptions[] = {
    {"a deleted file whose size is below its header size",
     [](VolumeFixture &F) {
       // A deleted file is stepped over by its size. With all three size bytes zero, a walk that
       // trusted them would stay on this header for good.
       auto *File = static_cast<EFI_FFS_FILE_HEADER *>(F.File(kFile));
       File->State = static_cast<UINT8>(~0x17);
       File->Size[0] = 0;
       File->Size[1] = 0;
       File->Size[2] = 0;
     },
     &kLast},
    {"a volume length below a file header", [](VolumeFixture &F) { F.Fv()->FvLength = 23; },
     &kLast},
    {"a volume length below its header", [](VolumeFixture &F) { F.Fv()->FvLength = 40; }, &kLast},
    {"a file larger than the volume",
     [](VolumeFixture &F) {
       // Byte 0x16 is the highest of the three size bytes, so 0x7F claims at least 0x7F0000 bytes.
       auto *File = static_cast<UINT8 *>(F.File(kLast));
       File[0x16] = 0x7F; // size far past the end; the header checksum fixed up below
       File[0x10] = 0;
       UINT8 Sum = 0;
       for (int I = 0; I < 24; ++I) {
         // The header checksum counts the data checksum (0x11) and the state (0x17) as zero, and
         // its own byte was cleared above. If the rest sums to 0x35, the byte becomes 0xCB and the
         // total is 0x100, or 0 in eight bits. A correct checksum leaves the size as the only
         // reason to reject the file.
         Sum = static_cast<UINT8>(Sum + (I == 0x11 || I == 0x17 ? 0 : File[I]));
       }
       File[0x10] = static_cast<UINT8>(0x100 - Sum);
     },
     &kLast},
    {"a GUID-defined section whose data offset is above its size",
     [](VolumeFixture &F) {
       auto *Section = static_cast<UINT8 *>(F.File(kGuided)) + 24;
       // The data offset is the 16-bit field after the 4-byte section header and the 16-byte GUID.
       // These two bytes make it 0x7FFF.
       Section[20] = 0xFF;
       Section[21] = 0x7F;
     },
     &kGuided},
    {"a GUID-defined section whose data offset points back at its own header",
     [](VolumeFixture &F) {
       auto *Section = static_cast<UINT8 *>(F.File(kGuided)) + 24;
       // An offset of 0 makes the section's contents begin at the section itself, so a search
       // descending into them would meet the same header at each level.
       Section[20] = 0;
       Section[21] = 0;
     },
     &kGuided},
    {"a section loop through GUID-defined sections",
     [](VolumeFixture &F) {
       auto *Section = static_cast<UINT8 *>(F.File(kGuided)) + 24;
       // These objects are static because the PPI database keeps pointers to them and the search
       // runs after this function has returned.
       static EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI Ppi = {.ExtractSection = Identity};
       static EFI_PEI_PPI_DESCRIPTOR Descriptor;
       static EFI_GUID Guid;
       // The extractor is looked up by the section's own GUID, so it is installed under the bytes
       // read from the section.
       std::memcpy(&Guid, Section + 4, sizeof(Guid));
       Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guid,
                     &Ppi};
       InstallPpi(F.Services(), &Descriptor);
       VOID *Hob = nullptr;
       // The 40 bytes are an 8-byte HOB header, the 16-byte name and 16 bytes of data. Name and
       // data both receive the section's GUID, and both must be written because a new HOB's body
       // is not cleared.
       CreateHob(F.Services(), EFI_HOB_TYPE_GUID_EXTENSION, 40, &Hob);
       std::memcpy(static_cast<UINT8 *>(Hob) + 8, &Guid, 16);
       std::memcpy(static_cast<UINT8 *>(Hob) + 24, &Guid, 16);
     },
     &kGuided},
    {"a section size of zero",
     [](VolumeFixture &F) {
       auto *Section = static_cast<UINT8 *>(F.File(kFile)) + 24;
       // The next section is found by adding this size, so zero would keep the walk in place.
       Section[0] = Section[1] = Section[2] = 0;
     },
     &kFile},
    {"a section larger than its file",
     [](VolumeFixture &F) {
       auto *Section = static_cast<UINT8 *>(F.File(kFile)) + 24;
       // Sets the middle size byte, so the section claims at least 0x1000 bytes although the file
       // holds only a short text.
       Section[1] = 0x10;
     },
     &kFile},
};

// Adds nothing to the gtest base; it gives the table of corruptions a suite to run under.
class Corruptions : public ::testing::TestWithParam<Corruption> {};

TEST_P(Corruptions, EndTheSearchInsteadOfLoopingOrReadingOutside) {
  {
    VolumeFixture Intact(Rich());
    // Guards against an empty pass: without it, a file that could not be found even in the intact
    // volume would satisfy the check below.
    ASSERT_NE(Intact.Raw(*GetParam().Searched), "");
  }
  VolumeFixture F(Rich()); // fresh: nothing extracted before the damage is in the cache
  GetParam().Apply(F);
  EXPECT_EQ(F.Raw(*GetParam().Searched), "");
}

INSTANTIATE_TEST_SUITE_P(Table, Corruptions, ::testing::ValuesIn(kCorruptions),
                         [](const auto &Info) {
                           // gtest needs a unique name without spaces or punctuation, so other
                           // characters become underscores. Two descriptions that differ only in
                           // punctuation would collide. The cast is needed because isalnum is
                           // undefined for negative values.
                           std::string N;
                           for (const char *C = Info.param.Name; *C; ++C) {
                             N += isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
                           }
                           return N;
                         });

TEST(FirmwareVolumes, AnEmbeddedVolumeIsPublishedOnceWithItsHobs) {
  VolumeFixture F(Rich());
  // The index 0 is the parent volume's place in the table; the new volume is expected to take the
  // next one, 1.
  ASSERT_EQ(PublishEmbeddedVolume(F.State, 0, F.File(kVolumeImage)), EFI_SUCCESS);
  ASSERT_EQ(F.State.VolumeCount, 2u);
  std::vector<UINT16> Types;
  EFI_HOB_FIRMWARE_VOLUME3 *Fv3 = nullptr;
  ForEachTestHob(F.Handoff(), [&](EFI_HOB_GENERIC_HEADER *H) {
    if (H->HobType == EFI_HOB_TYPE_FV || H->HobType == EFI_HOB_TYPE_FV2 ||
        H->HobType == EFI_HOB_TYPE_FV3) {
      Types.push_back(H->HobType);
    }
    if (H->HobType == EFI_HOB_TYPE_FV3) {
      Fv3 = reinterpret_cast<EFI_HOB_FIRMWARE_VOLUME3 *>(H);
    }
  });
  // Comparing the whole list checks the order and also that there is just one block of each type.
  EXPECT_EQ(Types, (std::vector<UINT16>{EFI_HOB_TYPE_FV, EFI_HOB_TYPE_FV2, EFI_HOB_TYPE_FV3}));
  ASSERT_NE(Fv3, nullptr);
  EXPECT_EQ(Fv3->BaseAddress, reinterpret_cast<UINT64>(F.State.Volumes[1].FvHeader));
  EXPECT_TRUE(Fv3->ExtractedFv);
  // This is the name of the boot volume that holds the image file, so the block leads back to the
  // parent.
  const EFI_GUID Parent = TestGuid(1);
  EXPECT_TRUE(IsSameGuid(&Fv3->FvName, &Parent));
  EXPECT_TRUE(IsSameGuid(&Fv3->FileName, &kVolumeImage));
  // The nested file is found by name in every volume, and the search names its volume.
  EFI_PEI_FV_HANDLE Volume = nullptr;
  EFI_PEI_FILE_HANDLE File = nullptr;
  // The search is started through volume 0's interface although the file lies in volume 1; the
  // NULL volume handle is what asks for all volumes.
  const auto *FvPpi = F.State.Volumes[0].FvPpi;
  ASSERT_EQ(FvPpi->FindFileByName(FvPpi, &kNested, &Volume, &File), EFI_SUCCESS);
  EXPECT_EQ(Volume, F.State.Volumes[1].FvHandle);
  VOID *Data = nullptr;
  ASSERT_EQ(FfsFindSectionData(F.Services(), EFI_SECTION_RAW, File, &Data), EFI_SUCCESS);
  // The length is given explicitly because raw section data need not end in a zero byte.
  EXPECT_EQ(std::string(static_cast<char *>(Data), 6), "nested");
  // Once a volume 2 HOB names the file it is not published again.
  EXPECT_EQ(PublishEmbeddedVolume(F.State, 0, F.File(kVolumeImage)), EFI_SUCCESS);
  EXPECT_EQ(F.State.VolumeCount, 2u);
}

TEST(FirmwareVolumes, AnnouncedVolumesAreAddedOnceAndAnUnknownFormatWaitsForItsPpi) {
  VolumeFixture F(Rich());
  // The boot volume announced again: only its authentication status changes.
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Again = {};
  Again.FvFormat = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  Again.FvInfo = F.Bytes;
  Again.FvInfoSize = static_cast<UINT32>(F.Size);
  Again.AuthenticationStatus = 0x02;
  // The database stores the descriptor's address, so it and the PPI must stay in place while the
  // fixture is in use.
  EFI_PEI_PPI_DESCRIPTOR AgainDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI |
                                                EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            &EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID, &Again};
  // Callback notifications run inside the install, so the table can be checked as soon as the call
  // returns.
  ASSERT_EQ(InstallPpi(F.Services(), &AgainDescriptor), EFI_SUCCESS);
  EXPECT_EQ(F.State.VolumeCount, 1u);
  EXPECT_EQ(F.State.Volumes[0].AuthenticationStatus, 0x02u);
  // A second copy in a format nobody reads yet.
  std::vector<UINT8> Copy = Rich();
  // aligned_alloc wants a size that is a multiple of the alignment: 5000 bytes would become 8192.
  // The page boundary also gives the copy a suitable place for a volume.
  auto *Other = static_cast<UINT8 *>(std::aligned_alloc(4096, (Copy.size() + 4095) & ~4095ul));
  std::memcpy(Other, Copy.data(), Copy.size());
  const EFI_GUID Format = TestGuid(0xF0F0);
  EFI_PEI_FIRMWARE_VOLUME_INFO_PPI Info = {};
  Info.FvFormat = Format;
  Info.FvInfo = Other;
  Info.FvInfoSize = static_cast<UINT32>(Copy.size());
  EFI_PEI_PPI_DESCRIPTOR InfoDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI |
                                               EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                           &EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID, &Info};
  ASSERT_EQ(InstallPpi(F.Services(), &InfoDescriptor), EFI_SUCCESS);
  // The install succeeds without adding a volume: the announcement is only remembered, in the
  // count of unknown formats.
  EXPECT_EQ(F.State.VolumeCount, 1u);
  EXPECT_EQ(F.State.UnknownFormatCount, 1u);
  // Its volume PPI arrives: the volume joins the table.
  EFI_PEI_PPI_DESCRIPTOR Reader = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Format,
      const_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(&Ffs2Instance().Ppi)};
  // The reader is installed under the format's own GUID, which is how a waiting volume is matched
  // to it. The bytes are still an FFS2 volume, so the FFS2 reader can serve the invented format.
  ASSERT_EQ(InstallPpi(F.Services(), &Reader), EFI_SUCCESS);
  EXPECT_EQ(F.State.UnknownFormatCount, 0u);
  ASSERT_EQ(F.State.VolumeCount >= 2, true);
  EXPECT_EQ(F.State.Volumes[1].FvHandle, Other);
  EFI_PEI_FILE_HANDLE File = nullptr;
  EXPECT_EQ(FfsFindFileByName(&kLast, Other, &File), EFI_SUCCESS);
  // Freed only after the last search, since the table refers to this memory directly, as the
  // handle check above shows.
  std::free(Other);
}

} // namespace
