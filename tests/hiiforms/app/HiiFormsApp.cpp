// Test application for the form-building library. It builds its forms package with the library's
// own opcode stream, publishes it with a configuration access protocol on a vendor device path
// and prints what each case of the library gives. The first argument picks the case:
//   header   configuration headers, their comparison and the lowering of values
//   stream   stream growth, a stream that cannot grow, and the bytes of every builder
//   handles  package-list handles and GUIDs, and the FORM_SET opcodes collected
//   splice   label replacement with and without an end label, and the cases it refuses
//   hostile  malformed forms packages through the collection and the replacement
//   browser  SendForm, then the browser's pending varstore data fetched and stored from the
//            action's callback and submitted to RouteConfig
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/WideString.h"
#include "setup/hiiforms/HiiForms.h"
#include "tests/hiiforms/app/HiiFormsTestStrings.h"
#include "tests/hiiforms/app/OneStoreAccess.h"
#include "uefi/DevicePath.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/FormBrowser2.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// The GUID of the package list that ImageMain publishes. It differs from the formset GUID inside
// that list, so a lookup by list GUID cannot succeed by matching a formset.
constexpr EFI_GUID kListGuid = {
    0x4b7e2c19, 0x6a3d, 0x4f58, {0x9e, 0x21, 0x5c, 0x0d, 0x8a, 0x7b, 0x3f, 0x64}};
constexpr EFI_GUID kFormSetGuid = {
    0x2d6f4a81, 0x93c5, 0x4e07, {0xb1, 0x4a, 0x6c, 0x2e, 0x8f, 0x05, 0xd3, 0x97}};
