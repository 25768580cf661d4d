// Text forms of device paths: every node family prints as expected, reads back to the same bytes,
// and agrees with libefivar wherever both print the UEFI text form; the rows where the peer
// differs say why.
#include "platform/devicepath/test/DevicePathTestSupport.h"
#include "platform/devicepath/test/EfivarPeer.h"

namespace platform::test {
namespace {

// Checks device path printing and parsing from tables that pair a node's bytes, written in hex,
// with its text. kNodes feeds three tests: one converts whole paths in both directions, one
// converts bare nodes, and one prints the same bytes through libefivar. In those tests the printer
// starts from the hex and the parser from the table's text, so neither depends on the other's
// result. Smaller tables inside later tests cover joined paths, the shortened display form, the
// form without shortcuts, and spellings that can be read but are not what the printer gives.
struct TextCase {
  // Goes only into the failure trace, so it need not be unique. It repeats where one family has
  // several rows, such as VenHw with and without data after the GUID.
  const char *Name;
  // The bytes stand as in memory: type, subtype, a two-byte length with the low byte first, then
  // the data. The length includes these four header bytes, so a row whose data grows needs a new
  // length as well. In 0102050003 the type is 1, the subtype 2, the length 5 and the one data byte
  // 3.
  const char *NodeHex; // one node, without the end of the path
  // Both the expected output and the parser's input, so the text must carry enough to rebuild all
  // of NodeHex. A form that drops fields fails the read-back here and belongs in the display test
  // instead.
  const char *Text;    // full form, shortcuts allowed
  // What libefivar prints instead, nullptr when it agrees, "" when it cannot be given the node.
  const char *PeerText;
  // Set whenever PeerText is set and null otherwise. It is added to the failure message when the
  // peer's text no longer matches PeerText.
  const char *WhyPeerDiffers;
};

// Text order is not always byte order. Pci stores function 02 before device 1f but prints
// Pci(0x1f,0x2). AcpiEx stores HID, UID, CID, both as numbers and as strings, and prints HID, CID,
// UID. The first three GUID fields are stored low byte first, so 67452301 prints as 01234567. The
// last rows have types or subtypes without a form of their own: 0344050012 becomes Msg(68,12),
// from subtype 0x44 and data 12, while the unknown type 9 needs Path(9,9,12), which spells out the
// type too.
const TextCase kNodes[] = {
    {"Pci", "01010600021f", R"(Pci(0x1f,0x2))", nullptr, nullptr},
    {"PcCard", "0102050003", R"(PcCard(0x3))", nullptr, nullptr},
    {"MemoryMapped", "010318000b0000000010000000000000ff1f000000000000",
     R"(MemoryMapped(11,0x1000,0x1fff))", nullptr, nullptr},
    {"VenHw", "0104160067452301ab89efcd0123456789abcdef0102",
     R"(VenHw(01234567-89ab-cdef-0123-456789abcdef,0102))", nullptr, nullptr},
    {"VenHw", "0104140067452301ab89efcd0123456789abcdef",
     R"(VenHw(01234567-89ab-cdef-0123-456789abcdef))", nullptr, nullptr},
    {"Ctrl", "0105080003000000", R"(Ctrl(0x3))", nullptr, nullptr},
    {"BMC", "01060d0001a20c000000000000", R"(BMC(1,0xca2))", nullptr, nullptr},
    {"HardwarePath", "01090500aa", R"(HardwarePath(9,aa))", nullptr, nullptr},
    {"PciRoot", "02010c00d041030a05000000", R"(PciRoot(0x5))", nullptr, nullptr},
    {"PcieRoot", "02010c00d041080a01000000", R"(PcieRoot(0x1))", nullptr, nullptr},
    {"Floppy", "02010c00d041040600000000", R"(Floppy(0x0))", nullptr, nullptr},
    {"Keyboard", "02010c00d041010300000000", R"(Keyboard(0x0))", nullptr, nullptr},
    {"Serial", "02010c00d041010502000000", R"(Serial(0x2))", nullptr, nullptr},
    {"ParallelPort", "02010c00d041010400000000", R"(ParallelPort(0x0))", R"(Acpi(0x040141d0,0x0))",
     "UEFI names the parallel port shortcut; the peer prints the plain ACPI form"},
    {"Acpi", "02010c007856341209000000", R"(Acpi(0x12345678,0x9))", nullptr, nullptr},
    {"AcpiEx", "02021300d041030a00000000d041080a000000", R"(AcpiEx(0x0a0341d0,0x0a0841d0,0x0,,,))",
     R"(PciRoot())",
     "the peer prints PciRoot() for any extended node with a PCI root id, losing the other fields"},
    {"AcpiEx", "02021c00d041030a07000000d041080a484944005549440043494400",
     R"(AcpiEx(0x0a0341d0,0x0a0841d0,0x7,HID,CID,UID))", R"(PciRoot(UID))",
     "the same shortcut, losing the other strings"},
    {"AcpiExp", "02021700d041030a000000000000000000554944580000",
     R"(AcpiExp(0x0a0341d0,0x00000000,UIDX))", R"(PciRoot(UIDX))",
     "the same shortcut, losing the CID"},
    {"AcpiAdr", "02030c000001018000020180", R"(AcpiAdr(0x80010100,0x80010200))", nullptr, nullptr},
    {"AcpiPath", "0204080005000000", R"(AcpiPath(4,05000000))", R"(AcpiPath(4,0500))",
     "the peer drops data bytes of generic ACPI nodes"},
    {"Ata", "0301080001000300", R"(Ata(Secondary,Master,3))", R"(Ata(1,0,3))",
     "UEFI names the controller and drive; the peer prints numbers"},
    {"Scsi", "0302080001000200", R"(Scsi(1,2))", R"(SCSI(1,2))", "UEFI spells Scsi; the peer SCSI"},
    {"Fibre", "030318000000000088776655443322119900000000000000",
     R"(Fibre(0x1122334455667788,0x99))", R"(Fibre(1122334455667788,99))",
     "the peer prints hex without 0x, which reads back as decimal"},
    {"FibreEx", "0315180000000000000102030405060708090a0b0c0d0e0f",
     R"(FibreEx(0x0001020304050607,0x08090a0b0c0d0e0f))", R"(Fibre(1020304050607,8090a0b0c0d0e0f))",
     "the peer prints the extended node as Fibre and drops leading zeros"},
    {"I1394", "03041000000000008877665544332211", R"(I1394(0x1122334455667788))", nullptr, nullptr},
    {"USB", "030506000102", R"(USB(1,2))", nullptr, nullptr},
    {"I2O", "0306080007000000", R"(I2O(7))", nullptr, nullptr},
    {"Infiniband",
     "0309300001000000000102030405060708090a0b0c0d0e0f010000000000000002000000000000000300000000000"
     "000",
     R"(Infiniband(0x1,03020100-0504-0706-0809-0a0b0c0d0e0f,0x1,0x2,0x3))",
     R"(Infiniband(00000001,f0e0d0c0b0a0908706050403020100,1,2,3))",
     "the peer prints the port GID as a bare number without its leading zeros"},
    {"VenPcAnsi", "030a14005347c1e0bef9d2119a0c0090273fc14d", R"(VenPcAnsi())", nullptr, nullptr},
    {"VenVt100", "030a14006560a6df19b4d3119a2d0090273fc14d", R"(VenVt100())", nullptr, nullptr},
    {"VenVt100Plus", "030a14000bc7ae7be057764c8e872f9e28088343", R"(VenVt100Plus())", nullptr,
     nullptr},
    {"VenUtf8", "030a1400d6a015adec8bcf4aa073d01de77e2d88", R"(VenUtf8())", nullptr, nullptr},
    {"UartFlowCtrl", "030a18009d9a49372f54894ca02635da142094e401000000",
     R"(UartFlowCtrl(Hardware))", R"(UartFlowControl(Hardware))",
     "UEFI spells UartFlowCtrl; the peer UartFlowControl"},
    {"SAS",
     "030a2c00b4dd87d48b00d911afdc001083ffca4d0000000000c5005000000000000000000000000002000300",
     R"(SAS(0x5000c500,0x0,0x3,SAS,Internal,Direct,1))",
     R"(SAS(5000c500,0,3,SAS,Internal,Direct,1))",
     "the peer prints hex without 0x, which reads back as decimal"},
    {"VenMsg", "030a160067452301ab89efcd0123456789abcdefdead",
     R"(VenMsg(01234567-89ab-cdef-0123-456789abcdef,dead))", nullptr, nullptr},
    {"MAC", "030b2500525400123456000000000000000000000000000000000000000000000000000001",
     R"(MAC(525400123456,1))", nullptr, nullptr},
    {"IPv4", "030c1b00c0a80002c0a8000100000000110001c0a800feffffff00",
     R"(IPv4(192.168.0.1,UDP,Static,192.168.0.2,192.168.0.254,255.255.255.0))",
     R"(IPv4(192.168.0.2192.168.0.1,11,1))",
     "the peer prints a form of its own that runs the addresses together"},
    {"IPv6",
     "030d3c00fe80000000000000000000000000000120010db8000000000000000000000002000000000600004000000"
     "000000000000000000000000000",
     R"(IPv6(2001:db8::2,TCP,Static,fe80::1,::,64))",
     R"(IPv6([80fe:::100]:0<->[120:b80d:::200]:,6,0))",
     "the peer prints a form of its own with the address groups byte-swapped"},
    {"Uart", "030e13000000000000c2010000000000080101", R"(Uart(115200,8,N,1))", nullptr, nullptr},
    {"UsbHID", "030f0b0034127856030102", R"(UsbHID(0x1234,0x5678,1,2))", nullptr, nullptr},
    {"UsbMassStorage", "030f0b0034127856080650", R"(UsbMassStorage(0x1234,0x5678,6,80))", nullptr,
     nullptr},
    {"UsbDeviceFirmwareUpdate", "030f0b00fffffffffe0100",
     R"(UsbDeviceFirmwareUpdate(0xffff,0xffff,0))", nullptr, nullptr},
    {"UsbClass", "030f0b00ffffffff420100", R"(UsbClass(0xffff,0xffff,66,1,0))",
     R"(UsbClass(ffff,ffff,1,0))", "the peer drops the class and the 0x of the ids"},
    {"UsbWwid", "0310100001003412785653004e003100", R"(UsbWwid(0x1234,0x5678,1,SN1))",
     R"(UsbWwid(1234,5678,1,SN))", "the peer drops the last character of the serial number"},
    {"Unit", "0311050003", R"(Unit(3))", nullptr, nullptr},
    {"Sata", "03120a000100ffff0000", R"(Sata(1,65535,0))", nullptr, nullptr},
    {"iSCSI", "03132700000002080000000000000001010069716e2e323032302d30312e6578616d706c653a74",
     R"(iSCSI(iqn.2020-01.example:t,1,0x1,CRC32C,None,None,TCP))",
     R"(iSCSI(iqn.2020-01.example:t,1,0x1,CRC32,None,None,TCP))",
     "UEFI calls the digest CRC32C; the peer CRC32"},
    {"Vlan", "031406006400", R"(Vlan(100))", nullptr, nullptr},
    {"SasEx", "031618000001020304050607000000000000000002000300",
     R"(SasEx(0x0001020304050607,0x0000000000000000,0x3,SAS,Internal,Direct,1))", "",
     "the peer decodes the extended node with the vendor SAS layout and reads past the node, so it "
     "is not called"},
    {"NVMe", "03171000010000000001020304050607", R"(NVMe(0x1,00-01-02-03-04-05-06-07))", nullptr,
     nullptr},
    {"Uri", "03180e00687474703a2f2f612f62", R"(Uri(http://a/b))", nullptr, nullptr},
    {"UFS", "031906000102", R"(UFS(1,2))", R"(UFS(1,0x02))", "the peer prints the LUN in hex"},
    {"SD", "031a050001", R"(SD(1))", nullptr, nullptr},
    {"eMMC", "031d050002", R"(eMMC(2))", nullptr, nullptr},
    {"Bluetooth", "031b0a00000102030405", R"(Bluetooth(00:01:02:03:04:05))", nullptr, nullptr},
    {"BluetoothLE", "031e0b0000010203040501", R"(BluetoothLE(00:01:02:03:04:05,1))", nullptr,
     nullptr},
    {"Wi-Fi", "031c24006d79737369640000000000000000000000000000000000000000000000000000",
     R"(Wi-Fi(myssid))",
     R"(Wi-Fi(6d:79:73:73:69:64:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00))",
     "UEFI shows the SSID as text; the peer as hex bytes"},
    {"Dns", "031f2500000808080800000000000000000000000001010101000000000000000000000000",
     R"(Dns(8.8.8.8,1.1.1.1))", nullptr, nullptr},
    {"Msg", "0377050001", R"(Msg(119,01))", nullptr, nullptr},
    {"HD", "04012a00010000000008000000000000000010000000000067452301ab89efcd0123456789abcdef0202",
     R"(HD(1,GPT,01234567-89ab-cdef-0123-456789abcdef,0x800,0x100000))", nullptr, nullptr},
    {"HD", "04012a00020000003f000000000000000010000000000000efbeadde0000000000000000000000000101",
     R"(HD(2,MBR,0xdeadbeef,0x3f,0x1000))", nullptr, nullptr},
    {"CDROM", "040218000100000010000000000000002000000000000000", R"(CDROM(1,0x10,0x20))", nullptr,
     nullptr},
    {"VenMedia", "0403150067452301ab89efcd0123456789abcdef01",
     R"(VenMedia(01234567-89ab-cdef-0123-456789abcdef,01))", nullptr, nullptr},
    {"file path",
     "040430005c004500460049005c0042004f004f0054005c0042004f004f0054005800360034002e004500460049000"
     "000",
     R"(\EFI\BOOT\BOOTX64.EFI)", R"(File(\EFI\BOOT\BOOTX64.EFI))",
     "UEFI shows a file path as the name itself; the peer wraps it in File()"},
    {"Media", "0405140067452301ab89efcd0123456789abcdef",
     R"(Media(01234567-89ab-cdef-0123-456789abcdef))", nullptr, nullptr},
    {"FvFile", "0406140067452301ab89efcd0123456789abcdef",
     R"(FvFile(01234567-89ab-cdef-0123-456789abcdef))", nullptr, nullptr},
    {"Fv", "0407140067452301ab89efcd0123456789abcdef",
     R"(Fv(01234567-89ab-cdef-0123-456789abcdef))",
     R"(FvVol(01234567-89ab-cdef-0123-456789abcdef))", "UEFI spells Fv; the peer FvVol"},
    {"Offset", "040818000000000000010000000000000002000000000000", R"(Offset(0x100,0x200))",
     nullptr, nullptr},
    {"VirtualDisk", "040926000010000000000000ff1f0000000000005a53ab77fc454b625560f7b281d1f96e0000",
     R"(VirtualDisk(0x1000,0x1fff,0))", nullptr, nullptr},
    {"VirtualCD", "040926000010000000000000ff1f00000000000030bd5a3d7541ce876d64d2ade523c4bb0100",
     R"(VirtualCD(0x1000,0x1fff,1))", nullptr, nullptr},
    {"PersistentVirtualDisk",
     "040926000010000000000000ff1f000000000000c902ea5c074dd369269f4496fbe096f90000",
     R"(PersistentVirtualDisk(0x1000,0x1fff,0))", nullptr, nullptr},
    {"PersistentVirtualCD",
     "040926000010000000000000ff1f00000000000088810108cd4248bb100f5387d53ded3d0000",
     R"(PersistentVirtualCD(0x1000,0x1fff,0))", nullptr, nullptr},
    {"RamDisk", "040926000010000000000000ff1f00000000000067452301ab89efcd0123456789abcdef0000",
     R"(RamDisk(0x1000,0x1fff,0,01234567-89ab-cdef-0123-456789abcdef))",
     R"(Ramdisk(0x1000,0x1fff,0,01234567-89ab-cdef-0123-456789abcdef))",
     "UEFI spells RamDisk; the peer Ramdisk"},
    {"BBS", "05010d00020000006469736b00", R"(BBS(HD,disk,0x0))", nullptr, nullptr},
    {"BBS", "05010a00800001007800", R"(BBS(128,x,0x1))", nullptr, nullptr},
    {"Path", "0909050012", R"(Path(9,9,12))", nullptr, nullptr},
    {"MediaPath", "0444050012", R"(MediaPath(68,12))", R"(MediaPath(68,))",
     "the peer drops data bytes of generic media nodes"},
    {"Msg", "0344050012", R"(Msg(68,12))", nullptr, nullptr},
    {"AcpiPath", "0244050012", R"(AcpiPath(68,12))", R"(AcpiPath(68,))",
     "the peer drops data bytes of generic ACPI nodes"},
    {"BbsPath", "0544050012", R"(BbsPath(68,12))", nullptr, nullptr},
};

using DevicePathText = DevicePathFixture;

// Whole-path conversion: PathOf puts the end node after the row's node, and the parser has to
// supply that end node itself for the bytes to match.
TEST_F(DevicePathText, EveryNodeFamilyPrintsItsFormAndReadsBackToTheSameBytes) {
  for (const TextCase &C : kNodes) {
    // Without the trace a failure would show two strings but not the row they came from. The
    // checks below are EXPECTs, so one bad row does not stop the rest.
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Path = PathOf(C.NodeHex);
    EXPECT_EQ(Text(Path), C.Text);
    // Parses the table's text rather than the text just printed, so a printing fault and a parsing
    // fault show up separately. Comparing as hex keeps a mismatch readable.
    EXPECT_EQ(ToHex(Parse(C.Text)), ToHex(Path));
  }
}

// The single-node members work without an end node: the input is just the node, and the parsed
// result must be exactly as long as the node.
TEST_F(DevicePathText, NodeTextAndTextNodeConvertSingleNodes) {
  for (const TextCase &C : kNodes) {
    SCOPED_TRACE(C.Name);
    // FromHex, not PathOf, so the buffer stops at the node's last byte and the printer has to rely
    // on the length in the header.
    std::vector<uint8_t> Node = FromHex(C.NodeHex);
    // The two flags are display-only and allow-shortcuts. FALSE and TRUE ask for the full form
    // with shortcuts, which is the form the table holds.
    EXPECT_EQ(TakeText(ToText.ConvertDeviceNodeToText(AsPath(Node), FALSE, TRUE)), C.Text);
    // The protocol takes null-terminated 16-bit text, so the table's UTF-8 is converted first.
    std::u16string T = Ucs2FromUtf8(C.Text);
    EFI_DEVICE_PATH_PROTOCOL *Parsed = FromText.ConvertTextToDeviceNode(T.c_str());
    // An ASSERT, because the next lines read through the pointer. A null result therefore ends the
    // test, and later rows are not tried.
    ASSERT_NE(Parsed, nullptr);
    // The size comes from the node's own header, so a wrong length field shows up as too many or
    // too few bytes. The copy has to be taken before the node is freed.
    std::vector<uint8_t> Got(Bytes(Parsed), Bytes(Parsed) + DevicePathNodeLength(Parsed));
    Free(Parsed);
    EXPECT_EQ(ToHex(Got), ToHex(Node));
  }
}

// Gives libefivar the same bytes and expects one of three things, chosen by PeerText: the same
// text as ours, the different text recorded in the row, or no call at all.
TEST_F(DevicePathText, TextAgreesWithLibefivarWhereBothPrintTheUefiForm) {
  for (const TextCase &C : kNodes) {
    SCOPED_TRACE(C.Name);
    // The null test must come first, since null means agreement and cannot be dereferenced. An
    // empty string skips the row before the peer is called, which matters because the peer would
    // read beyond that node.
    if (C.PeerText != nullptr && *C.PeerText == 0) {
      continue;
    }
    // The peer gets a complete path, end node included. If it reports an error, EfivarText returns
    // "<peer failed>", which then fails the comparison instead of passing unnoticed.
    std::string Peer = EfivarText(PathOf(C.NodeHex));
    if (C.PeerText == nullptr) {
      EXPECT_EQ(Peer, C.Text);
    } else {
      // A change here means the peer moved; the row's reason needs a second look.
      EXPECT_EQ(Peer, C.PeerText) << C.WhyPeerDiffers;
    }
  }
}

// Commas and slashes have two roles in path text. Outside parentheses a slash separates nodes and
// a comma separates instances, while inside them they belong to the node, as the comma in
// MAC(525400123456,1) does. The expected text has both kinds of comma, so reading it back tests
// that the parser tells them apart.
TEST_F(DevicePathText, WholePathsJoinNodesWithSlashesAndInstancesWithCommas) {
  // Three nodes without an end: an ACPI root, a PCI node with function 0 and device 2, and a MAC
  // node. The end is left off so that the string can be used both alone and as the first instance.
  const std::string First =
      "02010c00d041030a00000000"
      "010106000002"
      "030b2500525400123456000000000000000000000000000000000000000000000000000001";
  // The second instance begins again at the root. Its PCI bytes 00 and 1d are function 0 and
  // device 0x1d, printed as Pci(0x1d,0x0).
  const std::string Second = "02010c00d041030a00000000"
                             "0101060000"
                             "1d"
                             "030506000100";
  // 7f010400 ends an instance but not the path. PathOf adds the one end node that closes the whole
  // path after Second.
  std::vector<uint8_t> Path = PathOf(First + "7f010400" + Second);
  const std::string FirstText = "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,1)";
  const std::string Expected = FirstText + ",PciRoot(0x0)/Pci(0x1d,0x0)/USB(1,0)";
  EXPECT_EQ(Text(Path), Expected);
  EXPECT_EQ(ToHex(Parse(Expected)), ToHex(Path));
  // The peer prints a multi-instance path only up to its first end node.
  EXPECT_EQ(EfivarText(PathOf(First)), FirstText);
  // The peer receives both instances here, yet the expected text is the same as for First alone.
  EXPECT_EQ(EfivarText(Path), FirstText);
  // A path that is only its end node is the empty text, and back.
  EXPECT_EQ(Text(PathOf("")), "");
  // 7fff0400 is the end node: type 7f, subtype ff, length 4. Empty text is thus valid input that
  // gives a path of four bytes, unlike malformed text, which gives null.
  EXPECT_EQ(ToHex(Parse("")), "7fff0400");
}

// Display-only output is meant for people and may drop fields, so it is tested apart from kNodes.
// Because CDROM(1) no longer holds the start 0x10 and the size 0x20, the original bytes can't be
// expected back. The test asks only that the shortened text still parses to something.
TEST_F(DevicePathText, DisplayFormsShortenAddressesAndPartitions) {
  struct DisplayCase {
    const char *NodeHex;
    const char *Display;
  };
  // IPv4 and IPv6 keep just the address that comes second in the node, the one the full form
  // prints first. HD keeps the partition number, the format and the signature but drops the start
  // and size, and CDROM keeps only its first number. Pci has nothing to drop and shows that the
  // flag leaves such nodes alone.
  const DisplayCase Cases[] = {
      {"030c1b00c0a80002c0a8000100000000110001c0a800feffffff00", "IPv4(192.168.0.1)"},
      {"030d3c00fe80000000000000000000000000000120010db8000000000000000000000002000000000600004000"
       "000000000000000000000000000000",
       "IPv6(2001:db8::2)"},
      {"04012a00010000000008000000000000000010000000000067452301ab89efcd0123456789abcdef0202",
       "HD(1,GPT,01234567-89ab-cdef-0123-456789abcdef)"},
      {"040218000100000010000000000000002000000000000000", "CDROM(1)"},
      {"01010600021f", "Pci(0x1f,0x2)"},
  };
  for (const DisplayCase &C : Cases) {
    SCOPED_TRACE(C.Display);
    // The first TRUE asks for the display form. Shortcuts stay allowed, so the display flag is the
    // only change from the full form.
    EXPECT_EQ(Text(PathOf(C.NodeHex), TRUE, TRUE), C.Display);
    // The display form still reads back: the fields it leaves out are zero.
    EXPECT_FALSE(Parse(C.Display).empty());
  }
}

// Prints each path twice with only the shortcut flag changed. The first row has to change and the
// other three must not, so names such as PciRoot, VenPcAnsi and UsbHID stay even when shortcuts
// are off.
TEST_F(DevicePathText, WithoutShortcutsOnlyExtendedAcpiNodesPrintDifferently) {
  struct ShortcutCase {
    const char *NodeHex;
    const char *WithShortcuts;
    const char *Without;
  };
  // In the first row the numeric UID is zero and the only string is the UID, UIDX. AcpiExp has
  // room for just the HID, the CID and that string. AcpiEx writes out everything, leaving the
  // empty HID and CID strings as bare commas: AcpiEx(0x0a0341d0,0x00000000,0x0,,,UIDX).
  const ShortcutCase Cases[] = {
      {"02021700d041030a000000000000000000554944580000", "AcpiExp(0x0a0341d0,0x00000000,UIDX)",
       "AcpiEx(0x0a0341d0,0x00000000,0x0,,,UIDX)"},
      {"02010c00d041030a05000000", "PciRoot(0x5)", "PciRoot(0x5)"},
      {"030a14005347c1e0bef9d2119a0c0090273fc14d", "VenPcAnsi()", "VenPcAnsi()"},
      {"030f0b0034127856030102", "UsbHID(0x1234,0x5678,1,2)", "UsbHID(0x1234,0x5678,1,2)"},
  };
  for (const ShortcutCase &C : Cases) {
    SCOPED_TRACE(C.Without);
    std::vector<uint8_t> Path = PathOf(C.NodeHex);
    EXPECT_EQ(Text(Path, FALSE, TRUE), C.WithShortcuts);
    EXPECT_EQ(Text(Path, FALSE, FALSE), C.Without);
    // The longer form must read back to the same bytes too, so turning shortcuts off loses nothing
    // for these rows.
    EXPECT_EQ(ToHex(Parse(C.Without)), ToHex(Path));
  }
}

// A node with a name of its own can also be written in the general form of its family. This is
// checked in the parsing direction only, because the printer picks the special name: the bytes of
// Acpi(0x0a0341d0,0x5) print as PciRoot(0x5).
TEST_F(DevicePathText, PlainFormsOfNamedNodesReadBackToTheSameBytes) {
  struct PlainCase {
    const char *NodeHex;
    const char *Plain;
  };
  // PNP0A03 and 0x0a0341d0 are the same id: the low half 0x41d0 packs the letters PNP and the high
  // half 0x0a03 is the product number. UsbClass(0x1234,0x5678,3,1,2) states the class 3 that
  // UsbHID implies, leaving subclass 1 and protocol 2. The RamDisk row gives the GUID for which
  // the printer uses the name VirtualDisk, with the stored bytes 5a53ab77 written as 77ab535a.
  const PlainCase Cases[] = {
      {"02010c00d041030a05000000", "Acpi(0x0a0341d0,0x5)"},
      {"02010c00d041030a05000000", "Acpi(PNP0A03,5)"},
      {"030a14005347c1e0bef9d2119a0c0090273fc14d", "VenMsg(e0c14753-f9be-11d2-9a0c-0090273fc14d)"},
      {"030a18009d9a49372f54894ca02635da142094e401000000",
       "VenMsg(37499a9d-542f-4c89-a026-35da142094e4,01000000)"},
      {"030f0b0034127856030102", "UsbClass(0x1234,0x5678,3,1,2)"},
      {"040926000010000000000000ff1f0000000000005a53ab77fc454b625560f7b281d1f96e0000",
       "RamDisk(0x1000,0x1fff,0,77ab535a-45fc-624b-5560-f7b281d1f96e)"},
  };
  for (const PlainCase &C : Cases) {
    SCOPED_TRACE(C.Plain);
    EXPECT_EQ(ToHex(Parse(C.Plain)), ToHex(PathOf(C.NodeHex)));
  }
}

// Accepted spellings that differ from the printed one are parsed and printed again, and the result
// must be the canonical text. Rows whose two texts are equal check that unusual text passes
// through unchanged.
TEST_F(DevicePathText, TextFormsReadBackInTheirOtherSpellings) {
  struct SpellingCase {
    const char *Text;
    const char *Canonical;
  };
  const SpellingCase Cases[] = {
      {"Pci( 31 , 2 )", "Pci(0x1f,0x2)"},
      {"Ata(1,0,3)", "Ata(Secondary,Master,3)"},
      {"PciRoot(ROOTSTR)", "AcpiExp(0x0a0341d0,0x00000000,ROOTSTR)"},
      {"IPv6(::1)", "IPv6(::1,0,Static,::,::,0)"},
      {"IPv6(::ffff:1.2.3.4)", "IPv6(::ffff:102:304,0,Static,::,::,0)"},
      {"IPv6(1:2:3:4:5:6:1.2.3.4)", "IPv6(1:2:3:4:5:6:102:304,0,Static,::,::,0)"},
      {"Uri(http://host/a,b(c))", "Uri(http://host/a,b(c))"},
      {"SAS(1,0,0,NoTopology)", "SAS(0x1,0x0,0x0,NoTopology)"},
      {"HD(3,MBR,0x1234)", "HD(3,MBR,0x00001234,0x0,0x0)"},
      {"readme.txt", "readme.txt"},
      {"Unknown(1,2)", "Unknown(1,2)"},
  };
  for (const SpellingCase &C : Cases) {
    SCOPED_TRACE(C.Text);
    // Goes through the binary form, so a value the parser misread would show in the printed text.
    // If parsing fails, the comparison with the canonical text fails as well.
    EXPECT_EQ(Text(Parse(C.Text)), C.Canonical);
  }
}

} // namespace
} // namespace platform::test
