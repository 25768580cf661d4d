// The boot maintenance manager: one formset, "Boot Maintenance Manager", that edits a copy of the
// machine's boot settings (BmmData) in the forms browser and, on submission, turns every field
// that differs from the copy last applied into variable writes, in a fixed order. The menus of
// load options (BmmMenus.cpp, BmmOptions.cpp) and the pages built between the forms' labels
// (BmmPages.cpp) hang off the one private record of BmmConfig.cpp; the console and terminal
// menus are BmmConsoleMenus.cpp and BmmTerminals.cpp, the console output mode BmmConsoles.cpp.
#pragma once

#include "setup/app/Setup.h"
#include "uefi/DevicePath.h"
#include "uefi/Hii.h"
#include "uefi/ListLink.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/FormBrowser2.h"
#include "uefi/protocol/HiiConfigAccess.h"

struct IfrOpStream;

inline constexpr EFI_GUID kBmmFormSetGuid = {
    0x642237c7, 0x35d4, 0x472d, {0x83, 0x65, 0x12, 0xe0, 0xcc, 0xf2, 0x7a, 0x22}};
// The class of the formsets the main page offers a goto to.
inline constexpr EFI_GUID kBootMaintenanceClassGuid = {
    0xb2dedc91, 0xd59f, 0x48d2, {0x89, 0x8a, 0x12, 0x49, 0x0c, 0x74, 0xa4, 0xe0}};
inline constexpr EFI_GUID kBmmDevicePathGuid = {
    0x165a028f, 0x0bb2, 0x4b5f, {0x87, 0x47, 0x77, 0x59, 0x2e, 0x3f, 0x64, 0x99}};

inline constexpr UINTN kBmmMaxEntries = 100;
// The dynamic PCD token of the boot time-out.
inline constexpr UINTN kPcdBootTimeout = 38;
inline constexpr UINT32 kBmmNoBootNext = 0x10000;
inline constexpr EFI_VARSTORE_ID kBmmVarStoreId = 0x1000;
inline constexpr CHAR16 kBmmVarStoreName[] = u"BmmData";

// The form data the browser edits as a buffer varstore; the forms' offsets and the
// configuration strings fix every offset.
#pragma pack(push, 1)
struct BmmData {
  UINT16 Timeout;
  UINT8 Reserved0[2];
  UINT32 BootNext;
  UINT8 Reserved1[10];
  CHAR16 HandleDescription[100];
  CHAR16 HandleOptionalData[100];
  UINT8 HandlePageOpened;
  UINT8 HandleForceReconnect;
  UINT8 Reserved2[106];
  UINT8 InputConsoleMarks[100];
  UINT8 OutputConsoleMarks[100];
  UINT8 ErrorConsoleMarks[100];
  UINT8 Reserved3[2];
  UINT32 BootOrderList[100];
  UINT32 DriverOrderList[100];
  UINT8 BootDeleteMarks[100];
  UINT8 DriverDeleteMarks[100];
  UINT8 BootDeleteSeen[100];
  UINT8 DriverDeleteSeen[100];
  UINT8 TermBaudRow[100];
  UINT8 TermDataBitsRow[100];
  UINT8 TermStopBitsRow[100];
  UINT8 TermParityRow[100];
  UINT8 TermTypeRow[100];
  UINT8 TermFlowControl[100];
  UINT8 Reserved4[32];
  UINT16 TextModeNumber;
  CHAR16 NewBootDescription[100];
  CHAR16 NewBootOptionalData[127];
  CHAR16 NewDriverDescription[100];
  CHAR16 NewDriverOptionalData[127];
  UINT8 BootPageEdited;
  UINT8 DriverPageEdited;
  UINT8 Reserved5;
  UINT8 NewDriverReconnect;
  UINT8 Reserved6[2];
};
#pragma pack(pop)

