// The device path to text protocol: every standard node in its text form, any other node (or a
// standard one too short for its fields) in the generic form of its type. Nodes with a named form
// (PciRoot, VenPcAnsi, UsbHID, VirtualDisk...) print it in every mode; allowing shortcuts adds
// the AcpiExp abbreviation of extended ACPI nodes, and the display form leaves out the
// addressing details of IPv4, IPv6, HD and CDROM nodes.
#include "platform/devicepath/DevicePathProtocols.h"
#include "platform/devicepath/DevicePathText.h"
#include "platform/devicepath/DevicePathWalk.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

using namespace dptext;

// Collects the output of one conversion as UTF-16. The node writers below append to it directly
// and nothing is ever taken back, so a writer that returns false must do so before its first
// append; otherwise the generic form would follow a half-written one.
struct Text {
  std::u16string S;

  void Ascii(std::string_view A) {
    for (char C : A) {
      // Going through uint8_t keeps a byte of 0x80 or more in the range 0x80 to 0xFF; a signed
      // char would otherwise be sign-extended to 0xFFxx. Bytes map one to one, with no UTF-8
      // decoding.
      S += char16_t(uint8_t(C));
    }
  }
  // The format attribute counts the hidden this as argument 1, hence 2 and 3.
  __attribute__((format(printf, 2, 3))) void Print(const char *Format, ...) {
    char Buffer[128];
    va_list Args;
    va_start(Args, Format);
    // Output beyond 127 characters is cut off here, so text of variable length, such as node
    // strings and data bytes, goes through Ascii, Chars or HexBytes instead.
    std::vsnprintf(Buffer, sizeof Buffer, Format, Args);
    va_end(Args);
    Ascii(Buffer);
  }
  void Hex(UINT64 V) { Print("0x%llx", V); }
  void Dec(UINT64 V) { Print("%llu", V); }
  void Comma() { S += u','; }
  void Guid(const EFI_GUID &G) { Ascii(GuidText(G)); }
  void HexBytes(const uint8_t *Data, size_t Size) {
    for (size_t I = 0; I < Size; ++I) {
      Print("%02x", Data[I]);
    }
  }
  // A named value, or its number (decimal) when it has no name.
  template <size_t N> void Named(const NamedValue (&Table)[N], uint32_t Value) {
    if (const char *Name = NameOf(Table, Value)) {
      Ascii(Name);
    } else {
      Dec(Value);
    }
  }
  // An 8-byte array as one big-endian number, all digits shown.
  void ByteArray64(const uint8_t Data[8]) {
    Ascii("0x");
    HexBytes(Data, 8);
  }
  // ASCII bytes of a node up to its end or a NUL.
  void Chars(const uint8_t *Data, size_t Size) {
    for (size_t I = 0; I < Size && Data[I] != 0; ++I) {
      S += char16_t(Data[I]);
    }
  }
};

// A node whose length covers T, copied out of its unaligned bytes.
template <typename T> bool Read(const EFI_DEVICE_PATH_PROTOCOL *Node, T &Out) {
  // A node longer than T is accepted and its extra bytes are left for Tail. On false, Out is not
  // written.
  if (DevicePathNodeLength(Node) < sizeof(T)) {
    return false;
  }
  std::memcpy(&Out, Node, sizeof(T));
  return true;
}

// The subtraction is unsigned, so Offset must not exceed the node's length. A successful Read of a
// type with that size guarantees this, which is why Read comes first where a fixed part precedes
// the tail.
const uint8_t *Tail(const EFI_DEVICE_PATH_PROTOCOL *Node, size_t Offset, size_t &Size) {
  Size = DevicePathNodeLength(Node) - Offset;
  return Bytes(Node) + Offset;
}

// Takes the last byte first, so P[0] ends up lowest: 01 followed by seven zero bytes gives 1. It
// works bytewise and needs no alignment.
UINT64 Le64(const uint8_t *P) {
  UINT64 V = 0;
  for (int I = 7; I >= 0; --I) {
    V = (V << 8) | P[I];
  }
  return V;
}

// The opposite order, with P[0] highest: seven zero bytes followed by 01 give 1.
UINT64 Be64(const uint8_t *P) {
  UINT64 V = 0;
  for (int I = 0; I < 8; ++I) {
    V = (V << 8) | P[I];
  }
  return V;
}

