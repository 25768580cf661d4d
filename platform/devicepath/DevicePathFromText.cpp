// The device path from text protocol: parses every text form the to-text protocol prints, plus
// the generic forms; any malformed text (unbalanced parentheses, numbers too large for their
// field, bad GUIDs or addresses, nodes too long) gives NULL.
#include "platform/devicepath/DevicePathProtocols.h"
#include "platform/devicepath/DevicePathText.h"
#include "platform/devicepath/DevicePathWalk.h"

#include <cstring>
#include <limits>

namespace platform {
namespace {

using namespace dptext;
using View = std::u16string_view;

// Text longer than this (without its NUL) is refused rather than scanned further.
constexpr size_t kMaxTextLength = 1 << 20;

// Strips spaces only, not tabs, and returns a view into the same text. An argument made of spaces
// becomes empty and then follows the rules for empty arguments.
View Trim(View V) {
  while (!V.empty() && V.front() == u' ') {
    V.remove_prefix(1);
  }
  while (!V.empty() && V.back() == u' ') {
    V.remove_suffix(1);
  }
  return V;
}

// Decimal, or hexadecimal after "0x"; at most Max.
bool ParseNumber(View V, uint64_t Max, uint64_t &Out) {
  unsigned Base = 10;
  // A bare "0x" is too short for this branch and then fails as a decimal number.
  if (V.size() > 2 && V[0] == u'0' && (V[1] == u'x' || V[1] == u'X')) {
    Base = 16;
    V.remove_prefix(2);
  }
  if (V.empty()) {
    return false;
  }
  uint64_t Value = 0;
  for (char16_t C : V) {
    int D = HexDigit(C);
    // HexDigit also accepts letters, so "12a" without a prefix is refused by the comparison with
    // Base.
    if (D < 0 || unsigned(D) >= Base) {
      return false;
    }
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit 5
    // gives exactly the 64-bit maximum and passes, while 6 is refused.
    if (Value > (std::numeric_limits<uint64_t>::max() - unsigned(D)) / Base) {
      return false;
    }
    Value = Value * Base + unsigned(D);
  }
  if (Value > Max) {
    return false;
  }
  Out = Value;
  return true;
}

// A string of hex digit pairs.
bool ParseHexBytes(View V, std::vector<uint8_t> &Out) {
  // An odd count is refused; an empty text succeeds and adds nothing. Bytes are appended to Out,
  // and some may already be there when a later digit fails, so callers must drop the result on
  // false.
  if (V.size() % 2 != 0) {
    return false;
  }
  for (size_t I = 0; I < V.size(); I += 2) {
    int Hi = HexDigit(V[I]), Lo = HexDigit(V[I + 1]);
    if (Hi < 0 || Lo < 0) {
      return false;
    }
    Out.push_back(uint8_t(Hi << 4 | Lo));
  }
  return true;
}

// Splits Text at depth-0 occurrences of Separator; false on unbalanced parentheses.
bool Split(View Text, char16_t Separator, std::vector<View> &Parts) {
  int Depth = 0;
  size_t Start = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    char16_t C = Text[I];
    if (C == u'(') {
      ++Depth;
    } else if (C == u')') {
      // Checked at each step, because ")(" would balance out to 0 by the end.
      if (--Depth < 0) {
        return false;
      }
    } else if (C == Separator && Depth == 0) {
      // "a,b(c,d),e" gives "a", "b(c,d)" and "e": the comma at depth 1 is passed over. The parts
      // are views, so Text's storage must outlive them.
      Parts.push_back(Text.substr(Start, I - Start));
      Start = I + 1;
    }
  }
  if (Depth != 0) {
    return false;
  }
  // The remainder is stored even when empty, so an empty text gives one empty part and "a," gives
  // "a" and an empty part.
  Parts.push_back(Text.substr(Start));
  return true;
}

// A node under construction.
struct Node {
  // The whole node, header included. The length in the header stays 0 until Finish, so a node must
  // not be copied out before that.
  std::vector<uint8_t> B;

  Node(uint8_t Type, uint8_t SubType) { PutNodeHeader(B, Type, SubType, 0); }
  // The put methods cut the value to their width without a check; range checks belong to the
  // parsers that call them.
  void U8(uint64_t V) { B.push_back(uint8_t(V)); }
  void U16(uint64_t V) { Le(V, 2); }
  void U32(uint64_t V) { Le(V, 4); }
  void U64(uint64_t V) { Le(V, 8); }
  // Writes the low byte first whatever the host's order: 0x1234 in two bytes becomes 34 12.
  void Le(uint64_t V, int Size) {
    for (int I = 0; I < Size; ++I) {
      B.push_back(uint8_t(V >> (8 * I)));
    }
  }
  void Be64(uint64_t V) {
    for (int I = 7; I >= 0; --I) {
      B.push_back(uint8_t(V >> (8 * I)));
    }
  }
  void Data(const void *P, size_t Size) {
    auto *Bytes = static_cast<const uint8_t *>(P);
    B.insert(B.end(), Bytes, Bytes + Size);
  }
  void Zeros(size_t Size) { B.resize(B.size() + Size, 0); }
  // Stores the length; false when the node is longer than a node can be.
  bool Finish() {
    // The length field has 16 bits and counts the header as well.
    if (B.size() > 0xffff) {
      return false;
    }
    B[2] = uint8_t(B.size());
    B[3] = uint8_t(B.size() >> 8);
    return true;
  }
};

// The arguments of one node text. Arguments past the given ones read as empty; an empty
// argument at or past MinArgs is a zero.
struct Args {
  // The arguments, split at commas outside parentheses and trimmed. Raw keeps the untouched text
  // between the outer parentheses, for forms whose value may itself contain commas or outer
  // spaces.
  std::vector<View> V;
  View Raw;
  size_t MinArgs = 0;

  View At(size_t I) const { return I < V.size() ? V[I] : View(); }
  // Being left out and being empty count the same, but only from MinArgs on. Pci(1,) has two
  // arguments and passes the count check, yet its empty second one is below MinArgs 2 and fails as
  // a number.
  bool Optional(size_t I) const { return At(I).empty() && I >= MinArgs; }

