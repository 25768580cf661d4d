// Consistent mapping names over handles of the hosted platform: the worked names, the quirks of
// the address text, and names that do not depend on the order in which devices appear.
#include "shell/core/mapping/ConsistentMapping.h"
#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"
#include "shell/core/mapping/MapNameBuilder.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/UsbIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Each UTF-16 unit is cut to one char, which is enough because the names and device path texts
// here are plain ASCII. A pointer argument is first turned into a u16string, so it must not be
// null.
std::string Narrow(const std::u16string &Text) {
  return std::string(Text.begin(), Text.end());
}

std::string TakeName(CHAR16 *Name) {
  if (Name == nullptr) {
    return "<none>";
  }
  std::string Out = Narrow(Name);
  ReleasePool(Name);
  return Out;
}

// One zeroed instance serves every handle. Its function pointers are null, so it can only mark a
// handle as a block device and must not be called through.
EFI_BLOCK_IO_PROTOCOL DummyBlockIo = {};

// A USB interface that reports a fixed interface class and sub-class.
struct FakeUsbInterface {
  EFI_USB_IO_PROTOCOL Protocol = {};
  // Static because GetInterface ignores its This argument. All fakes therefore share the values,
  // which are read when the descriptor is asked for, not when the protocol is installed.
  static inline UINT8 Class = 0;
  static inline UINT8 SubClass = 0;
  static EFI_STATUS EFIAPI GetInterface(EFI_USB_IO_PROTOCOL *, EFI_USB_INTERFACE_DESCRIPTOR *D) {
    *D = {};
    D->InterfaceClass = Class;
    D->InterfaceSubClass = SubClass;
    return EFI_SUCCESS;
  }
  FakeUsbInterface() { Protocol.UsbGetInterfaceDescriptor = GetInterface; }
};

// Owns the parsed paths and the fake USB protocol, which the installed handles refer to by
// pointer, so both have to outlive the lookups of a test.
struct ConsistentNames : ::testing::Test {
  platform::Platform *P = nullptr;
  std::vector<EFI_DEVICE_PATH_PROTOCOL *> Paths;
  FakeUsbInterface Usb;

  void SetUp() override { Fresh(); }
  void TearDown() override { Release(); }

  void Release() {
    for (auto *Path : Paths) {
      ReleasePool(Path);
    }
    Paths.clear();
  }
  // Table-driven tests call this before each case, as a controller left from an earlier case could
  // shift the controller number in the name. The old paths are released first, before the service
  // tables are replaced. A failed ASSERT here leaves only this function, not the test.
  void Fresh() {
    Release();
    P = &platform::CreatePlatform();
    CaptureServiceTables(nullptr, &P->SystemTable);
    ASSERT_EQ(FindDevicePathUtilities(nullptr, &P->SystemTable), EFI_SUCCESS);
    // These are globals that outlive a platform, so whatever they held before is dropped.
    ModuleDevicePathToText = nullptr;
    ModuleDevicePathFromText = nullptr;
  }

  // The fixture keeps ownership: the path stays valid until the next Fresh or TearDown and the
  // caller must not free it.
  EFI_DEVICE_PATH_PROTOCOL *Parse(const char16_t *Text) {
    EFI_DEVICE_PATH_PROTOCOL *Path = ParseDevicePathText(Text);
    EXPECT_NE(Path, nullptr) << Narrow(Text);
    Paths.push_back(Path);
    return Path;
  }

  // A handle with the device path of Text and block I/O.
  EFI_DEVICE_PATH_PROTOCOL *AddDevice(const char16_t *Text) {
    EFI_DEVICE_PATH_PROTOCOL *Path = Parse(Text);
    // A null handle makes the boot service create a new one, so each call adds a separate device.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(P->BootServices.InstallMultipleProtocolInterfaces(
                  &Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path, &EFI_BLOCK_IO_PROTOCOL_GUID,
                  &DummyBlockIo, nullptr),
              EFI_SUCCESS);
    return Path;
  }

  // The handle gets no block I/O: it stands for the interface above a disk, not for a disk. Class
  // and SubClass replace the values of every earlier fake interface too.
  void AddUsbInterface(const char16_t *Text, UINT8 Class, UINT8 SubClass) {
    FakeUsbInterface::Class = Class;
    FakeUsbInterface::SubClass = SubClass;
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(P->BootServices.InstallMultipleProtocolInterfaces(
                  &Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Parse(Text), &EFI_USB_IO_PROTOCOL_GUID,
                  &Usb.Protocol, nullptr),
              EFI_SUCCESS);
  }

  // The table is built anew from the handles present now, so the device must be added before the
  // call. The name is made while the table still exists.
  std::string NameOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
    EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
    EXPECT_EQ(BuildConsistentMappingTable(&Table), EFI_SUCCESS);
    std::string Name = TakeName(MakeConsistentMapName(Path, Table));
    FreeConsistentMappingTable(Table);
    return Name;
  }
};