// Shared by the hardware, messaging and media vendor nodes, which differ only in Name. Bytes after
// the GUID follow as plain hex, so data 01 02 gives "VenHw(guid,0102)"; without data the comma is
// left out too.
void Vendor(Text &T, const char *Name, const EFI_DEVICE_PATH_PROTOCOL *Node,
            const VENDOR_DEVICE_PATH &V) {
  T.Ascii(Name);
  T.S += u'(';
  T.Guid(V.Guid);
  size_t Size;
  const uint8_t *Data = Tail(Node, sizeof(V), Size);
  if (Size != 0) {
    T.Comma();
    T.HexBytes(Data, Size);
  }
  T.S += u')';
}

// HIDs and CIDs print as their 32-bit value; the parser also takes the "PNP0A03" form.
void AcpiId(Text &T, uint32_t Id) {
  T.Print("0x%08x", Id);
}

// Returns false for an unknown sub-type or a node shorter than its structure, and NodeText then
// falls back to the generic form.
bool Hardware(Text &T, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  switch (Node->SubType) {
  case HW_PCI_DP: {
    PCI_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("Pci(0x%x,0x%x)", N.Device, N.Function);
    return true;
  }
  case HW_PCCARD_DP: {
    PCCARD_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("PcCard(0x%x)", N.FunctionNumber);
    return true;
  }
  case HW_MEMMAP_DP: {
    MEMMAP_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("MemoryMapped(%u,0x%llx,0x%llx)", N.MemoryType, N.StartingAddress, N.EndingAddress);
    return true;
  }
  case HW_VENDOR_DP: {
    VENDOR_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    Vendor(T, "VenHw", Node, N);
    return true;
  }
  case HW_CONTROLLER_DP: {
    CONTROLLER_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("Ctrl(0x%x)", N.ControllerNumber);
    return true;
  }
  case HW_BMC_DP: {
    BMC_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    // BaseAddress is a byte array in the node, so it is assembled explicitly as little-endian.
    T.Print("BMC(%u,0x%llx)", N.InterfaceType, Le64(N.BaseAddress));
    return true;
  }
  default:
    return false;
  }
}

// The three strings behind an extended ACPI node, each NUL-terminated inside the node.
bool AcpiStrings(const EFI_DEVICE_PATH_PROTOCOL *Node, std::string_view Out[3]) {
  // The views in Out point into the node itself, so they are valid only as long as the node is.
  size_t Size;
  const char *P =
      reinterpret_cast<const char *>(Tail(Node, sizeof(ACPI_EXTENDED_HID_DEVICE_PATH), Size));
  for (int I = 0; I < 3; ++I) {
    // The search is limited to the bytes left in the node. A missing terminator, or no bytes left
    // at all, makes the whole node print in generic form.
    const void *Nul = std::memchr(P, 0, Size);
    if (Nul == nullptr) {
      return false;
    }
    size_t Length = size_t(static_cast<const char *>(Nul) - P);
    Out[I] = std::string_view(P, Length);
    P += Length + 1;
    // Step past the string and its NUL together: for an empty string, "AB" and an empty string,
    // Size goes 5, 4, 1, 0.
    Size -= Length + 1;
  }
  return true;
}