// This GUID names the varstore and does two more jobs. RunHandles gives it to a formset and then
// looks it up as a list GUID, which must find nothing. RunSplice uses it as a formset GUID that
// the published form does not have.
constexpr EFI_GUID kStoreGuid = {
    0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
constexpr EFI_GUID kDeviceGuid = {
    0x51c0e6a2, 0x7b34, 0x4d19, {0x8f, 0x62, 0x0a, 0x9e, 0x3d, 0x71, 0xc4, 0x58}};
// Must stay equal to the narrow "Data" that BuildFormsBlock writes into the varstore opcode: the
// opcode holds the name in ASCII, while configuration headers are built from this wide form.
constexpr CHAR16 kStoreName[] = u"Data";
constexpr UINTN kStoreSize = 8;
// The browser test's script picks this number ("pick 0x100"), so a change here needs the same
// change there.
constexpr EFI_QUESTION_ID kActionId = 0x100;
constexpr EFI_QUESTION_ID kCheckId = 0x101;
constexpr EFI_FORM_ID kFormId = 1;
constexpr UINT16 kStartLabel = 0x1000;

#pragma pack(push, 1)
// Packed because a device path is walked by node length: the end node has to start right after the
// 20 bytes of the vendor node, with no padding between them.
struct VendorPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// Node lengths are two bytes, low byte first. The vendor node is 20 bytes (0x14) and the end node
// 4, which gives the 01041400 ... 7fff0400 that the header case expects after PATH=.
VendorPath gPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kDeviceGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// The starting bytes are all different, so a printed line shows which offsets a fetch, a store or
// a submission has touched.
UINT8 gStore[kStoreSize] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
// Null asks InstallMultipleProtocolInterfaces in ImageMain to create a new handle and return it
// here.
EFI_HANDLE gDriver = nullptr;

VOID PrintBytes(const CHAR16 *Label, const UINT8 *Bytes, UINTN Size) {
  PrintToConsole(u"%s:", Label);
  for (UINTN I = 0; I < Size; ++I) {
    PrintToConsole(u" %02x", Bytes[I]);
  }
  PrintToConsole(u"\r\n");
}

// The opcodes of a forms package in short: the opcode, a label's number, a text's prompt.
VOID PrintOpcodes(const CHAR16 *Label, const UINT8 *Package) {
  // A package header is one 32-bit word: the length in the low 24 bits, the header included, and
  // the package type in the top 8.
  const UINTN Length = LoadUnaligned32(Package) & 0xFFFFFF;
  PrintToConsole(u"%s:", Label);
  // The second byte of an opcode holds its length in the low 7 bits and the scope flag in bit 7. A
  // length below 2 ends the walk, since it could not cover the opcode's own header and a length of
  // 0 would never advance.
  for (UINTN At = 4; At + 2 <= Length && (Package[At + 1] & 0x7F) >= 2;
       At += Package[At + 1] & 0x7F) {
    const UINT8 *Op = Package + At;
    if (Op[0] == EFI_IFR_GUID_OP) {
      // The label number follows the 2-byte opcode header, the 16-byte GUID and one byte of
      // extended opcode: 2 + 16 + 1 = 19. The forms printed here have labels as their only GUID
      // opcodes.
      PrintToConsole(u" L%04x", LoadUnaligned16(Op + 19));
    } else if (Op[0] == EFI_IFR_TEXT_OP) {
      PrintToConsole(u" T%d", LoadUnaligned16(Op + 2));
    } else {
      PrintToConsole(u" %02x", Op[0]);
    }
  }
  PrintToConsole(u"\r\n");
}

// The first forms package of the list (a pool copy of the export, which the caller releases),
// through FormsPackage.
UINT8 *ExportFormsPackage(EFI_HII_HANDLE Hii, const UINT8 **FormsPackage) {
  UINTN Size = 0;
  *FormsPackage = nullptr;
  // The first call passes a size of 0 to learn the size needed, so EFI_BUFFER_TOO_SMALL is the one
  // answer that lets the export go on.
  if (ModuleHiiDatabase->ExportPackageLists(ModuleHiiDatabase, Hii, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto *List = static_cast<UINT8 *>(ObtainPool(Size));
  if (List == nullptr ||
      EFI_ERROR(ModuleHiiDatabase->ExportPackageLists(
          ModuleHiiDatabase, Hii, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List)))) {
    ReleasePool(List);
    return nullptr;
  }
  // Packages start after the list header, which is a 16-byte GUID and a 4-byte length.
  for (UINTN At = 20; At + 4 <= Size;) {
    const UINTN Length = LoadUnaligned32(List + At) & 0xFFFFFF;
    if (List[At + 3] == EFI_HII_PACKAGE_FORMS) {
      *FormsPackage = List + At;
      break;
    }
    // A package shorter than its own header would stall the walk, so it ends here. The export is
    // still returned, with FormsPackage left null.
    if (Length < 4) {
      break;
    }
    At += Length;
  }
  return List;
}

VOID ShowForm(const CHAR16 *Label, EFI_HII_HANDLE Hii) {
  const UINT8 *Package = nullptr;
  // Package points into this export, so List has to stay alive until the opcodes are printed. Each
  // call exports afresh and so shows the form as the database holds it now.
  PoolPointer<UINT8> List(ExportFormsPackage(Hii, &Package));
  if (Package != nullptr) {
    PrintOpcodes(Label, Package);
  }
}

// A forms package built with the library's stream: the block length, the package header, the
// formset with its varstore and one form holding the labels, an action and a checkbox. The
// caller destroys the stream.
IfrOpStream *BuildFormsBlock(const EFI_GUID *FormSetGuid, UINT8 ClassCount) {
  IfrOpStream *Ops = CreateIfrOpStream();
  if (Ops == nullptr) {
    return nullptr;
  }
  const UINT8 Zero[8] = {};
  AppendIfrBytes(Ops, Zero, 8); // block length, package header
  // Room for the 23 fixed bytes of the formset opcode and at most three class GUIDs, so ClassCount
  // must not exceed 3.
  UINT8 FormSet[23 + 16 * 3] = {};
  AssignGuid(reinterpret_cast<EFI_GUID *>(FormSet + 2), FormSetGuid);
  StoreUnaligned16(FormSet + 18, STR_TITLE);
  StoreUnaligned16(FormSet + 20, STR_HELP);
  // The low bits of the flags byte count the class GUIDs that follow. The opcode is then 23 + 16 *
  // ClassCount bytes long: 39 for the main form's one class, 55 for two.
  FormSet[22] = ClassCount;
  for (UINT8 I = 0; I < ClassCount; ++I) {
    AssignGuid(reinterpret_cast<EFI_GUID *>(FormSet + 23 + 16 * I), &kFormSetGuid);
  }
  // The formset and, further down, the form each open a scope. The two END opcodes at the bottom
  // close them, the form first.
  AppendIfrOpcode(Ops, FormSet, EFI_IFR_FORM_SET_OP, 23 + 16U * ClassCount, 0, 1);
  UINT8 Store[27] = {};
  AssignGuid(reinterpret_cast<EFI_GUID *>(Store + 2), &kStoreGuid);
  StoreUnaligned16(Store + 18, 1);
  StoreUnaligned16(Store + 20, kStoreSize);
  // Five bytes, so that the terminating zero is copied too: 22 + 5 gives the 27 bytes of Store.
  MoveBytes(Store + 22, "Data", 5);
  AppendPlainIfrOpcode(Ops, Store, EFI_IFR_VARSTORE_OP, sizeof Store);
  UINT8 Form[6] = {};
  StoreUnaligned16(Form + 2, kFormId);
  StoreUnaligned16(Form + 4, STR_FORM);
  AppendIfrOpcode(Ops, Form, EFI_IFR_FORM_OP, sizeof Form, 0, 1);
  // The two labels stand next to each other, so the region between them starts out empty and
  // whatever shows up there later was put there by a replacement.
  AppendLabelOp(Ops, kStartLabel);
  AppendLabelOp(Ops, kIfrEndLabel);
  AppendActionOp(Ops, kActionId, STR_ACTION, STR_ACTION, EFI_IFR_FLAG_CALLBACK, 0);
  // The form's one question backed by the varstore: store 1, offset 0. A submission can therefore
  // change only the first byte of gStore.
  AppendCheckBoxOp(Ops, kCheckId, 1, 0, STR_CHECK, STR_CHECK, 0, 0, nullptr);
  AppendEndOp(Ops);
  AppendEndOp(Ops);
  // The two lengths are filled in last, when the size is known. The block length counts
  // everything; the package length leaves out the block length's own 4 bytes. With one class GUID
  // that is 155 and 151.
  StoreUnaligned32(Ops->Bytes, static_cast<UINT32>(Ops->Used));
  StoreUnaligned32(Ops->Bytes + 4,
                   static_cast<UINT32>(Ops->Used - 4) | (UINT32(EFI_HII_PACKAGE_FORMS) << 24));
  return Ops;
}

// The string packages go into the same list as the forms, because the forms name their texts by
// string ID. The arguments end at the first null, so a null B simply ends them early.
EFI_HII_HANDLE PublishForms(const EFI_GUID *ListGuid, EFI_HANDLE Driver, const IfrOpStream *A,
                            const IfrOpStream *B) {
  return PublishHiiPackageList(
      ListGuid, Driver, reinterpret_cast<const HiiPackageBlock *>(HiiFormsTestStringPackages),
      reinterpret_cast<const HiiPackageBlock *>(A->Bytes),
      B != nullptr ? reinterpret_cast<const HiiPackageBlock *>(B->Bytes) : nullptr, nullptr);
}

// Case "header" ------------------------------------------------------------------------------

VOID RunHeader() {
  // GUID bytes appear in memory order, so 0x00112233 starts as 33221100. Each name character
  // becomes four hexadecimal digits: "Ab" gives 00410062. A null handle leaves PATH= empty.
  PoolPointer<CHAR16> Plain(ComposeConfigHeader(&kStoreGuid, u"Ab", nullptr));
  PrintToConsole(u"header: %s\r\n", Plain.Get());
  PoolPointer<CHAR16> WithPath(ComposeConfigHeader(&kStoreGuid, u"Z", gDriver));
  PrintToConsole(u"with path: %s\r\n", WithPath.Get());
  // The image handle has no device path, and the expected result is NULL rather than a header with
  // an empty path.
  PoolPointer<CHAR16> NoPath(ComposeConfigHeader(&kStoreGuid, u"Z", ModuleImageHandle));
  PrintToConsole(u"handle without a path: %d\r\n", NoPath.Get() != nullptr);
  // Lower and Upper differ only in the case of the name's digits, 005a against 005A. OtherGuid
  // differs only in its last GUID byte, and NoPathField stops before &PATH=. Each failed match
  // thus has a single cause.
  const CHAR16 *Lower =
      u"GUID=33221100554477668899aabbccddeeff&NAME=005a&PATH=0104&OFFSET=0&WIDTH=2";
  const CHAR16 *Upper =
      u"GUID=33221100554477668899aabbccddeeff&NAME=005A&PATH=0104&OFFSET=0&WIDTH=2";
  const CHAR16 *OtherGuid = u"GUID=33221100554477668899aabbccddeefe&NAME=005a&PATH=";
  const CHAR16 *NoPathField = u"GUID=33221100554477668899aabbccddeeff&NAME=005a";
  PrintToConsole(u"match lower: %d\r\n", TestConfigHeaderMatch(Lower, &kStoreGuid, u"Z"));
  PrintToConsole(u"match upper: %d\r\n", TestConfigHeaderMatch(Upper, &kStoreGuid, u"Z"));
  // A null GUID or name leaves that part out of the comparison, so Upper matches by GUID alone and
  // OtherGuid by name alone.
  PrintToConsole(u"match upper by guid: %d\r\n",
                 TestConfigHeaderMatch(Upper, &kStoreGuid, nullptr));
  PrintToConsole(u"match other guid by name: %d\r\n",
                 TestConfigHeaderMatch(OtherGuid, nullptr, u"Z"));
  PrintToConsole(u"match other guid: %d\r\n", TestConfigHeaderMatch(OtherGuid, &kStoreGuid, u"Z"));
  PrintToConsole(u"match without path field: %d\r\n",
                 TestConfigHeaderMatch(NoPathField, &kStoreGuid, u"Z"));
  // A writable array, as the function takes the string for changing. Only the values are to become
  // lower case; the field names keep their capitals.
  CHAR16 Values[] = u"GUID=ABCDEF&NAME=00C4&PATH=7FFF0400&OFFSET=1A&WIDTH=FF";
  PrintToConsole(u"lowered: %s\r\n", LowerCaseConfigValues(Values));
}

// Case "stream" ------------------------------------------------------------------------------

VOID PrintOp(const CHAR16 *Label, const UINT8 *Op) {
  if (Op == nullptr) {
    PrintToConsole(u"%s: none\r\n", Label);
    return;
  }
  // Prints one opcode by its own length byte, without the scope bit. Opcodes nested in its scope
  // are not included; for those, callers use PrintBytes up to the end of the stream.
  PrintBytes(Label, Op, Op[1] & 0x7F);
}

// Takes pool memory until even small requests fail; returns the chain of blocks taken.
VOID *ExhaustPool() {
  VOID *Chain = nullptr;
  // Starts at 4 GiB and halves the size whenever a request fails, so large memory goes in few
  // calls. The smallest block is 64 bytes, which leaves room for the link kept at its start.
  for (UINTN Size = UINTN(1) << 32; Size >= 64; Size /= 2) {
    while (VOID *Block = ObtainPool(Size)) {
      *static_cast<VOID **>(Block) = Chain;
      Chain = Block;
    }
  }
  return Chain;
}

VOID ReleaseChain(VOID *Chain) {
  while (Chain != nullptr) {
    // The link lies inside the block, so it has to be read before the block is released.
    VOID *Next = *static_cast<VOID **>(Chain);
    ReleasePool(Chain);
    Chain = Next;
  }
}

VOID RunStream() {
  IfrOpStream *Ops = CreateIfrOpStream();
  PrintToConsole(u"new: capacity %d used %d\r\n", Ops->Capacity, Ops->Used);
  UINT8 Bytes[600] = {};
  // 600 bytes do not fit in the first 512, which forces growth. The test expects a capacity of
  // 1624, equal to 512 + 600 + 512.
  AppendIfrBytes(Ops, Bytes, sizeof Bytes);
  PrintToConsole(u"after 600: capacity %d used %d\r\n", Ops->Capacity, Ops->Used);
  // A request of 16 TiB cannot be met. It has to give NULL and leave capacity and use as they
  // were.
  UINT8 *Huge = ReserveIfrOpStreamBytes(Ops, UINTN(1) << 44);
  PrintToConsole(u"huge: %d capacity %d used %d\r\n", Huge != nullptr, Ops->Capacity, Ops->Used);
  DestroyIfrOpStream(Ops);

  // A stream that is full when memory has run out: builders give NULL and leave it as it was.
  Ops = CreateIfrOpStream();
  // Built before the pool is exhausted, because creating a stream takes memory itself.
  IfrOpStream *Options = CreateIfrOpStream();
  AppendOneOfOptionOp(Options, STR_ONE, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1);
  // Leaves exactly 2 bytes free: enough for an END opcode, too few for anything longer.
  ReserveIfrOpStreamBytes(Ops, Ops->Capacity - 2);
  VOID *Chain = ExhaustPool();
  UINT8 *Fits = AppendEndOp(Ops);
  // The one-of is made of several opcodes, so a failure must not leave part of it behind: use
  // stays at 512 after both failed builders.
  UINT8 *Full = AppendOneOfOp(Ops, 1, 0, 0, STR_ONE, STR_ONE, 0, 0, Options, nullptr);
  UINT8 *Text = AppendTextOp(Ops, STR_ONE, STR_ONE, 0);
  PrintToConsole(u"exhausted: end %d one-of %d text %d capacity %d used %d\r\n", Fits != nullptr,
                 Full != nullptr, Text != nullptr, Ops->Capacity, Ops->Used);
  ReleaseChain(Chain);
  // The same call now succeeds, which shows that the stream survived the failure. It adds a
  // 17-byte one-of, a 7-byte option and a 2-byte END: 512 + 26 = 538.
  Full = AppendOneOfOp(Ops, 1, 0, 0, STR_ONE, STR_ONE, 0, 0, Options, nullptr);
  PrintToConsole(u"released: one-of %d used %d\r\n", Full != nullptr, Ops->Used);
  DestroyIfrOpStream(Ops);

  Ops = CreateIfrOpStream();
  IfrOpStream *Defaults = CreateIfrOpStream();
  UINT8 Default[6] = {};
  AppendPlainIfrOpcode(Defaults, Default, EFI_IFR_DEFAULT_OP, sizeof Default);
  PrintOp(u"end", AppendEndOp(Ops));
  // Both the flags and the value are cut to what the opcode can hold: 0xFF is written as 0x30, and
  // 0xA1B2C3 as the two low bytes C3 B2.
  PrintOp(u"option u16",
          AppendOneOfOptionOp(Ops, 0x1234, 0xFF, EFI_IFR_TYPE_NUM_SIZE_16, 0xA1B2C3));
  PrintOp(u"option date", AppendOneOfOptionOp(Ops, 1, 0x10, EFI_IFR_TYPE_DATE, 0x0102030405));
  // Type 8 is one the builder does not encode, so the expected answer is NULL.
  PrintOp(u"option type 8", AppendOneOfOptionOp(Ops, 1, 0, 8, 0));
  UINT8 Template[24] = {};
  // The first 18 bytes of the template are replaced by the opcode header and the GUID; bytes 18 to
  // 23 are carried over. The marks at both ends of that range show that all of it is copied.
  Template[18] = 1;
  Template[23] = 0xEE;
  PrintOp(u"guid", AppendGuidOp(Ops, &kStoreGuid, Template, 24));
  // The limits on either side: 17 bytes cannot hold the 2-byte header and the GUID, and 128 does
  // not fit in a 7-bit length.
  PrintOp(u"guid 17", AppendGuidOp(Ops, &kStoreGuid, nullptr, 17));
  PrintOp(u"guid 128", AppendGuidOp(Ops, &kStoreGuid, nullptr, 128));
  PrintOp(u"label", AppendLabelOp(Ops, 0xFFFF));
  PrintOp(u"action", AppendActionOp(Ops, 0x1000, 8, 9, 0x04, 0x55));
  PrintOp(u"subtitle", AppendSubtitleOp(Ops, 19, 0, 1, 1));
  PrintOp(u"goto", AppendGotoOp(Ops, 0x22, 3, 4, 0x04, 0x2001));
  // The goto takes the shortest form that holds its last nonzero argument: 15 bytes plain, 17 with
  // a question, 33 with a formset GUID, 35 with a device path string. In the path-only call the
  // question and GUID are written as zeros.
  PrintOp(u"goto plain", AppendGotoExOp(Ops, 0, 1, 2, 0, 0x2000, 0, nullptr, 0));
  PrintOp(u"goto question", AppendGotoExOp(Ops, 5, 1, 2, 0, 0x2000, 7, nullptr, 0));
  PrintOp(u"goto formset", AppendGotoExOp(Ops, 0, 1, 2, 0, 0x2000, 0, &kFormSetGuid, 0));
  PrintOp(u"goto path only", AppendGotoExOp(Ops, 0, 1, 2, 0, 0x2000, 0, nullptr, 9));
  PrintOp(u"text", AppendTextOp(Ops, 1, 2, 3));
  PrintOp(u"checkbox", AppendCheckBoxOp(Ops, 0x10, 1, 4, 1, 2, 0x10, 0x01, nullptr));
  UINT8 *Scoped = AppendCheckBoxOp(Ops, 0x11, 1, 5, 1, 2, 0, 0, Defaults);
  // Runs from the opcode to the end of the stream, so the nested default and the closing END are
  // printed as well: 14 + 6 + 2 bytes.
  PrintBytes(u"checkbox scoped", Scoped, Ops->Bytes + Ops->Used - Scoped);
  // The size flag selects 1, 2, 4 or 8 bytes for each of minimum, maximum and step. Lengths are 14
  // + 3 * width: 17, 20, 26 and 38.
  for (UINT8 Size = 0; Size < 4; ++Size) {
    UINT8 *Numeric = AppendNumericOp(Ops, 0x20, 1, 0, 1, 2, 0, Size, 1, 0x0203, 1, nullptr);
    PrintToConsole(u"numeric %d: %d\r\n", Size, Numeric[1] & 0x7F);
  }
  PrintOp(u"numeric u16",
          AppendNumericOp(Ops, 0x21, 1, 2, 1, 2, 0, EFI_IFR_NUMERIC_SIZE_2, 1, 500, 5, nullptr));
  // The string flags of 0xFF come out as 0x01, while the lengths 2 and 20 are written unchanged.
  PrintOp(u"string", AppendStringOp(Ops, 0x30, 1, 6, 1, 2, 0, 0xFF, 2, 20, nullptr));
  // Options are written before defaults, then the END. Options has already served the
  // exhausted-pool calls and is used again below: the builders read it and do not use it up.
  Scoped = AppendOneOfOp(Ops, 0x40, 1, 7, 1, 2, 0x04, EFI_IFR_NUMERIC_SIZE_4, Options, Defaults);
  PrintBytes(u"one-of", Scoped, Ops->Bytes + Ops->Used - Scoped);
  Scoped = AppendOrderedListOp(Ops, 0x50, 1, 8, 1, 2, 0, 0x03, EFI_IFR_TYPE_NUM_SIZE_8, 4, Options,
                               nullptr);
  PrintBytes(u"ordered list", Scoped, Ops->Bytes + Ops->Used - Scoped);
  DestroyIfrOpStream(Defaults);
  DestroyIfrOpStream(Options);
  DestroyIfrOpStream(Ops);
}

// Case "handles" -----------------------------------------------------------------------------

UINTN CountHandles(EFI_HII_HANDLE *Handles) {
  UINTN N = 0;
  // Works for both outcomes of a lookup: a null array counts as 0, and a found one ends with a
  // null handle.
  while (Handles != nullptr && Handles[N] != nullptr) {
    ++N;
  }
  return N;
}

VOID RunHandles(EFI_HII_HANDLE Hii) {
  // The two formsets differ in GUID and class count, so their opcodes are 23 and 55 bytes long and
  // can be told apart in the collected buffer.
  IfrOpStream *A = BuildFormsBlock(&kStoreGuid, 0);
  IfrOpStream *B = BuildFormsBlock(&kDeviceGuid, 2);
  EFI_HII_HANDLE Two = PublishForms(&kDeviceGuid, nullptr, A, B);
  PoolPointer<EFI_HII_HANDLE> All(ListHiiHandles(nullptr));
  PoolPointer<EFI_HII_HANDLE> Ours(ListHiiHandles(&kListGuid));
  PoolPointer<EFI_HII_HANDLE> None(ListHiiHandles(&kStoreGuid));
  BOOLEAN Listed = FALSE;
  for (UINTN I = 0; All && All[I] != nullptr; ++I) {
    // Other lists may be present in the database, so the test looks for this handle instead of
    // relying on a position or an exact count.
    Listed = Listed || All[I] == Hii;
  }
  PrintToConsole(u"all: listed %d, more than one %d\r\n", Listed, CountHandles(All.Get()) > 1);
  PrintToConsole(u"by guid: %d, ours %d\r\n", CountHandles(Ours.Get()), Ours && Ours[0] == Hii);
  PrintToConsole(u"unknown guid: %d\r\n", None.Get() != nullptr);
  EFI_GUID Guid = {};
  EFI_STATUS Status = GetPackageListGuid(Two, &Guid);
  PrintToConsole(u"guid of second list: %r %d\r\n", Status, IsSameGuid(&Guid, &kDeviceGuid));
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  Status = CollectFormSetOpcodes(Hii, &Buffer, &Size);
  PrintToConsole(u"collected: %r %d\r\n", Status, Size);
  ReleasePool(Buffer);
  Status = CollectFormSetOpcodes(Two, &Buffer, &Size);
  PrintToConsole(u"collected from two packages: %r %d\r\n", Status, Size);
  if (Buffer != nullptr) {
    // The second formset starts at 23, right after the first, which has no class GUIDs. Its length
    // is in byte 1 and its class count in byte 22.
    PrintToConsole(u"second formset: %d bytes, classes %d\r\n", Buffer[23 + 1] & 0x7F,
                   Buffer[23 + 22]);
  }
  ReleasePool(Buffer);
  WithdrawHiiPackageList(Two);
  DestroyIfrOpStream(A);
  DestroyIfrOpStream(B);
}

// Case "splice" ------------------------------------------------------------------------------

IfrOpStream *LabelStream(UINT16 Label, EFI_STRING_ID Text) {
  IfrOpStream *Ops = CreateIfrOpStream();
  // The label comes first because the replacement reads from it where to splice. A Text of 0 gives
  // a stream with the label alone, as an end marker needs.
  AppendLabelOp(Ops, Label);
  if (Text != 0) {
    AppendTextOp(Ops, Text, Text, 0);
  }
  return Ops;
}

// The steps build on each other: every call works on the form the previous one left, so the order
// of calls is part of the expected output.
VOID RunSplice(EFI_HII_HANDLE Hii) {
  IfrOpStream *One = LabelStream(kStartLabel, STR_ONE);
  IfrOpStream *Two = LabelStream(kStartLabel, STR_TWO);
  IfrOpStream *End = LabelStream(kIfrEndLabel, 0);
  IfrOpStream *Elsewhere = LabelStream(0x2000, STR_ONE);
  IfrOpStream *NoEnd = LabelStream(0x3000, 0);
  ShowForm(u"built", Hii);
  EFI_STATUS Status = ReplaceFormOpsBetweenLabels(Hii, &kFormSetGuid, kFormId, One, End);
  PrintToConsole(u"replace: %r\r\n", Status);
  // Repeating the call must not add a second text, since the first one lies between the labels and
  // is dropped.
  Status = ReplaceFormOpsBetweenLabels(Hii, &kFormSetGuid, kFormId, One, End);
  PrintToConsole(u"replace again: %r\r\n", Status);
  ShowForm(u"between labels", Hii);
  // Without an end label the text goes in right after the start label and the rest stays, so newer
  // texts stand before older ones: T7 T7 T6. The null formset GUID accepts whichever formset holds
  // the form.
  Status = ReplaceFormOpsBetweenLabels(Hii, nullptr, kFormId, Two, nullptr);
  PrintToConsole(u"insert: %r\r\n", Status);
  Status = ReplaceFormOpsBetweenLabels(Hii, nullptr, kFormId, Two, nullptr);
  PrintToConsole(u"insert again: %r\r\n", Status);
  ShowForm(u"inserted twice", Hii);
  Status = ReplaceFormOpsBetweenLabels(Hii, &kFormSetGuid, kFormId, One, End);
  PrintToConsole(u"replace after inserts: %r\r\n", Status);
  ShowForm(u"replaced", Hii);
  // Each of these four calls has one thing that cannot be found: the form, the formset, the start
  // label or the end label. The last ShowForm then proves that none of them changed the form.
  PrintToConsole(u"other form: %r\r\n",
                 ReplaceFormOpsBetweenLabels(Hii, &kFormSetGuid, 2, Two, End));
  PrintToConsole(u"other formset: %r\r\n",
                 ReplaceFormOpsBetweenLabels(Hii, &kStoreGuid, kFormId, Two, End));
  PrintToConsole(u"no start label: %r\r\n",
                 ReplaceFormOpsBetweenLabels(Hii, &kFormSetGuid, kFormId, Elsewhere, End));
  PrintToConsole(u"no end label: %r\r\n",
                 ReplaceFormOpsBetweenLabels(Hii, &kFormSetGuid, kFormId, Two, NoEnd));
  ShowForm(u"unchanged", Hii);
  DestroyIfrOpStream(One);
  DestroyIfrOpStream(Two);
  DestroyIfrOpStream(End);
  DestroyIfrOpStream(Elsewhere);
  DestroyIfrOpStream(NoEnd);
}

// Case "hostile" -----------------------------------------------------------------------------

// A block holding one forms package of the given opcode bytes (the package length from them,
// or Claimed when not 0).
UINT8 *HostileBlock(const UINT8 *Opcodes, UINTN Size, UINT32 Claimed) {
  auto *Block = static_cast<UINT8 *>(ObtainZeroedPool(8 + Size));
  // Same layout as BuildFormsBlock: the block length counts all 8 leading bytes, the package
  // length only the 4 of its own header.
  StoreUnaligned32(Block, static_cast<UINT32>(8 + Size));
  const UINT32 Length = Claimed != 0 ? Claimed : static_cast<UINT32>(4 + Size);
  StoreUnaligned32(Block + 4, Length | (UINT32(EFI_HII_PACKAGE_FORMS) << 24));
  MoveBytes(Block + 8, Opcodes, Size);
  return Block;
}

VOID RunHostile() {
  // The formset, form and start label as the splice cases know them.
  UINT8 FormSet[23] = {EFI_IFR_FORM_SET_OP, 0x80 | 23};
  AssignGuid(reinterpret_cast<EFI_GUID *>(FormSet + 2), &kFormSetGuid);
  // Reading the claimed GUIDs would take 48 bytes from the opcodes that follow. The collection has
  // to go by the opcode length, hence the expected 23 bytes.
  FormSet[22] = 3; // three class GUIDs claimed, none inside the opcode
  const UINT8 Form[6] = {EFI_IFR_FORM_OP, 0x80 | 6, kFormId, 0, 0, 0};
  IfrOpStream *Start = LabelStream(kStartLabel, STR_ONE);
  IfrOpStream *End = LabelStream(kIfrEndLabel, 0);
  struct Case {
    const CHAR16 *Name;
    UINT8 Bad[4]; // placed before the start label
    UINTN BadSize;
    BOOLEAN BadFirst; // before the formset instead
    BOOLEAN Truncate; // the package ends inside the start label
  } Cases[] = {
      {u"zero length", {0x03, 0x00, 0, 0}, 4, FALSE, FALSE},
      {u"one byte", {0x03, 0x01, 0, 0}, 4, FALSE, FALSE},
      {u"zero length first", {0x29, 0x00, 0, 0}, 2, TRUE, FALSE},
      {u"past the package", {0x03, 0x7F, 0, 0}, 4, FALSE, FALSE},
      {u"label cut off", {}, 0, FALSE, TRUE},
  };
  for (const Case &C : Cases) {
    UINT8 Opcodes[128] = {};
    UINTN At = 0;
    if (C.BadFirst) {
      // With the bad opcode in front, a walk stops before it reaches the formset, so the
      // collection is expected to report Not Found too.
      MoveBytes(Opcodes, C.Bad, C.BadSize);
      At += C.BadSize;
    }
    MoveBytes(Opcodes + At, FormSet, sizeof FormSet);
    At += sizeof FormSet;
    MoveBytes(Opcodes + At, Form, sizeof Form);
    At += sizeof Form;
    if (!C.BadFirst) {
      MoveBytes(Opcodes + At, C.Bad, C.BadSize);
      At += C.BadSize;
    }
    MoveBytes(Opcodes + At, Start->Bytes, kIfrLabelOpSize);
    // The whole label is copied, but the package counts 4 bytes fewer, so the label's length byte
    // points past the package end.
    At += C.Truncate ? kIfrLabelOpSize - 4 : kIfrLabelOpSize;
    // A cut-off package must end there: an end label or END opcodes would give the start label the
    // bytes it should lack.
    if (!C.Truncate) {
      MoveBytes(Opcodes + At, End->Bytes, kIfrLabelOpSize);
      At += kIfrLabelOpSize;
      Opcodes[At++] = EFI_IFR_END_OP;
      Opcodes[At++] = 2;
      Opcodes[At++] = EFI_IFR_END_OP;
      Opcodes[At++] = 2;
    }
    PoolPointer<UINT8> Block(HostileBlock(Opcodes, At, 0));
    EFI_HII_HANDLE Hii = PublishHiiPackageList(
        &kDeviceGuid, nullptr, reinterpret_cast<const HiiPackageBlock *>(Block.Get()), nullptr);
    // Preset so that a collection that finds nothing prints a size of 0.
    UINT8 *Collected = nullptr;
    UINTN Size = 0;
    EFI_STATUS Collect = CollectFormSetOpcodes(Hii, &Collected, &Size);
    ReleasePool(Collected);
    EFI_STATUS Replace = ReplaceFormOpsBetweenLabels(Hii, &kFormSetGuid, kFormId, Start, End);
    PrintToConsole(u"%s: published %d collect %r %d replace %r\r\n", C.Name, Hii != nullptr,
                   Collect, Size, Replace);
    // Every case publishes under the same list GUID, so each list is withdrawn before the next is
    // published.
    WithdrawHiiPackageList(Hii);
  }
  DestroyIfrOpStream(Start);
  DestroyIfrOpStream(End);
}

// Case "browser" -----------------------------------------------------------------------------

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  return ExtractOneStore(Request, Progress, Results, &kStoreGuid, kStoreName, gStore, kStoreSize);
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                              const EFI_STRING Configuration, EFI_STRING *Progress) {
  EFI_STATUS Status =
      RouteOneStore(Configuration, Progress, &kStoreGuid, kStoreName, gStore, kStoreSize);
  // These two statuses print nothing, so the "routed" line appears only when the string was taken
  // for this store. It is printed after the call, to show the bytes as they then stand.
  if (Status != EFI_NOT_FOUND && Status != EFI_INVALID_PARAMETER) {
    PrintBytes(u"routed", gStore, kStoreSize);
  }
  return Status;
}

EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // The browser calls back for other actions and questions as well. Only a change of the action
  // question runs the sequence, so its lines are printed once per pick.
  if (QuestionId != kActionId || Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  UINT8 Data[kStoreSize] = {};
  BOOLEAN Fetched = FetchBrowserVarstoreData(&kStoreGuid, kStoreName, kStoreSize, Data);
  PrintToConsole(u"fetch: %d\r\n", Fetched);
  PrintBytes(u"pending", Data, kStoreSize);
  // Two bytes through a request element, then the whole buffer.
  UINT8 Part[kStoreSize] = {0, 0, 0xA2, 0xA3};
  BOOLEAN StoredPart =
      StoreBrowserVarstoreData(&kStoreGuid, kStoreName, kStoreSize, Part, u"&OFFSET=2&WIDTH=2");
  Fetched = FetchBrowserVarstoreData(&kStoreGuid, kStoreName, kStoreSize, Data);
  PrintToConsole(u"store part: %d fetch %d\r\n", StoredPart, Fetched);
  PrintBytes(u"pending", Data, kStoreSize);
  // Byte 0 is the checkbox, for which 1 is a valid value. Byte 7 belongs to no question, so it can
  // be pending in the browser and yet not be submitted; gStore keeps 0x88 there.
  Data[0] = 0x01;
  Data[7] = 0xB7;
  BOOLEAN StoredAll = StoreBrowserVarstoreData(&kStoreGuid, kStoreName, kStoreSize, Data, nullptr);
  PrintToConsole(u"store all: %d\r\n", StoredAll);
  // Same GUID, other name: both have to agree, so this fetch fails.
  PrintToConsole(u"other name: %d\r\n",
                 FetchBrowserVarstoreData(&kStoreGuid, u"Other", kStoreSize, Data));
  // Submitting from here makes the browser call RouteConfig and leave the form, so SendForm
  // returns without more input from the script.
  if (ActionRequest != nullptr) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
  }
  return EFI_SUCCESS;
}

