// Simple-font packages: the database keeps a well-formed one, lists and exports it by its type,
// and refuses one whose glyphs run past its end.
#include "platform/hii/test/HiiFixture.h"

namespace hiitest {
namespace {

// A simple-font package body: the glyph counts, then Narrow glyphs of 22 bytes and Wide of 44.
Bytes SimpleFont(UINT16 Narrow, UINT16 Wide, size_t GlyphBytes) {
  Bytes Body = {UINT8(Narrow), UINT8(Narrow >> 8), UINT8(Wide), UINT8(Wide >> 8)};
  for (size_t I = 0; I < GlyphBytes; ++I) {
    Body.push_back(UINT8(I));
  }
  return Package(EFI_HII_PACKAGE_SIMPLE_FONTS, Body);
}

TEST_F(HiiTest, SimpleFontPackagesAreKeptListedAndExported) {
  struct Case {
    const char *What;
    Bytes Font;
    EFI_STATUS Expected;
  } Cases[] = {
      {"eight narrow glyphs and zero padding", SimpleFont(8, 0, 8 * 22 + 3300), EFI_SUCCESS},
      {"narrow and wide glyphs exactly", SimpleFont(2, 1, 2 * 22 + 44), EFI_SUCCESS},
      {"no glyphs", SimpleFont(0, 0, 0), EFI_SUCCESS},
      {"a narrow glyph cut short", SimpleFont(2, 0, 2 * 22 - 1), EFI_INVALID_PARAMETER},
      {"a wide glyph cut short", SimpleFont(0, 1, 43), EFI_INVALID_PARAMETER},
      {"counts past the package", SimpleFont(0xFFFF, 0xFFFF, 10), EFI_INVALID_PARAMETER},
      {"no counts", Package(EFI_HII_PACKAGE_SIMPLE_FONTS, {1, 0}), EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Bytes List = PackageList({C.Font});
    EFI_HII_HANDLE H = nullptr;
    ASSERT_EQ(Database->NewPackageList(Database, AsList(List), nullptr, &H), C.Expected);
    if (EFI_ERROR(C.Expected)) {
      continue;
    }
    EFI_HII_HANDLE Handles[4] = {};
    UINTN Size = sizeof Handles;
    ASSERT_EQ(
        Database->ListPackageLists(Database, EFI_HII_PACKAGE_SIMPLE_FONTS, nullptr, &Size, Handles),
        EFI_SUCCESS);
    EXPECT_EQ(Size, sizeof(EFI_HII_HANDLE));
    EXPECT_EQ(Handles[0], H);
    Bytes Exported(List.size() + 64);
    Size = Exported.size();
    ASSERT_EQ(Database->ExportPackageLists(Database, H, &Size, AsList(Exported)), EFI_SUCCESS);
    Exported.resize(Size);
    EXPECT_EQ(Exported, List);
    EXPECT_EQ(Database->RemovePackageList(Database, H), EFI_SUCCESS);
  }
}

} // namespace
} // namespace hiitest