// Shortcuts affects only the extended node; a plain node with a listed HID gets its short name in
// either mode.
bool Acpi(Text &T, const EFI_DEVICE_PATH_PROTOCOL *Node, bool Shortcuts) {
  switch (Node->SubType) {
  case ACPI_DP: {
    ACPI_HID_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    for (const AcpiShortcut &S : kAcpiShortcuts) {
      if (S.Hid == N.HID) {
        T.Print("%s(0x%x)", S.Name, N.UID);
        return true;
      }
    }
    T.Ascii("Acpi(");
    AcpiId(T, N.HID);
    T.Print(",0x%x)", N.UID);
    return true;
  }
  case ACPI_EXTENDED_DP: {
    ACPI_EXTENDED_HID_DEVICE_PATH N;
    std::string_view Str[3]; // HIDSTR, UIDSTR, CIDSTR
    if (!Read(Node, N) || !AcpiStrings(Node, Str)) {
      return false;
    }
    // The abbreviation shows only HID, CID and the UID string. It is used only when the numeric
    // UID is 0 and the other two strings are empty, so that nothing with content is dropped.
    if (Shortcuts && Str[0].empty() && Str[2].empty() && !Str[1].empty() && N.UID == 0) {
      T.Ascii("AcpiExp(");
      AcpiId(T, N.HID);
      T.Comma();
      AcpiId(T, N.CID);
      T.Comma();
      T.Ascii(Str[1]);
      T.S += u')';
      return true;
    }
    T.Ascii("AcpiEx(");
    AcpiId(T, N.HID);
    T.Comma();
    AcpiId(T, N.CID);
    T.Print(",0x%x,", N.UID);
    T.Ascii(Str[0]);
    T.Comma();
    // The text order differs from the node order: the CID string is written before the UID string,
    // so index 2 comes before index 1.
    T.Ascii(Str[2]);
    T.Comma();
    T.Ascii(Str[1]);
    T.S += u')';
    return true;
  }
  case ACPI_ADR_DP: {
    size_t Length = DevicePathNodeLength(Node);
    // The node is a 4-byte header and then a list of 4-byte values, at least one of them. A length
    // of 12 gives two values; a length of 10 leaves a partial value and is refused.
    if (Length < sizeof(ACPI_ADR_DEVICE_PATH) || (Length - 4) % 4 != 0) {
      return false;
    }
    T.Ascii("AcpiAdr(");
    for (size_t Offset = 4; Offset < Length; Offset += 4) {
      uint32_t Adr;
      // Copied instead of dereferenced, since the node may start at an unaligned address.
      std::memcpy(&Adr, Bytes(Node) + Offset, 4);
      if (Offset > 4) {
        T.Comma();
      }
      T.Hex(Adr);
    }
    T.S += u')';
    return true;
  }
  default:
    return false;
  }
}

// SAS topology: "NoTopology", or SAS|SATA,Internal|External,Direct|Expanded[,DriveBay].
void SasTopology(Text &T, uint16_t Topology) {
  // The low four bits select the form. For 0x0152 the kind is 2, 0x10 is set, 0x20 is clear, 0x40
  // is set and the high byte is 1, which gives "SATA,Internal,Expanded,2".
  uint16_t Kind = Topology & 0x0f;
  if (Kind == 0) {
    T.Ascii("NoTopology");
    return;
  }
  if (Kind > 2) {
    // Kinds above 2 have no breakdown here, so the whole field is printed as a number and no bits
    // are lost.
    T.Hex(Topology);
    return;
  }
  T.Ascii(Topology & 0x10 ? "SATA," : "SAS,");
  T.Ascii(Topology & 0x20 ? "External," : "Internal,");
  T.Ascii(Topology & 0x40 ? "Expanded" : "Direct");
  if (Kind == 2) {
    // The high byte stores the drive bay less one, so 0 prints as 1.
    T.Print(",%u", (Topology >> 8) + 1u);
  }
}

// Tries the specific forms first and ends with "VenMsg", which fits any GUID. Only a node too
// short for the GUID returns false.
bool MessagingVendor(Text &T, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  VENDOR_DEVICE_PATH V;
  if (!Read(Node, V)) {
    return false;
  }
  size_t Length = DevicePathNodeLength(Node);
  for (const VendorName &Name : kTerminalTypes) {
    // The length must match exactly because the "Name()" form has no place for data. The same GUID
    // with extra bytes falls through to "VenMsg", which prints them.
    if (V.Guid == *Name.Guid && Length == sizeof(V)) {
      T.Print("%s()", Name.Name);
      return true;
    }
  }
  UART_FLOW_CONTROL_DEVICE_PATH F;
  if (V.Guid == DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL && Length == sizeof(F)) {
    // The result can be ignored: the length was just compared with sizeof(F), so Read succeeds.
    // The SAS branch below relies on the same check.
    Read(Node, F);
    T.Ascii("UartFlowCtrl(");
    if (const char *Name = NameOf(kFlowControl, F.FlowControlMap)) {
      T.Ascii(Name);
    } else {
      T.Hex(F.FlowControlMap);
    }
    T.S += u')';
    return true;
  }
  SAS_DEVICE_PATH S;
  if (V.Guid == EFI_SAS_DEVICE_PATH_GUID && Length == sizeof(S)) {
    Read(Node, S);
    T.Print("SAS(0x%llx,0x%llx,0x%x,", S.SasAddress, S.Lun, S.RelativeTargetPort);
    SasTopology(T, S.DeviceTopology);
    T.S += u')';
    return true;
  }
  Vendor(T, "VenMsg", Node, V);
  return true;
}

