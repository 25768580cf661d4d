// The device path utilities protocol: sizes, copies, joins, instances and new nodes.
#include "platform/devicepath/test/DevicePathTestSupport.h"

namespace platform::test {
namespace {

// Exercises the binary side of device paths with two small nodes and an instance separator, joined
// as hex strings and closed by PathOf where a whole path is needed. The early tests measure, copy,
// join, split and create paths, and compare results byte for byte. The last two look at
// publication: one runs the installer against a boot services table with a recording stub, the
// other looks the protocols up in the running platform. The stub's records live in globals, so the
// installer test clears them before it starts.
const std::string kPci = "010106000002";
// Six bytes, like kPci. With four for a separator or an end node, the sizes expected below can be
// added up by hand.
const std::string kUsb = "030506000100";
const std::string kEndInstance = "7f010400";

// One call to the install stub. The GUID is copied by value, so the record stays valid whatever
// the caller does with its own, while the interface is kept as a pointer because the test compares
// addresses.
struct InstalledEntry {
  EFI_HANDLE Handle;
  EFI_GUID Guid;
  void *Interface;
};
// Global because the stub is a plain function pointer and has no other way to reach the test's
// state.
std::vector<InstalledEntry> gInstalled;
// Only its address is used, as a non-null handle value.
int gHandle;

// Stands in for InstallProtocolInterface: it notes the arguments in call order and reports success
// without installing anything.
EFI_STATUS EFIAPI RecordInstall(EFI_HANDLE *Handle, const EFI_GUID *Guid, EFI_INTERFACE_TYPE,
                                VOID *Interface) {
  // By the UEFI contract a null handle asks for a new one, which is returned through the same
  // pointer. A handle the caller already holds is left alone.
  if (*Handle == nullptr) {
    *Handle = &gHandle;
  }
  gInstalled.push_back({*Handle, *Guid, Interface});
  return EFI_SUCCESS;
}

using DevicePathUtilities = DevicePathFixture;

// The sum is 6 + 6 + 4 = 16 for two nodes and the end. With a separator between them it is 6 + 4 +
// 6 + 4 = 20, so measuring does not stop at the end of an instance.
TEST_F(DevicePathUtilities, SizeCountsTheEndNodeAndIsZeroForNull) {
  EXPECT_EQ(Utils.GetDevicePathSize(nullptr), 0u);
  EXPECT_EQ(Utils.GetDevicePathSize(AsPath(PathOf(""))), 4u);
  EXPECT_EQ(Utils.GetDevicePathSize(AsPath(PathOf(kPci + kUsb))), 16u);
  EXPECT_EQ(Utils.GetDevicePathSize(AsPath(PathOf(kPci + kEndInstance + kUsb))), 20u);
}

TEST_F(DevicePathUtilities, DuplicateCopiesThePathIntoPool) {
  std::vector<uint8_t> Path = PathOf(kPci + kUsb);
  EFI_DEVICE_PATH_PROTOCOL *Copy = Utils.DuplicateDevicePath(AsPath(Path));
  ASSERT_NE(Copy, nullptr);
  // Equal bytes alone would also hold if the input pointer were handed back, so the address is
  // checked too.
  EXPECT_NE(static_cast<const void *>(Copy), Path.data());
  EXPECT_EQ(ToHex(TakePath(Copy)), ToHex(Path));
  // Null in gives null out here, unlike the append calls, which treat null as an empty path.
  EXPECT_EQ(Utils.DuplicateDevicePath(nullptr), nullptr);
}

TEST_F(DevicePathUtilities, AppendJoinsPathsAndTreatsNullAsEmpty) {
  std::vector<uint8_t> A = PathOf(kPci), B = PathOf(kUsb);
  // The first path loses its end node in the join, so 10 and 10 bytes become 16, not 20.
  EXPECT_EQ(ToHex(TakePath(Utils.AppendDevicePath(AsPath(A), AsPath(B)))),
            ToHex(PathOf(kPci + kUsb)));
  EXPECT_EQ(ToHex(TakePath(Utils.AppendDevicePath(nullptr, AsPath(B)))), ToHex(B));
  EXPECT_EQ(ToHex(TakePath(Utils.AppendDevicePath(AsPath(A), nullptr))), ToHex(A));
  // Two nulls still give a real path, the bare end node, and not a null pointer.
  EXPECT_EQ(ToHex(TakePath(Utils.AppendDevicePath(nullptr, nullptr))), "7fff0400");
}

TEST_F(DevicePathUtilities, AppendNodePutsTheNodeBeforeTheEnd) {
  // The node is built with FromHex because it must not bring an end node of its own.
  std::vector<uint8_t> A = PathOf(kPci), Node = FromHex(kUsb);
  EXPECT_EQ(ToHex(TakePath(Utils.AppendDeviceNode(AsPath(A), AsPath(Node)))),
            ToHex(PathOf(kPci + kUsb)));
  EXPECT_EQ(ToHex(TakePath(Utils.AppendDeviceNode(nullptr, AsPath(Node)))), ToHex(PathOf(kUsb)));
  EXPECT_EQ(ToHex(TakePath(Utils.AppendDeviceNode(AsPath(A), nullptr))), ToHex(A));
  // FromHex gives type, subtype and the low length byte, and the push adds the high one. A length
  // of 3 can't even cover the four-byte header, so the append must return null.
  std::vector<uint8_t> Short = FromHex("030503");
  Short.push_back(0); // length 3
  EXPECT_EQ(Utils.AppendDeviceNode(AsPath(A), AsPath(Short)), nullptr);
}

// Appending an instance keeps both parts and turns the first end node into 7f010400. The second
// half of the test takes the result apart again in the same order.
TEST_F(DevicePathUtilities, InstancesAreAppendedSplitAndCounted) {
  std::vector<uint8_t> A = PathOf(kPci), B = PathOf(kUsb);
  std::vector<uint8_t> Both = TakePath(Utils.AppendDevicePathInstance(AsPath(A), AsPath(B)));
  EXPECT_EQ(ToHex(Both), ToHex(PathOf(kPci + kEndInstance + kUsb)));
  EXPECT_TRUE(Utils.IsDevicePathMultiInstance(AsPath(Both)));
  EXPECT_FALSE(Utils.IsDevicePathMultiInstance(AsPath(A)));
  // The two arguments treat null differently: without an instance there is nothing to append and
  // the result is null, but a null path simply yields a copy of the instance.
  EXPECT_EQ(Utils.AppendDevicePathInstance(AsPath(A), nullptr), nullptr);
  EXPECT_EQ(ToHex(TakePath(Utils.AppendDevicePathInstance(nullptr, AsPath(B)))), ToHex(B));

  // The call moves this pointer along inside Both, so Both must stay alive and unchanged while the
  // instances are read.
  auto *Cursor = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(AsPath(Both));
  UINTN Size = 0;
  // Each instance comes back as a complete path: its separator is replaced by a full end node,
  // which is why it equals A and Size is 6 + 4 = 10.
  EXPECT_EQ(ToHex(TakePath(Utils.GetNextDevicePathInstance(&Cursor, &Size))), ToHex(A));
  EXPECT_EQ(Size, A.size());
  ASSERT_NE(Cursor, nullptr);
  EXPECT_EQ(ToHex(TakePath(Utils.GetNextDevicePathInstance(&Cursor, &Size))), ToHex(B));
  EXPECT_EQ(Size, B.size());
  // A null cursor marks the last instance as taken. Calling again is allowed and gives null with a
  // size of 0.
  EXPECT_EQ(Cursor, nullptr);
  EXPECT_EQ(Utils.GetNextDevicePathInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Size, 0u);
}

TEST_F(DevicePathUtilities, CreateNodeGivesAZeroedNodeOfTheLength) {
  std::vector<uint8_t> Node;
  // Type 3, subtype 5 and length 6 give the header 03 05 06 00 and two zero bytes of data. The
  // length argument covers the header, so 3 is refused further down.
  EFI_DEVICE_PATH_PROTOCOL *Created = Utils.CreateDeviceNode(3, 5, 6);
  ASSERT_NE(Created, nullptr);
  Node.assign(Bytes(Created), Bytes(Created) + 6);
  Free(Created);
  EXPECT_EQ(ToHex(Node), "030506000000");
  EXPECT_EQ(Utils.CreateDeviceNode(3, 5, 3), nullptr);
}

TEST_F(DevicePathUtilities, ProtocolsAreInstalledOnOneHandle) {
  // The other entries stay null, so this test holds only while the installer uses nothing but
  // InstallProtocolInterface.
  EFI_BOOT_SERVICES Bs{};
  Bs.InstallProtocolInterface = RecordInstall;
  gInstalled.clear();
  ASSERT_EQ(InstallDevicePathProtocols(&Bs), EFI_SUCCESS);
  // An ASSERT, since the lines below index three entries. They also fix the order: utilities,
  // to-text, from-text.
  ASSERT_EQ(gInstalled.size(), 3u);
  EXPECT_TRUE(gInstalled[0].Guid == EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID);
  EXPECT_EQ(gInstalled[0].Interface, &Utils);
  EXPECT_TRUE(gInstalled[1].Guid == EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID);
  EXPECT_EQ(gInstalled[1].Interface, &ToText);
  EXPECT_TRUE(gInstalled[2].Guid == EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID);
  EXPECT_EQ(gInstalled[2].Interface, &FromText);
  EXPECT_EQ(gInstalled[0].Handle, gInstalled[2].Handle);
}

// Uses the boot services of the current platform instead of a stub, so it shows that start-up
// really ran the installer. The pointers found must be the very objects the other tests call.
TEST_F(DevicePathUtilities, ThePlatformPublishesTheProtocolsAtStartUp) {
  EFI_BOOT_SERVICES &Bs = Current().BootServices;
  const std::pair<const EFI_GUID *, void *> Expected[] = {
      {&EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID, &Utils},
      {&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, &ToText},
      {&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &FromText},
  };
  for (const auto &[Guid, Interface] : Expected) {
    void *Found = nullptr;
    ASSERT_EQ(Bs.LocateProtocol(Guid, nullptr, &Found), EFI_SUCCESS);
    EXPECT_EQ(Found, Interface);
  }
}

} // namespace
} // namespace platform::test
