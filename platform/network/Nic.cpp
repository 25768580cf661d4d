// The NIC's handles and their smaller protocols: the `--nic` value, the device paths, a PCI I/O
// protocol for the adapter (its location and a configuration space that says "Ethernet
// controller"; no BARs), the network interface identifier and adapter information.
//
// The NIC handle opens the adapter's PCI I/O BY_CHILD_CONTROLLER, so the handle database sees
// it as the adapter's child. Adapter information reports the media state from the link's carrier
// at each call, the UNDI IPv6 support, and, with `netboot`, a network-boot block.
#include "platform/network/Nic.h"

#include "platform/core/Records.h"
#include "uefi/DevicePathNodes.h"

#include <cstring>

namespace platform::net {
namespace {

// Turns an option string into a configuration, builds an adapter record from it and publishes that
// record on two handles. ParseNicConfig fills the configuration; AddNic opens the link, builds the
// device paths and protocol tables, installs them and finally hands the record to the list behind
// Nics. Callbacks that need the record recover it from their This pointer, while NicFromSnp
// searches the list instead. AddNic also stores the boot services in gBs, and the adapter
// information calls allocate their results through it, so it has to run before they can be used.
EFI_BOOT_SERVICES *gBs = nullptr;
std::vector<std::unique_ptr<Nic>> *gNics = nullptr;

// Creates the list on first use and never deletes it, so no destructor runs for it at process
// exit; ResetNics only empties it.
std::vector<std::unique_ptr<Nic>> &NicList() {
  if (gNics == nullptr) {
    gNics = new std::vector<std::unique_ptr<Nic>>();
  }
  return *gNics;
}

// Steps back from the PciIo member to the Nic that contains it, using the signature to recognise
// the record. Callers test the result for null before using it.
Nic *FromPciIo(EFI_PCI_IO_PROTOCOL *This) {
  return RecordFromInterface<Nic, &Nic::PciIo, Nic::kSignature>(This);
}
Nic *FromAip(EFI_ADAPTER_INFORMATION_PROTOCOL *This) {
  return RecordFromInterface<Nic, &Nic::Aip, Nic::kSignature>(This);
}

// Accepts Text only if all of it is a number in the given base and no larger than Max; Out is
// untouched on failure. For example, "1f" with base 16 and Max 31 gives 31, while "20" is 32 and
// is refused.
bool ParseNumber(const std::string &Text, int Base, unsigned Max, unsigned &Out) {
  // strtoul turns an empty string into 0 with End at the terminator, which the check below would
  // accept as a valid number.
  if (Text.empty()) {
    return false;
  }
  char *End = nullptr;
  unsigned long V = std::strtoul(Text.c_str(), &End, Base);
  // Trailing characters leave End short of the terminator. A value too large for unsigned long
  // comes back as ULONG_MAX, which exceeds each Max used here.
  if (*End != '\0' || V > Max) {
    return false;
  }
  Out = unsigned(V);
  return true;
}

// Reads B:D.F in hexadecimal: "0:1f.2" has its colon at 1 and its dot at 4, so the device text is
// the 2 characters "1f", giving bus 0, device 31, function 2. A form with a leading segment such
// as "0000:00:03.0" fails, because the device text becomes "00:03".
bool ParsePci(const std::string &Text, NicConfig &C) {
  size_t Colon = Text.find(':'), Dot = Text.find('.');
  unsigned Bus, Device, Function;
  if (Colon == std::string::npos || Dot == std::string::npos || Dot < Colon ||
      !ParseNumber(Text.substr(0, Colon), 16, 255, Bus) ||
      !ParseNumber(Text.substr(Colon + 1, Dot - Colon - 1), 16, 31, Device) ||
      !ParseNumber(Text.substr(Dot + 1), 16, 7, Function)) {
    return false;
  }
  // Stored only after all three numbers have parsed, so a bad address changes nothing in C.
  // DeviceGiven stops AddNic from choosing a device number itself.
  C.Bus = uint8_t(Bus);
  C.Device = uint8_t(Device);
  C.Function = uint8_t(Function);
  C.DeviceGiven = true;
  return true;
}

// Copies the node's raw bytes, so Node must be a plain structure whose size equals the length in
// its header; otherwise a walk along the path would miss the next node.
template <typename Node> void AppendNode(std::vector<uint8_t> &Path, const Node &N) {
  auto *Bytes = reinterpret_cast<const uint8_t *>(&N);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(Node));
}

// Size covers the whole node including this header. It is split into two bytes, low byte first, so
// 0x0125 would be stored as 0x25, 0x01.
void SetHeader(EFI_DEVICE_PATH_PROTOCOL &H, UINT8 Type, UINT8 SubType, size_t Size) {
  H.Type = Type;
  H.SubType = SubType;
  H.Length[0] = UINT8(Size);
  H.Length[1] = UINT8(Size >> 8);
}

void AppendEnd(std::vector<uint8_t> &Path) {
  EFI_DEVICE_PATH_PROTOCOL End{};
  SetHeader(End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH);
  AppendNode(Path, End);
}

// Appends to both paths, so it expects them empty and must run once per Nic. The link must already
// be open, because the MAC node takes its address from it.
void BuildPaths(Nic &N) {
  ACPI_HID_DEVICE_PATH Root{};
  SetHeader(Root.Header, ACPI_DEVICE_PATH, ACPI_DP, sizeof(Root));
  Root.HID = 0x0a0341d0; // PNP0A03, the PCI root
  Root.UID = 0;
  PCI_DEVICE_PATH Pci{};
  SetHeader(Pci.Header, HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(Pci));
  Pci.Device = N.Config.Device;
  Pci.Function = N.Config.Function;
  AppendNode(N.PciPath, Root);
  AppendNode(N.PciPath, Pci);
  // Copied before the end node is added. After it, the MAC node would sit behind a terminator and
  // a walk along the path would never reach it.
  N.NicPath = N.PciPath;
  AppendEnd(N.PciPath);
  MAC_ADDR_DEVICE_PATH Mac{};
  SetHeader(Mac.Header, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(Mac));
  // The address field is longer than six bytes; the rest stays zero from the initialiser, so equal
  // adapters give byte-identical paths.
  std::memcpy(Mac.MacAddress.Addr, N.Wire.Mac(), 6);
  Mac.IfType = 1;
  AppendNode(N.NicPath, Mac);
  AppendEnd(N.NicPath);
}

// PCI I/O: a network controller with nothing behind its BARs. ------------------------------------

// The first 64 bytes of configuration space: vendor and device of our own, class 02/00/00.
void ConfigSpace(const Nic &, uint8_t (&Space)[256]) {
  // Everything past the leading bytes stays zero, including the BAR registers, so a driver that
  // reads them finds no resources.
  std::memset(Space, 0, sizeof(Space));
  const uint8_t Head[] = {0xf4, 0x1a, 0x00, 0x10, 0x06, 0x00, 0x10, 0x00,
                          0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(Space, Head, sizeof(Head));
}

// The low two bits of the width select 1, 2, 4 or 8 bytes: width code 2 gives 1 << 2, which is 4.
UINTN WidthBytes(EFI_PCI_IO_PROTOCOL_WIDTH Width) {
  return UINTN(1) << (UINT32(Width) & 3);
}

// Serves reads from an image rebuilt at each call, so nothing is remembered between calls. Widths
// above Uint64, the FIFO and fill variants, are refused because the copy below only handles a
// plain ascending transfer.
EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                          UINTN Count, VOID *Buffer) {
  Nic *N = FromPciIo(This);
  if (N == nullptr || Buffer == nullptr || Width > EfiPciIoWidthUint64) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Bytes = WidthBytes(Width) * Count;
  // Offset is tested first so that 256 - Offset cannot wrap. At offset 252, one 4-byte read just
  // fits, while two need 8 bytes and are refused.
  if (Offset > 256 || Bytes > 256 - Offset) {
    return EFI_UNSUPPORTED;
  }
  uint8_t Space[256];
  ConfigSpace(*N, Space);
  std::memcpy(Buffer, Space + Offset, Bytes);
  return EFI_SUCCESS;
}

// Width, offset and buffer are not examined, and later reads still return the image from
// ConfigSpace unchanged.
EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN,
                           VOID *) {
  return FromPciIo(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS; // writes are ignored
}

EFI_STATUS EFIAPI PciGetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus,
                                 UINTN *Device, UINTN *Function) {
  Nic *N = FromPciIo(This);
  if (N == nullptr || Segment == nullptr || Bus == nullptr || Device == nullptr ||
      Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = 0;
  *Bus = N->Config.Bus;
  *Device = N->Config.Device;
  *Function = N->Config.Function;
  return EFI_SUCCESS;
}

// The operation is not looked at: get, set, enable and disable all succeed, and a caller that
// passes Result is told that no attributes are present.
EFI_STATUS EFIAPI PciAttributes(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION,
                                UINT64, UINT64 *Result) {
  if (FromPciIo(This) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Result != nullptr) {
    *Result = 0;
  }
  return EFI_SUCCESS;
}

// The members that need BARs or DMA, which this adapter has none of.
EFI_STATUS EFIAPI PciPoll(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64,
                          UINT64, UINT64, UINT64 *) {
  return EFI_UNSUPPORTED;
}
// Stands in all four memory and I/O slots of the table, reads and writes alike.
EFI_STATUS EFIAPI PciIoMem(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN,
                           VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciCopy(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8,
                          UINT64, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciMap(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_OPERATION, VOID *, UINTN *,
                         EFI_PHYSICAL_ADDRESS *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciUnmap(EFI_PCI_IO_PROTOCOL *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciAllocate(EFI_PCI_IO_PROTOCOL *, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
                              VOID **, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciFree(EFI_PCI_IO_PROTOCOL *, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
// Succeeds, unlike its neighbours, because with no DMA there are no posted writes left to flush.
EFI_STATUS EFIAPI PciFlush(EFI_PCI_IO_PROTOCOL *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PciGetBar(EFI_PCI_IO_PROTOCOL *, UINT8, UINT64 *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciSetBar(EFI_PCI_IO_PROTOCOL *, UINT64, UINT8, UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}

// Adapter information. ---------------------------------------------------------------------------

std::vector<EFI_GUID> SupportedTypes(const Nic &N) {
  // This list and the branches of AipGetInformation must agree. A type added to one but not the
  // other would be advertised and then refused, or answered without being advertised.
  std::vector<EFI_GUID> Types = {EFI_ADAPTER_INFO_MEDIA_STATE_GUID,
                                 EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID};
  if (N.Config.NetworkBoot) {
    Types.push_back(EFI_ADAPTER_INFO_NETWORK_BOOT_GUID);
  }
  return Types;
}

// Gives the caller its own pool copy, which the caller frees with FreePool. Block and BlockSize
// are written only once the allocation has succeeded. BlockSize may be null, which
// AipGetSupportedTypes uses because it reports a count of GUIDs instead of bytes.
EFI_STATUS CopyToPool(const void *Data, UINTN Size, VOID **Block, UINTN *BlockSize) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBs->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Buffer, Data, Size);
  *Block = Buffer;
  if (BlockSize != nullptr) {
    *BlockSize = Size;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AipGetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *This, const EFI_GUID *Type,
                                    VOID **Block, UINTN *Size) {
  Nic *N = FromAip(This);
  if (N == nullptr || Type == nullptr || Block == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Type == EFI_ADAPTER_INFO_MEDIA_STATE_GUID) {
    // A missing carrier is reported inside the block; the call itself still succeeds.
    EFI_ADAPTER_INFO_MEDIA_STATE State{N->Wire.Carrier() ? EFI_SUCCESS : EFI_NO_MEDIA};
    return CopyToPool(&State, sizeof(State), Block, Size);
  }
  if (*Type == EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID) {
    EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT Ipv6{N->Config.Ipv6};
    return CopyToPool(&Ipv6, sizeof(Ipv6), Block, Size);
  }
  if (*Type == EFI_ADAPTER_INFO_NETWORK_BOOT_GUID && N->Config.NetworkBoot) {
    // Zero initialisation makes every capability not set below read as absent. IPv6 iSCSI boot
    // follows the same option as the IPv6 support block.
    EFI_ADAPTER_INFO_NETWORK_BOOT Boot{};
    Boot.iScsiIpv4BootCapablity = TRUE;
    Boot.iScsiIpv6BootCapablity = N->Config.Ipv6;
    return CopyToPool(&Boot, sizeof(Boot), Block, Size);
  }
  return EFI_UNSUPPORTED;
}

// Nothing can be set, but the status tells why: a type this adapter reports is write-protected,
// any other is unsupported. The network-boot type therefore gives EFI_WRITE_PROTECTED with
// `netboot` and EFI_UNSUPPORTED without it.
EFI_STATUS EFIAPI AipSetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *This, const EFI_GUID *Type,
                                    VOID *Block, UINTN) {
  Nic *N = FromAip(This);
  if (N == nullptr || Type == nullptr || Block == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const EFI_GUID &Known : SupportedTypes(*N)) {
    if (Known == *Type) {
      return EFI_WRITE_PROTECTED;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI AipGetSupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID **Types,
                                       UINTN *Count) {
  Nic *N = FromAip(This);
  if (N == nullptr || Types == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_GUID> List = SupportedTypes(*N);
  *Count = List.size();
  return CopyToPool(List.data(), List.size() * sizeof(EFI_GUID), reinterpret_cast<VOID **>(Types),
                    nullptr);
}

} // namespace

void InstallSimpleNetwork(Nic &N); // SimpleNetwork.cpp
void SetSimpleNetworkServices(EFI_BOOT_SERVICES *BS);

// Splits the value at commas, takes the link from the front and then reads the remaining parts as
// options. C.Link is assigned before the options are checked, so after a failure C may be partly
// filled and should be discarded. When pci= or vlan= is repeated, the last one wins.
bool ParseNicConfig(const std::string &Text, NicConfig &C, std::string &Error) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (;;) {
    size_t Comma = Text.find(',', Start);
    // At the last part Comma is npos, and the huge count that results is cut by substr to the end
    // of the text.
    Parts.push_back(Text.substr(Start, Comma - Start));
    if (Comma == std::string::npos) {
      break;
    }
    Start = Comma + 1;
  }
  const std::string &Link = Parts[0];
  size_t Colon = Link.find(':');
  // Only the first colon separates kind from arguments, so later colons stay in Args. Without a
  // colon, the whole part becomes Kind and Args is empty, which both branches refuse.
  std::string Kind = Link.substr(0, Colon);
  std::string Args = Colon == std::string::npos ? "" : Link.substr(Colon + 1);
  if (Kind == "packet" && !Args.empty()) {
    C.Link = {.Kind = "packet", .Interface = Args, .PcapIn = {}, .PcapOut = {}};
  } else if (Kind == "pcap" && Parts.size() >= 2 && !Args.empty() && !Parts[1].empty()) {
    C.Link = {.Kind = "pcap", .Interface = {}, .PcapIn = Args, .PcapOut = Parts[1]};
    // "pcap:a,b,vlan=5" splits into "pcap:a", "b" and "vlan=5". Removing "b" leaves the options
    // starting at index 1, as they do for a packet link.
    Parts.erase(Parts.begin() + 1);
  } else {
    Error = "--nic needs packet:IF or pcap:IN,OUT, not '" + Text + "'";
    return false;
  }
  for (size_t I = 1; I < Parts.size(); ++I) {
    const std::string &P = Parts[I];
    unsigned Vlan = 0;
    // A malformed address does not end the loop here; it falls through the other tests to the
    // error below, as does vlan=0.
    if (P.rfind("pci=", 0) == 0 && ParsePci(P.substr(4), C)) {
      continue;
    }
    if (P.rfind("vlan=", 0) == 0 && ParseNumber(P.substr(5), 10, 4094, Vlan) && Vlan != 0) {
      C.Vlan = uint16_t(Vlan);
      continue;
    }
    if (P == "ipv6=no") {
      C.Ipv6 = false;
      continue;
    }
    if (P == "netboot") {
      C.NetworkBoot = true;
      continue;
    }
    Error = "--nic: '" + P + "' is not pci=B:D.F, vlan=1..4094, ipv6=no or netboot";
    return false;
  }
  return true;
}

// Builds the Nic completely before installing anything, since drivers may react as soon as a
// protocol appears. Out may be null; if not, it receives a pointer the list still owns.
bool AddNic(EFI_BOOT_SERVICES *BS, const NicConfig &Config, Nic **Out, std::string &Error) {
  gBs = BS;
  SetSimpleNetworkServices(BS);
  auto N = std::make_unique<Nic>();
  N->Config = Config;
  if (!Config.DeviceGiven) {
    // Counts from the NICs already added: the first gets device 3, the second 4. An explicit pci=
    // address is not compared with these numbers.
    N->Config.Device = uint8_t(3 + NicList().size());
  }
  // The arrival hook keeps this raw pointer. It stays valid when N is moved into the list, because
  // only the unique_ptr moves and not the Nic.
  Nic *Raw = N.get();
  if (!N->Wire.Open(
          Config.Link, [Raw] { Raw->OnArrival(); }, Error)) {
    return false;
  }
  // Has to follow Open, since both the paths and InstallSimpleNetwork ask the link for its MAC
  // address.
  BuildPaths(*N);
  N->PciIo = {
      .PollMem = PciPoll,
      .PollIo = PciPoll,
      .Mem = {.Read = PciIoMem, .Write = PciIoMem},
      .Io = {.Read = PciIoMem, .Write = PciIoMem},
      .Pci = {.Read = PciRead, .Write = PciWrite},
      .CopyMem = PciCopy,
      .Map = PciMap,
      .Unmap = PciUnmap,
      .AllocateBuffer = PciAllocate,
      .FreeBuffer = PciFree,
      .Flush = PciFlush,
      .GetLocation = PciGetLocation,
      .Attributes = PciAttributes,
      .GetBarAttributes = PciGetBar,
      .SetBarAttributes = PciSetBar,
      .RomSize = 0,
      .RomImage = nullptr,
  };
  // Id and the image fields are zero, so this interface only describes the adapter.
  N->Nii = {
      .Revision = EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_REVISION,
      .Id = 0,
      .ImageAddr = 0,
      .ImageSize = 0,
      .StringId = {'U', 'N', 'D', 'I'},
      .Type = EfiNetworkInterfaceUndi,
      .MajorVer = 3,
      .MinorVer = 1,
      .Ipv6Supported = Config.Ipv6,
      .IfNum = 0,
  };
  N->Aip = {
      .GetInformation = AipGetInformation,
      .SetInformation = AipSetInformation,
      .GetSupportedTypes = AipGetSupportedTypes,
  };
  InstallSimpleNetwork(*N);
  // PciHandle is null at this point, which makes the call create a new handle. The handle database
  // keeps the pointers passed here, so the path vectors must not be changed afterwards.
  EFI_STATUS Status = BS->InstallMultipleProtocolInterfaces(
      &N->PciHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, N->PciPath.data(), &EFI_PCI_IO_PROTOCOL_GUID,
      &N->PciIo, nullptr);
  if (!EFI_ERROR(Status)) {
    Status = BS->InstallMultipleProtocolInterfaces(
        &N->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, N->NicPath.data(),
        &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &N->Snp,
        &EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_GUID_31, &N->Nii,
        &EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, &N->Aip, nullptr);
  }
  if (!EFI_ERROR(Status)) {
    VOID *Interface = nullptr;
    // Needs both handles, so it comes after the second install: the PCI handle acts as agent and
    // the NIC handle as the child controller.
    Status = BS->OpenProtocol(N->PciHandle, &EFI_PCI_IO_PROTOCOL_GUID, &Interface, N->PciHandle,
                              N->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  if (EFI_ERROR(Status)) {
    Error = "the NIC's protocols could not be installed";
    return false;
  }
  if (Out != nullptr) {
    *Out = Raw;
  }
  NicList().push_back(std::move(N));
  return true;
}

// Compares addresses without reading through Snp, so a pointer to some other driver's protocol
// simply finds no match.
Nic *NicFromSnp(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  for (const auto &N : NicList()) {
    if (&N->Snp == Snp) {
      return N.get();
    }
  }
  return nullptr;
}

// The reference is to the live list: a later AddNic may reallocate it and invalidate iterators,
// though the Nic objects stay where they are.
const std::vector<std::unique_ptr<Nic>> &Nics() {
  return NicList();
}

// Destroys the records, so pointers obtained from AddNic or NicFromSnp must not be used
// afterwards. Automatic device numbers start again at 3.
void ResetNics() {
  NicList().clear();
}

} // namespace platform::net