// The result is true on each path, because "UsbClass(" takes whatever the table does not name. The
// return value only lets the caller chain it after Read.
bool UsbClass(Text &T, const USB_CLASS_DEVICE_PATH &N) {
  for (const UsbClassName &C : kUsbClassNames) {
    if (C.Class != N.DeviceClass) {
      continue;
    }
    // For this class the name already implies the sub-class, so only the protocol is printed. A
    // sub-class without a row, such as 4, runs through the table and ends as
    // "UsbClass(...,254,4,protocol)".
    if (C.Class == kUsbApplicationClass) {
      if (C.SubClass == N.DeviceSubClass) {
        T.Print("%s(0x%x,0x%x,%u)", C.Name, N.VendorId, N.ProductId, N.DeviceProtocol);
        return true;
      }
      continue;
    }
    T.Print("%s(0x%x,0x%x,%u,%u)", C.Name, N.VendorId, N.ProductId, N.DeviceSubClass,
            N.DeviceProtocol);
    return true;
  }
  T.Print("UsbClass(0x%x,0x%x,%u,%u,%u)", N.VendorId, N.ProductId, N.DeviceClass, N.DeviceSubClass,
          N.DeviceProtocol);
  return true;
}

// The remote address is printed in both forms. The full form adds protocol, origin, local address,
// gateway and mask, in that order.
void Ipv4(Text &T, const IPv4_DEVICE_PATH &N, bool Display) {
  T.Ascii("IPv4(");
  T.Ascii(Ipv4Text(N.RemoteIpAddress.Addr));
  if (!Display) {
    T.Comma();
    T.Named(kIpProtocols, N.Protocol);
    T.Ascii(N.StaticIpAddress ? ",Static," : ",DHCP,");
    T.Ascii(Ipv4Text(N.LocalIpAddress.Addr));
    T.Comma();
    T.Ascii(Ipv4Text(N.GatewayIpAddress.Addr));
    T.Comma();
    T.Ascii(Ipv4Text(N.SubnetMask.Addr));
  }
  T.S += u')';
}

// Same scheme as Ipv4, but the address origin has three named values and a prefix length takes the
// place of the mask.
void Ipv6(Text &T, const IPv6_DEVICE_PATH &N, bool Display) {
  T.Ascii("IPv6(");
  T.Ascii(Ipv6Text(N.RemoteIpAddress.Addr));
  if (!Display) {
    T.Comma();
    T.Named(kIpProtocols, N.Protocol);
    T.Comma();
    T.Named(kIpv6Origins, N.IpAddressOrigin);
    T.Comma();
    T.Ascii(Ipv6Text(N.LocalIpAddress.Addr));
    T.Comma();
    T.Ascii(Ipv6Text(N.GatewayIpAddress.Addr));
    T.Print(",%u", N.PrefixLength);
  }
  T.S += u')';
}

// The target name is the variable part behind the fixed structure, yet it comes first in the text.
void Iscsi(Text &T, const EFI_DEVICE_PATH_PROTOCOL *Node, const ISCSI_DEVICE_PATH &N) {
  size_t Size;
  const uint8_t *Name = Tail(Node, sizeof(N), Size);
  T.Ascii("iSCSI(");
  T.Chars(Name, Size);
  // The LUN is a byte array read with its first byte highest: 00 01 and six zero bytes print as
  // 0x1000000000000.
  T.Print(",%u,0x%llx,", N.TargetPortalGroupTag, Be64(N.Lun));
  T.Ascii(N.LoginOption & ISCSI_LOGIN_OPTION_HEADER_DIGEST_CRC32C ? "CRC32C," : "None,");
  T.Ascii(N.LoginOption & ISCSI_LOGIN_OPTION_DATA_DIGEST_CRC32C ? "CRC32C," : "None,");
  // This flag is tested first, so the CHAP bit matters only when it is clear; with neither set the
  // text says "CHAP_BI".
  if (N.LoginOption & ISCSI_LOGIN_OPTION_AUTHMETHOD_NON) {
    T.Ascii("None,");
  } else {
    T.Ascii(N.LoginOption & ISCSI_LOGIN_OPTION_CHAP_UNI ? "CHAP_UNI," : "CHAP_BI,");
  }
  if (N.NetworkProtocol == 0) {
    T.Ascii("TCP");
  } else {
    T.Dec(N.NetworkProtocol);
  }
  T.S += u')';
}