  bool Num(size_t I, uint64_t Max, uint64_t &Out) const {
    if (Optional(I)) {
      Out = 0;
      return true;
    }
    return ParseNumber(At(I), Max, Out);
  }
  bool Guid(size_t I, EFI_GUID &Out) const { return ParseGuid(At(I), Out); }
  template <size_t N>
  bool Named(size_t I, const NamedValue (&Table)[N], uint64_t Max, uint64_t &Out) const {
    // Names are tried first and must match exactly; anything else is read as a number. Max bounds
    // only the number, not a value from the table. The widened temporary string lives until the
    // comparison is done, so the view on it is valid.
    for (const NamedValue &Entry : Table) {
      if (At(I) == View(std::u16string(Entry.Name, Entry.Name + std::strlen(Entry.Name)))) {
        Out = Entry.Value;
        return true;
      }
    }
    return Num(I, Max, Out);
  }
  bool Ipv4(size_t I, uint8_t Out[4]) const {
    if (Optional(I)) {
      std::memset(Out, 0, 4);
      return true;
    }
    return ParseIpv4(At(I), Out);
  }
  bool Ipv6(size_t I, uint8_t Out[16]) const {
    if (Optional(I)) {
      std::memset(Out, 0, 16);
      return true;
    }
    return ParseIpv6(At(I), Out);
  }
};

// Puts a text as ASCII bytes; false for characters outside 1..255.
bool PutChars(Node &N, View Text) {
  for (char16_t C : Text) {
    if (C == 0 || C > 0xff) {
      return false;
    }
    N.U8(C);
  }
  return true;
}

constexpr uint64_t k8 = 0xff, k16 = 0xffff, k32 = 0xffffffff, k64 = ~uint64_t(0);

// The GUID is required. The data after it is optional, since an empty hex text appends nothing.
bool Vendor(const Args &A, Node &N) {
  EFI_GUID Guid;
  if (!A.Guid(0, Guid)) {
    return false;
  }
  N.Data(&Guid, sizeof Guid);
  return ParseHexBytes(A.At(1), N.B);
}

// Generic forms: Path(type,subtype[,data]) and <Type>Path(subtype[,data]).
bool GenericNode(const Args &A, size_t First, uint8_t Type, Node &N) {
  uint64_t SubType;
  if (!ParseNumber(A.At(First), k8, SubType)) {
    return false;
  }
  // Replaces the node the caller started, because the table row of a generic form cannot know the
  // subtype, and for Path not even the type.
  N = Node(Type, uint8_t(SubType));
  return ParseHexBytes(A.At(First + 1), N.B);
}

// Path(1,2,ab) takes type 1 here and leaves subtype and data to GenericNode, giving the node 01 02
// 05 00 ab.
bool Path(const Args &A, Node &N) {
  uint64_t Type;
  return ParseNumber(A.At(0), k8, Type) && GenericNode(A, 1, uint8_t(Type), N);
}
template <uint8_t Type> bool TypedPath(const Args &A, Node &N) {
  return GenericNode(A, 0, Type, N);
}

// Nodes that are a sequence of plain numbers, each of the given byte width.
template <int... Widths> bool Numbers(const Args &A, Node &N) {
  constexpr int W[] = {Widths...};
  for (size_t I = 0; I < sizeof...(Widths); ++I) {
    uint64_t Value;
    // Shifting a 64-bit value by 64 is undefined, so width 8 has its own limit. Width 2 gives
    // 65535.
    uint64_t Max = W[I] == 8 ? k64 : (uint64_t(1) << (8 * W[I])) - 1;
    if (!A.Num(I, Max, Value)) {
      return false;
    }
    // Values are appended after whatever N already holds, which lets callers put a reserved field
    // first. The arguments are always read from index 0.
    N.Le(Value, W[I]);
  }
  return true;
}

// Hardware ----------------------------------------------------------------------------------------
bool Pci(const Args &A, Node &N) {
  // The text gives the device first, but the node stores the function first: Pci(0x1f,7) ends in
  // 07 1f. The limits are the 5-bit device and 3-bit function ranges of PCI.
  uint64_t Device, Function;
  if (!A.Num(0, 0x1f, Device) || !A.Num(1, 7, Function)) {
    return false;
  }
  N.U8(Function);
  N.U8(Device);
  return true;
}

// ACPI --------------------------------------------------------------------------------------------
bool EisaOrNumber(View V, uint64_t &Out) {
  // The EISA form is tried first; a text that is not one must be a number of at most 32 bits.
  if (auto Id = EisaIdFromText(V)) {
    Out = *Id;
    return true;
  }
  return ParseNumber(V, k32, Out);
}

bool Acpi(const Args &A, Node &N) {
  uint64_t Hid, Uid;
  if (!EisaOrNumber(A.At(0), Hid) || !A.Num(1, k32, Uid)) {
    return false;
  }
  N.U32(Hid);
  N.U32(Uid);
  return true;
}

bool AcpiExtended(Node &N, uint64_t Hid, uint64_t Cid, uint64_t Uid, View HidStr, View CidStr,
                  View UidStr) {
  // Starts the node anew, because AcpiShortcut gets here with a node begun as the plain ACPI form.
  N = Node(ACPI_DEVICE_PATH, ACPI_EXTENDED_DP);
  N.U32(Hid);
  // The node stores HID, UID, CID, while the parameters come as HID, CID, UID. The strings below
  // follow the stored order too.
  N.U32(Uid);
  N.U32(Cid);
  for (View S : {HidStr, UidStr, CidStr}) {
    if (!PutChars(N, S)) {
      return false;
    }
    // Each string ends in its own zero byte, even when empty, so a reader can tell the three
    // apart.
    N.U8(0);
  }
  return true;
}

// PciRoot(UID) and the like; a UID that is not a number is a UID string.
template <uint32_t Hid> bool AcpiShortcut(const Args &A, Node &N) {
  uint64_t Uid;
  // This also fails for a number above 32 bits, so PciRoot(0x100000000) becomes an extended node
  // with that text as its UID string.
  if (A.Num(0, k32, Uid)) {
    N.U32(Hid);
    N.U32(Uid);
    return true;
  }
  return AcpiExtended(N, Hid, 0, 0, View(), View(), A.At(0));
}

// The three strings are optional: from argument 3 on, missing ones read as empty and leave just
// their terminators.
bool AcpiEx(const Args &A, Node &N) {
  uint64_t Hid, Cid, Uid;
  return EisaOrNumber(A.At(0), Hid) && EisaOrNumber(A.At(1), Cid) && A.Num(2, k32, Uid) &&
         AcpiExtended(N, Hid, Cid, Uid, A.At(3), A.At(4), A.At(5));
}

// Here the UID is given only as a string, so the numeric UID is 0.
bool AcpiExp(const Args &A, Node &N) {
  uint64_t Hid, Cid;
  return EisaOrNumber(A.At(0), Hid) && EisaOrNumber(A.At(1), Cid) &&
         AcpiExtended(N, Hid, Cid, 0, View(), View(), A.At(2));
}

bool AcpiAdr(const Args &A, Node &N) {
  for (size_t I = 0; I < A.V.size(); ++I) {
    uint64_t Adr;
    // Calls ParseNumber directly, so an empty argument is an error even past MinArgs and never
    // turns into a zero address.
    if (!ParseNumber(A.At(I), k32, Adr)) {
      return false;
    }
    N.U32(Adr);
  }
  return true;
}

// Messaging ---------------------------------------------------------------------------------------
bool Ata(const Args &A, Node &N) {
  uint64_t Controller, Drive, Lun;
  if (!A.Named(0, kAtaControllers, k8, Controller) || !A.Named(1, kAtaDrives, k8, Drive) ||
      !A.Num(2, k16, Lun)) {
    return false;
  }
  N.U8(Controller);
  N.U8(Drive);
  N.U16(Lun);
  return true;
}

bool Fibre(const Args &A, Node &N) {
  // The reserved field comes before the numbers, so it has to be written before Numbers appends
  // them.
  N.U32(0);
  return Numbers<8, 8>(A, N);
}

// An 8-byte array written as one big-endian number.
bool ByteArray64(const Args &A, size_t I, Node &N) {
  uint64_t Value;
  if (!A.Num(I, k64, Value)) {
    return false;
  }
  N.Be64(Value);
  return true;
}

// Takes the same two arguments as Fibre, but stores them high byte first: 0x0102030405060708
// becomes 01 02 03 and so on up to 08.
bool FibreEx(const Args &A, Node &N) {
  N.U32(0);
  return ByteArray64(A, 0, N) && ByteArray64(A, 1, N);
}

bool I1394(const Args &A, Node &N) {
  N.U32(0);
  return Numbers<8>(A, N);
}

// The second argument is written and stored as a GUID, which fills the 16 bytes of that field.
bool Infiniband(const Args &A, Node &N) {
  uint64_t Flags, Service, Target, Device;
  EFI_GUID Gid;
  if (!A.Num(0, k32, Flags) || !A.Guid(1, Gid) || !A.Num(2, k64, Service) ||
      !A.Num(3, k64, Target) || !A.Num(4, k64, Device)) {
    return false;
  }
  N.U32(Flags);
  N.Data(&Gid, sizeof Gid);
  N.U64(Service);
  N.U64(Target);
  N.U64(Device);
  return true;
}

// Has no arguments to look at; the 0 and 0 counts in its table rows refuse any text between the
// parentheses.
template <const EFI_GUID *Guid> bool VendorShortcut(const Args &, Node &N) {
  N.Data(Guid, sizeof(EFI_GUID));
  return true;
}

bool UartFlowCtrl(const Args &A, Node &N) {
  uint64_t Map;
  if (!A.Named(0, kFlowControl, k32, Map)) {
    return false;
  }
  // In this vendor node the GUID tells a reader that a flow control map follows.
  N.Data(&DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL, sizeof(EFI_GUID));
  N.U32(Map);
  return true;
}

// SASSATA[,Location,Connect[,DriveBay]] from argument First on.
bool SasTopology(const Args &A, size_t First, uint64_t &Topology) {
  View Kind = A.At(First);
  if (Kind == u"NoTopology") {
    Topology = 0;
    // Nothing may follow NoTopology, and the same holds for a topology given as a number.
    return A.V.size() <= First + 1;
  }
  if (Kind != u"SAS" && Kind != u"SATA") {
    return ParseNumber(Kind, k16, Topology) && A.V.size() <= First + 1;
  }
  View Location = A.At(First + 1), Connect = A.At(First + 2);
  if ((Location != u"Internal" && Location != u"External") ||
      (Connect != u"Direct" && Connect != u"Expanded") || A.V.size() > First + 4) {
    return false;
  }
  Topology = 1;
  if (A.V.size() == First + 4) {
    uint64_t Bay;
    // Bays are written from 1 to 256 and stored from 0 to 255, so that they fit the high byte.
    if (!ParseNumber(A.At(First + 3), 256, Bay) || Bay == 0) {
      return false;
    }
    // The low bits change from 1 to 2 to say that a bay is present. SATA,External,Expanded,3 gives
    // 0x202 here and 0x272 once the three flags below are added.
    Topology = 2 | ((Bay - 1) << 8);
  }
  Topology |= (Kind == u"SATA" ? 0x10 : 0) | (Location == u"External" ? 0x20 : 0) |
              (Connect == u"Expanded" ? 0x40 : 0);
  return true;
}

bool Sas(const Args &A, Node &N) {
  uint64_t Address, Lun, Rtp, Topology;
  if (!A.Num(0, k64, Address) || !A.Num(1, k64, Lun) || !A.Num(2, k16, Rtp) ||
      !SasTopology(A, 3, Topology)) {
    return false;
  }
  N.Data(&EFI_SAS_DEVICE_PATH_GUID, sizeof(EFI_GUID));
  N.U32(0);
  N.U64(Address);
  N.U64(Lun);
  // The topology is stored before the port, though the text has them the other way round. Address
  // and LUN are low byte first here, unlike in SasEx.
  N.U16(Topology);
  N.U16(Rtp);
  return true;
}

// This node has its own subtype, so it carries neither the GUID nor the reserved field that Sas
// writes.
bool SasEx(const Args &A, Node &N) {
  uint64_t Rtp, Topology;
  if (!ByteArray64(A, 0, N) || !ByteArray64(A, 1, N) || !A.Num(2, k16, Rtp) ||
      !SasTopology(A, 3, Topology)) {
    return false;
  }
  N.U16(Topology);
  N.U16(Rtp);
  return true;
}

bool Mac(const Args &A, Node &N) {
  std::vector<uint8_t> Address;
  uint64_t IfType;
  if (!ParseHexBytes(A.At(0), Address) || Address.size() > sizeof(EFI_MAC_ADDRESS) ||
      !A.Num(1, k8, IfType)) {
    return false;
  }
  // The field has a fixed size, so a shorter address is filled up with zeros: 6 bytes are followed
  // by 26.
  Address.resize(sizeof(EFI_MAC_ADDRESS), 0);
  N.Data(Address.data(), Address.size());
  N.U8(IfType);
  return true;
}

bool Ipv4(const Args &A, Node &N) {
  // Filled as a structure to get the layout right. Starting from zero matters, since the ports
  // have no place in the text and stay 0.
  IPv4_DEVICE_PATH D{};
  uint64_t Protocol;
  View Type = A.At(2);
  if (!A.Ipv4(0, D.RemoteIpAddress.Addr) || !A.Named(1, kIpProtocols, k16, Protocol) ||
      !(Type.empty() || Type == u"Static" || Type == u"DHCP") ||
      !A.Ipv4(3, D.LocalIpAddress.Addr) || !A.Ipv4(4, D.GatewayIpAddress.Addr) ||
      !A.Ipv4(5, D.SubnetMask.Addr)) {
    return false;
  }
  D.Protocol = uint16_t(Protocol);
  // An empty type counts as DHCP.
  D.StaticIpAddress = Type == u"Static";
  // Skips the structure's 4-byte header, because N already has one with the right type and
  // subtype.
  N.Data(reinterpret_cast<uint8_t *>(&D) + 4, sizeof(D) - 4);
  return true;
}

bool Ipv6(const Args &A, Node &N) {
  IPv6_DEVICE_PATH D{};
  uint64_t Protocol, Origin, Prefix;
  // The prefix length is the last argument and may be left out like the ones between, which gives
  // 0; above 128 it is refused.
  if (!A.Ipv6(0, D.RemoteIpAddress.Addr) || !A.Named(1, kIpProtocols, k16, Protocol) ||
      !A.Named(2, kIpv6Origins, k8, Origin) || !A.Ipv6(3, D.LocalIpAddress.Addr) ||
      !A.Ipv6(4, D.GatewayIpAddress.Addr) || !A.Num(5, 128, Prefix)) {
    return false;
  }
  D.Protocol = uint16_t(Protocol);
  D.IpAddressOrigin = uint8_t(Origin);
  D.PrefixLength = uint8_t(Prefix);
  N.Data(reinterpret_cast<uint8_t *>(&D) + 4, sizeof(D) - 4);
  return true;
}

bool Uart(const Args &A, Node &N) {
  uint64_t Baud, DataBits, Parity, StopBits;
  if (!A.Num(0, k64, Baud) || !A.Num(1, k8, DataBits) || !A.Named(2, kUartParity, k8, Parity) ||
      !A.Named(3, kUartStopBits, k8, StopBits)) {
    return false;
  }
  N.U32(0);
  N.U64(Baud);
  N.U8(DataBits);
  N.U8(Parity);
  N.U8(StopBits);
  return true;
}

bool UsbClassFields(const Args &A, size_t First, Node &N, int Fields) {
  for (int I = 0; I < Fields; ++I) {
    uint64_t Value;
    if (!A.Num(First + I, k8, Value)) {
      return false;
    }
    N.U8(Value);
  }
  return true;
}

bool UsbClass(const Args &A, Node &N) {
  return Numbers<2, 2>(A, N) && UsbClassFields(A, 2, N, 3);
}

// UsbHID(VID,PID,SubClass,Protocol) and the other named classes.
template <size_t Index> bool UsbNamedClass(const Args &A, Node &N) {
  // Index ties a row of kForms to a row of kUsbClassNames, so reordering either table alone would
  // give names the wrong class.
  const UsbClassName &C = kUsbClassNames[Index];
  if (!Numbers<2, 2>(A, N)) {
    return false;
  }
  N.U8(C.Class);
  // For this class the name settles the subclass as well, so the text has only the protocol left.
  // That is why these rows in kForms take 3 arguments and the others 4.
  if (C.Class == kUsbApplicationClass) {
    N.U8(C.SubClass);
    return UsbClassFields(A, 2, N, 1);
  }
  return UsbClassFields(A, 2, N, 2);
}

bool UsbWwid(const Args &A, Node &N) {
  uint64_t Vid, Pid, Interface;
  if (!A.Num(0, k16, Vid) || !A.Num(1, k16, Pid) || !A.Num(2, k16, Interface)) {
    return false;
  }
  // The interface number is stored first although the text gives it third.
  N.U16(Interface);
  N.U16(Vid);
  N.U16(Pid);
  // The serial number is stored as 16-bit characters without a NUL; the node's length marks its
  // end.
  for (char16_t C : A.At(3)) {
    N.U16(C);
  }
  return true;
}

bool Iscsi(const Args &A, Node &N) {
  uint64_t Tag, Lun;
  View Header = A.At(3), Data = A.At(4), Auth = A.At(5), Protocol = A.At(6);
  if (!A.Num(1, k16, Tag) || !A.Num(2, k64, Lun)) {
    return false;
  }
  uint64_t Options = 0;
  if (Header == u"CRC32C") {
    Options |= ISCSI_LOGIN_OPTION_HEADER_DIGEST_CRC32C;
  } else if (!Header.empty() && Header != u"None") {
    return false;
  }
  if (Data == u"CRC32C") {
    Options |= ISCSI_LOGIN_OPTION_DATA_DIGEST_CRC32C;
  } else if (!Data.empty() && Data != u"None") {
    return false;
  }
  // An empty text and CHAP_BI both leave the authentication bits at 0, so two-way CHAP is the
  // default.
  if (Auth == u"None") {
    Options |= ISCSI_LOGIN_OPTION_AUTHMETHOD_NON;
  } else if (Auth == u"CHAP_UNI") {
    Options |= ISCSI_LOGIN_OPTION_CHAP_UNI;
  } else if (!Auth.empty() && Auth != u"CHAP_BI") {
    return false;
  }
  uint64_t NetworkProtocol = 0;
  // TCP and an empty text keep the value 0; any other protocol must be a number.
  if (!Protocol.empty() && Protocol != u"TCP" && !ParseNumber(Protocol, k16, NetworkProtocol)) {
    return false;
  }
  N.U16(NetworkProtocol);
  N.U16(Options);
  // The LUN is stored high byte first, while the numbers around it are low byte first.
  N.Be64(Lun);
  N.U16(Tag);
  // The target name is the first argument but the last field, and has no NUL after it.
  return PutChars(N, A.At(0));
}

// Count hex byte pairs separated by Separator, as in NVMe EUIs and Bluetooth addresses.
bool SeparatedBytes(View Text, char16_t Separator, size_t Count, Node &N) {
  std::vector<View> Parts;
  std::vector<uint8_t> Bytes;
  if (!Split(Text, Separator, Parts) || Parts.size() != Count) {
    return false;
  }
  for (View Part : Parts) {
    // The length check is needed because ParseHexBytes also accepts an empty part or one with
    // several pairs.
    if (Part.size() != 2 || !ParseHexBytes(Part, Bytes)) {
      return false;
    }
  }
  N.Data(Bytes.data(), Bytes.size());
  return true;
}

bool Nvme(const Args &A, Node &N) {
  uint64_t Nsid;
  if (!A.Num(0, k32, Nsid)) {
    return false;
  }
  N.U32(Nsid);
  return SeparatedBytes(A.At(1), u'-', 8, N);
}

bool Uri(const Args &A, Node &N) {
  // Uses the raw text, since a URI may contain commas. Its parentheses must still balance, as
  // ParseNode checks that for each known form.
  return PutChars(N, A.Raw);
}

bool Bluetooth(const Args &A, Node &N) {
  return SeparatedBytes(A.At(0), u':', 6, N);
}

bool BluetoothLe(const Args &A, Node &N) {
  uint64_t Type;
  if (!SeparatedBytes(A.At(0), u':', 6, N) || !A.Num(1, k8, Type)) {
    return false;
  }
  N.U8(Type);
  return true;
}

bool WiFi(const Args &A, Node &N) {
  // PutChars writes one byte per character, so the character count is also the byte count and the
  // padding below always fills up to exactly 32.
  if (A.Raw.size() > 32 || !PutChars(N, A.Raw)) {
    return false;
  }
  N.Zeros(32 - A.Raw.size());
  return true;
}

bool Dns(const Args &A, Node &N) {
  if (A.V.empty()) {
    return false;
  }
  // The first server decides the address family for the whole node; a list that mixes both
  // families fails in the loop.
  bool V6 = A.At(0).find(u':') != View::npos;
  N.U8(V6);
  for (View Server : A.V) {
    // Each server takes 16 bytes. An IPv4 address fills the first 4 and the rest stay zero.
    uint8_t Address[16] = {};
    if (!(V6 ? ParseIpv6(Server, Address) : ParseIpv4(Server, Address))) {
      return false;
    }
    N.Data(Address, sizeof Address);
  }
  return true;
}

// Media -------------------------------------------------------------------------------------------
bool HardDrive(const Args &A, Node &N) {
  uint64_t Partition, Type, Start, Size;
  uint8_t Signature[16] = {};
  if (!A.Num(0, k32, Partition) || !A.Named(1, kPartitionTypes, k8, Type)) {
    return false;
  }
  if (Type == SIGNATURE_TYPE_MBR) {
    uint64_t Mbr;
    if (!A.Num(2, k32, Mbr)) {
      return false;
    }
    uint32_t Mbr32 = uint32_t(Mbr);
    std::memcpy(Signature, &Mbr32, 4);
  } else if (Type == SIGNATURE_TYPE_GUID) {
    EFI_GUID Guid;
    if (!A.Guid(2, Guid)) {
      return false;
    }
    std::memcpy(Signature, &Guid, sizeof Guid);
  } else {
    uint64_t Zero;
    // With any other signature type there is no signature to store, so the required third argument
    // can only be 0.
    if (!A.Num(2, 0, Zero)) {
      return false;
    }
  }
  if (!A.Num(3, k64, Start) || !A.Num(4, k64, Size)) {
    return false;
  }
  N.U32(Partition);
  N.U64(Start);
  N.U64(Size);
  N.Data(Signature, sizeof Signature);
  // Written twice, once as the partition format and once as the signature type; MBR is 1 and GPT
  // is 2 in both fields.
  N.U8(Type);
  N.U8(Type);
  return true;
}

bool CdRom(const Args &A, Node &N) {
  // Only the boot entry is required; a missing start or size is stored as 0.
  return Numbers<4, 8, 8>(A, N);
}

bool Guid(const Args &A, Node &N) {
  EFI_GUID G;
  if (!A.Guid(0, G)) {
    return false;
  }
  N.Data(&G, sizeof G);
  return true;
}

bool Offset(const Args &A, Node &N) {
  N.U32(0);
  return Numbers<8, 8>(A, N);
}

bool RamDiskFields(const Args &A, Node &N, const EFI_GUID &Type) {
  uint64_t Start, End, Instance;
  if (!A.Num(0, k64, Start) || !A.Num(1, k64, End) || !A.Num(2, k16, Instance)) {
    return false;
  }
  N.U64(Start);
  N.U64(End);
  // The type GUID sits before the instance number in the node, but comes last in the RamDisk text.
  N.Data(&Type, sizeof Type);
  N.U16(Instance);
  return true;
}

bool RamDisk(const Args &A, Node &N) {
  EFI_GUID Type;
  return A.Guid(3, Type) && RamDiskFields(A, N, Type);
}

template <size_t Index> bool RamDiskNamed(const Args &A, Node &N) {
  // Index must match the row order of kRamDiskTypes, as the VirtualDisk and VirtualCD rows of
  // kForms rely on it.
  return RamDiskFields(A, N, *kRamDiskTypes[Index].Guid);
}

// BBS ---------------------------------------------------------------------------------------------
bool Bbs(const Args &A, Node &N) {
  uint64_t Type, Flags;
  if (!A.Named(0, kBbsTypes, k16, Type) || !A.Num(2, k16, Flags)) {
    return false;
  }
  N.U16(Type);
  // The flags are stored before the description, although the text gives them after it and may
  // leave them out.
  N.U16(Flags);
  if (!PutChars(N, A.At(1))) {
    return false;
  }
  N.U8(0);
  return true;
}

// The node table ----------------------------------------------------------------------------------
struct NodeForm {
  const char *Name;
  uint8_t Type;
  uint8_t SubType;
  // Serves twice: as the lowest argument count, and as the index from which an empty argument
  // reads as zero.
  uint8_t MinArgs;
  uint16_t MaxArgs;
  bool (*Parse)(const Args &, Node &);
};

constexpr uint8_t HW = HARDWARE_DEVICE_PATH, AC = ACPI_DEVICE_PATH, MS = MESSAGING_DEVICE_PATH,
                  ME = MEDIA_DEVICE_PATH;
constexpr uint16_t kAnyCount = 0xffff;

// To add a form, add a row here and a parser that appends the fields after the header. Names must
// be unique, because the first match wins. The 0 types and subtypes in the generic rows are
// replaced by GenericNode.
constexpr NodeForm kForms[] = {
    {"Path", 0, 0, 2, 3, Path},
    {"HardwarePath", HW, 0, 1, 2, TypedPath<HARDWARE_DEVICE_PATH>},
    {"AcpiPath", AC, 0, 1, 2, TypedPath<ACPI_DEVICE_PATH>},
    {"Msg", MS, 0, 1, 2, TypedPath<MESSAGING_DEVICE_PATH>},
    {"MediaPath", ME, 0, 1, 2, TypedPath<MEDIA_DEVICE_PATH>},
    {"BbsPath", BBS_DEVICE_PATH, 0, 1, 2, TypedPath<BBS_DEVICE_PATH>},
    {"Pci", HW, HW_PCI_DP, 2, 2, Pci},
    {"PcCard", HW, HW_PCCARD_DP, 1, 1, Numbers<1>},
    {"MemoryMapped", HW, HW_MEMMAP_DP, 3, 3, Numbers<4, 8, 8>},
    {"VenHw", HW, HW_VENDOR_DP, 1, 2, Vendor},
    {"Ctrl", HW, HW_CONTROLLER_DP, 1, 1, Numbers<4>},
    {"BMC", HW, HW_BMC_DP, 2, 2, Numbers<1, 8>},
    {"Acpi", AC, ACPI_DP, 2, 2, Acpi},
    {"PciRoot", AC, ACPI_DP, 1, 1, AcpiShortcut<PNP_PCI_ROOT>},
    {"PcieRoot", AC, ACPI_DP, 1, 1, AcpiShortcut<PNP_PCIE_ROOT>},
    {"Floppy", AC, ACPI_DP, 1, 1, AcpiShortcut<PNP_FLOPPY>},
    {"Keyboard", AC, ACPI_DP, 1, 1, AcpiShortcut<PNP_KEYBOARD>},
    {"Serial", AC, ACPI_DP, 1, 1, AcpiShortcut<PNP_SERIAL>},
    {"ParallelPort", AC, ACPI_DP, 1, 1, AcpiShortcut<PNP_PARALLEL>},
    {"AcpiEx", AC, ACPI_EXTENDED_DP, 3, 6, AcpiEx},
    {"AcpiExp", AC, ACPI_EXTENDED_DP, 3, 3, AcpiExp},
    {"AcpiAdr", AC, ACPI_ADR_DP, 1, kAnyCount, AcpiAdr},
    {"Ata", MS, MSG_ATAPI_DP, 3, 3, Ata},
    {"Scsi", MS, MSG_SCSI_DP, 2, 2, Numbers<2, 2>},
    {"Fibre", MS, MSG_FIBRECHANNEL_DP, 2, 2, Fibre},
    {"FibreEx", MS, MSG_FIBRECHANNELEX_DP, 2, 2, FibreEx},
    {"I1394", MS, MSG_1394_DP, 1, 1, I1394},
    {"USB", MS, MSG_USB_DP, 2, 2, Numbers<1, 1>},
    {"I2O", MS, MSG_I2O_DP, 1, 1, Numbers<4>},
    {"Infiniband", MS, MSG_INFINIBAND_DP, 5, 5, Infiniband},
    {"VenMsg", MS, MSG_VENDOR_DP, 1, 2, Vendor},
    {"VenPcAnsi", MS, MSG_VENDOR_DP, 0, 0, VendorShortcut<&EFI_PC_ANSI_GUID>},
    {"VenVt100", MS, MSG_VENDOR_DP, 0, 0, VendorShortcut<&EFI_VT_100_GUID>},
    {"VenVt100Plus", MS, MSG_VENDOR_DP, 0, 0, VendorShortcut<&EFI_VT_100_PLUS_GUID>},
    {"VenUtf8", MS, MSG_VENDOR_DP, 0, 0, VendorShortcut<&EFI_VT_UTF8_GUID>},
    {"UartFlowCtrl", MS, MSG_VENDOR_DP, 1, 1, UartFlowCtrl},
    {"SAS", MS, MSG_VENDOR_DP, 4, 7, Sas},
    {"SasEx", MS, MSG_SASEX_DP, 4, 7, SasEx},
    {"MAC", MS, MSG_MAC_ADDR_DP, 2, 2, Mac},
    {"IPv4", MS, MSG_IPv4_DP, 1, 6, Ipv4},
    {"IPv6", MS, MSG_IPv6_DP, 1, 6, Ipv6},
    {"Uart", MS, MSG_UART_DP, 4, 4, Uart},
    {"UsbClass", MS, MSG_USB_CLASS_DP, 5, 5, UsbClass},
    {"UsbAudio", MS, MSG_USB_CLASS_DP, 4, 4, UsbNamedClass<0>},
    {"UsbCDCControl", MS, MSG_USB_CLASS_DP, 4, 4, UsbNamedClass<1>},
    {"UsbHID", MS, MSG_USB_CLASS_DP, 4, 4, UsbNamedClass<2>},
    {"UsbImage", MS, MSG_USB_CLASS_DP, 4, 4, UsbNamedClass<3>},
    {"UsbPrinter", MS, MSG_USB_CLASS_DP, 4, 4, UsbNamedClass<4>},
    {"UsbMassStorage", MS, MSG_USB_CLASS_DP, 4, 4, UsbNamedClass<5>},
    {"UsbHub", MS, MSG_USB_CLASS_DP, 4, 4, UsbNamedClass<6>},
    {"UsbCDCData", MS, MSG_USB_CLASS_DP, 4, 4, UsbNamedClass<7>},
    {"UsbSmartCard", MS, MSG_USB_CLASS_DP, 4, 4, UsbNamedClass<8>},
    {"UsbVideo", MS, MSG_USB_CLASS_DP, 4, 4, UsbNamedClass<9>},
    {"UsbDiagnostic", MS, MSG_USB_CLASS_DP, 4, 4, UsbNamedClass<10>},
    {"UsbWireless", MS, MSG_USB_CLASS_DP, 4, 4, UsbNamedClass<11>},
    {"UsbDeviceFirmwareUpdate", MS, MSG_USB_CLASS_DP, 3, 3, UsbNamedClass<12>},
    {"UsbIrdaBridge", MS, MSG_USB_CLASS_DP, 3, 3, UsbNamedClass<13>},
    {"UsbTestAndMeasurement", MS, MSG_USB_CLASS_DP, 3, 3, UsbNamedClass<14>},
    {"UsbWwid", MS, MSG_USB_WWID_DP, 3, 4, UsbWwid},
    {"Unit", MS, MSG_DEVICE_LOGICAL_UNIT_DP, 1, 1, Numbers<1>},
    {"Sata", MS, MSG_SATA_DP, 3, 3, Numbers<2, 2, 2>},
    {"iSCSI", MS, MSG_ISCSI_DP, 3, 7, Iscsi},
    {"Vlan", MS, MSG_VLAN_DP, 1, 1, Numbers<2>},
    {"NVMe", MS, MSG_NVME_NAMESPACE_DP, 2, 2, Nvme},
    {"Uri", MS, MSG_URI_DP, 0, kAnyCount, Uri},
    {"UFS", MS, MSG_UFS_DP, 2, 2, Numbers<1, 1>},
    {"SD", MS, MSG_SD_DP, 1, 1, Numbers<1>},
    {"eMMC", MS, MSG_EMMC_DP, 1, 1, Numbers<1>},
    {"Bluetooth", MS, MSG_BLUETOOTH_DP, 1, 1, Bluetooth},
    {"BluetoothLE", MS, MSG_BLUETOOTH_LE_DP, 2, 2, BluetoothLe},
    {"Wi-Fi", MS, MSG_WIFI_DP, 0, kAnyCount, WiFi},
    {"Dns", MS, MSG_DNS_DP, 1, kAnyCount, Dns},
    {"HD", ME, MEDIA_HARDDRIVE_DP, 3, 5, HardDrive},
    {"CDROM", ME, MEDIA_CDROM_DP, 1, 3, CdRom},
    {"VenMedia", ME, MEDIA_VENDOR_DP, 1, 2, Vendor},
    {"Media", ME, MEDIA_PROTOCOL_DP, 1, 1, Guid},
    {"FvFile", ME, MEDIA_PIWG_FW_FILE_DP, 1, 1, Guid},
    {"Fv", ME, MEDIA_PIWG_FW_VOL_DP, 1, 1, Guid},
    {"Offset", ME, MEDIA_RELATIVE_OFFSET_RANGE_DP, 2, 2, Offset},
    {"RamDisk", ME, MEDIA_RAM_DISK_DP, 4, 4, RamDisk},
    {"VirtualDisk", ME, MEDIA_RAM_DISK_DP, 3, 3, RamDiskNamed<0>},
    {"VirtualCD", ME, MEDIA_RAM_DISK_DP, 3, 3, RamDiskNamed<1>},
    {"PersistentVirtualDisk", ME, MEDIA_RAM_DISK_DP, 3, 3, RamDiskNamed<2>},
    {"PersistentVirtualCD", ME, MEDIA_RAM_DISK_DP, 3, 3, RamDiskNamed<3>},
    {"BBS", BBS_DEVICE_PATH, BBS_BBS_DP, 2, 3, Bbs},
};

// The match is exact and case-sensitive. The names are plain ASCII, so widening each character is
// enough to compare them.
const NodeForm *FindForm(View Name) {
  for (const NodeForm &Form : kForms) {
    size_t Length = std::strlen(Form.Name);
    if (Name.size() != Length) {
      continue;
    }
    bool Same = true;
    for (size_t I = 0; I < Length && Same; ++I) {
      Same = Name[I] == char16_t(Form.Name[I]);
    }
    if (Same) {
      return &Form;
    }
  }
  return nullptr;
}

// The hyphen is there for Wi-Fi.
bool IsNameChar(char16_t C) {
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') ||
         C == u'-';
}

bool FilePathNode(View Text, std::vector<uint8_t> &Out) {
  Node N(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP);
  // The name is kept as it stands, spaces included, with a NUL at the end: "EFI" takes 4 + 6 + 2 =
  // 12 bytes.
  for (char16_t C : Text) {
    N.U16(C);
  }
  N.U16(0);
  if (!N.Finish()) {
    return false;
  }
  Out.insert(Out.end(), N.B.begin(), N.B.end());
  return true;
}

// One node's text: Name(arguments) with a known name, or else a file path name.
bool ParseNode(View Text, std::vector<uint8_t> &Out) {
  // An empty node is an error, so a leading, trailing or doubled slash makes the whole text fail.
  if (Text.empty()) {
    return false;
  }
  size_t Open = 0;
  while (Open < Text.size() && IsNameChar(Text[Open])) {
    ++Open;
  }
  const NodeForm *Form = nullptr;
  // Without a parenthesis right after the name, or with an unknown name, the text is a file name:
  // both "Pci" and "Foo(1)" end up as file path nodes.
  if (Open > 0 && Open < Text.size() && Text[Open] == u'(') {
    Form = FindForm(Text.substr(0, Open));
  }
  if (Form == nullptr) {
    return FilePathNode(Text, Out);
  }
  // Once the name is known there is no falling back to a file name, so "Pci(1,0)x" fails. This
  // check also ensures that the length computed below cannot go under zero.
  if (Text.back() != u')') {
    return false;
  }
  Args A;
  A.Raw = Text.substr(Open + 1, Text.size() - Open - 2);
  A.MinArgs = Form->MinArgs;
  // The parentheses must close only at the very end.
  std::vector<View> Whole;
  // The text holds no NUL, so nothing is split and only the balance is tested. Pci(1)(2) leaves
  // "1)(2" here, which drops below depth 0 and is refused.
  if (!Split(A.Raw, u'\0', Whole)) {
    return false;
  }
  // Split would turn an empty text into one empty argument, and VenVt100() would then exceed its
  // limit of 0.
  if (!A.Raw.empty()) {
    if (!Split(A.Raw, u',', A.V)) {
      return false;
    }
    for (View &Arg : A.V) {
      Arg = Trim(Arg);
    }
  }
  if (A.V.size() < Form->MinArgs || (Form->MaxArgs != kAnyCount && A.V.size() > Form->MaxArgs)) {
    return false;
  }
  // The node is built apart from Out and appended only when complete, so a failed parser leaves no
  // partial bytes there.
  Node N(Form->Type, Form->SubType);
  if (!Form->Parse(A, N) || !N.Finish()) {
    return false;
  }
  Out.insert(Out.end(), N.B.begin(), N.B.end());
  return true;
}

// The text up to its NUL, when there is one within the bound.
bool BoundedText(const CHAR16 *Text, View &Out) {
  if (Text == nullptr) {
    return false;
  }
  size_t Length = 0;
  // Reads one character past the allowed length at most, which tells a text of exactly the limit
  // from a longer one.
  while (Length <= kMaxTextLength && Text[Length] != 0) {
    ++Length;
  }
  if (Length > kMaxTextLength) {
    return false;
  }
  Out = View(Text, Length);
  return true;
}

EFI_DEVICE_PATH_PROTOCOL *PoolPath(const std::vector<uint8_t> &Path) {
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolCopy(Path.data(), Path.size()));
}

