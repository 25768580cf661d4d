// Test application: publishes the forms test formsets with a configuration access protocol that
// keeps their buffer varstores in UEFI variables, shows them with SendForm and prints every
// callback, so that the end-to-end tests see the browser's order of calls and the variables
// efivar reads back. Its first argument picks the SendForm call: "guid", "class", "screen",
// "missing" or "twice" (two handles, the first without the formset).
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/WideString.h"
#include "tests/forms/app/FormsTestForms.h"
#include "tests/forms/app/FormsTestStrings.h"
#include "uefi/DevicePath.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/FormBrowser2.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// Namespace of all the variables written here and the GUID handed to BrowserCallback.
// FormsImageTest.cpp spells out the same value as kGuid, so the two must change together.
constexpr EFI_GUID kDataGuid = {
    0x7a2b5e4c, 0x9f63, 0x4da0, {0x88, 0xe5, 0x3b, 0x4a, 0x5f, 0x6e, 0x7d, 0x8c}};
// Serves both as the vendor node of the device path and as the package list GUID of the formless
// list in "twice" mode.
constexpr EFI_GUID kDeviceGuid = {
    0x6a3d7e26, 0x3b29, 0x4f5b, {0x8a, 0x0c, 0x9a, 0x1d, 0x0e, 0x7b, 0x4c, 0x21}};
constexpr UINT32 kVariableAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct Varstore {
  const CHAR16 *Name;
  UINTN Size;
};
// No Size may exceed 32, the length of the Data buffers in ExtractConfig and RouteConfig.
// FormsData has to stay first, because RouteConfig recognises it by its address, &kStores[0].
constexpr Varstore kStores[] = {{u"FormsData", 32}, {u"OtherData", 4}};

#pragma pack(push, 1)
// Packed so that the end node follows the vendor node without a gap, since a device path is walked
// by adding each node's length to its address.
struct DevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

DevicePath gPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kDeviceGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Set by ImageMain before SendForm, because the callbacks use it to look up strings, to replace
// the forms and to open the nested formset.
EFI_HII_HANDLE gHii = nullptr;
EFI_FORM_BROWSER2_PROTOCOL *gBrowser = nullptr;
UINTN gPasswordState = 0; // 1: the next non-empty text is the new password
UINT64 gPasswordHash = 0; // of the password set, 0 for none (no secret is kept in the clear)

// Mixes in one CHAR16 at a time, by exclusive or and then a multiplication that wraps at 64 bits,
// so the order of the characters counts as well as their values.
UINT64 HashText(const CHAR16 *Text) {
  UINT64 H = 1469598103934665603ULL;
  for (; *Text != 0; ++Text) {
    H = (H ^ *Text) * 1099511628211ULL;
  }
  return H;
}

// The varstore a configuration string names, by the hexadecimal digits of its NAME.
const Varstore *StoreOf(const CHAR16 *Config) {
  for (const Varstore &S : kStores) {
    CHAR16 Digits[64] = u"NAME=";
    UINTN At = 5;
    // Each character becomes four digits, high nibble first, so 'F' (0x46) is written 0046. The
    // bound leaves room for four more digits and the terminator; FormsData needs 5 + 9 * 4 = 41
    // places.
    for (const CHAR16 *C = S.Name; *C != 0 && At + 4 < 63; ++C) {
      for (int Shift = 12; Shift >= 0; Shift -= 4) {
        Digits[At++] = u"0123456789abcdef"[(*C >> Shift) & 0xF];
      }
    }
    Digits[At] = 0;
    // Nothing is matched after the last digit, so a store whose name begins another store's name
    // would match that one's strings too, and the first hit in kStores wins.
    if (FindWideSubstring(Config, Digits) != nullptr) {
      return &S;
    }
  }
  return nullptr;
}

// Reads the whole variable into a block and lets BlockToConfig pick out the elements Request asks
// for. Any read error is returned as EFI_NOT_FOUND, while the printed line keeps the real status.
EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr || Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  const Varstore *S = StoreOf(Request);
  if (S == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT8 Data[32] = {};
  // Goes in as the room offered and comes back as the bytes read. A shorter variable leaves the
  // tail of Data zero, and the conversion below still covers all S->Size bytes.
  UINTN Size = S->Size;
  UINT32 Attributes = 0;
  EFI_STATUS Status =
      ModuleRuntimeServices->GetVariable(S->Name, &kDataGuid, &Attributes, &Size, Data);
  PrintToConsole(u"extract %s: %r\r\n", S->Name, Status);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  return ModuleHiiConfigRouting->BlockToConfig(ModuleHiiConfigRouting, Request, Data, S->Size,
                                               Results, Progress);
}