// Display is passed on only to the IPv4 and IPv6 nodes; the other sub-types print the same text in
// both forms. As in Hardware, false is returned before anything has been appended.
bool Messaging(Text &T, const EFI_DEVICE_PATH_PROTOCOL *Node, bool Display) {
  switch (Node->SubType) {
  case MSG_ATAPI_DP: {
    ATAPI_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Ascii("Ata(");
    T.Named(kAtaControllers, N.PrimarySecondary);
    T.Comma();
    T.Named(kAtaDrives, N.SlaveMaster);
    T.Print(",%u)", N.Lun);
    return true;
  }
  case MSG_SCSI_DP: {
    SCSI_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("Scsi(%u,%u)", N.Pun, N.Lun);
    return true;
  }
  case MSG_FIBRECHANNEL_DP: {
    FIBRECHANNEL_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("Fibre(0x%llx,0x%llx)", N.WWN, N.Lun);
    return true;
  }
  case MSG_FIBRECHANNELEX_DP: {
    FIBRECHANNELEX_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Ascii("FibreEx(");
    T.ByteArray64(N.WWN);
    T.Comma();
    T.ByteArray64(N.Lun);
    T.S += u')';
    return true;
  }
  case MSG_1394_DP: {
    F1394_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("I1394(0x%016llx)", N.Guid);
    return true;
  }
  case MSG_USB_DP: {
    USB_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("USB(%u,%u)", N.ParentPortNumber, N.InterfaceNumber);
    return true;
  }
  case MSG_I2O_DP: {
    I2O_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("I2O(%u)", N.Tid);
    return true;
  }
  case MSG_INFINIBAND_DP: {
    INFINIBAND_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    EFI_GUID Gid;
    // PortGid is copied into a real EFI_GUID, which gives it the right alignment before it is
    // printed in registry form.
    std::memcpy(&Gid, N.PortGid, sizeof Gid);
    T.Print("Infiniband(0x%x,", N.ResourceFlags);
    T.Guid(Gid);
    T.Print(",0x%llx,0x%llx,0x%llx)", N.ServiceId, N.TargetPortId, N.DeviceId);
    return true;
  }
  case MSG_VENDOR_DP:
    return MessagingVendor(T, Node);
  case MSG_MAC_ADDR_DP: {
    MAC_ADDR_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Ascii("MAC(");
    // Interface types 0 and 1 show a 6-byte address, 12 digits; for other types the whole address
    // field is printed, padding included.
    T.HexBytes(N.MacAddress.Addr, N.IfType <= 1 ? 6 : sizeof(N.MacAddress.Addr));
    T.Print(",%u)", N.IfType);
    return true;
  }
  case MSG_IPv4_DP: {
    IPv4_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    Ipv4(T, N, Display);
    return true;
  }
  case MSG_IPv6_DP: {
    IPv6_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    Ipv6(T, N, Display);
    return true;
  }
  case MSG_UART_DP: {
    UART_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("Uart(%llu,%u,", N.BaudRate, N.DataBits);
    T.Named(kUartParity, N.Parity);
    T.Comma();
    T.Named(kUartStopBits, N.StopBits);
    T.S += u')';
    return true;
  }
  case MSG_USB_CLASS_DP: {
    USB_CLASS_DEVICE_PATH N;
    return Read(Node, N) && UsbClass(T, N);
  }
  case MSG_USB_WWID_DP: {
    USB_WWID_DEVICE_PATH N;
    size_t Size;
    // The comma expression calls Tail only to set Size, and the || makes sure Read has accepted
    // the node first. An odd number of bytes cannot be whole UTF-16 units and is refused.
    if (!Read(Node, N) || (Tail(Node, sizeof(N), Size), Size % 2 != 0)) {
      return false;
    }
    const uint8_t *Serial = Tail(Node, sizeof(N), Size);
    T.Print("UsbWwid(0x%x,0x%x,%u,", N.VendorId, N.ProductId, N.InterfaceNumber);
    for (size_t I = 0; I + 1 < Size; I += 2) {
      // Units are put together from two bytes, low byte first, so the serial number needs no
      // alignment.
      T.S += char16_t(Serial[I] | (Serial[I + 1] << 8));
    }
    T.S += u')';
    return true;
  }
  case MSG_DEVICE_LOGICAL_UNIT_DP: {
    DEVICE_LOGICAL_UNIT_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("Unit(%u)", N.Lun);
    return true;
  }
  case MSG_SATA_DP: {
    SATA_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("Sata(%u,%u,%u)", N.HBAPortNumber, N.PortMultiplierPortNumber, N.Lun);
    return true;
  }
  case MSG_ISCSI_DP: {
    ISCSI_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    Iscsi(T, Node, N);
    return true;
  }
  case MSG_VLAN_DP: {
    VLAN_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("Vlan(%u)", N.VlanId);
    return true;
  }
  case MSG_SASEX_DP: {
    SASEX_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Ascii("SasEx(");
    T.ByteArray64(N.SasAddress);
    T.Comma();
    T.ByteArray64(N.Lun);
    T.Print(",0x%x,", N.RelativeTargetPort);
    SasTopology(T, N.DeviceTopology);
    T.S += u')';
    return true;
  }
  case MSG_NVME_NAMESPACE_DP: {
    NVME_NAMESPACE_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("NVMe(0x%x,", N.NamespaceId);
    for (int I = 0; I < 8; ++I) {
      T.Print(I == 0 ? "%02x" : "-%02x", N.NamespaceUuid[I]);
    }
    T.S += u')';
    return true;
  }
  case MSG_URI_DP: {
    size_t Size;
    const uint8_t *Uri = Tail(Node, sizeof(URI_DEVICE_PATH), Size);
    T.Ascii("Uri(");
    T.Chars(Uri, Size);
    T.S += u')';
    return true;
  }
  case MSG_UFS_DP: {
    UFS_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("UFS(%u,%u)", N.Pun, N.Lun);
    return true;
  }
  case MSG_SD_DP:
  case MSG_EMMC_DP: {
    SD_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    // Both node kinds are read through the same structure; only the name differs.
    T.Print(Node->SubType == MSG_SD_DP ? "SD(%u)" : "eMMC(%u)", N.SlotNumber);
    return true;
  }
  case MSG_BLUETOOTH_DP:
  case MSG_BLUETOOTH_LE_DP: {
    // The LE structure serves both kinds. For plain Bluetooth only the shorter node is copied into
    // its front, the rest stays zero, and Type is printed for LE alone.
    BLUETOOTH_LE_DEVICE_PATH N{};
    bool Le = Node->SubType == MSG_BLUETOOTH_LE_DP;
    if (DevicePathNodeLength(Node) < (Le ? sizeof(N) : sizeof(BLUETOOTH_DEVICE_PATH))) {
      return false;
    }
    std::memcpy(&N, Node, Le ? sizeof(N) : sizeof(BLUETOOTH_DEVICE_PATH));
    T.Ascii(Le ? "BluetoothLE(" : "Bluetooth(");
    for (int I = 0; I < 6; ++I) {
      T.Print(I == 0 ? "%02x" : ":%02x", N.Address[I]);
    }
    if (Le) {
      T.Print(",%u", N.Type);
    }
    T.S += u')';
    return true;
  }
  case MSG_WIFI_DP: {
    WIFI_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Ascii("Wi-Fi(");
    // The size bounds the copy when the name fills the whole field and no NUL follows it.
    T.Chars(N.SSId, sizeof N.SSId);
    T.S += u')';
    return true;
  }
  case MSG_DNS_DP: {
    DNS_DEVICE_PATH N;
    size_t Size;
    // Each server takes a 16-byte slot, for IPv4 as well, so a tail of 32 bytes means two servers.
    // A tail that is not a multiple of 16 is refused, while an empty one prints "Dns()".
    if (!Read(Node, N) || (Tail(Node, sizeof(N), Size), Size % 16 != 0)) {
      return false;
    }
    const uint8_t *Server = Tail(Node, sizeof(N), Size);
    T.Ascii("Dns(");
    for (size_t Offset = 0; Offset < Size; Offset += 16) {
      if (Offset != 0) {
        T.Comma();
      }
      // For IPv4 only the first four bytes of the slot are used.
      T.Ascii(N.IsIPv6 ? Ipv6Text(Server + Offset) : Ipv4Text(Server + Offset));
    }
    T.S += u')';
    return true;
  }
  default:
    return false;
  }
}

