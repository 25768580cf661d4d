// Malformed binary paths and malformed text are refused, never walked past their bounds.
#include "platform/devicepath/test/DevicePathTestSupport.h"

namespace platform::test {
namespace {

using HostileDevicePath = DevicePathFixture;

// Feeds broken input to the path walk, the protocol members and the text parser, and expects a
// zero size, a null result or a plainer printed form. Binary cases are copied to the heap so that
// reads beyond the data can be noticed. Three limits come up repeatedly: a node is at least its
// four-byte header, a node's length must fit in 16 bits, and a whole path or text has a maximum
// size. Many of the bad texts are one small step away from valid ones.
struct BinaryCase {
  const char *Name;
  const char *Hex; // the whole buffer; nothing of it may be read past its end
};

// The length field is what misleads in several rows. 01010c000000 claims 12 bytes where 6 exist,
// and 7fff0800 claims an end node of 8 bytes where 4 remain. An end of instance does not count as
// the end of the path, so a walk has to go on after it and then finds nothing.
const BinaryCase kMalformedPaths[] = {
    {"first node of length 0", "01010000"},
    {"node of length 3", "0101030000"},
    {"node running past the buffer", "01010c000000"},
    {"end node running past the buffer", "010106000000"
                                         "7fff0800"},
    {"no end of path", "010106000000"
                       "010106000000"},
    {"only an end of instance", "010106000000"
                                "7f010400"},
    {"header cut short", "010106000000"
                         "7f"},
    {"empty buffer", ""},
};

TEST_F(HostileDevicePath, MalformedBinaryPathsAreNotMeasured) {
  for (const BinaryCase &C : kMalformedPaths) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Buffer = FromHex(C.Hex);
    // An exact copy on the heap, so that the sanitizer sees any read past it.
    auto *Exact = new uint8_t[Buffer.size() + 1];
    std::copy(Buffer.begin(), Buffer.end(), Exact);
    // The measure gets the number of real bytes as its bound, and 0 is its answer for a refused
    // path. No valid path measures 0, since even an empty one has 4 bytes.
    EXPECT_EQ(MeasureDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Exact), Buffer.size()),
              0u);
    delete[] Exact;
  }
}

// These members take no buffer size, so they depend on the lengths in the nodes and on
// kMaxDevicePathSize. A length of 0 would keep a walk on the same node for ever, and a length of 3
// would step into the middle of a header.
TEST_F(HostileDevicePath, ProtocolMembersRefuseMalformedPaths) {
  // Nodes with lengths below 4, and a path without an end within the size bound.
  std::vector<std::vector<uint8_t>> Paths = {FromHex("0101000000000000"),
                                             FromHex("0101030000000000")};
  std::vector<uint8_t> Endless;
  // The margin of 0x10000 is larger than one node of 0xfff0 bytes, so a walk that stops at the
  // size bound still finds its last header inside the buffer.
  while (Endless.size() < kMaxDevicePathSize + 0x10000) {
    std::vector<uint8_t> Node(0xfff0, 0);
    Node[0] = 1;
    Node[1] = 0x77;
    // The length 0xfff0, low byte first. With type 1 and subtype 0x77 each node is well formed, so
    // only the missing end and the total size are wrong.
    Node[2] = 0xf0;
    Node[3] = 0xff;
    Endless.insert(Endless.end(), Node.begin(), Node.end());
  }
  Paths.push_back(Endless);
  // A valid partner for the two-argument calls, so a null result can only come from the bad path.
  // Its first node is also well formed, which lets it serve as the node argument.
  std::vector<uint8_t> Good = PathOf("010106000000");
  for (const std::vector<uint8_t> &P : Paths) {
    const EFI_DEVICE_PATH_PROTOCOL *Bad = AsPath(P);
    EXPECT_EQ(Utils.GetDevicePathSize(Bad), 0u);
    EXPECT_EQ(Utils.DuplicateDevicePath(Bad), nullptr);
    EXPECT_EQ(Utils.AppendDevicePath(Bad, AsPath(Good)), nullptr);
    EXPECT_EQ(Utils.AppendDevicePath(AsPath(Good), Bad), nullptr);
    EXPECT_EQ(Utils.AppendDeviceNode(Bad, AsPath(Good)), nullptr);
    EXPECT_EQ(Utils.AppendDevicePathInstance(Bad, AsPath(Good)), nullptr);
    EXPECT_EQ(Utils.AppendDevicePathInstance(AsPath(Good), Bad), nullptr);
    EXPECT_FALSE(Utils.IsDevicePathMultiInstance(Bad));
    auto *Cursor = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bad);
    // Starts at 1 so that the 0 expected afterwards proves the call wrote it, even on failure.
    UINTN Size = 1;
    EXPECT_EQ(Utils.GetNextDevicePathInstance(&Cursor, &Size), nullptr);
    EXPECT_EQ(Size, 0u);
    EXPECT_EQ(ToText.ConvertDevicePathToText(Bad, FALSE, TRUE), nullptr);
  }
  EXPECT_EQ(ToText.ConvertDeviceNodeToText(AsPath(Paths[1]), FALSE, TRUE), nullptr);
}

