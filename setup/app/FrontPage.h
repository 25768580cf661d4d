// The front page: a banner of SMBIOS facts, the language selector, one goto for every formset of
// the front-page class, and Continue and Reset, shown once per run through the forms browser.
// The form's static part (FrontPageForms.cpp) holds the banner opcodes and the labels between
// which the dynamic entries are built on every visit.
#pragma once

#include "commonlib/hii/PackageList.h"
#include "uefi/Hii.h"
#include "uefi/protocol/HiiConfigAccess.h"

struct IfrOpStream;

inline constexpr EFI_GUID kFrontPageFormSetGuid = {
    0x9e0c30bc, 0x3f06, 0x4ba6, {0x82, 0x88, 0x09, 0x17, 0x9b, 0x85, 0x5d, 0xbe}};
// The class of the formsets the front page offers a goto to.
inline constexpr EFI_GUID kFrontPageClassGuid = {
    0xe58809f8, 0xfbc1, 0x48e2, {0x88, 0x3a, 0xa3, 0x0f, 0xdc, 0x4b, 0x44, 0x1e}};

inline constexpr EFI_FORM_ID kFrontPageFormId = 0x1000;
inline constexpr UINT16 kFrontPageStartLabel = 0x1000;
inline constexpr EFI_QUESTION_ID kContinueQuestionId = 0x1000;
inline constexpr EFI_QUESTION_ID kResetQuestionId = 0x1001;
inline constexpr EFI_QUESTION_ID kLanguageQuestionId = 0x1002;
inline constexpr EFI_QUESTION_ID kFirstGotoQuestionId = 0x2000;

// The forms package of the front page as a block for PublishHiiPackageList.
const HiiPackageBlock *FrontPageFormsBlock();

// The front page package list while the front page exists.
extern EFI_HII_HANDLE gFrontPageHiiHandle;

EFI_STATUS InitializeFrontPage();
VOID ShowFrontPageForm();
VOID ReleaseFrontPage();

// String Id of the setup string package list in the platform language (pool; NULL when absent).
CHAR16 *GetSetupString(EFI_STRING_ID Id);

// The banner (FrontPageBanner.cpp).
VOID UpdateBannerStrings();
// The NUL-terminated strings that follow an SMBIOS record's formatted area; a pool string.
CHAR16 *GetSmbiosRecordString(const CHAR8 *StringArea, UINT8 Number);
CHAR16 *FormatProcessorSpeed(UINT16 SpeedMHz);
CHAR16 *FormatMemorySize(UINT32 Megabytes);

// The dynamic entries (FrontPageEntries.cpp).
EFI_STATUS BuildFrontPageForm();
EFI_STATUS AppendLanguageOneOf(IfrOpStream *Ops);
EFI_STATUS ApplyLanguageSelection(UINT8 Index);
extern UINT8 gSelectedLanguage;

// The class gotos (FrontPageGotos.cpp).
struct ClassGotoEntry;
// Where the gotos' strings go, and the text that stands for a string a package list lacks.
struct ClassGotoStrings {
  EFI_HII_HANDLE Target;
  EFI_HII_HANDLE MissingHandle;
  EFI_STRING_ID MissingId;
};
// Appends a goto for every package list with a formset of ClassGuid, question ids counting up
// from FirstQuestion (0: every one 0). *Kept holds the entries until the next call.
EFI_STATUS AppendFormSetGotos(ClassGotoEntry **Kept, const ClassGotoStrings &Strings,
                              const EFI_GUID *ClassGuid, EFI_QUESTION_ID FirstQuestion,
                              IfrOpStream *Ops);
// The front page's own.
EFI_STATUS AppendClassGotos(IfrOpStream *Ops, const EFI_GUID *ClassGuid);
BOOLEAN FindFormSetOfClass(EFI_HII_HANDLE Handle, const EFI_GUID *ClassGuid, EFI_STRING_ID *TitleId,
                           EFI_STRING_ID *HelpId, EFI_GUID *FormSetGuid);
CHAR16 *DescribeHiiHandleDevicePath(EFI_HII_HANDLE HiiHandle);