// Display shortens only the hard drive and CD-ROM nodes, where it leaves out start and size.
bool Media(Text &T, const EFI_DEVICE_PATH_PROTOCOL *Node, bool Display) {
  switch (Node->SubType) {
  case MEDIA_HARDDRIVE_DP: {
    HARDDRIVE_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("HD(%u,", N.PartitionNumber);
    T.Named(kPartitionTypes, N.SignatureType);
    T.Comma();
    // The signature field is read according to its type: the first four bytes as one number for
    // MBR, the bytes of a GUID for GPT. Other types print "0", whatever the field holds.
    if (N.SignatureType == SIGNATURE_TYPE_MBR) {
      uint32_t Signature;
      std::memcpy(&Signature, N.Signature, 4);
      T.Print("0x%08x", Signature);
    } else if (N.SignatureType == SIGNATURE_TYPE_GUID) {
      EFI_GUID Guid;
      std::memcpy(&Guid, N.Signature, sizeof Guid);
      T.Guid(Guid);
    } else {
      T.Ascii("0");
    }
    if (!Display) {
      T.Print(",0x%llx,0x%llx", N.PartitionStart, N.PartitionSize);
    }
    T.S += u')';
    return true;
  }
  case MEDIA_CDROM_DP: {
    CDROM_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("CDROM(%u", N.BootEntry);
    if (!Display) {
      T.Print(",0x%llx,0x%llx", N.PartitionStart, N.PartitionSize);
    }
    T.S += u')';
    return true;
  }
  case MEDIA_VENDOR_DP: {
    VENDOR_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    Vendor(T, "VenMedia", Node, N);
    return true;
  }
  case MEDIA_FILEPATH_DP: {
    size_t Size;
    const uint8_t *Name = Tail(Node, sizeof(FILEPATH_DEVICE_PATH), Size);
    // The name is printed bare, with no "Name(...)" around it. It ends at a NUL or at the node's
    // end, and an odd last byte is ignored. An empty name appends nothing but still counts as
    // handled.
    for (size_t I = 0; I + 1 < Size; I += 2) {
      char16_t C = char16_t(Name[I] | (Name[I + 1] << 8));
      if (C == 0) {
        break;
      }
      T.S += C;
    }
    return true;
  }
  case MEDIA_PROTOCOL_DP:
  case MEDIA_PIWG_FW_FILE_DP:
  case MEDIA_PIWG_FW_VOL_DP: {
    VENDOR_DEVICE_PATH N; // the same layout: a header and a GUID
    if (!Read(Node, N)) {
      return false;
    }
    T.Ascii(Node->SubType == MEDIA_PROTOCOL_DP       ? "Media("
            : Node->SubType == MEDIA_PIWG_FW_FILE_DP ? "FvFile("
                                                     : "Fv(");
    T.Guid(N.Guid);
    T.S += u')';
    return true;
  }
  case MEDIA_RELATIVE_OFFSET_RANGE_DP: {
    MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    T.Print("Offset(0x%llx,0x%llx)", N.StartingOffset, N.EndingOffset);
    return true;
  }
  case MEDIA_RAM_DISK_DP: {
    MEDIA_RAM_DISK_DEVICE_PATH N;
    if (!Read(Node, N)) {
      return false;
    }
    // The addresses are stored as two 32-bit halves, low half first: {0x1000, 0x1} becomes
    // 0x100001000. The cast must come before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    UINT64 Start = N.StartingAddr[0] | (UINT64(N.StartingAddr[1]) << 32);
    UINT64 End = N.EndingAddr[0] | (UINT64(N.EndingAddr[1]) << 32);
    for (const VendorName &Name : kRamDiskTypes) {
      if (N.TypeGuid == *Name.Guid) {
        T.Print("%s(0x%llx,0x%llx,%u)", Name.Name, Start, End, N.Instance);
        return true;
      }
    }
    // A type GUID without a name is printed as a last argument, so the text still identifies the
    // disk type.
    T.Print("RamDisk(0x%llx,0x%llx,%u,", Start, End, N.Instance);
    T.Guid(N.TypeGuid);
    T.S += u')';
    return true;
  }
  default:
    return false;
  }
}