// Works as read, modify, write: the stored bytes are loaded, the elements of Configuration are
// laid over them, and the whole block is stored, so a submission of one question keeps the others'
// saved bytes.
EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                              const EFI_STRING Configuration, EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  const Varstore *S = StoreOf(Configuration);
  if (S == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT8 Data[32] = {};
  UINTN Size = S->Size;
  UINT32 Attributes = 0;
  // The status is not needed: with no variable yet, Data stays zero. When only question 0x1007 is
  // applied on a first run, byte 17 becomes 9 and the count at byte 1 is stored as 0, not as its
  // form default 5.
  ModuleRuntimeServices->GetVariable(S->Name, &kDataGuid, &Attributes, &Size, Data);
  // GetVariable may have changed Size to the length it found, and ConfigToBlock has to be told the
  // full block length.
  Size = S->Size;
  EFI_STATUS Status = ModuleHiiConfigRouting->ConfigToBlock(ModuleHiiConfigRouting, Configuration,
                                                            Data, &Size, Progress);
  // A guarded value of 9 stands for storage that refuses to be written.
  if (!EFI_ERROR(Status) && S == &kStores[0] && Data[19] == 9) {
    Status = EFI_DEVICE_ERROR;
  }
  // The write comes last, so after a failed conversion or the refused value the variable keeps its
  // former bytes and the browser sees the error as the result of the route.
  if (!EFI_ERROR(Status)) {
    Status =
        ModuleRuntimeServices->SetVariable(S->Name, &kDataGuid, kVariableAttributes, S->Size, Data);
  }
  PrintToConsole(u"route %s: %r\r\n", S->Name, Status);
  return Status;
}

// Reads the browser's pending FormsData, or writes one byte of it.
void ShowPendingMode() {
  CHAR16 Results[256];
  UINTN Size = sizeof Results;
  EFI_STATUS Status =
      gBrowser->BrowserCallback(gBrowser, &Size, Results, TRUE, &kDataGuid, u"FormsData");
  // The mode is byte 3: the value's digits run from the last byte down, two per byte.
  const CHAR16 *Value = FindWideSubstring(Results, u"VALUE=");
  // All 32 bytes must be there as 64 digits, or the index computed below could run past the end of
  // the value.
  if (EFI_ERROR(Status) || Value == nullptr || CountWideChars(Value + 6) < 64) {
    PrintToConsole(u"browser read: %r\r\n", Status);
    return;
  }
  // Skips the six characters of VALUE= and the 28 bytes printed before byte 3, so the digits read
  // are numbers 56 and 57. A pending one-of value of 2 prints as 02.
  const CHAR16 *Digits = Value + 6 + 2 * (32 - 1 - 3);
  PrintToConsole(u"browser read: mode %c%c\r\n", Digits[0], Digits[1]);
}

// Builds a one-byte configuration element by hand. The offset is hexadecimal, so OFFSET=10 is byte
// 16 of FormsData, and the finished text takes 24 + 2 + 1 = 27 of the 64 places.
void SetPendingMirror(UINT8 Mirror) {
  CHAR16 Text[64];
  CHAR16 *End = Text;
  for (const CHAR16 *P = u"OFFSET=10&WIDTH=1&VALUE="; *P != 0; ++P) {
    *End++ = *P;
  }
  *End++ = u"0123456789abcdef"[Mirror >> 4];
  *End++ = u"0123456789abcdef"[Mirror & 0xF];
  *End = 0;
  UINTN Size = 0;
  EFI_STATUS Status =
      gBrowser->BrowserCallback(gBrowser, &Size, Text, FALSE, &kDataGuid, u"FormsData");
  PrintToConsole(u"browser write: %r\r\n", Status);
}

