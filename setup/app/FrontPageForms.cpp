// The front page's forms package: the formset of its own class with the two default stores and
// the nine banner opcodes the form renderer lays out, and form 0x1000 with the labels between
// which the entries are put at run time. The banner opcodes stand at the formset's level, where
// the platform's browser hands them to the renderer (it passes on no extension opcodes from
// inside a form). Built at compile time into one package block.
#include "setup/app/FrontPage.h"
#include "setup/app/FrontPageStrings.h"
#include "setup/hiiforms/HiiForms.h"

namespace {

struct Banner {
  EFI_STRING_ID String;
  UINT16 Line;
  UINT8 Alignment; // 0 left, 1 middle, 2 right
};

constexpr Banner kBanners[] = {
    {STR_FRONT_PAGE_COMPUTER_MODEL, 1, 0},    {STR_FRONT_PAGE_CPU_MODEL, 2, 0},
    {STR_FRONT_PAGE_CPU_SPEED, 2, 2},         {STR_FRONT_PAGE_BIOS_VERSION, 3, 0},
    {STR_FRONT_PAGE_MEMORY_SIZE, 3, 2},       {STR_CUSTOMIZE_BANNER_LINE4_LEFT, 4, 0},
    {STR_CUSTOMIZE_BANNER_LINE4_RIGHT, 4, 2}, {STR_CUSTOMIZE_BANNER_LINE5_LEFT, 5, 0},
    {STR_CUSTOMIZE_BANNER_LINE5_RIGHT, 5, 2},
};

constexpr UINTN kFormSetSize = 23 + sizeof(EFI_GUID);
constexpr UINTN kBannerSize = 24;
constexpr UINTN kPackageSize = 4 + kFormSetSize + 2 * 6 + 6 +
                               kBannerSize * (sizeof kBanners / sizeof kBanners[0]) +
                               2 * kIfrLabelOpSize + 2 * 2;

struct FormsBlock {
  alignas(4) UINT8 Bytes[4 + kPackageSize];
  UINTN At = 0;

  constexpr VOID U8(UINT8 V) { Bytes[At++] = V; }
  constexpr VOID U16(UINT16 V) {
    U8(static_cast<UINT8>(V));
    U8(static_cast<UINT8>(V >> 8));
  }
  constexpr VOID U32(UINT32 V) {
    U16(static_cast<UINT16>(V));
    U16(static_cast<UINT16>(V >> 16));
  }
  constexpr VOID Guid(const EFI_GUID &G) {
    U32(G.Data1);
    U16(G.Data2);
    U16(G.Data3);
    for (UINT8 B : G.Data4) {
      U8(B);
    }
  }
  constexpr VOID Op(UINT8 OpCode, UINTN Size, bool Scope) {
    U8(OpCode);
    U8(static_cast<UINT8>(Size | (Scope ? 0x80 : 0)));
  }
  constexpr VOID Extension(UINTN Size, UINT8 Kind) {
    Op(EFI_IFR_GUID_OP, Size, false);
    Guid(kIfrExtensionGuid);
    U8(Kind);
  }

  constexpr FormsBlock() : Bytes() {
    U32(4 + kPackageSize);
    U32(static_cast<UINT32>(kPackageSize) | (UINT32(EFI_HII_PACKAGE_FORMS) << 24));
    Op(EFI_IFR_FORM_SET_OP, kFormSetSize, true);
    Guid(kFrontPageFormSetGuid);
    U16(STR_FRONT_PAGE_TITLE);
    U16(STR_EMPTY_STRING);
    U8(1);
    Guid(kFrontPageFormSetGuid);
    const UINT16 DefaultIds[] = {EFI_HII_DEFAULT_CLASS_STANDARD,
                                 EFI_HII_DEFAULT_CLASS_MANUFACTURING};
    for (UINT16 DefaultId : DefaultIds) {
      Op(EFI_IFR_DEFAULTSTORE_OP, 6, false);
      U16(0);
      U16(DefaultId);
    }
    for (const Banner &B : kBanners) {
      Extension(kBannerSize, kIfrExtendBanner);
      U16(B.String);
      U16(B.Line);
      U8(B.Alignment);
    }
    Op(EFI_IFR_FORM_OP, 6, true);
    U16(kFrontPageFormId);
    U16(STR_FRONT_PAGE_TITLE);
    const UINT16 Labels[] = {kFrontPageStartLabel, kIfrEndLabel};
    for (UINT16 Label : Labels) {
      Extension(kIfrLabelOpSize, kIfrExtendLabel);
      U16(Label);
    }
    Op(EFI_IFR_END_OP, 2, false);
    Op(EFI_IFR_END_OP, 2, false);
  }
};

constexpr FormsBlock kFormsBlock;
static_assert(kFormsBlock.At == sizeof kFormsBlock.Bytes);

} // namespace

const HiiPackageBlock *FrontPageFormsBlock() {
  return reinterpret_cast<const HiiPackageBlock *>(kFormsBlock.Bytes);
}