bool Bbs(Text &T, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  BBS_BBS_DEVICE_PATH N;
  // The sub-type test comes first, and either failure sends the node to the generic form before T
  // is touched.
  if (Node->SubType != BBS_BBS_DP || !Read(Node, N)) {
    return false;
  }
  size_t Size;
  const uint8_t *Description = Tail(Node, sizeof(N), Size);
  T.Ascii("BBS(");
  T.Named(kBbsTypes, N.DeviceType);
  T.Comma();
  T.Chars(Description, Size);
  T.Print(",0x%x)", N.StatusFlag);
  return true;
}

// The fallback keeps the sub-type and the raw bytes behind the header. A hardware node of sub-type
// 9 with bytes 01 ff prints "HardwarePath(9,01ff)", and without bytes "HardwarePath(9)". The node
// must be at least as long as its header.
void Generic(Text &T, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (const char *Name = GenericNameOfType(Node->Type)) {
    T.Print("%s(%u", Name, Node->SubType);
  } else {
    T.Print("Path(%u,%u", Node->Type, Node->SubType);
  }
  size_t Size;
  const uint8_t *Data = Tail(Node, sizeof(EFI_DEVICE_PATH_PROTOCOL), Size);
  if (Size != 0) {
    T.Comma();
    T.HexBytes(Data, Size);
  }
  T.S += u')';
}

