// Device path helpers over the hosted platform's device path utilities and text protocols:
// node headers, file paths behind handles, instances, and protocols that are missing or late.
#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the device path helpers on a hosted platform and compares the results as raw bytes or as
// text. The fixture points the module globals at its platform before each test. Paths are mostly
// made by parsing text, passed through a helper and rendered back; TakeText and TakePath copy a
// result and release its pool buffer. Tests that replace ModuleDevicePathUtilities save the old
// pointer and put it back at their end.
std::u16string TakeText(CHAR16 *Text) {
  if (Text == nullptr) {
    return u"<none>";
  }
  std::u16string Out(Text);
  ReleasePool(Text);
  return Out;
}

// Path must be non-NULL and hold at least Size bytes; neither is checked here, so callers test the
// pointer first.
std::vector<uint8_t> TakePath(EFI_DEVICE_PATH_PROTOCOL *Path, size_t Size) {
  auto *B = reinterpret_cast<uint8_t *>(Path);
  std::vector<uint8_t> Out(B, B + Size);
  ReleasePool(Path);
  return Out;
}

// Each 16-bit unit is cut down to one char, which is enough for the ASCII path texts shown in
// failure messages.
std::string Narrow(const std::u16string &Text) {
  return std::string(Text.begin(), Text.end());
}

// Gives each test a platform with the service tables captured and the utilities protocol located,
// but with both text protocols still to be found.
struct DevicePathFixture : ::testing::Test {
  platform::Platform *P = nullptr;
  void SetUp() override {
    P = &platform::CreatePlatform();
    // The handle look-ups go through the captured boot services, so the capture comes before the
    // helpers are used.
    CaptureServiceTables(nullptr, &P->SystemTable);
    ASSERT_EQ(FindDevicePathUtilities(nullptr, &P->SystemTable), EFI_SUCCESS);
    // The text pointers are kept once found, so a value from an earlier test would otherwise be
    // used instead of a look-up on this platform.
    ModuleDevicePathToText = nullptr;
    ModuleDevicePathFromText = nullptr;
  }
  void TearDown() override {
    ModuleDevicePathToText = nullptr;
    ModuleDevicePathFromText = nullptr;
  }

  EFI_DEVICE_PATH_PROTOCOL *Parse(const char16_t *Text) {
    EFI_DEVICE_PATH_PROTOCOL *Path = ParseDevicePathText(Text);
    // An ASSERT macro returns without a value and cannot be used in this function, so callers that
    // need the path must check for NULL themselves.
    EXPECT_NE(Path, nullptr) << Narrow(Text);
    return Path;
  }
};

TEST(NodeAccess, HeadersAreReadAndWrittenAtAnyAlignment) {
  alignas(4) uint8_t Bytes[16] = {};
  // Starting one byte into an aligned array puts the node at an odd address, with its length in
  // Bytes[3] and Bytes[4].
  auto *Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes + 1);
  Node->Type = MEDIA_DEVICE_PATH;
  Node->SubType = MEDIA_FILEPATH_DP;
  // The two bytes of this length differ, so a wrong byte order would show: 06 has to come first,
  // then 0A.
  SetNodeLength(Node, 0x0A06);
  EXPECT_EQ(Bytes[3], 0x06);
  EXPECT_EQ(Bytes[4], 0x0A);
  EXPECT_EQ(GetNodeType(Node), MEDIA_DEVICE_PATH);
  EXPECT_EQ(GetNodeSubType(Node), MEDIA_FILEPATH_DP);
  EXPECT_EQ(GetNodeLength(Node), 0x0A06);
  SetNodeLength(Node, 6);
  // The node starts at offset 1 and is 6 bytes long, so the next one starts at offset 7.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(StepToNextNode(Node)), Bytes + 7);

  WriteEndOfPathNode(StepToNextNode(Node));
  EXPECT_EQ(std::vector<uint8_t>(Bytes + 7, Bytes + 11),
            (std::vector<uint8_t>{0x7F, 0xFF, 0x04, 0x00}));
}

TEST(NodeAccess, EndKindsAndFirmwareFileNodes) {
  // The rows separate the checks: 7F/01 is an end node but not the end of the path, while 04/04
  // and 01/06 each match only one of the two values that a firmware-file node needs.
  struct Case {
    uint8_t Type, SubType;
    bool EndType, EndOfPath, FirmwareFile;
  } Cases[] = {{0x7F, 0xFF, true, true, false},
               {0x7F, 0x01, true, false, false},
               {0x04, 0x06, false, false, true},
               {0x04, 0x04, false, false, false},
               {0x01, 0x06, false, false, false}};
  for (const Case &C : Cases) {
    // The length of 20 is the 4-byte header and a 16-byte GUID, so the expected GUID pointer is
    // Node + 4.
    alignas(4) uint8_t Node[20] = {C.Type, C.SubType, 20, 0};
    auto *N = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node);
    EXPECT_EQ(IsEndTypeNode(N) != 0, C.EndType) << int(C.Type) << "/" << int(C.SubType);
    EXPECT_EQ(IsEndOfPath(N) != 0, C.EndOfPath) << int(C.Type) << "/" << int(C.SubType);
    const EFI_GUID *Guid = GetFirmwareFileNameOfNode(N);
    EXPECT_EQ(Guid, C.FirmwareFile ? reinterpret_cast<const EFI_GUID *>(Node + 4) : nullptr);
  }
}