// Form 4's text is replaced while it opens: the package list gets a new forms package.
void RebuildForm() {
  // The generated array starts with a 32-bit length that counts itself, so the package data is the
  // Length - 4 bytes after it. Every rebuild starts again from this array, so a second opening
  // gives the same result.
  const UINT8 *Block = FormsTestFormsPackages;
  UINT32 Length;
  MoveBytes(&Length, Block, 4);
  UINT8 *Package = static_cast<UINT8 *>(DuplicateIntoPool(Length - 4, Block + 4));
  // Slides over the bytes one at a time after the package header rather than from opcode to
  // opcode, so a match needs the text opcode, its length of 8 and the STR_BEFORE prompt together.
  // The bound keeps a whole 8-byte opcode inside the copy.
  for (UINT32 I = 4; I + 8 <= Length - 4; ++I) {
    if (Package[I] == EFI_IFR_TEXT_OP && (Package[I + 1] & 0x7F) == 8 &&
        Package[I + 2] == UINT8(STR_BEFORE) && Package[I + 3] == UINT8(STR_BEFORE >> 8)) {
      // Only the two bytes of the prompt id change, low byte first, so no opcode or package length
      // has to be corrected.
      Package[I + 2] = UINT8(STR_AFTER);
      Package[I + 3] = UINT8(STR_AFTER >> 8);
    }
  }
  UINT32 ListLength = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + (Length - 4) + 4;
  auto *List = static_cast<UINT8 *>(ObtainZeroedPool(ListLength));
  auto *Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List);
  Header->PackageListGuid = FormsTestPackageListGuid;
  Header->PackageLength = ListLength;
  MoveBytes(List + sizeof *Header, Package, Length - 4);
  // A package header holds its length in the low 24 bits and its type in the top 8. The end
  // package is nothing but this header, hence the length 4.
  UINT32 End = 4 | (UINT32(EFI_HII_PACKAGE_END) << 24);
  MoveBytes(List + ListLength - 4, &End, 4);
  // The list carries forms and no strings; an update replaces only the package types it contains,
  // so the published strings, STR_AFTER among them, stay available.
  EFI_STATUS Status = ModuleHiiDatabase->UpdatePackageList(ModuleHiiDatabase, gHii, Header);
  PrintToConsole(u"rebuild: %r\r\n", Status);
  ReleasePool(List);
  ReleasePool(Package);
}