// Installed on gDriver, the handle given with the package list, which is how the browser gets from
// the form to these functions. It has to stay valid until ImageMain uninstalls it.
EFI_HII_CONFIG_ACCESS_PROTOCOL gAccess = {
    .ExtractConfig = ExtractConfig,
    .RouteConfig = RouteConfig,
    .Callback = Callback,
};

VOID RunBrowser(EFI_HII_HANDLE Hii) {
  UINT8 Data[kStoreSize] = {};
  // No form is open yet, so there is no pending data and the fetch is expected to fail.
  PrintToConsole(u"outside a form: %d\r\n",
                 FetchBrowserVarstoreData(&kStoreGuid, kStoreName, kStoreSize, Data));
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr,
                                                   reinterpret_cast<VOID **>(&Browser)))) {
    PrintToConsole(u"no browser\r\n");
    return;
  }
  // A local copy, as SendForm takes a pointer to a GUID that is not const.
  EFI_GUID FormSet = kFormSetGuid;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // Returns only after the form is closed, so the callback's and RouteConfig's lines come before
  // this status. A form ID of 0 opens the first form.
  EFI_STATUS Status = Browser->SendForm(Browser, &Hii, 1, &FormSet, 0, nullptr, &Request);
  PrintToConsole(u"SendForm: %r\r\n", Status);
  PrintBytes(u"stored", gStore, kStoreSize);
}