using HandlePathTest = DevicePathFixture;

TEST_F(HandlePathTest, FilePathWithoutHandleIsOneFileNodeAndTheEnd) {
  const CHAR16 *Name = u"\\EFI\\Boot\\probe.efi";
  // The name has 19 characters, so with its NUL it takes 40 bytes; the file node is then 44 bytes
  // and the whole path 48.
  size_t NameSize = (std::char_traits<char16_t>::length(Name) + 1) * 2;
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFilePathForHandle(nullptr, Name);
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(MeasureDevicePath(Path), 4 + NameSize + 4);
  // The node length of 44 fits in the low length byte, so the high byte is 0.
  std::vector<uint8_t> Expected = {0x04, 0x04, uint8_t(4 + NameSize), 0};
  auto *NameBytes = reinterpret_cast<const uint8_t *>(Name);
  Expected.insert(Expected.end(), NameBytes, NameBytes + NameSize);
  Expected.insert(Expected.end(), {0x7F, 0xFF, 0x04, 0x00});
  EXPECT_EQ(TakePath(Path, Expected.size()), Expected);
}

TEST_F(HandlePathTest, FilePathFollowsTheHandlesDevicePath) {
  EFI_DEVICE_PATH_PROTOCOL *Device = Parse(u"PciRoot(0x0)/Pci(0x1,0x0)");
  ASSERT_NE(Device, nullptr);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(P->BootServices.InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                     EFI_NATIVE_INTERFACE, Device),
            EFI_SUCCESS);
  // The very pointer that was installed comes back, not a copy, so it must not be released as a
  // result.
  EXPECT_EQ(GetHandleDevicePath(Handle), Device);
  EXPECT_EQ(TakeText(RenderDevicePathText(BuildFilePathForHandle(Handle, u"\\a.efi"), FALSE, TRUE)),
            u"PciRoot(0x0)/Pci(0x1,0x0)/\\a.efi");

  // A handle without a device path gives the file node alone.
  EFI_HANDLE Bare = nullptr;
  // Installing some other protocol creates a handle that exists but has no device path.
  static const EFI_GUID kProbe = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ASSERT_EQ(P->BootServices.InstallProtocolInterface(&Bare, &kProbe, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(GetHandleDevicePath(Bare), nullptr);
  EXPECT_EQ(TakeText(RenderDevicePathText(BuildFilePathForHandle(Bare, u"\\a.efi"), FALSE, TRUE)),
            u"\\a.efi");
}

// Utilities that hand back the node they are asked to join, whatever its size (the platform's
// own bound its paths to 64 KiB).
struct NodeEcho {
  // The protocol member is a plain function pointer with no room for test state, so the count is
  // static and the test resets it before use.
  static inline int Calls;
  static EFI_DEVICE_PATH_PROTOCOL *EFIAPI Append(const EFI_DEVICE_PATH_PROTOCOL *,
                                                 const EFI_DEVICE_PATH_PROTOCOL *Second) {
    ++Calls;
    // The 4 extra bytes take in the end node behind the file node. The sum is wider than 16 bits,
    // so 65,534 + 4 gives 65,538 and does not wrap.
    return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
        DuplicateIntoPool(GetNodeLength(Second) + 4u, Second));
  }
};

TEST_F(HandlePathTest, NamesBeyondTheNodeLengthGiveNoPath) {
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL Echo{};
  // Only this member is filled in and the rest stay NULL, so while Echo is active JoinDevicePaths
  // is the one wrapper that may be called.
  Echo.AppendDevicePath = NodeEcho::Append;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL *Saved = ModuleDevicePathUtilities;
  ModuleDevicePathUtilities = &Echo;
  NodeEcho::Calls = 0;
  // 32,764 characters and the NUL make 65,530 bytes: the node is 65,534 long. One more
  // character would take the length past 65,535.
  std::u16string Longest(32764, u'a'), TooLong(32765, u'a');
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFilePathForHandle(nullptr, Longest.c_str());
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(GetNodeLength(Path), 65534);
  EXPECT_TRUE(IsEndOfPath(StepToNextNode(Path)));
  ReleasePool(Path);
  EXPECT_EQ(BuildFilePathForHandle(nullptr, TooLong.c_str()), nullptr);
  // The longer name needs 65,532 bytes, above the limit of 65,531, so it is refused before the
  // join and the count stays at 1.
  EXPECT_EQ(NodeEcho::Calls, 1);
  ModuleDevicePathUtilities = Saved;
}

using UtilityTest = DevicePathFixture;

