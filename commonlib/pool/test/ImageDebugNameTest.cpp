// Debug file names of PE32, PE32+ and TE headers laid out by hand: the place of each record
// kind's name, the layouts chosen by machine and magic, and the images that have none.
#include "commonlib/pool/ImageDebugName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kEntriesAt = 0x400;
constexpr uint32_t kRecordsAt = 0x600;

struct ImageBytes {
  std::vector<uint8_t> Data = std::vector<uint8_t>(0x1000, 0);
  void Put16(size_t At, uint16_t V) { std::memcpy(&Data[At], &V, 2); }
  void Put32(size_t At, uint32_t V) { std::memcpy(&Data[At], &V, 4); }
  void PutText(size_t At, const char *Text) { std::memcpy(&Data[At], Text, std::strlen(Text)); }

  // A debug directory entry at kEntriesAt + Index * 28 pointing (by RVA) at a record.
  void Entry(unsigned Index, uint32_t Type, uint32_t SizeOfData, uint32_t RecordRva) {
    size_t At = kEntriesAt + Index * 28;
    Put32(At + 12, Type);
    Put32(At + 16, SizeOfData);
    Put32(At + 20, RecordRva);
  }
  // A CodeView record with Signature at Offset and the name at NameOffset inside it.
  void Record(size_t Offset, const char *Signature, size_t NameOffset, const char *Name) {
    PutText(Offset, Signature);
    PutText(Offset + NameOffset, Name);
  }
};

// PE headers behind a DOS header at 0x80: Magic and Machine as given, directory entries at
// kEntriesAt with Count entries.
ImageBytes PeImage(uint16_t Machine, uint16_t Magic, unsigned Count, uint32_t Directories = 16) {
  ImageBytes I;
  I.PutText(0, "MZ");
  I.Put32(60, 0x80);
  I.PutText(0x80, "PE");
  I.Put16(0x80 + 4, Machine);
  I.Put16(0x80 + 24, Magic);
  bool Pe32 = Machine == 0x14C || (Machine != 0x200 && Machine != 0x8664 && Magic == 0x10B);
  I.Put32(0x80 + (Pe32 ? 116 : 132), Directories);
  I.Put32(0x80 + (Pe32 ? 168 : 184), kEntriesAt);
  I.Put32(0x80 + (Pe32 ? 172 : 188), Count * 28);
  return I;
}

std::string NameOf(const ImageBytes &I) {
  const CHAR8 *Name = FindImageDebugFileName(I.Data.data());
  return Name == nullptr ? "<none>" : std::string(Name);
}

TEST(ImageDebugName, EachRecordKindHasItsNameAtItsOwnPlace) {
  struct Case {
    const char *Signature;
    size_t NameOffset;
  } Cases[] = {{"NB10", 16}, {"RSDS", 24}, {"MTOC", 20}};
  for (const Case &C : Cases) {
    ImageBytes I = PeImage(0x8664, 0x20B, 1);
    I.Entry(0, 2, 64, kRecordsAt);
    I.Record(kRecordsAt, C.Signature, C.NameOffset, "probe.pdb");
    EXPECT_EQ(NameOf(I), "probe.pdb") << C.Signature;
  }
}

TEST(ImageDebugName, LayoutFollowsMachineAndMagic) {
  struct Case {
    const char *Name;
    uint16_t Machine, Magic;
  } Cases[] = {{"x64 PE32+", 0x8664, 0x20B},
               {"IA-32 PE32", 0x14C, 0x10B},
               {"other machine with PE32 magic", 0x1C4, 0x10B},
               {"other machine with PE32+ magic", 0xAA64, 0x20B}};
  for (const Case &C : Cases) {
    ImageBytes I = PeImage(C.Machine, C.Magic, 1);
    I.Entry(0, 2, 64, kRecordsAt);
    I.Record(kRecordsAt, "RSDS", 24, "layout.pdb");
    EXPECT_EQ(NameOf(I), "layout.pdb") << C.Name;
  }
}

TEST(ImageDebugName, FirstKnownCodeViewRecordWins) {
  ImageBytes I = PeImage(0x8664, 0x20B, 4);
  I.Entry(0, 4, 64, 0x700);      // not CodeView
  I.Entry(1, 2, 0, 0x740);       // CodeView without data
  I.Entry(2, 2, 64, 0x780);      // unknown signature
  I.Entry(3, 2, 64, kRecordsAt); // the one
  I.Record(0x740, "RSDS", 24, "empty.pdb");
  I.Record(0x780, "XXXX", 24, "unknown.pdb");
  I.Record(kRecordsAt, "NB10", 16, "winner.pdb");
  EXPECT_EQ(NameOf(I), "winner.pdb");
}

TEST(ImageDebugName, ImagesWithoutAUsableDirectoryHaveNoName) {
  ImageBytes OnlyOtherTypes = PeImage(0x8664, 0x20B, 2);
  OnlyOtherTypes.Entry(0, 4, 64, kRecordsAt);
  OnlyOtherTypes.Entry(1, 13, 64, kRecordsAt);
  OnlyOtherTypes.Record(kRecordsAt, "RSDS", 24, "hidden.pdb");

  ImageBytes NoDirectory = PeImage(0x8664, 0x20B, 0);
  NoDirectory.Put32(0x80 + 184, 0);

  ImageBytes FewDirectories = PeImage(0x8664, 0x20B, 1, 6);
  FewDirectories.Entry(0, 2, 64, kRecordsAt);
  FewDirectories.Record(kRecordsAt, "RSDS", 24, "hidden.pdb");

  ImageBytes BadMagic = PeImage(0x8664, 0x10B, 1);
  BadMagic.Entry(0, 2, 64, kRecordsAt);
  BadMagic.Record(kRecordsAt, "RSDS", 24, "hidden.pdb");

  ImageBytes NotAnImage;
  NotAnImage.PutText(0, "MZ");
  NotAnImage.Put32(60, 0x80);

  EXPECT_EQ(NameOf(OnlyOtherTypes), "<none>");
  EXPECT_EQ(NameOf(NoDirectory), "<none>");
  EXPECT_EQ(NameOf(FewDirectories), "<none>");
  EXPECT_EQ(NameOf(BadMagic), "<none>");
  EXPECT_EQ(NameOf(NotAnImage), "<none>");
}

TEST(ImageDebugName, TeAddressesAreShiftedByTheStrippedHeaders) {
  // Stripped headers of 0x1C8 bytes: an RVA maps to TE offset RVA - 0x1C8 + 40.
  constexpr uint32_t Shift = 0x1C8 - 40;
  ImageBytes I;
  I.PutText(0, "VZ");
  I.Put16(6, 0x1C8);
  I.Put32(32, kEntriesAt + Shift);
  I.Put32(36, 28);
  I.Entry(0, 2, 64, kRecordsAt + Shift);
  I.Record(kRecordsAt, "RSDS", 24, "terse.pdb");
  EXPECT_EQ(NameOf(I), "terse.pdb");

  I.Put32(32, 0); // no debug directory
  EXPECT_EQ(NameOf(I), "<none>");
}

} // namespace