// The case: the word after the last space of the load options (the image name comes first).
const CHAR16 *CaseName(EFI_HANDLE ImageHandle, CHAR16 *Text, UINTN MaxChars) {
  // Text is empty from the start, so a failed lookup yields an empty word that matches no case.
  Text[0] = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Image)))) {
    return Text;
  }
  const UINTN Units = Image->LoadOptionsSize / sizeof(CHAR16);
  // LoadOptionsSize is in bytes and the options need not end with a zero. At most MaxChars - 1
  // characters are copied, which keeps one place for the terminator.
  const UINTN Copied = Units < MaxChars ? Units : MaxChars - 1;
  MoveBytes(Text, Image->LoadOptions, Copied * sizeof(CHAR16));
  Text[Copied] = 0;
  const CHAR16 *Word = Text;
  for (const CHAR16 *C = Text; *C != 0; ++C) {
    if (*C == u' ') {
      // Options such as "app.efi stream" give "stream". Without a space the whole text is the
      // word. The result points into Text, so it is valid only as long as the caller's buffer.
      Word = C + 1;
    }
  }
  return Word;
}

} // namespace

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindDevicePathUtilities, nullptr},
    {FindHiiProtocols, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  CHAR16 Options[256];
  const CHAR16 *Mode = CaseName(ImageHandle, Options, 256);
  // Both interfaces go on one handle before the forms are published, because PublishForms passes
  // that handle and the browser looks there for the configuration access.
  EFI_STATUS Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
      &gDriver, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
      &gAccess, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  IfrOpStream *Forms = BuildFormsBlock(&kFormSetGuid, 1);
  EFI_HII_HANDLE Hii =
      Forms != nullptr ? PublishForms(&kListGuid, gDriver, Forms, nullptr) : nullptr;
  // The stream can go at once: the database keeps its own copy of the published packages.
  DestroyIfrOpStream(Forms);
  if (Hii == nullptr) {
    PrintToConsole(u"not published\r\n");
    return EFI_OUT_OF_RESOURCES;
  }
  // An unknown or empty case name runs nothing and still ends with success; the missing lines are
  // what a test would notice.
  if (CompareWide(Mode, u"header") == 0) {
    RunHeader();
  } else if (CompareWide(Mode, u"stream") == 0) {
    RunStream();
  } else if (CompareWide(Mode, u"handles") == 0) {
    RunHandles(Hii);
  } else if (CompareWide(Mode, u"splice") == 0) {
    RunSplice(Hii);
  } else if (CompareWide(Mode, u"hostile") == 0) {
    RunHostile();
  } else if (CompareWide(Mode, u"browser") == 0) {
    RunBrowser(Hii);
  }
  // The list names gDriver as its driver handle, so it is withdrawn while the handle and its
  // protocols still exist.
  WithdrawHiiPackageList(Hii);
  ModuleBootServices->UninstallMultipleProtocolInterfaces(
      gDriver, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
      &gAccess, nullptr);
  return EFI_SUCCESS;
}
