// The setup font package (seven narrow letters U+05D0 to U+05D6) and the setup string packages.
#include "commonlib/hii/PackageList.h"
#include "commonlib/pool/ServiceTables.h"
#include "setup/app/FrontPageStrings.h"
#include "setup/app/LanguageNamesStrings.h"
#include "setup/app/Setup.h"

// Publishes the two HII package lists of the setup application, each under its own GUID, and
// withdraws the strings again. The font block is put together at compile time from the bitmaps,
// while the string blocks come from the included string headers. The font's handle goes back to
// the caller, who has to withdraw it; the strings' handle stays in gSetupStringsHandle, which is
// null while no strings are published.
EFI_HII_HANDLE gSetupStringsHandle = nullptr;

namespace {

constexpr EFI_GUID kSetupFontPackageListGuid = {
    0x78941450, 0x90ab, 0x4fb1, {0xb7, 0x5f, 0x58, 0x92, 0x14, 0xe2, 0x4a, 0x0c}};
constexpr EFI_GUID kSetupStringPackageListGuid = {
    0x136a3048, 0x752a, 0x4bf6, {0xa7, 0x57, 0x09, 0x36, 0x11, 0x95, 0x38, 0xed}};

constexpr UINT32 kFontPackageLength = 3484;
constexpr UINTN kGlyphBytes = 19;
// One narrow glyph is a 2-byte character code, a 1-byte attribute and 19 rows, 22 bytes in all.
constexpr UINTN kNarrowGlyphSize = 2 + 1 + kGlyphBytes;
constexpr UINTN kLetters = 7;

// 8 x 19 bitmaps, one byte a row, of the letters in order.
constexpr UINT8 kBitmaps[kLetters][kGlyphBytes] = {
    {0, 0, 0, 0, 0xC6, 0x66, 0x36, 0x3C, 0x78, 0xDC, 0xCC, 0xC6, 0xC6, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0xFC, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0x3C, 0x06, 0x06, 0x06, 0x0E, 0x1E, 0x36, 0x66, 0xC6, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0xFF, 0xFF, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0xFE, 0x06, 0x06, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0x38, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0x7C, 0x0C, 0x18, 0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x0C, 0, 0, 0, 0, 0, 0},
};

// The block PublishHiiPackageList takes: its length, then the package of 3,484 bytes.
struct FontBlock {
  // The constructor clears the whole array first, so the bytes it does not write, the eighth glyph
  // among them, are zero.
  UINT8 Bytes[4 + kFontPackageLength];
  constexpr FontBlock() : Bytes() {
    const UINT32 Block = 4 + kFontPackageLength;
    for (UINTN I = 0; I < 4; ++I) {
      // Lowest byte first: 4 + 3,484 = 3,488 is 0xDA0, stored as A0 0D 00 00. This length counts
      // its own four bytes; the one in the package header does not.
      Bytes[I] = static_cast<UINT8>(Block >> (8 * I));
    }
    // Package header: 24-bit length, then the type.
    Bytes[4] = static_cast<UINT8>(kFontPackageLength);
    Bytes[5] = static_cast<UINT8>(kFontPackageLength >> 8);
    Bytes[6] = static_cast<UINT8>(kFontPackageLength >> 16);
    Bytes[7] = EFI_HII_PACKAGE_SIMPLE_FONTS;
    Bytes[8] = kLetters + 1; // narrow glyphs, the last one all zero
    Bytes[10] = 0;           // wide glyphs
    // Glyphs start after the 4-byte block length, the 4-byte package header and two 2-byte counts.
    // Letter L begins at 12 + 22 * L, so the last one, L = 6, begins at 144.
    UINTN At = 12;
    for (UINTN L = 0; L < kLetters; ++L, At += kNarrowGlyphSize) {
      const UINT16 Char = static_cast<UINT16>(0x05D0 + L);
      Bytes[At] = static_cast<UINT8>(Char);
      Bytes[At + 1] = static_cast<UINT8>(Char >> 8);
      Bytes[At + 2] = 0; // attributes
      for (UINTN R = 0; R < kGlyphBytes; ++R) {
        Bytes[At + 3 + R] = kBitmaps[L][R];
      }
    }
  }
};

// Aligned to 4 because the bytes are handed on as a HiiPackageBlock, whose first field is the
// 32-bit length.
alignas(4) constexpr FontBlock kFontBlock;

} // namespace

EFI_HII_HANDLE RegisterSetupFontPackage() {
  return PublishHiiPackageList(&kSetupFontPackageListGuid, ModuleImageHandle,
                               reinterpret_cast<const HiiPackageBlock *>(kFontBlock.Bytes),
                               nullptr);
}

VOID RegisterSetupStringPackages() {
  gSetupStringsHandle = PublishHiiPackageList(
      &kSetupStringPackageListGuid, ModuleImageHandle,
      reinterpret_cast<const HiiPackageBlock *>(FrontPageStringPackages),
      reinterpret_cast<const HiiPackageBlock *>(LanguageNamesStringPackages), nullptr);
}

// Clearing the handle makes a second call do nothing and keeps string look-ups from using a
// withdrawn list.
VOID RemoveSetupStringPackages() {
  if (gSetupStringsHandle != nullptr) {
    WithdrawHiiPackageList(gSetupStringsHandle);
    gSetupStringsHandle = nullptr;
  }
}