// The result is a bare node without an end node after it. An empty text gives NULL here, whereas
// the path form accepts it.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDeviceNode(const CHAR16 *TextDeviceNode) {
  View Text;
  std::vector<View> Instances, Nodes;
  std::vector<uint8_t> Out;
  // One node: nothing that the path form would split into several.
  if (!BoundedText(TextDeviceNode, Text) || !Split(Text, u',', Instances) ||
      Instances.size() != 1 || !Split(Text, u'/', Nodes) || Nodes.size() != 1 ||
      !ParseNode(Text, Out)) {
    return nullptr;
  }
  return PoolPath(Out);
}

// Splits at commas into instances and at slashes into nodes, both only outside parentheses:
// "PciRoot(0)/Pci(1,0),PciRoot(1)" has two instances, the first with two nodes. The bytes collect
// in a vector and reach the pool only at the end, so a text that fails midway leaves no pool
// memory behind.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDevicePath(const CHAR16 *TextDevicePath) {
  View Text;
  std::vector<View> Instances;
  if (!BoundedText(TextDevicePath, Text) || !Split(Text, u',', Instances)) {
    return nullptr;
  }
  std::vector<uint8_t> Out;
  // An empty text is a valid empty path and gives just the end node.
  if (!Text.empty()) {
    for (size_t I = 0; I < Instances.size(); ++I) {
      std::vector<View> Nodes;
      if (!Split(Instances[I], u'/', Nodes)) {
        return nullptr;
      }
      for (View NodeText : Nodes) {
        if (!ParseNode(NodeText, Out)) {
          return nullptr;
        }
      }
      // The instance end goes only between instances; the last one is closed by the end of the
      // whole path.
      if (I + 1 < Instances.size()) {
        PutNodeHeader(Out, END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE,
                      END_DEVICE_PATH_LENGTH);
      }
      // Checked after each instance, so a long text stops early instead of building up the full
      // result first.
      if (Out.size() > kMaxDevicePathSize) {
        return nullptr;
      }
    }
  }
  PutEndOfPath(Out);
  return PoolPath(Out);
}

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL gFromText = {.ConvertTextToDeviceNode = ConvertTextToDeviceNode,
                                                .ConvertTextToDevicePath = ConvertTextToDevicePath};

} // namespace

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL &DevicePathFromText() {
  return gFromText;
}

} // namespace platform