// After the medium and the controller number, the address pieces alternate between letters and
// digits, starting with letters. For the SATA case, port 0 gives "a", multiplier 0xFFFF gives
// "65535", LUN 0 gives "a" and partition 1 gives "1", hence "HD0a65535a1:". An ATA position counts
// as one number: secondary slave is 3, written "d".
TEST_F(ConsistentNames, EachDeviceAloneIsNamedFromItsPath) {
  struct Case {
    const char *Shows;
    const char16_t *Path;
    const char *Name;
  } Cases[] = {
      {"ATAPI primary master CD",
       u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/CDROM(0x1,0x0,0x0)", "CD0a1:"},
      {"SATA without port multiplier",
       u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x0,0x3F,0x1000)",
       "HD0a65535a1:"},
      {"no serializer below PCI", u"PciRoot(0x0)/Pci(0x2,0x0)", "F0:"},
      {"floppy below its controller", u"PciRoot(0x0)/Pci(0x1,0x0)/Floppy(0x0)", "FP0a:"},
      {"25 in letters, then in digits", u"PciRoot(0x0)/Pci(0x3,0x0)/Scsi(0x19,0x19)", "F0ba25:"},
      {"hex 1A in digit position", u"PciRoot(0x0)/Pci(0x3,0x0)/Ata(Primary,Slave,0x0)/I1394(0x1A)",
       "F0b1610:"},
      {"hex 1A in letter position", u"PciRoot(0x0)/Pci(0x3,0x0)/I1394(0x1A)", "F0bk:"},
      {"secondary slave",
       u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Slave,0x0)/HD(2,MBR,0x0,0x3F,0x1000)", "HD0d2:"},
      {"SCSI LUN keeps its width", u"PciRoot(0x0)/Pci(0x3,0x0)/Scsi(0x0,0xFFFF)/CDROM(0x0,0x0,0x0)",
       "CD0a65535a:"},
  };
  for (const Case &C : Cases) {
    // With a single controller on the platform, its number is 0 in every expected name.
    Fresh();
    EXPECT_EQ(NameOf(AddDevice(C.Path)), C.Name) << C.Shows;
  }
}