// The browser's password dialogue arrives as successive calls tied together by gPasswordState.
// String id 0 starts over, an empty text asks whether a password is set, and a non-empty one is
// either stored as new (state 1) or compared with the old (state 0).
EFI_STATUS PasswordCallback(EFI_IFR_TYPE_VALUE *Value) {
  if (Value->string == 0) {
    gPasswordState = 0;
    PrintToConsole(u"password: reset\r\n");
    return EFI_SUCCESS;
  }
  CHAR16 *Text = LookUpHiiString(gHii, Value->string, nullptr);
  if (Text == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (*Text == 0) {
    // EFI_SUCCESS says that no password exists, so the next text is taken as the new one.
    // EFI_ALREADY_STARTED makes the browser ask for the old one first, so the state stays 0 and
    // the next text is compared.
    Status = gPasswordHash == 0 ? EFI_SUCCESS : EFI_ALREADY_STARTED;
    gPasswordState = gPasswordHash == 0 ? 1 : 0;
    PrintToConsole(u"password: asked, %s\r\n", gPasswordHash == 0 ? u"none set" : u"one set");
  } else if (gPasswordState == 1) {
    gPasswordHash = HashText(Text);
    gPasswordState = 0;
    ModuleRuntimeServices->SetVariable(u"FormsPassword", &kDataGuid, kVariableAttributes,
                                       sizeof gPasswordHash, &gPasswordHash);
    PrintToConsole(u"password: new one of %d characters\r\n", UINT32(CountWideChars(Text)));
  } else {
    bool Right = HashText(Text) == gPasswordHash;
    // The right old password moves on to state 1, so the text after it replaces the hash. A wrong
    // one stays at 0, and the next attempt is compared again.
    gPasswordState = Right ? 1 : 0;
    Status = Right ? EFI_SUCCESS : EFI_NOT_READY;
    PrintToConsole(u"password: checked, %s\r\n", Right ? u"right" : u"wrong");
  }
  // The looked-up copy belongs to this function and holds the password in the clear, so it is
  // wiped before it goes back to the pool. The early returns above have no copy to release.
  ZeroBytes(Text, CountWideChars(Text) * sizeof(CHAR16));
  ReleasePool(Text);
  return Status;
}

// These words are part of the "cb" lines that FormsImageTest.cpp compares literally, so changing
// one changes the expected output there.
const CHAR16 *ActionName(EFI_BROWSER_ACTION Action) {
  switch (Action) {
  case EFI_BROWSER_ACTION_CHANGING:
    return u"changing";
  case EFI_BROWSER_ACTION_CHANGED:
    return u"changed";
  case EFI_BROWSER_ACTION_RETRIEVE:
    return u"retrieve";
  case EFI_BROWSER_ACTION_FORM_OPEN:
    return u"open";
  case EFI_BROWSER_ACTION_FORM_CLOSE:
    return u"close";
  case EFI_BROWSER_ACTION_SUBMITTED:
    return u"submitted";
  case EFI_BROWSER_ACTION_DEFAULT_STANDARD:
    return u"default";
  default:
    return u"other";
  }
}

// Logs the call first and then dispatches on the question, so whatever an action prints follows
// its own "cb" line. A question or action without a case here ends at EFI_UNSUPPORTED, the answer
// for one the owner does not handle.
EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // RETRIEVE is printed for 0x100C alone, which keeps the other questions' retrievals out of the
  // sequence the tests compare.
  if (Action != EFI_BROWSER_ACTION_RETRIEVE || QuestionId == 0x100C) {
    PrintToConsole(u"cb %s %x type %d\r\n", ActionName(Action), UINT32(QuestionId), UINT32(Type));
  }
  switch (QuestionId) {
  case 0x1003:
    if (Action == EFI_BROWSER_ACTION_CHANGED) {
      // The pending value is read before the mirror is written. For a new value of 2 this prints
      // mode 02 and then puts 12 into byte 16.
      ShowPendingMode();
      SetPendingMirror(UINT8(Value->u8 + 10));
      return EFI_SUCCESS;
    }
    if (Action == EFI_BROWSER_ACTION_DEFAULT_STANDARD) {
      Value->u8 = 2; // the owner's default wins over the form's
      return EFI_SUCCESS;
    }
    break;
  case 0x1007:
    // The chosen value itself becomes the action request, so a test picks the browser's reaction
    // by number: setting 0x1007 to 3 asks for an exit.
    if (Action == EFI_BROWSER_ACTION_CHANGED) {
      *ActionRequest = Value->u8;
      return EFI_SUCCESS;
    }
    break;
  case 0x100C:
    if (Action == EFI_BROWSER_ACTION_RETRIEVE) {
      Value->u8 = 33;
      return EFI_SUCCESS;
    }
    break;
  case 0x100D:
    if (Action == EFI_BROWSER_ACTION_CHANGING) {
      return PasswordCallback(Value);
    }
    break;
  case 0x1014:
    // Refusing CHANGING on this goto keeps the browser on the current form.
    if (Action == EFI_BROWSER_ACTION_CHANGING) {
      return EFI_ACCESS_DENIED;
    }
    break;
  case 0x1016:
    if (Action == EFI_BROWSER_ACTION_CHANGING) {
      // The nested browser reports into its own variable, so the outer *ActionRequest is left
      // alone and the outer form carries on. ShowPendingMode afterwards shows that the outer
      // formset's pending buffer can still be read.
      EFI_BROWSER_ACTION_REQUEST Inner = EFI_BROWSER_ACTION_REQUEST_NONE;
      EFI_GUID Other = FormsTestFormSetGuid1;
      EFI_STATUS Status = gBrowser->SendForm(gBrowser, &gHii, 1, &Other, 0, nullptr, &Inner);
      PrintToConsole(u"nested: %r request %d\r\n", Status, UINT32(Inner));
      ShowPendingMode();
      return EFI_SUCCESS;
    }
    break;
  case 0x1030:
    if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
      RebuildForm();
      return EFI_SUCCESS;
    }
    break;
  default:
    break;
  }
  return EFI_UNSUPPORTED;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL gAccess = {
    .ExtractConfig = ExtractConfig,
    .RouteConfig = RouteConfig,
    .Callback = Callback,
};

// The first argument after the image name, into Word.
void FirstArgument(EFI_HANDLE ImageHandle, CHAR16 *Word, UINTN Max) {
  // Set first so that a missing load option gives an empty word. ImageMain matches that to none of
  // its modes and opens the formset by GUID, just as for "guid".
  Word[0] = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Image))) ||
      Image->LoadOptionsSize < sizeof(CHAR16)) {
    return;
  }
  const auto *Line = static_cast<const CHAR16 *>(Image->LoadOptions);
  while (*Line != 0 && *Line != u' ') {
    ++Line;
  }
  while (*Line == u' ') {
    ++Line;
  }
  UINTN N = 0;
  // Stops one short of Max to keep room for the terminator, so with Max 16 a longer word is cut to
  // 15 characters.
  while (Line[N] != 0 && Line[N] != u' ' && N + 1 < Max) {
    Word[N] = Line[N];
    ++N;
  }
  Word[N] = 0;
}

} // namespace