#define BMM_FIELD_AT(Field, Offset)                                                                \
  static_assert(__builtin_offsetof(BmmData, Field) == (Offset), #Field)
static_assert(sizeof(BmmData) == 3576);
BMM_FIELD_AT(Timeout, 0);
BMM_FIELD_AT(BootNext, 4);
BMM_FIELD_AT(HandleDescription, 18);
BMM_FIELD_AT(HandleOptionalData, 218);
BMM_FIELD_AT(HandlePageOpened, 418);
BMM_FIELD_AT(HandleForceReconnect, 419);
BMM_FIELD_AT(InputConsoleMarks, 526);
BMM_FIELD_AT(OutputConsoleMarks, 626);
BMM_FIELD_AT(ErrorConsoleMarks, 726);
BMM_FIELD_AT(BootOrderList, 828);
BMM_FIELD_AT(DriverOrderList, 1228);
BMM_FIELD_AT(BootDeleteMarks, 1628);
BMM_FIELD_AT(DriverDeleteMarks, 1728);
BMM_FIELD_AT(BootDeleteSeen, 1828);
BMM_FIELD_AT(DriverDeleteSeen, 1928);
BMM_FIELD_AT(TermBaudRow, 2028);
BMM_FIELD_AT(TermDataBitsRow, 2128);
BMM_FIELD_AT(TermStopBitsRow, 2228);
BMM_FIELD_AT(TermParityRow, 2328);
BMM_FIELD_AT(TermTypeRow, 2428);
BMM_FIELD_AT(TermFlowControl, 2528);
BMM_FIELD_AT(TextModeNumber, 2660);
BMM_FIELD_AT(NewBootDescription, 2662);
BMM_FIELD_AT(NewBootOptionalData, 2862);
BMM_FIELD_AT(NewDriverDescription, 3116);
BMM_FIELD_AT(NewDriverOptionalData, 3316);
BMM_FIELD_AT(BootPageEdited, 3570);
BMM_FIELD_AT(DriverPageEdited, 3571);
BMM_FIELD_AT(NewDriverReconnect, 3573);
#undef BMM_FIELD_AT

#define BMM_OFFSET(Field) static_cast<UINT16>(__builtin_offsetof(BmmData, Field))

inline constexpr UINT32 kLoadOptionActive = 0x1;
inline constexpr UINT32 kLoadOptionForceReconnect = 0x2;
inline constexpr UINT32 kLoadOptionHidden = 0x8;

// Menus -----------------------------------------------------------------------------------------

enum BmmContextKind : UINT64 {
  BmmContextLoadOption = 0,
  BmmContextConsole = 1,
  BmmContextHandle = 3,
  BmmContextTerminal = 5,
};

struct BmmLoadOptionContext {
  BOOLEAN IsBootNext;
  BOOLEAN Deleted;
  BOOLEAN IsLegacy; // the path begins with a BIOS boot specification node
  UINT32 Attributes;
  UINT16 FilePathListLength;
  CHAR16 *Description; // the entry's DisplayString
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  UINT8 *OptionalData; // NULL when there is none
};

struct BmmConsoleContext {
  BOOLEAN IsActive;
  BOOLEAN IsTerminal;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
};

struct BmmHandleContext {
  EFI_HANDLE Handle;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath; // not owned
};

struct BmmTerminalContext {
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
  UINT8 BaudRateRow;
  UINT8 DataBitsRow;
  UINT8 ParityRow;
  UINT8 StopBitsRow;
  UINT8 FlowControl;
  BOOLEAN IsConIn;
  BOOLEAN IsConOut;
  BOOLEAN IsStdErr;
  UINT8 TerminalType;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
};

struct BmmListItem {
  UINT64 Signature;
  ListLink Link;
  UINT64 OptionNumber;
  CHAR16 *DisplayString;
  CHAR16 *HelpString; // may be NULL
  EFI_STRING_ID DisplayStringId;
  EFI_STRING_ID HelpStringId;
  UINT64 ContextKind;
  VOID *Context;

  static constexpr UINT64 SignatureValue = 0x72746e65; // "entr"
  BmmLoadOptionContext *Option() const { return static_cast<BmmLoadOptionContext *>(Context); }
};

struct BmmList {
  UINT64 Signature; // "menu"
  ListLink Head;
  UINT64 Count;
};

extern BmmList gBootOptionMenu;
extern BmmList gDriverOptionMenu;
extern BmmList gDriverHandleMenu;
extern BmmList gTerminalMenu;
extern BmmList gConInMenu;
extern BmmList gConOutMenu;
extern BmmList gErrOutMenu;

// The private record -----------------------------------------------------------------------------

struct BmmPrivate {
  UINT64 Signature; // "Cbck"
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser;
  BmmListItem *ChosenItem;
  VOID *ChosenContext;
  BmmLoadOptionContext *NewOption; // its FilePath receives the file chosen for a new option
  UINT64 CurrentTerminal;
  UINT16 CurrentPageId;
  UINT16 PreviousPageId;
  BOOLEAN PageHasCommit;
  // Packed, so aligned here: the order arrays are read as UINT32 values.
  alignas(8) BmmData Current;
  alignas(8) BmmData Saved;

  static constexpr UINT64 SignatureValue = 0x6b636243; // "Cbck"
};

extern BmmPrivate gBmmPrivate;
// The console modes of the boot maintenance manager (booting a file switches them).
extern SetupConsoleModeState gBmmConsoleModeState;
// The two streams of the page being built: the start label and the end label 0xFFFF.
extern IfrOpStream *gBmmStartOps;
extern IfrOpStream *gBmmEndOps;

// Forms and question ids.
inline constexpr EFI_FORM_ID kBmmMainFormId = 0x1001;
inline constexpr EFI_FORM_ID kBmmBootOptionsFormId = 0x1014;
inline constexpr EFI_FORM_ID kBmmDriverOptionsFormId = 0x1015;
inline constexpr EFI_FORM_ID kBmmConsoleOptionsFormId = 0x1008;
inline constexpr EFI_FORM_ID kBmmBootDescriptionFormId = 0x1002;
inline constexpr EFI_FORM_ID kBmmDeleteBootFormId = 0x1003;
inline constexpr EFI_FORM_ID kBmmBootOrderFormId = 0x1004;
inline constexpr EFI_FORM_ID kBmmDeleteDriverFormId = 0x1006;
inline constexpr EFI_FORM_ID kBmmDriverOrderFormId = 0x1007;
inline constexpr EFI_FORM_ID kBmmConInFormId = 0x1009;
inline constexpr EFI_FORM_ID kBmmConOutFormId = 0x100A;
inline constexpr EFI_FORM_ID kBmmErrOutFormId = 0x100B;
inline constexpr EFI_FORM_ID kBmmDriverDescriptionFormId = 0x100E;
inline constexpr EFI_FORM_ID kBmmHandlePageFormId = 0x1010;
inline constexpr EFI_FORM_ID kBmmTerminalListFormId = 0x1017;
inline constexpr EFI_FORM_ID kBmmComAttributeFormId = 0x1018;
inline constexpr EFI_FORM_ID kBmmConsoleModeFormId = 0x1021;
inline constexpr UINT16 kBmmMainStartLabel = 0xFFFC;
inline constexpr UINT16 kBmmMainEndLabel = 0xFFFD;

inline constexpr EFI_QUESTION_ID kBmmAddBootOptionId = 0x1002;
inline constexpr EFI_QUESTION_ID kBmmAddDriverOptionId = 0x100E;
inline constexpr EFI_QUESTION_ID kBmmTimeoutQuestionId = 0x1012;
inline constexpr EFI_QUESTION_ID kBmmCommitId = 0x110B;
inline constexpr EFI_QUESTION_ID kBmmDiscardId = 0x110C;
inline constexpr EFI_QUESTION_ID kBmmBootFromFileId = 0x110D;
inline constexpr EFI_QUESTION_ID kBmmBootDescriptionId = 0x110F;
inline constexpr EFI_QUESTION_ID kBmmBootOptionalDataId = 0x1110;
inline constexpr EFI_QUESTION_ID kBmmDriverDescriptionId = 0x1111;
inline constexpr EFI_QUESTION_ID kBmmDriverOptionalDataId = 0x1112;
inline constexpr EFI_QUESTION_ID kBmmCommitBootPageId = 0x1113;
inline constexpr EFI_QUESTION_ID kBmmDiscardBootPageId = 0x1114;
inline constexpr EFI_QUESTION_ID kBmmCommitDriverPageId = 0x1115;
inline constexpr EFI_QUESTION_ID kBmmDiscardDriverPageId = 0x1116;
inline constexpr EFI_QUESTION_ID kBmmMainFormOpenId = 0x1117;
inline constexpr EFI_QUESTION_ID kBmmBootNextQuestionId = 0x1204;
inline constexpr EFI_QUESTION_ID kBmmConInCheckId = 0x140E;
inline constexpr EFI_QUESTION_ID kBmmConOutCheckId = 0x1472;
inline constexpr EFI_QUESTION_ID kBmmErrOutCheckId = 0x14D6;
inline constexpr EFI_QUESTION_ID kBmmBootOrderQuestionId = 0x153C;
inline constexpr EFI_QUESTION_ID kBmmDriverOrderQuestionId = 0x16CC;
inline constexpr EFI_QUESTION_ID kBmmBootDeleteCheckId = 0x185C;
inline constexpr EFI_QUESTION_ID kBmmDriverDeleteCheckId = 0x18C0;
inline constexpr EFI_QUESTION_ID kBmmComBaudId = 0x19EC;
inline constexpr EFI_QUESTION_ID kBmmComDataBitsId = 0x1A50;
inline constexpr EFI_QUESTION_ID kBmmComStopBitsId = 0x1AB4;
inline constexpr EFI_QUESTION_ID kBmmComParityId = 0x1B18;
inline constexpr EFI_QUESTION_ID kBmmComTypeId = 0x1B7C;
inline constexpr EFI_QUESTION_ID kBmmComFlowId = 0x1BE0;
inline constexpr EFI_QUESTION_ID kBmmConsoleModeId = 0x1C64;
inline constexpr EFI_QUESTION_ID kBmmTerminalGotoId = 0x5000;

// Configuration access (BmmConfig.cpp) -----------------------------------------------------------

EFI_STATUS EFIAPI InitializeBmm(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ReleaseBmm(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID FillBmmData(BmmPrivate *Private);
VOID BuildBmmMenus();
VOID FreeBmmMenus();
VOID RecordBmmPage(BmmPrivate *Private, EFI_QUESTION_ID QuestionId);
// The position of "&OFFSET=" and the field's offset (four hexadecimal digits, either letter
// case) in Configuration; NULL when absent.
EFI_STRING FindFieldInConfig(UINT16 FieldOffset, EFI_STRING Configuration);

// Menus and option edits (BmmMenus.cpp, BmmOptions.cpp) -----------------------------------------

BmmListItem *NewBmmListItem(UINT64 Kind);
VOID FreeBmmListItem(BmmListItem *Item);
BmmListItem *GetBmmListItem(BmmList *Menu, UINTN Position);
VOID FreeBmmList(BmmList *Menu);
// Appends Item to Menu and counts it.
VOID AppendBmmListItem(BmmList *Menu, BmmListItem *Item);
// Registers the entry's display and help strings in the formset's package list.
VOID RegisterBmmItemStrings(BmmListItem *Item);
// Fills a load-option entry from the well-formed EFI_LOAD_OPTION of its variable and registers
// its strings; FALSE when memory runs out.
BOOLEAN FillOptionItemFromVariable(BmmListItem *Item, const UINT8 *Data, UINTN Size);
// Reads the option variable of Kind and Number and appends its entry to Menu; FALSE when the
// variable is missing or malformed, and *Status = EFI_OUT_OF_RESOURCES when memory ran out.
BOOLEAN AppendOptionFromVariable(BmmList *Menu, UINT32 Kind, UINT16 Number, BOOLEAN IsBootNext,
                                 EFI_STATUS *Status);
EFI_STATUS BuildBootOptionMenu(BmmPrivate *Private);
EFI_STATUS BuildDriverOptionMenu(BmmPrivate *Private);
EFI_STATUS BuildDriverHandleMenu();
VOID FillBootOptionOrder(BmmPrivate *Private);
VOID FillDriverOptionOrder(BmmPrivate *Private);
UINT32 FindUnusedOptionNumber(const CHAR16 *Prefix);
UINT32 FindFreeBootNumber();
UINT32 FindFreeDriverNumber();
EFI_STATUS DeleteMarkedBootOptions();
EFI_STATUS DeleteMarkedDriverOptions();
EFI_STATUS AddBootOption(BmmPrivate *Private);
EFI_STATUS AddDriverOption(BmmPrivate *Private, EFI_HII_HANDLE HiiHandle,
                           const CHAR16 *OptionalData, const CHAR16 *Description,
                           UINT8 NewDriverReconnect);
EFI_STATUS UpdateBootNext(BmmPrivate *Private);
EFI_STATUS UpdateBootOrder(BmmPrivate *Private);
EFI_STATUS UpdateDriverOrder(BmmPrivate *Private);
CHAR16 *FileNameOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN OpenBootOptionPage(EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN OpenDriverOptionPage(EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN BootFromFile(EFI_DEVICE_PATH_PROTOCOL *FilePath);
BOOLEAN OpenOptionDescriptionPage(EFI_DEVICE_PATH_PROTOCOL *FilePath, EFI_FORM_ID FormId);
VOID BuildOptionDescriptionPage(BmmPrivate *Private, EFI_FORM_ID FormId,
                                const EFI_DEVICE_PATH_PROTOCOL *FilePath);
// RefreshEnumeratedBootOptions of the boot manager library.
VOID RefreshBmmBootOptions();
// Runs the file explorer over every volume with the ".efi" filter and Handler.
EFI_STATUS RunBmmFileChooser(BOOLEAN (*Handler)(EFI_DEVICE_PATH_PROTOCOL *));

// Consoles and terminals (BmmConsoleMenus.cpp, BmmTerminals.cpp, BmmConsoles.cpp) -------------

EFI_STATUS BuildTerminalMenu();
EFI_STATUS BuildConsoleMenus();
VOID FillConsoleChecks(BmmPrivate *Private, const CHAR16 *Console);
VOID FillComAttributes(BmmPrivate *Private);
VOID FillConsoleOutMode(BmmPrivate *Private);
VOID ApplyComAttributes(BmmData *Current);
VOID ApplyConsoleChecks(const CHAR16 *ConsoleName, BmmData *Current);
EFI_STATUS RewriteConsoleVariable(const CHAR16 *Name, BmmList *ConsoleMenu,
                                  EFI_FORM_ID ConsoleFormId);
EFI_STATUS UpdateConsoleOutMode(BmmPrivate *Private);

// Pages (BmmPages.cpp) -------------------------------------------------------------------------

VOID ClearBmmPage(EFI_FORM_ID FormId, BmmPrivate *Private);
VOID BeginBmmPage(BmmPrivate *Private);
VOID EndBmmPage(BmmPrivate *Private);
VOID BuildDeleteBootOptionPage(BmmPrivate *Private);
VOID BuildDeleteDriverOptionPage(BmmPrivate *Private);
VOID BuildOptionOrderPage(BmmPrivate *Private, EFI_FORM_ID FormId);
VOID BuildConsolePage(BmmPrivate *Private, EFI_FORM_ID FormId);
VOID BuildTerminalListPage(BmmPrivate *Private);
VOID BuildComAttributePage(BmmPrivate *Private);
VOID BuildConsoleModePage(BmmPrivate *Private);
VOID RefreshBmmPage(EFI_QUESTION_ID QuestionId, BmmPrivate *Private);
VOID BuildBmmMainPage();
VOID AppendMaintenanceClassGotos(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid,
                                 IfrOpStream *Ops);
// A new start stream labelled Label in gBmmStartOps (the old one destroyed); FALSE when memory
// runs out.
BOOLEAN RestartBmmStartOps(UINT16 Label);
