// The Debug1 shared routines on the test platform: file-name checks, configuration tables by
// GUID, and the chunks in which a screen row is blanked (seen through a recording console).
#include "shell/debug/common/Debug1Support.h"
#include "shell/core/test/SupportFixture.h"
#include "uefi/protocol/SimpleText.h"

#include <string>
#include <vector>

namespace {

TEST(Debug1FileNames, TheFinalComponentAndEveryCharacterDecide) {
  struct Case {
    std::u16string Path;
    bool Acceptable;
  };
  // The longest final component allowed. Behind the 9-character prefix "fs0:\dir\" the path has
  // 264 characters and still passes, since only the part after the last separator is measured; one
  // more "n" makes that part 256 and fails.
  const std::u16string Long255(255, u'n');
  const std::vector<Case> Cases = {
      {u"fs0:\\a\\b.txt", true},
      {u"b.txt", true},
      {u"fs0:name", true},
      {u"fs0:\\dir\\" + Long255, true},
      {u"fs0:\\dir\\", false},
      {u"fs0:", false},
      {u"", false},
      {u"fs0:\\dir\\" + Long255 + u"n", false},
      {u"a*.txt", false},
      {u"a?.txt", false},
      {u"a<b", false},
      {u"a>b", false},
      {u"a|b", false},
      {u"a\"b", false},
      {u"fs0:/a", false},
      {u"a\tb", false},
      {u"dir\x1f\\b.txt", false},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(IsFileNameAcceptable(C.Path.c_str()), C.Acceptable)
        << std::string(C.Path.begin(), C.Path.end());
  }
  // Starts at 0 to cover the terminator too, which a path check can never pass on. The separators
  // ':' and '\' are expected to be allowed, because paths contain them.
  for (CHAR16 Char = 0; Char < 0x80; ++Char) {
    bool Refused = Char < 0x20 || std::u16string(u"\"*/<>?|").find(Char) != std::u16string::npos;
    EXPECT_EQ(IsFileNameCharAllowed(Char), !Refused) << int(Char);
  }
  EXPECT_TRUE(IsFileNameCharAllowed(u'\u00e9'));
}

struct Debug1SupportTest : shelltest::SupportFixture {};

TEST_F(Debug1SupportTest, ConfigurationTablesAreFoundByGuidAndAMissLeavesThePreset) {
  Start();
  // The three GUIDs differ only in their last byte, so a comparison that stopped short would
  // return FirstTable for Second.
  static const EFI_GUID First = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  static const EFI_GUID Second = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 12}};
  static const EFI_GUID Absent = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 13}};
  static int FirstTable, SecondTable, Preset;
  ASSERT_EQ(ModuleBootServices->InstallConfigurationTable(&First, &FirstTable), EFI_SUCCESS);
  ASSERT_EQ(ModuleBootServices->InstallConfigurationTable(&Second, &SecondTable), EFI_SUCCESS);
  // Preset is neither table's address, so a miss that cleared or overwrote the pointer would show.
  VOID *Table = &Preset;
  EXPECT_EQ(FindConfigTableByGuid(&Second, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &SecondTable);
  Table = &Preset;
  EXPECT_EQ(FindConfigTableByGuid(&Absent, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, &Preset);
}

// A console that records where each print starts and how many characters it writes.
struct Chunk {
  UINTN Column, Row, Length;
  bool operator==(const Chunk &) const = default;
};
// Globals, because the hooks below must convert to plain function pointers and so cannot capture.
std::vector<Chunk> Recorded;
EFI_TEXT_SET_CURSOR_POSITION RealSetCursor;
EFI_TEXT_STRING RealOutput;

TEST_F(Debug1SupportTest, RowsAreBlankedInChunksThatSpareTheLastCellOfTheScreen) {
  StartWithShell();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
  RealSetCursor = Out->SetCursorPosition;
  RealOutput = Out->OutputString;
  // Each cursor move opens a chunk of length 0 and the output that follows adds to it, so text
  // split over several output calls still counts as one chunk.
  Out->SetCursorPosition = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Column, UINTN Row)
                               EFIAPI -> EFI_STATUS {
    Recorded.push_back({Column, Row, 0});
    return EFI_SUCCESS;
  };
  Out->OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *Text)
                          EFIAPI -> EFI_STATUS {
    for (; *Text != 0; ++Text) {
      EXPECT_EQ(*Text, u' ');
      // Text printed before the first cursor move has no chunk to join; back() on an empty vector
      // would be undefined.
      if (!Recorded.empty()) {
        ++Recorded.back().Length;
      }
    }
    return EFI_SUCCESS;
  };
  struct Case {
    UINTN Row, Width, LastRow;
    std::vector<Chunk> Chunks;
  };
  // Rows go in 1-based and are recorded 0-based. Width 398 on row 25 leaves exactly 199 columns
  // for the second chunk, which therefore counts as the final one and shrinks to 198.
  const std::vector<Case> Cases = {
      {0, 80, 25, {{0, 0, 80}}},
      {1, 80, 25, {{0, 0, 80}}},
      {25, 80, 25, {{0, 24, 79}}},
      {3, 400, 25, {{0, 2, 199}, {199, 2, 199}, {398, 2, 2}}},
      {25, 400, 25, {{0, 24, 199}, {199, 24, 199}, {398, 24, 1}}},
      {25, 398, 25, {{0, 24, 199}, {199, 24, 198}}},
      {7, 199, 25, {{0, 6, 199}}},
      {7, 0, 25, {}},
  };
  for (const Case &C : Cases) {
    Recorded.clear();
    BlankScreenRow(C.Row, C.Width, C.LastRow);
    EXPECT_EQ(Recorded, C.Chunks) << "row " << C.Row << " width " << C.Width;
  }
  // The checks above are EXPECTs, which do not return on failure, so the real console functions
  // are put back either way.
  Out->SetCursorPosition = RealSetCursor;
  Out->OutputString = RealOutput;
}

} // namespace