// A node whose length is sound but whose data doesn't fit its type is still printed, as raw hex
// under the family's general name, so nothing is lost or read from beyond the node.
TEST_F(HostileDevicePath, NodesTooShortForTheirFieldsPrintInTheGenericForm) {
  struct ShortCase {
    const char *NodeHex;
    const char *Text;
  };
  // The first row is a PCI node of 5 bytes where 6 are needed, so it prints its subtype 1 and data
  // 02. In the third, the string 41 00 is complete but the ff after it has no terminator. A node
  // with no data, such as 05010400, prints without a comma: BbsPath(1).
  const ShortCase Cases[] = {
      {"0101050002", "HardwarePath(1,02)"},
      {"02021000d041030a0000000000000000", "AcpiPath(2,d041030a0000000000000000)"}, // no strings
      {"02021300d041030a00000000000000004100ff", "AcpiPath(2,d041030a00000000000000004100ff)"},
      {"03100d00010034127856530000", "Msg(16,010034127856530000)"}, // odd serial length
      {"031f060000ff", "Msg(31,00ff)"},                             // partial DNS server
      {"04011300000000000000000000000000000000", "MediaPath(1,000000000000000000000000000000)"},
      {"05010400", "BbsPath(1)"},
      {"7f050400", "Path(127,5)"},
  };
  for (const ShortCase &C : Cases) {
    SCOPED_TRACE(C.Text);
    std::vector<uint8_t> Node = FromHex(C.NodeHex);
    auto *Exact = new uint8_t[Node.size()];
    // The allocation is exactly the node's size with no end node behind it, so looking for one
    // would leave the buffer.
    std::copy(Node.begin(), Node.end(), Exact);
    EXPECT_EQ(TakeText(ToText.ConvertDeviceNodeToText(
                  reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Exact), FALSE, TRUE)),
              C.Text);
    delete[] Exact;
  }
}

TEST_F(HostileDevicePath, MalformedTextIsRefused) {
  // 20001 addresses of four bytes each make 80004 bytes of data, more than a 16-bit node length
  // can hold.
  std::string ManyAdr = "AcpiAdr(";
  for (int I = 0; I < 20000; ++I) {
    ManyAdr += "1,";
  }
  ManyAdr += "1)";
  // 140000 hex digits are 70000 bytes, again too many for one node, this time through raw data.
  std::string LongData = "Path(1,1," + std::string(140000, 'a') + ")";
  // Here each node is valid and small, but 50001 of them at 6 bytes come to 300006 bytes, so the
  // refusal has to come from the total.
  std::string LongPath;
  for (int I = 0; I < 50000; ++I) {
    LongPath += "Pci(0,0)/";
  }
  LongPath += "Pci(0,0)";
  // Several rows go just beyond a field: PCI devices end at 0x1f, 66 hex digits are 33 bytes for a
  // 32-byte MAC field, an SSID holds 32 characters, and 0x100000000 needs 33 bits. The Uri row
  // decodes to U+0100, which does not fit in one byte. Empty nodes and empty instances, as in a
  // double slash or a trailing comma, are errors too.
  const std::string Cases[] = {
      "Pci(0,1",
      "Pci(0,1))",
      "Pci)0,1(",
      "PciRoot(0)/Pci(0,1",
      "Pci(1)",
      "Pci(1,2,3)",
      "Pci(0x20,0)",
      "Pci(99999999999999999999999,0)",
      "Pci(0x,0)",
      "Pci(-1,0)",
      "Pci(0x1g,0)",
      "Pci(1,2)x",
      "VenHw(0123-bad)",
      "VenHw(01234567-89ab-cdef-0123-456789abcdeg)",
      "VenHw(01234567-89ab-cdef-0123-456789abcdef0)",
      "VenHw(01234567-89ab-cdef-0123-456789abcdef,abc)",
      "IPv4(256.1.1.1)",
      "IPv4(1.2.3)",
      "IPv4(1.2.3.4.5)",
      "IPv6(1:::2)",
      "IPv6(1::2::3)",
      "IPv6(1:2:3:4:5:6:7:8:9)",
      "IPv6(12345::)",
      "IPv6(1:2:3:4:5:6:7:1.2.3.4)",
      "IPv6(1.2.3.4::)",
      "IPv6(::1.2.3)",
      "MAC(" + std::string(66, '1') + ",1)",
      "HD(1,MBR,0x100000000)",
      "HD(1,GPT,0x1234)",
      "SAS(1,2,3,Bogus)",
      "SAS(1,2,3,SAS,Internal,Direct,0)",
      "Wi-Fi(" + std::string(33, 's') + ")",
      "Uri(\xc4\x80)",
      "Dns()",
      "Dns(1.2.3.4,::1)",
      "NVMe(1,00-11-22)",
      "Bluetooth(00:11:22:33:44)",
      "Uart(115200,8,X,1)",
      "Path(1,256)",
      "Path(1,1,abc)",
      "Pci(1,2)//Pci(1,2)",
      ",",
      "Pci(1,2),",
      ManyAdr,
      LongData,
      LongPath,
  };
  for (const std::string &C : Cases) {
    // Cut to 60 characters because the generated cases are hundreds of thousands of characters
    // long or close to it.
    SCOPED_TRACE(C.substr(0, 60));
    std::u16string T = Ucs2FromUtf8(C);
    EXPECT_EQ(FromText.ConvertTextToDevicePath(T.c_str()), nullptr);
    EXPECT_EQ(FromText.ConvertTextToDeviceNode(T.c_str()), nullptr);
  }
  EXPECT_EQ(FromText.ConvertTextToDevicePath(nullptr), nullptr);
  EXPECT_EQ(FromText.ConvertTextToDeviceNode(nullptr), nullptr);
}

TEST_F(HostileDevicePath, TextWithoutAnEndWithinTheBoundIsRefused) {
  // A little over 2^20 characters with no separator. The string is terminated, but only beyond the
  // length the parser is willing to search.
  std::u16string Huge((1 << 20) + 16, u'a');
  EXPECT_EQ(FromText.ConvertTextToDevicePath(Huge.c_str()), nullptr);
}

} // namespace
} // namespace platform::test