// ImageMain and the callbacks use the Module... service and protocol pointers without setting or
// testing them, so these have to be in place before ImageMain runs.
const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindHiiProtocols, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

// Sets up in order of dependence: the browser, a handle with the device path and configuration
// access, the package list on that handle, then SendForm. A failed SendForm still returns
// EFI_SUCCESS, since the tests judge its printed status and expect exit code 0.
EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  CHAR16 Mode[16];
  FirstArgument(ImageHandle, Mode, 16);
  EFI_STATUS Status = ModuleBootServices->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr,
                                                         reinterpret_cast<VOID **>(&gBrowser));
  if (EFI_ERROR(Status)) {
    PrintToConsole(u"no browser: %r\r\n", Status);
    return Status;
  }
  // A null handle makes the install call create a new one. It must exist before the package list
  // is published, because the list names it as the driver whose configuration access the browser
  // calls.
  EFI_HANDLE Driver = nullptr;
  Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
      &Driver, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
      &gAccess, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gHii = PublishHiiPackageList(&FormsTestPackageListGuid, Driver,
                               reinterpret_cast<const HiiPackageBlock *>(FormsTestStringPackages),
                               reinterpret_cast<const HiiPackageBlock *>(FormsTestFormsPackages),
                               nullptr);
  if (gHii == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Both entries start as gHii but Count is 1, so the second is used only in "twice" mode, where
  // the first becomes the formless list and the browser has to go on to the second.
  EFI_HII_HANDLE Handles[2] = {gHii, gHii};
  UINTN Count = 1;
  EFI_GUID FormSet = FormsTestFormSetGuid0;
  EFI_GUID *Wanted = &FormSet;
  // The order is left column, right column, top row, bottom row, so the form gets columns 2 to 78
  // and rows 1 to 24.
  EFI_SCREEN_DESCRIPTOR Screen = {2, 78, 1, 24};
  const EFI_SCREEN_DESCRIPTOR *Area = nullptr;
  EFI_HII_HANDLE Empty = nullptr;
  if (CompareWide(Mode, u"class") == 0) {
    Wanted = nullptr;
  } else if (CompareWide(Mode, u"screen") == 0) {
    Area = &Screen;
  } else if (CompareWide(Mode, u"missing") == 0) {
    // Flipping the lowest bit of the first field gives a GUID that matches no published formset,
    // which makes SendForm answer Not Found.
    FormSet.Data1 ^= 1;
  } else if (CompareWide(Mode, u"twice") == 0) {
    // A package list without forms first: the browser looks on.
    Empty = PublishHiiPackageList(
        &kDeviceGuid, nullptr, reinterpret_cast<const HiiPackageBlock *>(FormsTestStringPackages),
        nullptr);
    Handles[0] = Empty;
    Count = 2;
  }
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // Returns only when the browser is left; every extract, route and callback line is printed from
  // inside this call.
  Status = gBrowser->SendForm(gBrowser, Handles, Count, Wanted, 0, Area, &Request);
  PrintToConsole(u"SendForm: %r request %d\r\n", Status, UINT32(Request));
  // Read after the browser has closed, so that a date submitted through the storage-less date
  // question shows up here. If the clock cannot be read, the line is left out.
  EFI_TIME Now{};
  if (!EFI_ERROR(ModuleRuntimeServices->GetTime(&Now, nullptr))) {
    PrintToConsole(u"clock: %d/%d/%d\r\n", UINT32(Now.Year), UINT32(Now.Month), UINT32(Now.Day));
  }
  // Undone in reverse order: the package lists go while Driver still carries its protocols, and
  // the protocols go last.
  WithdrawHiiPackageList(gHii);
  if (Empty != nullptr) {
    WithdrawHiiPackageList(Empty);
  }
  ModuleBootServices->UninstallMultipleProtocolInterfaces(
      Driver, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
      &gAccess, nullptr);
  return EFI_SUCCESS;
}