// Picks the writer by node type. Display reaches only messaging and media nodes, Shortcuts only
// ACPI nodes.
void NodeText(Text &T, const EFI_DEVICE_PATH_PROTOCOL *Node, bool Display, bool Shortcuts) {
  bool Done = false;
  switch (Node->Type) {
  case HARDWARE_DEVICE_PATH:
    Done = Hardware(T, Node);
    break;
  case ACPI_DEVICE_PATH:
    Done = Acpi(T, Node, Shortcuts);
    break;
  case MESSAGING_DEVICE_PATH:
    Done = Messaging(T, Node, Display);
    break;
  case MEDIA_DEVICE_PATH:
    Done = Media(T, Node, Display);
    break;
  case BBS_DEVICE_PATH:
    Done = Bbs(T, Node);
    break;
  default:
    break;
  }
  // Covers unknown types and sub-types as well as nodes their writer refused. It relies on a
  // refusing writer having left T unchanged.
  if (!Done) {
    Generic(T, Node);
  }
}

// The extra unit copies the terminating NUL that c_str() provides, so an empty text still becomes
// a valid one-unit string.
CHAR16 *PoolText(const std::u16string &S) {
  return static_cast<CHAR16 *>(PoolCopy(S.c_str(), (S.size() + 1) * sizeof(CHAR16)));
}

CHAR16 *EFIAPI ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL *DeviceNode,
                                       BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // A node shorter than its own header is refused, because Generic subtracts the header size from
  // the length. An end node gets no special treatment here and prints in the "Path(" form.
  if (DeviceNode == nullptr || DevicePathNodeLength(DeviceNode) < sizeof(*DeviceNode)) {
    return nullptr;
  }
  Text T;
  NodeText(T, DeviceNode, DisplayOnly, AllowShortcuts);
  return PoolText(T.S);
}

CHAR16 *EFIAPI ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                       BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // The walk below checks no node lengths itself, so a path that measures 0 is turned away before
  // the first step.
  if (MeasureDevicePath(DevicePath) == 0) {
    return nullptr;
  }
  Text T;
  bool InstanceStart = true;
  for (auto *Node = DevicePath; !IsEndOfPath(Node); Node = NextNode(Node)) {
    // The loop stops at the end of the whole path, so an end node seen here only separates two
    // instances. It becomes a comma, and the flag keeps a '/' from following it:
    // "PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x0)/Pci(0x2,0x0)".
    if (IsEndNode(Node)) {
      T.Comma();
      InstanceStart = true;
      continue;
    }
    if (!InstanceStart) {
      T.S += u'/';
    }
    InstanceStart = false;
    NodeText(T, Node, DisplayOnly, AllowShortcuts);
  }
  // A path that holds only its end node returns an empty string here, not null.
  return PoolText(T.S);
}

// One table with static lifetime serves all users; conversions keep their state in a local Text,
// so the table holds only the two function pointers.
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL gToText = {.ConvertDeviceNodeToText = ConvertDeviceNodeToText,
                                            .ConvertDevicePathToText = ConvertDevicePathToText};

} // namespace

// Returns the same object on each call, so its address can be handed out as a protocol interface
// and stays valid while the program runs.
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL &DevicePathToText() {
  return gToText;
}

} // namespace platform
