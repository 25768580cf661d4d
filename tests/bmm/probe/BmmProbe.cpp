// Test driver: started before the setup application, it waits for the setup string package list
// (published once every setup constructor has run) and then works through the lines of the
// variable "BmmProbeScript" against the boot maintenance manager's configuration access, printing
// one line per step:
//
//   extract                     ExtractConfig without a request
//   extract-foreign             a request for "BmmData" of another GUID
//   read OFFSET WIDTH           ExtractConfig of one block (hexadecimal offset and width)
//   route BODY                  RouteConfig of the formset's header followed by BODY
//   route-raw TEXT              RouteConfig of TEXT as it is
//   sendform FORMID             SendForm of the formset at that form (the renderer answers)
//   var NAME                    the bytes of the global variable NAME, or "none"
//
// Progress is printed as the 12 characters it points at, "null" or "end".
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/WideString.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/FormBrowser2.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/HiiDatabase.h"

namespace {

// Runs a text script against one configuration access protocol, driven by a notification rather
// than by the entry point. ImageMain only registers StringsPublished, which ignores other package
// lists and starts RunScript once. RunScript finds the target by its device path and fills
// gBmmHandle and gAccess, which Header, Route and RunLine depend on, then hands each script line
// to RunLine.
constexpr EFI_GUID kScriptGuid = {
    0x1b5c2d3e, 0x4f60, 0x4a71, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};
constexpr EFI_GUID kSetupStringsGuid = {
    0x136a3048, 0x752a, 0x4bf6, {0xa7, 0x57, 0x09, 0x36, 0x11, 0x95, 0x38, 0xed}};
constexpr EFI_GUID kBmmFormSet = {
    0x642237c7, 0x35d4, 0x472d, {0x83, 0x65, 0x12, 0xe0, 0xcc, 0xf2, 0x7a, 0x22}};
constexpr EFI_GUID kOtherGuid = {
    0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};

#pragma pack(push, 1)
// Packed so that the end node follows the 20-byte vendor node directly.
struct BmmPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

BmmPath gBmmPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     {0x165a028f, 0x0bb2, 0x4b5f, {0x87, 0x47, 0x77, 0x59, 0x2e, 0x3f, 0x64, 0x99}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};

BOOLEAN gRan = FALSE;
EFI_HANDLE gBmmHandle = nullptr;
EFI_HII_CONFIG_ACCESS_PROTOCOL *gAccess = nullptr;

// Tells the cases apart by pointer, not by content: "end" means Progress points at the terminator
// of Text itself. Text must therefore still be allocated when this runs.
VOID PrintProgress(const CHAR16 *Label, EFI_STATUS Status, const CHAR16 *Text,
                   const CHAR16 *Progress) {
  if (Progress == nullptr) {
    PrintToConsole(u"%s: %r progress=null\n", Label, Status);
  } else if (Text != nullptr && Progress == Text + CountWideChars(Text)) {
    PrintToConsole(u"%s: %r progress=end\n", Label, Status);
  } else {
    // Twelve characters plus a terminator, which the zero initialiser supplies. The loop also
    // stops at the end of the string, so a shorter remainder is printed whole.
    CHAR16 Key[13] = {};
    for (UINTN I = 0; I < 12 && Progress[I] != 0; ++I) {
      Key[I] = Progress[I];
    }
    PrintToConsole(u"%s: %r progress=%s\n", Label, Status, Key);
  }
}

// Needs gBmmHandle, so it is of use only after RunScript has located the handle. The caller owns
// the returned pool string.
CHAR16 *Header(const EFI_GUID *Guid) {
  return ComposeConfigHeader(Guid, u"BmmData", gBmmHandle);
}

// Widens an ASCII argument into a new pool string.
CHAR16 *Widen(const CHAR8 *Text, UINTN Length) {
  // The extra zeroed element is the terminator, so a Length of 0 gives an empty string. A failed
  // allocation returns null.
  auto *Wide = static_cast<CHAR16 *>(ObtainZeroedPool((Length + 1) * sizeof(CHAR16)));
  for (UINTN I = 0; Wide != nullptr && I < Length; ++I) {
    // Going through UINT8 prevents sign extension where CHAR8 is signed: byte 0xE9 becomes 0x00E9,
    // not 0xFFE9.
    Wide[I] = static_cast<UINT8>(Text[I]);
  }
  return Wide;
}

// Moves At past the number, so repeated calls read successive arguments: "4cc 8" gives 0x4CC, then
// 8. It takes no length and relies on the newline or the final zero of the script buffer to stop
// it. Where no digit follows it returns 0 without leaving the line.
UINTN ParseHex(const CHAR8 *&At) {
  UINTN Value = 0;
  while (*At == ' ') {
    ++At;
  }
  for (;; ++At) {
    const CHAR8 C = *At;
    if (C >= '0' && C <= '9') {
      Value = Value * 16 + UINTN(C - '0');
    } else if (C >= 'a' && C <= 'f') {
      Value = Value * 16 + UINTN(C - 'a' + 10);
    } else if (C >= 'A' && C <= 'F') {
      Value = Value * 16 + UINTN(C - 'A' + 10);
    } else {
      return Value;
    }
  }
}

// Matches a whole word: after Word the line must end or have a space. "extract-foreign" is thus
// not taken for "extract", nor "route-raw" for "route", whatever the order of the tests in
// RunLine.
BOOLEAN StartsWith(const CHAR8 *Line, UINTN Length, const CHAR8 *Word) {
  UINTN I = 0;
  for (; Word[I] != 0; ++I) {
    if (I >= Length || Line[I] != Word[I]) {
      return FALSE;
    }
  }
  return I == Length || Line[I] == ' ';
}

// Progress may point into Text, so the callers keep the string in a PoolPointer until this
// returns.
VOID Route(CHAR16 *Text) {
  EFI_STRING Progress = nullptr;
  const EFI_STATUS Status = gAccess->RouteConfig(gAccess, Text, &Progress);
  PrintProgress(u"route", Status, Text, Progress);
}

VOID RunLine(const CHAR8 *Line, UINTN Length) {
  if (StartsWith(Line, Length, "extract")) {
    CHAR16 Sentinel = 0;
    // Starting at a real address shows whether the call itself set Progress to null; a pointer
    // left alone prints as "set".
    EFI_STRING Progress = &Sentinel;
    EFI_STRING Results = nullptr;
    const EFI_STATUS Status = gAccess->ExtractConfig(gAccess, nullptr, &Progress, &Results);
    const CHAR16 *Value = Results != nullptr ? FindWideSubstring(Results, u"&VALUE=") : nullptr;
    // 0xDF8 is 3576, so the width is printed only if the result has one block of that size at
    // offset 0. The value count runs from behind the 7 characters of "&VALUE=" to the end of the
    // string; two digits for each of 3576 bytes make 7152.
    PrintToConsole(u"extract: %r progress=%s width=%s value-chars=%d\n", Status,
                   Progress == nullptr ? u"null" : u"set",
                   Results != nullptr &&
                           FindWideSubstring(Results, u"&OFFSET=0&WIDTH=0000000000000DF8") !=
                               nullptr
                       ? u"3576"
                       : u"?",
                   Value != nullptr ? CountWideChars(Value + 7) : 0);
    // Value points into Results, so the release has to come after the printing.
    if (Results != nullptr) {
      ReleasePool(Results);
    }
  } else if (StartsWith(Line, Length, "extract-foreign")) {
    PoolPointer<CHAR16> Request(Header(&kOtherGuid));
    EFI_STRING Progress = nullptr;
    EFI_STRING Results = nullptr;
    const EFI_STATUS Status = gAccess->ExtractConfig(gAccess, Request.Get(), &Progress, &Results);
    // Compares addresses: "request" means Progress was set to the very start of the string passed
    // in.
    PrintToConsole(u"extract-foreign: %r progress=%s\n", Status,
                   Progress == Request.Get() ? u"request" : u"moved");
  } else if (StartsWith(Line, Length, "read")) {
    const CHAR8 *At = Line + 4;
    const UINTN Offset = ParseHex(At);
    const UINTN Width = ParseHex(At);
    PoolPointer<CHAR16> Head(Header(&kBmmFormSet));
    // The formatted result is a separate allocation from Head, so it is released by hand below
    // while Head frees itself.
    CHAR16 *Request = AppendFormatted(Head.Get(), u"&OFFSET=%x&WIDTH=%x", Offset, Width);
    EFI_STRING Progress = nullptr;
    EFI_STRING Results = nullptr;
    const EFI_STATUS Status = gAccess->ExtractConfig(gAccess, Request, &Progress, &Results);
    const CHAR16 *Value = Results != nullptr ? FindWideSubstring(Results, u"&VALUE=") : nullptr;
    PrintToConsole(u"read %x: %r %s\n", Offset, Status, Value != nullptr ? Value + 7 : u"-");
    ReleasePool(Request);
    if (Results != nullptr) {
      ReleasePool(Results);
    }
  } else if (StartsWith(Line, Length, "route-raw")) {
    // The text starts after "route-raw" and one space, 10 characters. A bare "route-raw" has
    // length 9, and the test keeps 9 - 10 from wrapping, giving an empty text instead.
    PoolPointer<CHAR16> Text(Widen(Line + 10, Length > 10 ? Length - 10 : 0));
    Route(Text.Get());
  } else if (StartsWith(Line, Length, "route")) {
    PoolPointer<CHAR16> Head(Header(&kBmmFormSet));
    PoolPointer<CHAR16> Body(Widen(Line + 6, Length > 6 ? Length - 6 : 0));
    // Body goes in as an argument, so a percent sign in the script is not read as a format.
    PoolPointer<CHAR16> Text(AppendFormatted(Head.Get(), u"%s", Body.Get()));
    Route(Text.Get());
  } else if (StartsWith(Line, Length, "var")) {
    PoolPointer<CHAR16> Name(Widen(Line + 4, Length > 4 ? Length - 4 : 0));
    // A variable of more than 64 bytes makes GetVariable fail, and so also prints as "none".
    UINT8 Data[64];
    UINTN Size = sizeof Data;
    EFI_GUID Global = EFI_GLOBAL_VARIABLE;
    if (EFI_ERROR(ModuleRuntimeServices->GetVariable(Name.Get(), &Global, nullptr, &Size, Data))) {
      PrintToConsole(u"var %s: none\n", Name.Get());
      return;
    }
    PrintToConsole(u"var %s:", Name.Get());
    for (UINTN I = 0; I < Size; ++I) {
      PrintToConsole(u" %02x", UINTN(Data[I]));
    }
    PrintToConsole(u"\n");
  } else if (StartsWith(Line, Length, "sendform")) {
    const CHAR8 *At = Line + 8;
    const UINTN FormId = ParseHex(At);
    EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
    EFI_HII_HANDLE *Handles = ListHiiHandles(&kBmmFormSet);
    EFI_STATUS Status = ModuleBootServices->LocateProtocol(
        &EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Browser));
    if (!EFI_ERROR(Status) && Handles != nullptr) {
      // SendForm takes a non-const GUID pointer, hence the copy. The call returns only when the
      // browser is left, so the whole form session happens inside this step.
      EFI_GUID FormSet = kBmmFormSet;
      EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
      Status = Browser->SendForm(Browser, Handles, 1, &FormSet, static_cast<EFI_FORM_ID>(FormId),
                                 nullptr, &Request);
    }
    PrintToConsole(u"sendform %x: %r\n", FormId, Status);
    if (Handles != nullptr) {
      ReleasePool(Handles);
    }
  }
}

