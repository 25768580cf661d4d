// GUID names: the built-in table against an independent transcription, the order of the
// look-ups, registered names, the list of known GUIDs, and value names.
#include "shell/core/support/protoinfo/test/ProtocolInfoFixture.h"

#include "commonlib/hii/HiiStrings.h"
#include "shell/core/environment/LineStringPool.h"
#include "shell/core/support/protoinfo/DeviceNames.h"
#include "shell/core/support/protoinfo/DriverNames.h"
#include "shell/core/support/protoinfo/ValueNames.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/Hii.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DevicePathFromText.h"
#include "uefi/protocol/DevicePathToText.h"
#include "uefi/protocol/DevicePathUtilities.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/DriverOverride.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/HiiConfigRouting.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiFont.h"
#include "uefi/protocol/HiiImage.h"
#include "uefi/protocol/HiiString.h"
#include "uefi/protocol/LoadFile.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/Shell.h"
#include "uefi/protocol/SimpleFileSystem.h"
#include "uefi/protocol/SimpleText.h"
#include "uefi/protocol/UnicodeCollation.h"

#include <cstdio>
#include <cstring>
#include <set>

namespace protoinfo_test {
namespace {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" as a GUID.
EFI_GUID ParseGuid(const char *Text) {
  unsigned A, B, C, D[8];
  // The field widths split the text without further scanning, and 11 conversions are expected:
  // three numbers and eight bytes. The check is an EXPECT because the function returns a value,
  // and an ASSERT can only leave a void function.
  EXPECT_EQ(std::sscanf(Text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &A, &B, &C, &D[0], &D[1],
                        &D[2], &D[3], &D[4], &D[5], &D[6], &D[7]),
            11)
      << Text;
  // The first three groups are stored as numbers, while the last two are single bytes kept in
  // written order. BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD gives 0xBB25CF6F, 0xF1D4 and 0x11D2, then
  // Data4 starting 0x9A, 0x0C, 0x00.
  EFI_GUID G{A, UINT16(B), UINT16(C), {}};
  for (int I = 0; I < 8; ++I) {
    G.Data4[I] = UINT8(D[I]);
  }
  return G;
}

// One expected pair. Name points at a string literal, so entries can be copied freely.
struct KnownGuid {
  const char *Name;
  EFI_GUID Guid;
};

// Well-known GUIDs, written down apart from the library's table: the constants of our protocol
// headers and, for protocols without a header, the specifications' text forms.
std::vector<KnownGuid> KnownGuids() {
  // Each pair is looked up in both directions, so a row belongs here only if its name leads back
  // to the same GUID. When rows share a name, only the first of them qualifies.
  std::vector<KnownGuid> Known = {
      {"LoadedImage", EFI_LOADED_IMAGE_PROTOCOL_GUID},
      {"DevicePath", EFI_DEVICE_PATH_PROTOCOL_GUID},
      {"ImageDevicePath", EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID},
      {"DevicePathUtilities", EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID},
      {"DevicePathToText", EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID},
      {"DevicePathFromText", EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID},
      {"DevicePathPCAnsi", EFI_PC_ANSI_GUID},
      {"DevicePathVT100", EFI_VT_100_GUID},
      {"DevicePathVT100+", EFI_VT_100_PLUS_GUID},
      {"DevicePathVTUTF8", EFI_VT_UTF8_GUID},
      {"DriverBinding", EFI_DRIVER_BINDING_PROTOCOL_GUID},
      {"PlatformOverride", EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL_GUID},
      {"BusSpecificDriverOverride", EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID},
      {"ComponentName", EFI_COMPONENT_NAME_PROTOCOL_GUID},
      {"ComponentName2", EFI_COMPONENT_NAME2_PROTOCOL_GUID},
      {"SimpleTextIn", EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID},
      {"SimpleTextInEx", EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID},
      {"SimpleTextOut", EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID},
      {"LoadFile", EFI_LOAD_FILE_PROTOCOL_GUID},
      {"LoadFile2", EFI_LOAD_FILE2_PROTOCOL_GUID},
      {"SimpleFileSystem", EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID},
      {"BlockIO", EFI_BLOCK_IO_PROTOCOL_GUID},
      {"UnicodeCollation", EFI_UNICODE_COLLATION_PROTOCOL_GUID},
      {"UnicodeCollation2", EFI_UNICODE_COLLATION_PROTOCOL2_GUID},
      {"HIIFont", EFI_HII_FONT_PROTOCOL_GUID},
      {"HIIString", EFI_HII_STRING_PROTOCOL_GUID},
      {"HIIImage", EFI_HII_IMAGE_PROTOCOL_GUID},
      {"HIIDatabase", EFI_HII_DATABASE_PROTOCOL_GUID},
      {"HIIConfigRouting", EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID},
      {"HIIConfigAccess", EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID},
      {"DriverFamilyOverride", EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL_GUID},
      {"HiiPackageList", EFI_HII_PACKAGE_LIST_PROTOCOL_GUID},
      {"FileInfo", EFI_FILE_INFO_ID},
      {"FileSystemInfo", EFI_FILE_SYSTEM_INFO_ID},
      {"EFIGlobalVariable", EFI_GLOBAL_VARIABLE},
      {"ShellParameters", EFI_SHELL_PARAMETERS_PROTOCOL_GUID},
      {"Shell", EFI_SHELL_PROTOCOL_GUID},
      {"ShellDynamicCommand", EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID},
  };
  // Each row is the name followed by the GUID text; the loop below relies on that order.
  const char *Texts[][2] = {
      {"SerialIO", "BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD"},
      {"GraphicsOutput", "9042A9DE-23DC-4A38-96FB-7ADED080516A"},
      {"EDIDActive", "BD8C1056-9F36-44EC-92A8-A6337F817986"},
      {"DiskIO", "CE345171-BA0B-11D2-8E4F-00A0C969723B"},
      {"PCIRootBridgeIO", "2F707EBB-4A1A-11D4-9A38-0090273FC14D"},
      {"PCIIO", "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"},
      {"USBIO", "2B2F68D6-0CD2-44CF-8E8B-BBA20B1B5B75"},
      {"SimpleNetwork", "A19832B9-AC25-11D3-9A2D-0090273FC14D"},
      {"IPv4ServiceBinding", "C51711E7-B4BF-404A-BFB8-0A048EF1FFE4"},
      {"IPv4", "41D94CD2-35B6-455A-8258-D4E51334AADD"},
      {"IPv4Config2", "5B446ED1-E30B-4FAA-871A-3654ECA36080"},
      {"Ip6", "2C8759D5-5C2D-66EF-925F-B66C101957E2"},
      {"AcpiTable", "FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C"},
      {"DriverHealth", "2A534210-9280-41D8-AE79-CADA01A2B127"},
      {"FirmwareManagement", "86C77A67-0B97-4633-A187-49104D0685C7"},
      {"AdapterInfo", "E5DD1403-D622-C24E-8488-C71B17F5E802"},
      {"PartitionInfo", "8CF2F62C-BC9B-4821-808D-EC9EC421A1A0"},
      {"SupportedEfiSpecVersion", "5C198761-16A8-4E69-972C-89D67954F81D"},
      {"DebugSupport", "2755590C-6F3C-42FA-9EA4-A3BA543CDA25"},
      {"FirmwareVolume2", "220E73B6-6BDB-4413-8405-B974B108619A"},
      {"CpuArch", "26BACCB1-6F42-11D4-BCE7-0080C73C8881"},
      {"Smbios", "03583FF6-CB36-4940-947E-B9B39F4AFAF7"},
      {"Rng", "3152BCA5-EADE-433D-862E-C01CDC291F44"},
      {"HttpUtilities", "3E35C163-4074-45DD-431E-23989DD86B32"},
      {"Rest", "0DB48A36-4E54-EA9C-9B09-1EA5BE3A660B"},
      {"RegularExpression", "B3F79D9A-436C-DC11-B052-CD85DF524CE6"},
      {"EFISystemPartition", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"},
      {"CpuIo2", "AD61F191-AE5F-4C0E-B9FA-E869D288C64F"},
      // Two rows share each of these names; a look-up by name finds the first.
      {"Pcd", "11B34006-D85B-4D0A-A290-D5A571310EF7"},
      {"SmartCardReader", "2A4D1ADF-21DC-4B81-A42F-8B8EE2380060"},
  };
  for (const auto &T : Texts) {
    Known.push_back({T[0], ParseGuid(T[1])});
  }
  return Known;
}

// Widens char by char without decoding, which is right for ASCII only. The names in the list above
// are all ASCII.
std::u16string Wide(const char *Text) {
  return std::u16string(Text, Text + std::strlen(Text));
}

using GuidNameTest = ProtocolInfoFixture;

// Checking both directions catches a mistyped GUID as well as a name attached to the wrong row:
// the first look-up starts from the GUID, the second from the name.
TEST_F(GuidNameTest, TableAgreesWithAnIndependentTranscriptionBothWays) {
  for (const KnownGuid &K : KnownGuids()) {
    EXPECT_EQ(Take(LookUpGuidName(&K.Guid, nullptr)), K.Name) << K.Name;
    EFI_GUID *Found = nullptr;
    // This has to be an ASSERT, since Found stays null after a failed look-up and the next line
    // reads through it.
    ASSERT_EQ(LookUpGuidByName(Wide(K.Name).c_str(), nullptr, &Found), EFI_SUCCESS) << K.Name;
    EXPECT_EQ(std::memcmp(Found, &K.Guid, sizeof(EFI_GUID)), 0) << K.Name;
  }
}

TEST_F(GuidNameTest, EveryRowHasItsOwnNameAndTheMainTableHasTheSpecifiedRows) {
  // The set drops repeats, so its size shows how many names occur more than once. With 280 rows
  // and two names used twice it holds 278; another accidental repeat would leave 277 and fail the
  // count.
  std::set<std::string> Names;
  for (const GuidNameEntry &E : MainGuidNames) {
    std::string Name = Take(LookUpHiiString(ProtocolInfoHiiHandle(), E.NameId, "en-US"));
    EXPECT_NE(Name, "<none>");
    Names.insert(Name);
  }
  // 280 rows, two names used twice.
  EXPECT_EQ(Names.size(), MainGuidNameCount - 2);
  // These two checks pin the ends of the table. The order matters elsewhere too: the list of known
  // GUIDs is expected to have this first row directly after the host rows.
  EXPECT_EQ(Take(LookUpGuidName(&MainGuidNames[0].Guid, nullptr)), "LoadedImage");
  EXPECT_EQ(Take(LookUpGuidName(&MainGuidNames[MainGuidNameCount - 1].Guid, nullptr)),
            "GetPcdInfoProtocol");
  // The PI PCD protocol keeps its own GUID, though its name finds the first row.
  EFI_GUID PiPcd = ParseGuid("13A3F0F6-264A-3EF0-F2E0-DEC512342F34");
  // Only this direction can be checked for the second row of a shared name. By name, "Pcd" leads
  // to the GUID given in KnownGuids.
  EXPECT_EQ(Take(LookUpGuidName(&PiPcd, nullptr)), "Pcd");
}

// Besides the case rule, this covers the failures: an unknown name, no place for the result, a
// GUID without a name and a null GUID. A look-up by GUID has no status to return, so both of its
// failures appear as a missing name.
TEST_F(GuidNameTest, NamesMatchWithoutCase) {
  EFI_GUID *Found = nullptr;
  ASSERT_EQ(LookUpGuidByName(u"blockio", nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Found, &EFI_BLOCK_IO_PROTOCOL_GUID, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(LookUpGuidByName(u"NoSuchProtocol", nullptr, &Found), EFI_NOT_FOUND);
  // The name is a known one, so the error can come only from the null result pointer.
  EXPECT_EQ(LookUpGuidByName(u"BlockIO", nullptr, nullptr), EFI_INVALID_PARAMETER);
  EFI_GUID Unknown = ParseGuid("01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(Take(LookUpGuidName(&Unknown, nullptr)), "<none>");
  EXPECT_EQ(Take(LookUpGuidName(nullptr, nullptr)), "<none>");
}

TEST_F(GuidNameTest, RegisteredNameWinsOverTheBuiltInOne) {
  // Registration at this level takes a string ID, not text, so the name has to be stored first. An
  // ID of 0 means that storing failed.
  EFI_STRING_ID Id = StoreHiiString(ProtocolInfoHiiHandle(), 0, u"MyBlocks", nullptr);
  ASSERT_NE(Id, 0);
  // This call accepts a GUID that already has a built-in name, which RegisterGuidName refuses with
  // EFI_ACCESS_DENIED. That is why the test uses it to set up the conflict.
  ASSERT_EQ(AddRegisteredGuidName(&EFI_BLOCK_IO_PROTOCOL_GUID, Id, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Take(LookUpGuidName(&EFI_BLOCK_IO_PROTOCOL_GUID, nullptr)), "MyBlocks");
  // By name the built-in tables come first, so both names lead to the GUID.
  EFI_GUID *Found = nullptr;
  ASSERT_EQ(LookUpGuidByName(u"BlockIO", nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Found, &EFI_BLOCK_IO_PROTOCOL_GUID, sizeof(EFI_GUID)), 0);
  // Registered names are matched without case as well: the stored text is "MyBlocks".
  ASSERT_EQ(LookUpGuidByName(u"myblocks", nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Found, &EFI_BLOCK_IO_PROTOCOL_GUID, sizeof(EFI_GUID)), 0);
}

// The steps share one registration and depend on their order: the name must be unknown before it
// is registered, and the list count further down includes exactly one registered GUID.
TEST_F(GuidNameTest, ShellMembersRegisterAndFindNames) {
  EFI_GUID Mine = ParseGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  EFI_GUID Copy{};
  EXPECT_EQ(RegisterGuidName(nullptr, u"X"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegisterGuidName(&Mine, nullptr), EFI_INVALID_PARAMETER);
  // A GUID that already has a built-in name cannot be given another one here.
  EXPECT_EQ(RegisterGuidName(&EFI_BLOCK_IO_PROTOCOL_GUID, u"Other"), EFI_ACCESS_DENIED);
  EXPECT_EQ(GetGuidFromName(u"MyProtocol", &Copy), EFI_NOT_FOUND);
  ASSERT_EQ(RegisterGuidName(&Mine, u"MyProtocol"), EFI_SUCCESS);
  // A second name for the same GUID is refused and the first one stays, as the look-up for
  // "MyProtocol" below confirms.
  EXPECT_EQ(RegisterGuidName(&Mine, u"Again"), EFI_ACCESS_DENIED);
  // The GUID is copied into the caller's variable here, whereas LookUpGuidByName hands back a
  // pointer.
  ASSERT_EQ(GetGuidFromName(u"MYPROTOCOL", &Copy), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Copy, &Mine, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Take(LookUpGuidName(&Mine, "en-US")), "MyProtocol");
  // The names returned through Kept are const and are not released one by one. The line string
  // pool is emptied after the last of them has been read.
  const CHAR16 *Kept = nullptr;
  ASSERT_EQ(GetGuidName(&Mine, &Kept), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Kept), "MyProtocol");
  ASSERT_EQ(GetGuidName(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Kept), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Kept), "DevicePath");
  FreeLineStringPool();
  EFI_GUID Unknown = ParseGuid("01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(GetGuidName(&Unknown, &Kept), EFI_NOT_FOUND);
  // From here on, each call has one null argument and otherwise usable ones, so each result tests
  // a single check.
  EXPECT_EQ(GetGuidName(nullptr, &Kept), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetGuidName(&Mine, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetGuidFromName(nullptr, &Copy), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetGuidFromName(u"Shell", nullptr), EFI_INVALID_PARAMETER);

  // The list of known GUIDs: the host rows, the main rows, then the registered one.
  UINTN Count = 0;
  EXPECT_EQ(ListKnownGuids(nullptr, nullptr), EFI_INVALID_PARAMETER);
  // A null buffer with a count of 0 asks for the size: the call fails with EFI_BUFFER_TOO_SMALL
  // but stores the number of entries needed.
  ASSERT_EQ(ListKnownGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, HostGuidNameCount + MainGuidNameCount + 1);
  std::vector<EFI_GUID> All(Count);
  // One entry too few must fail as well and raise Short back to the full count. A separate
  // variable leaves Count intact for the successful call.
  UINTN Short = Count - 1;
  EXPECT_EQ(ListKnownGuids(All.data(), &Short), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Short, Count);
  ASSERT_EQ(ListKnownGuids(All.data(), &Count), EFI_SUCCESS);
  // Index HostGuidNameCount is the first entry after the host rows, so it must be the first main
  // row, LoadedImage.
  EXPECT_EQ(std::memcmp(&All[HostGuidNameCount], &EFI_LOADED_IMAGE_PROTOCOL_GUID, sizeof(EFI_GUID)),
            0);
  EXPECT_EQ(std::memcmp(&All.back(), &Mine, sizeof(EFI_GUID)), 0);

  // The destructor forgets registered names.
  ProtocolInfoDestructor(ModuleImageHandle, &P->SystemTable);
  // The constructor runs again so that the look-up is made on a library that is set up; the
  // missing name then shows that the registration itself is gone.
  ProtocolInfoConstructor(ModuleImageHandle, &P->SystemTable);
  EXPECT_EQ(Take(LookUpGuidName(&Mine, nullptr)), "<none>");
}

TEST(ValueNameTest, MemoryTypesAndPixelFormatsHaveTheirNames) {
  // This test does not use the fixture, so it makes its own platform. The platform must exist
  // before its system table can be captured.
  platform::CreatePlatform();
  CaptureServiceTables(nullptr, &platform::Current().SystemTable);
  // One value is given to both functions. The memory names have a gap: 14 and 15 have none, yet 16
  // does, so a single upper limit cannot decide whether a name exists. The value 17 lies just past
  // the end, and 0x80000000 would be negative if it were treated as signed.
  struct Case {
    UINT32 Value;
    const char *Memory;
    const char *Pixel;
  } Cases[] = {
      {0, "EfiReservedMemoryType", "PixelRedGreenBlueReserved8BitPerColor"},
      {1, "EfiLoaderCode", "PixelBlueGreenRedReserved8BitPerColor"},
      {2, "EfiLoaderData", "PixelBitMask"},
      {3, "EfiBootServicesCode", "PixelBltOnly"},
      {4, "EfiBootServicesData", "PixelFormatMax"},
      {5, "EfiRuntimeServicesCode", "<none>"},
      {7, "EfiConventionalMemory", "<none>"},
      {10, "EfiACPIMemoryNVS", "<none>"},
      {12, "EfiMemoryMappedIOPortSpace", "<none>"},
      {13, "EfiPalCode", "<none>"},
      {14, "<none>", "<none>"},
      {15, "<none>", "<none>"},
      {16, "EfiMaxMemoryType", "<none>"},
      {17, "<none>", "<none>"},
      {0x80000000u, "<none>", "<none>"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Take(MemoryTypeName(C.Value)), C.Memory) << C.Value;
    EXPECT_EQ(Take(PixelFormatName(C.Value)), C.Pixel) << C.Value;
  }
}

using DriverLanguageTest = ProtocolInfoFixture;

TEST_F(DriverLanguageTest, RequestedThenPlatformThenFirstLanguage) {
  // The size excludes the terminating NUL, so the reader has to cope with an unterminated value. A
  // null Value gives size 0, which makes SetVariable delete the variable.
  auto SetLang = [&](const CHAR16 *Name, const char *Value) {
    P->RuntimeServices.SetVariable(const_cast<CHAR16 *>(Name), &EFI_GLOBAL_VARIABLE,
                                   EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                   Value == nullptr ? 0 : std::strlen(Value),
                                   const_cast<char *>(Value));
  };
  // The chosen language is a pool allocation owned by the caller, so it is copied into a string
  // before it is released. Null means that no language was chosen.
  auto Choose = [](const char *Supported, const char *Requested, BOOLEAN Iso) {
    CHAR8 *Chosen = ChooseDriverLanguage(Supported, Requested, Iso);
    std::string Out = Chosen == nullptr ? "<none>" : Chosen;
    if (Chosen != nullptr) {
      ReleasePool(Chosen);
    }
    return Out;
  };
  // A bare primary language matches a regional one, and the result is the driver's own spelling,
  // "fr-FR", not the requested "fr".
  EXPECT_EQ(Choose("en-US;fr-FR", "fr", FALSE), "fr-FR");
  // This must come before PlatformLang is set: with no match for "de" the first supported language
  // is used. The same call after the variable is set gives "fr-FR".
  EXPECT_EQ(Choose("en-US;fr-FR", "de", FALSE), "en-US");
  SetLang(u"PlatformLang", "fr-FR"); // stored without its NUL
  EXPECT_EQ(Choose("en-US;fr-FR", "de", FALSE), "fr-FR");
  EXPECT_EQ(Choose("en-US;fr-FR", nullptr, FALSE), "fr-FR");
  EXPECT_EQ(Choose("en-US;fr-FR", "en", FALSE), "en-US");
  // The platform language is still "fr-FR", which this driver lacks, so the choice falls through
  // to the first entry.
  EXPECT_EQ(Choose("de-DE;ja-JP", nullptr, FALSE), "de-DE");
  // With Iso set, the list is three-letter codes without separators, so "engfra" is "eng" then
  // "fra", and the fallback variable is Lang.
  SetLang(u"Lang", "fra");
  EXPECT_EQ(Choose("engfra", "deu", TRUE), "fra");
  EXPECT_EQ(Choose("engfra", "eng", TRUE), "eng");
  // Deleting Lang removes the middle step, leaving only the first code in the list.
  SetLang(u"Lang", nullptr);
  EXPECT_EQ(Choose("engfra", nullptr, TRUE), "eng");
  EXPECT_EQ(Choose(nullptr, "en", FALSE), "<none>");
}

} // namespace
} // namespace protoinfo_test