TEST_F(UtilityTest, InstancesAreTakenOneByOneAndNodesAppendBeforeTheEnd) {
  EFI_DEVICE_PATH_PROTOCOL *Multi = Parse(u"PciRoot(0x0)/Pci(0x2,0x0),PciRoot(0x1)");
  ASSERT_NE(Multi, nullptr);
  // Walk is a separate cursor because taking instances moves it on to NULL; Multi keeps the start
  // for the later joins and the release.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Multi;
  UINTN Size = 0;
  EXPECT_EQ(TakeText(RenderDevicePathText(TakeNextPathInstance(&Walk, &Size), FALSE, TRUE)),
            u"PciRoot(0x0)/Pci(0x2,0x0)");
  EXPECT_NE(Walk, nullptr);
  EXPECT_EQ(TakeText(RenderDevicePathText(TakeNextPathInstance(&Walk, &Size), FALSE, TRUE)),
            u"PciRoot(0x1)");
  EXPECT_EQ(Walk, nullptr);

  EFI_DEVICE_PATH_PROTOCOL *Root = Parse(u"PciRoot(0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Slot = Parse(u"Pci(0x3,0x1)");
  EXPECT_EQ(TakeText(RenderDevicePathText(AppendNodeToPath(Root, Slot), FALSE, TRUE)),
            u"PciRoot(0x0)/Pci(0x3,0x1)");
  // Root goes in front of the first instance only, and the break before the second instance is
  // kept.
  EXPECT_EQ(TakeText(RenderDevicePathText(JoinDevicePaths(Root, Multi), FALSE, TRUE)),
            u"PciRoot(0x0)/PciRoot(0x0)/Pci(0x2,0x0),PciRoot(0x1)");
  EXPECT_EQ(TakeText(RenderDevicePathText(CloneDevicePath(Multi), FALSE, TRUE)),
            u"PciRoot(0x0)/Pci(0x2,0x0),PciRoot(0x1)");
  ReleasePool(Root);
  ReleasePool(Slot);
  ReleasePool(Multi);
}

TEST_F(UtilityTest, WithoutTheUtilitiesProtocolTheWrappersGiveNothing) {
  EFI_DEVICE_PATH_PROTOCOL *Path = Parse(u"PciRoot(0x0)");
  ASSERT_NE(Path, nullptr);
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL *Saved = ModuleDevicePathUtilities;
  // The path is parsed before this point and stays valid, so the results below depend on the
  // missing protocol alone.
  ModuleDevicePathUtilities = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Walk = Path;
  UINTN Size = 0;
  EXPECT_EQ(MeasureDevicePath(Path), 0u);
  EXPECT_EQ(CloneDevicePath(Path), nullptr);
  EXPECT_EQ(JoinDevicePaths(Path, Path), nullptr);
  EXPECT_EQ(AppendNodeToPath(Path, Path), nullptr);
  EXPECT_EQ(TakeNextPathInstance(&Walk, &Size), nullptr);
  // The file node itself can still be built here; it is the join at the end that gives NULL.
  EXPECT_EQ(BuildFilePathForHandle(nullptr, u"x"), nullptr);
  ModuleDevicePathUtilities = Saved;
  ReleasePool(Path);
}

using TextTest = DevicePathFixture;

TEST_F(TextTest, TextProtocolsAreLookedForUntilFoundAndThenKept) {
  EFI_DEVICE_PATH_PROTOCOL *Path = Parse(u"PciRoot(0x0)");
  ASSERT_NE(Path, nullptr);
  // Parsing fills only the from-text pointer, so the to-text pointer must still be NULL.
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = ModuleDevicePathToText;
  ASSERT_EQ(ToText, nullptr) << "found only on first use";

  // Take the platform's to-text protocol away, then give it back.
  VOID *Interface = nullptr;
  ASSERT_EQ(
      P->BootServices.LocateProtocol(&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, nullptr, &Interface),
      EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(P->BootServices.LocateHandleBuffer(ByProtocol, &EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID,
                                               nullptr, &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  // The owner is copied out before the handle array is freed, since it is needed to remove the
  // protocol and to install it again.
  EFI_HANDLE Owner = Handles[0];
  P->BootServices.FreePool(Handles);
  ASSERT_EQ(P->BootServices.UninstallProtocolInterface(
                Owner, &EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, Interface),
            EFI_SUCCESS);
  EXPECT_EQ(TakeText(RenderDevicePathText(Path, FALSE, TRUE)), u"<none>");
  // The failed look-up leaves the global NULL, which is what makes the next call search again.
  EXPECT_EQ(ModuleDevicePathToText, nullptr);

  ASSERT_EQ(P->BootServices.InstallProtocolInterface(&Owner, &EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID,
                                                     EFI_NATIVE_INTERFACE, Interface),
            EFI_SUCCESS);
  EXPECT_EQ(TakeText(RenderDevicePathText(Path, FALSE, TRUE)), u"PciRoot(0x0)");
  // The interface found after reinstallation is now kept in the global.
  EXPECT_EQ(ModuleDevicePathToText, Interface);
  ReleasePool(Path);
}

} // namespace