VOID RunScript() {
  // LocateDevicePath advances the pointer it is given, so it gets a local one and gBmmPath stays
  // usable.
  EFI_DEVICE_PATH_PROTOCOL *Path = &gBmmPath.Vendor.Header;
  if (EFI_ERROR(ModuleBootServices->LocateDevicePath(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Path,
                                                     &gBmmHandle)) ||
      EFI_ERROR(ModuleBootServices->HandleProtocol(gBmmHandle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&gAccess)))) {
    PrintToConsole(u"probe: no boot maintenance manager\n");
    return;
  }
  static CHAR8 Script[8192];
  // One byte is held back for the terminator written after the read.
  UINTN Size = sizeof Script - 1;
  UINT32 Attributes = 0;
  if (EFI_ERROR(ModuleRuntimeServices->GetVariable(const_cast<CHAR16 *>(u"BmmProbeScript"),
                                                   &kScriptGuid, &Attributes, &Size, Script))) {
    // When the variable is too large, GetVariable sets Size to the length needed, which would put
    // the terminator outside the array. Zero makes any failed read an empty script.
    Size = 0;
  }
  Script[Size] = 0;
  // Empty lines are skipped, and a last line without a newline still runs. For "ab\n\nc" the
  // ranges are 0 to 2, an empty one at 3, and 4 to 5.
  for (UINTN Start = 0; Start < Size;) {
    UINTN End = Start;
    while (End < Size && Script[End] != '\n') {
      ++End;
    }
    if (End > Start) {
      RunLine(Script + Start, End - Start);
    }
    Start = End + 1;
  }
  PrintToConsole(u"probe: done\n");
}

EFI_STATUS EFIAPI StringsPublished(UINT8, const EFI_GUID *, const EFI_HII_PACKAGE_HEADER *,
                                   EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE) {
  EFI_GUID Guid;
  if (gRan || EFI_ERROR(GetPackageListGuid(Handle, &Guid)) ||
      !IsSameGuid(&Guid, &kSetupStringsGuid)) {
    return EFI_SUCCESS;
  }
  // Set before the script runs, so that a string package published during a step cannot start it a
  // second time.
  gRan = TRUE;
  RunScript();
  return EFI_SUCCESS;
}

} // namespace

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindHiiProtocols, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

// Must run before the awaited strings are published, because only new string packages are
// reported. The notify handle is dropped since the registration is never undone, and a failed
// registration becomes the driver's own status.
EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_HANDLE Notify = nullptr;
  return ModuleHiiDatabase->RegisterPackageNotify(ModuleHiiDatabase, EFI_HII_PACKAGE_STRINGS,
                                                  nullptr, StringsPublished,
                                                  EFI_HII_DATABASE_NOTIFY_NEW_PACK, &Notify);
}