// The address part is the same throughout: port 1 is "b", interface 0 is "0" and partition 1 is
// "b". Only the medium varies. A medium known from the interface wins over the partition node, so
// 8020I stays "CD" although an HD node follows, and the sub-class counts only under the mass
// storage class.
TEST_F(ConsistentNames, UsbMassStorageInterfaceGivesTheMedium) {
  struct Case {
    UINT8 Class;
    UINT8 SubClass;
    const char *Name;
  } Cases[] = {
      {USB_MASS_STORE_CLASS, USB_MASS_STORE_SCSI, "HD0b0b:"},
      {USB_MASS_STORE_CLASS, USB_MASS_STORE_8020I, "CD0b0b:"},
      {USB_MASS_STORE_CLASS, USB_MASS_STORE_UFI, "FP0b0b:"},
      // No medium from the interface: the partition node makes it a hard disk.
      {USB_MASS_STORE_CLASS, USB_MASS_STORE_QIC, "HD0b0b:"},
      {0x03, USB_MASS_STORE_SCSI, "HD0b0b:"},
  };
  for (const Case &C : Cases) {
    Fresh();
    // The interface path is the front part of the disk path added next; that is how the two
    // handles belong together.
    AddUsbInterface(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)", C.Class, C.SubClass);
    EXPECT_EQ(
        NameOf(AddDevice(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)/HD(1,MBR,0x0,0x3F,0x1000)")),
        C.Name)
        << int(C.Class) << "/" << int(C.SubClass);
  }
  // The medium the interface gives stays when no partition follows.
  Fresh();
  // Set by hand because here one handle carries both block I/O and USB I/O, which neither helper
  // installs together. Port 2 and interface 0 give "c0".
  FakeUsbInterface::Class = USB_MASS_STORE_CLASS;
  FakeUsbInterface::SubClass = USB_MASS_STORE_8070I;
  EFI_DEVICE_PATH_PROTOCOL *Stick = Parse(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x2,0x0)");
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(P->BootServices.InstallMultipleProtocolInterfaces(
                &Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Stick, &EFI_BLOCK_IO_PROTOCOL_GUID,
                &DummyBlockIo, &EFI_USB_IO_PROTOCOL_GUID, &Usb.Protocol, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(NameOf(Stick), "FP0c0:");
}

// Both paths run through Pci(0x1F,0x2), so both names carry controller 0, and port 1 gives "b".
// Only the last piece, the partition number, tells them apart.
TEST_F(ConsistentNames, PartitionsOfOneDiskShareTheControllerNumber) {
  auto *First =
      AddDevice(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)/HD(1,MBR,0x0,0x3F,0x1000)");
  auto *Second =
      AddDevice(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)/HD(2,MBR,0x0,0x1040,0x1000)");
  EXPECT_EQ(NameOf(First), "HD0b65535a1:");
  EXPECT_EQ(NameOf(Second), "HD0b65535a2:");
}

// A name depends on the table passed in, not on the handles present at the time of the call.
TEST_F(ConsistentNames, DeviceOutsideTheTableHasNoName) {
  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
  ASSERT_EQ(BuildConsistentMappingTable(&Table), EFI_SUCCESS);
  ASSERT_NE(Table, nullptr);
  // Without devices the table is still an allocated array, holding just its terminating NULL.
  EXPECT_EQ(Table[0], nullptr);
  // Appeared after the table was built.
  auto *Late = AddDevice(u"PciRoot(0x0)/Pci(0x2,0x0)");
  EXPECT_EQ(TakeName(MakeConsistentMapName(Late, Table)), "<none>");
  FreeConsistentMappingTable(Table);
}

TEST_F(ConsistentNames, NamesDoNotDependOnTheOrderDevicesAppear) {
  const std::vector<const char16_t *> Devices = {
      u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/CDROM(0x1,0x0,0x0)",
      u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x0,0x3F,0x1000)",
      u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(2,MBR,0x0,0x1040,0x1000)",
      u"PciRoot(0x0)/Pci(0x2,0x0)",
      u"PciRoot(0x0)/Pci(0x1,0x0)/Floppy(0x0)",
      u"PciRoot(0x1)/Pci(0x3,0x0)/Scsi(0x1,0x0)/HD(1,MBR,0x0,0x3F,0x1000)",
  };
  auto NamesInOrder = [&](const std::vector<size_t> &Order) {
    Fresh();
    // Keyed by the index in Devices, so the names come out in that order however the devices were
    // added, and the results can be compared directly.
    std::map<size_t, EFI_DEVICE_PATH_PROTOCOL *> ByDevice;
    for (size_t Index : Order) {
      ByDevice[Index] = AddDevice(Devices[Index]);
    }
    EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
    EXPECT_EQ(BuildConsistentMappingTable(&Table), EFI_SUCCESS);
    std::vector<std::string> Names;
    for (auto &[Index, Path] : ByDevice) {
      Names.push_back(TakeName(MakeConsistentMapName(Path, Table)));
    }
    FreeConsistentMappingTable(Table);
    return Names;
  };
  std::vector<size_t> Order = {0, 1, 2, 3, 4, 5};
  // The sort compares text, not numbers: 0x1F comes before 0x2 because "1" is less than "2". So
  // the SATA controller is number 2 and Pci(0x2,0x0) number 3.
  const std::vector<std::string> Expected = NamesInOrder(Order);
  // Controllers sorted by text: Pci(0x1,0x0), Pci(0x1,0x1), Pci(0x1F,0x2), Pci(0x2,0x0), then
  // the second root.
  EXPECT_EQ(Expected, (std::vector<std::string>{
                          "CD1a1:", "HD2a65535a1:", "HD2a65535a2:", "F3:", "FP0a:", "HD4b0b:"}));
  const std::vector<std::vector<size_t>> Shuffles = {
      {5, 4, 3, 2, 1, 0}, {3, 0, 5, 1, 4, 2}, {2, 5, 0, 4, 1, 3}};
  for (const auto &Shuffle : Shuffles) {
    EXPECT_EQ(NamesInOrder(Shuffle), Expected);
  }
}

TEST(HardwareOnlyPath, KeepsControllerNodesWithPlaceholdersForTheOthers) {
  platform::Platform &P = platform::CreatePlatform();
  CaptureServiceTables(nullptr, &P.SystemTable);
  ASSERT_EQ(FindDevicePathUtilities(nullptr, &P.SystemTable), EFI_SUCCESS);
  ModuleDevicePathToText = nullptr;
  ModuleDevicePathFromText = nullptr;
  // In the third path one USB node precedes the first Pci, giving one placeholder. Sata and USB
  // then raise the count to three, so three placeholders precede the last Pci. Nodes after the
  // last controller are dropped, and a path without controllers leaves just the end node.
  struct Case {
    const char16_t *Path;
    std::vector<uint8_t> Expected; // type and sub-type of each node, the end node left out
  } Cases[] = {
      {u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/CDROM(0x1,0x0,0x0)", {2, 1, 1, 1}},
      {u"PciRoot(0x0)/Pci(0x1,0x0)/Floppy(0x0)", {2, 1, 1, 1}},
      // The count of other nodes is never reset: one placeholder, then two more... in total.
      {u"PciRoot(0x0)/USB(0x1,0x0)/Pci(0x1,0x0)/Sata(0x0,0x0,0x0)/USB(0x2,0x0)/Pci(0x2,0x0)",
       {2, 1, 0x7F, 1, 1, 1, 0x7F, 1, 0x7F, 1, 0x7F, 1, 1, 1}},
      {u"Sata(0x0,0x0,0x0)/HD(1,MBR,0x0,0x3F,0x1000)", {}},
  };
  for (const Case &C : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Path = ParseDevicePathText(C.Path);
    ASSERT_NE(Path, nullptr);
    EFI_DEVICE_PATH_PROTOCOL *Hardware = GetHardwareOnlyPath(Path);
    ASSERT_NE(Hardware, nullptr);
    std::vector<uint8_t> Got;
    // The placeholders also have type 0x7F, so the loop must check the sub-type as well, or it
    // would stop at the first one. Bytes 2 and 3 hold the node length, low byte first.
    for (auto *Node = reinterpret_cast<uint8_t *>(Hardware); !(Node[0] == 0x7F && Node[1] == 0xFF);
         Node += Node[2] | (Node[3] << 8)) {
      Got.push_back(Node[0]);
      Got.push_back(Node[1]);
    }
    EXPECT_EQ(Got, C.Expected) << Narrow(C.Path);
    ReleasePool(Hardware);
    ReleasePool(Path);
  }
}

TEST(MapNameBuilder, PiecesAlternateBetweenDigitsAndLetters) {
  platform::Platform &P = platform::CreatePlatform();
  CaptureServiceTables(nullptr, &P.SystemTable);
  // In this state the builder has no text yet and writes its first piece in letters.
  MapNameBuilder Builder = {0, MediaUnset, nullptr, 0, FALSE};
  // Letters count in base 25, "a" to "y": 25 is "ba" and 624, or 24 * 25 + 24, is "yy". The values
  // alternate between letters and digits, so 25 appears once in each form. Six pieces leave
  // letters next.
  const UINT64 Numbers[] = {0, 24, 25, 25, 624, 625};
  for (UINT64 Value : Numbers) {
    ASSERT_EQ(AppendNumberPiece(Builder, Value), EFI_SUCCESS);
  }
  // Each hex digit becomes one letter and the dash is skipped: 1, A, 0, 9 give "bkaj".
  ASSERT_EQ(AppendHexStringPiece(Builder, u"1A-09"), EFI_SUCCESS); // letters
  ASSERT_EQ(AppendHexStringPiece(Builder, u"1a-Ff"), EFI_SUCCESS); // digits
  EXPECT_EQ(Narrow(Builder.AddressText), "a24ba25yy625"
                                         "bkaj"
                                         "16101515");
  // The size is in bytes and includes the terminating NUL: 25 characters, 50 bytes.
  EXPECT_EQ(Builder.AddressSize, (12 + 4 + 8 + 1) * sizeof(CHAR16));
  ClearAddressText(Builder);
  EXPECT_EQ(Builder.AddressText, nullptr);
}

} // namespace
