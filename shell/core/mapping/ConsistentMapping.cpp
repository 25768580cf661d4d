// Consistent mapping names: the hardware-only path, the controller table and the node
// serializers that write a device's address below its controller.
#include "shell/core/mapping/ConsistentMapping.h"

#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/sortarray/NameCompare.h"
#include "commonlib/sortarray/SortArray.h"
#include "shell/core/mapping/MapNameBuilder.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/SimpleFileSystem.h"
#include "uefi/protocol/UsbIo.h"

namespace {

// Build settings of the image.
constexpr BOOLEAN SerializeIscsiNodes = FALSE;
// With 0, a vendor node adds its GUID but none of its data. Raising it changes the names of
// devices whose vendor nodes carry data.
constexpr UINTN VendorBytesInNames = 0;
// When FALSE, a USB device takes its medium only from other nodes: one with a hard drive node
// still becomes HD, one without any such node stays F.
constexpr BOOLEAN DetectUsbMedia = TRUE;

constexpr UINTN VendorFixedSize = sizeof(VENDOR_DEVICE_PATH);

// A copy of the node's fixed fields at their natural alignment; bytes the node lacks read 0.
template <typename Node> Node ReadNode(const EFI_DEVICE_PATH_PROTOCOL *Raw) {
  Node Copy;
  ZeroBytes(&Copy, sizeof(Copy));
  UINTN Length = GetNodeLength(Raw);
  // The smaller of the two sizes is copied. A node of 8 bytes read into a 12-byte type leaves the
  // last 4 zero, and a node with a variable tail loses the tail here, so callers that need it go
  // back to Raw.
  MoveBytes(&Copy, Raw, Length < sizeof(Copy) ? Length : sizeof(Copy));
  return Copy;
}

// The comparator is written for sorting and takes pointers to array elements, hence the addresses
// of the parameters. Using it for duplicates, sorting and lookup alike keeps the three in
// agreement on which paths are equal.
BOOLEAN IsPathEqualByText(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  return CompareDevicePathsByText(&A, &B) == 0;
}

// Decides which nodes identify a controller. Hardware nodes do, and so do ACPI nodes except those
// with one of the four product numbers below, which count as devices behind the controller.
// Changing this rule regroups the controllers and so renumbers the mapping names.
BOOLEAN BelongsToHardwarePath(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINT8 Type = GetNodeType(Node);
  if (Type == HARDWARE_DEVICE_PATH) {
    return TRUE;
  }
  if (Type != ACPI_DEVICE_PATH) {
    return FALSE;
  }
  UINT16 Product = 0;
  // The product number is the upper half of the 32-bit HID that follows the 4-byte header, so it
  // lies at offset 6 and needs 8 bytes of node. In a shorter node Product stays 0 and the node
  // counts as hardware.
  if (GetNodeLength(Node) >= 8) {
    MoveBytes(&Product, reinterpret_cast<const UINT8 *>(Node) + 6, sizeof(Product));
  }
  return Product != 0x0301 && Product != 0x0401 && Product != 0x0501 && Product != 0x0604;
}

// Formats Size bytes as two upper-case hex digits each and appends them as a hex string.
EFI_STATUS AppendBytesAsHexString(MapNameBuilder &Builder, const UINT8 *Bytes, UINTN Size) {
  PoolPointer<CHAR16> Hex(ObtainZeroedPool((Size * 2 + 1) * sizeof(CHAR16)));
  if (!Hex) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Size; ++Index) {
    // Each call writes two digits and a terminator, and the next one overwrites that terminator.
    // For Size 2 the buffer has 5 characters: the calls fill 0 to 2 and then 2 to 4. With Size 0
    // the zeroed buffer is already an empty string.
    FormatToBuffer(Hex.Get() + Index * 2, 3 * sizeof(CHAR16), u"%02x", UINTN(Bytes[Index]));
  }
  return AppendHexStringPiece(Builder, Hex.Get());
}

// Appends the values in array order and stops at the first failure. Pieces already appended stay
// in the builder; SerializeDevicePath clears them.
EFI_STATUS AppendNumbers(MapNameBuilder &Builder, const UINT64 *Values, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_STATUS Status = AppendNumberPiece(Builder, Values[Index]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

using NodeSerializer = EFI_STATUS (*)(const EFI_DEVICE_PATH_PROTOCOL *Node, MapNameBuilder &Builder,
                                      const EFI_DEVICE_PATH_PROTOCOL *WholePath);

// Lets the table name a node kind that adds nothing to the address. PCI nodes are already
// accounted for by the controller's index.
EFI_STATUS SerializeNothing(const EFI_DEVICE_PATH_PROTOCOL *, MapNameBuilder &,
                            const EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_SUCCESS;
}

// Only a floppy drive adds to the name: its UID separates several drives on one controller. Other
// ACPI nodes leave both the text and the medium alone.
EFI_STATUS SerializeAcpi(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                         const EFI_DEVICE_PATH_PROTOCOL *) {
  auto Node = ReadNode<ACPI_HID_DEVICE_PATH>(Raw);
  if (Node.HID != PNP_FLOPPY) {
    return EFI_SUCCESS;
  }
  Builder.MediaType = MediaFloppy;
  return AppendNumberPiece(Builder, Node.UID);
}

EFI_STATUS SerializeAtapi(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                          const EFI_DEVICE_PATH_PROTOCOL *) {
  auto Node = ReadNode<ATAPI_DEVICE_PATH>(Raw);
  // Folds channel and position into one number from 0 to 3: PrimarySecondary 1 with SlaveMaster 0
  // gives 2, and with SlaveMaster 1 gives 3.
  return AppendNumberPiece(Builder, UINT64(Node.PrimarySecondary) * 2 + Node.SlaveMaster);
}

// Target first, then logical unit. As in the other serializers, the order of the values is part of
// the name, so swapping them would rename existing mappings.
EFI_STATUS SerializeScsi(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                         const EFI_DEVICE_PATH_PROTOCOL *) {
  auto Node = ReadNode<SCSI_DEVICE_PATH>(Raw);
  const UINT64 Values[] = {Node.Pun, Node.Lun};
  return AppendNumbers(Builder, Values, 2);
}

EFI_STATUS SerializeFibreChannel(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                                 const EFI_DEVICE_PATH_PROTOCOL *) {
  auto Node = ReadNode<FIBRECHANNEL_DEVICE_PATH>(Raw);
  const UINT64 Values[] = {Node.WWN, Node.Lun};
  return AppendNumbers(Builder, Values, 2);
}

EFI_STATUS Serialize1394(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                         const EFI_DEVICE_PATH_PROTOCOL *) {
  auto Node = ReadNode<F1394_DEVICE_PATH>(Raw);
  // A 64-bit value needs at most 16 hex digits and a terminator, which fits in 20 characters.
  CHAR16 Hex[20];
  FormatToBuffer(Hex, sizeof(Hex), u"%lx", Node.Guid);
  return AppendHexStringPiece(Builder, Hex);
}

// The USB interface behind the whole path tells a mass-storage medium; any failure on the way
// leaves the medium as it was.
void DetectUsbMediaType(MapNameBuilder &Builder, const EFI_DEVICE_PATH_PROTOCOL *WholePath) {
  // LocateDevicePath moves this pointer past the part of the path it matched. Only the local copy
  // changes, so the caller's path stays as it is in spite of the cast.
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(WholePath);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(
          ModuleBootServices->LocateDevicePath(&EFI_USB_IO_PROTOCOL_GUID, &Remaining, &Handle))) {
    return;
  }
  EFI_USB_IO_PROTOCOL *UsbIo = nullptr;
  if (EFI_ERROR(ModuleBootServices->OpenProtocol(
          Handle, &EFI_USB_IO_PROTOCOL_GUID, reinterpret_cast<VOID **>(&UsbIo), ModuleImageHandle,
          nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      UsbIo == nullptr) {
    return;
  }
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  ZeroBytes(&Interface, sizeof(Interface));
  if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
    return;
  }
  // A medium that an earlier node has already set is kept; the interface's subclass only fills a
  // gap.
  if (Interface.InterfaceClass != USB_MASS_STORE_CLASS || Builder.MediaType != MediaUnset) {
    return;
  }
  switch (Interface.InterfaceSubClass) {
  case USB_MASS_STORE_8020I:
    Builder.MediaType = MediaCdRom;
    break;
  case USB_MASS_STORE_UFI:
  case USB_MASS_STORE_8070I:
    Builder.MediaType = MediaFloppy;
    break;
  case USB_MASS_STORE_SCSI:
    Builder.MediaType = MediaHardDisk;
    break;
  // Other subclasses leave the medium unset, so a later hard drive or CD-ROM node can still decide
  // it.
  default:
    break;
  }
}

// Runs once for each USB node, so a device behind a hub gets a port and interface pair for the
// hub's node and another for its own. The medium is looked up with the whole path, because a
// single node can't be resolved to a handle.
EFI_STATUS SerializeUsb(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                        const EFI_DEVICE_PATH_PROTOCOL *WholePath) {
  auto Node = ReadNode<USB_DEVICE_PATH>(Raw);
  const UINT64 Values[] = {Node.ParentPortNumber, Node.InterfaceNumber};
  EFI_STATUS Status = AppendNumbers(Builder, Values, 2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (DetectUsbMedia) {
    DetectUsbMediaType(Builder, WholePath);
  }
  return EFI_SUCCESS;
}

EFI_STATUS SerializeI2O(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                        const EFI_DEVICE_PATH_PROTOCOL *) {
  return AppendNumberPiece(Builder, ReadNode<I2O_DEVICE_PATH>(Raw).Tid);
}

EFI_STATUS SerializeMacAddress(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                               const EFI_DEVICE_PATH_PROTOCOL *) {
  auto Node = ReadNode<MAC_ADDR_DEVICE_PATH>(Raw);
  // Interface types 0 and 1 use 6-byte addresses, giving 12 digits. For other types the true
  // length isn't known here, so the whole field goes in, padding included.
  UINTN Size = (Node.IfType == 0 || Node.IfType == 1) ? 6 : sizeof(Node.MacAddress);
  return AppendBytesAsHexString(Builder, reinterpret_cast<const UINT8 *>(&Node.MacAddress), Size);
}

// Address (hex string), port, address (hex string), port.
EFI_STATUS AppendEndpoints(MapNameBuilder &Builder, const UINT8 *Local, UINT16 LocalPort,
                           const UINT8 *Remote, UINT16 RemotePort, UINTN AddressSize) {
  EFI_STATUS Status = AppendBytesAsHexString(Builder, Local, AddressSize);
  if (!EFI_ERROR(Status)) {
    Status = AppendNumberPiece(Builder, LocalPort);
  }
  if (!EFI_ERROR(Status)) {
    Status = AppendBytesAsHexString(Builder, Remote, AddressSize);
  }
  if (!EFI_ERROR(Status)) {
    Status = AppendNumberPiece(Builder, RemotePort);
  }
  return Status;
}

// Shares AppendEndpoints with SerializeIPv6; only the address size differs. The 4 bytes make 8 hex
// digits for each address, where IPv6 has 16 bytes and 32 digits.
EFI_STATUS SerializeIPv4(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                         const EFI_DEVICE_PATH_PROTOCOL *) {
  auto Node = ReadNode<IPv4_DEVICE_PATH>(Raw);
  return AppendEndpoints(Builder, reinterpret_cast<const UINT8 *>(&Node.LocalIpAddress),
                         Node.LocalPort, reinterpret_cast<const UINT8 *>(&Node.RemoteIpAddress),
                         Node.RemotePort, sizeof(EFI_IPv4_ADDRESS));
}

EFI_STATUS SerializeIPv6(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                         const EFI_DEVICE_PATH_PROTOCOL *) {
  auto Node = ReadNode<IPv6_DEVICE_PATH>(Raw);
  return AppendEndpoints(Builder, reinterpret_cast<const UINT8 *>(&Node.LocalIpAddress),
                         Node.LocalPort, reinterpret_cast<const UINT8 *>(&Node.RemoteIpAddress),
                         Node.RemotePort, sizeof(EFI_IPv6_ADDRESS));
}

// The 16-byte port GID doesn't fit in a number piece, so it goes first as a hex string and the
// three 64-bit identifiers follow as numbers.
EFI_STATUS SerializeInfiniBand(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                               const EFI_DEVICE_PATH_PROTOCOL *) {
  auto Node = ReadNode<INFINIBAND_DEVICE_PATH>(Raw);
  EFI_STATUS Status = AppendBytesAsHexString(Builder, Node.PortGid, sizeof(Node.PortGid));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT64 Values[] = {Node.ServiceId, Node.TargetPortId, Node.DeviceId};
  return AppendNumbers(Builder, Values, 3);
}

// The line settings are part of the name, so the same port with another baud rate gets another
// name.
EFI_STATUS SerializeUart(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                         const EFI_DEVICE_PATH_PROTOCOL *) {
  auto Node = ReadNode<UART_DEVICE_PATH>(Raw);
  const UINT64 Values[] = {Node.BaudRate, Node.DataBits, Node.Parity, Node.StopBits};
  return AppendNumbers(Builder, Values, 4);
}

// Used for both messaging and media vendor nodes. The GUID always goes in first; what follows
// depends on whether it is the SAS GUID, whose data has a known layout, or another one, whose data
// is treated as plain bytes.
EFI_STATUS SerializeVendor(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                           const EFI_DEVICE_PATH_PROTOCOL *) {
  auto Node = ReadNode<VENDOR_DEVICE_PATH>(Raw);
  // A GUID in text form has 36 characters, so 40 leaves room for the terminator.
  CHAR16 GuidText[40];
  FormatToBuffer(GuidText, sizeof(GuidText), u"%g", &Node.Guid);
  EFI_STATUS Status = AppendHexStringPiece(Builder, GuidText);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (IsSameGuid(&Node.Guid, &EFI_SAS_DEVICE_PATH_GUID)) {
    auto Sas = ReadNode<SAS_DEVICE_PATH>(Raw);
    const UINT64 Values[] = {Sas.SasAddress, Sas.Lun, Sas.DeviceTopology, Sas.RelativeTargetPort};
    return AppendNumbers(Builder, Values, 4);
  }
  UINTN Length = GetNodeLength(Raw);
  // The test keeps the unsigned subtraction from wrapping when a node is shorter than its fixed
  // part. A 28-byte node has 28 - 20 = 8 data bytes, which the limit of 0 then cuts to none, so an
  // empty hex string is appended.
  UINTN DataSize = Length > VendorFixedSize ? Length - VendorFixedSize : 0;
  if (DataSize > VendorBytesInNames) {
    DataSize = VendorBytesInNames;
  }
  return AppendBytesAsHexString(Builder, reinterpret_cast<const UINT8 *>(Raw) + VendorFixedSize,
                                DataSize);
}

EFI_STATUS SerializeLogicalUnit(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                                const EFI_DEVICE_PATH_PROTOCOL *) {
  return AppendNumberPiece(Builder, ReadNode<DEVICE_LOGICAL_UNIT_DEVICE_PATH>(Raw).Lun);
}

EFI_STATUS SerializeSata(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                         const EFI_DEVICE_PATH_PROTOCOL *) {
  auto Node = ReadNode<SATA_DEVICE_PATH>(Raw);
  const UINT64 Values[] = {Node.HBAPortNumber, Node.PortMultiplierPortNumber, Node.Lun};
  return AppendNumbers(Builder, Values, 3);
}

// With the setting FALSE it returns before reading the node, so iSCSI targets behind one
// controller aren't told apart by this node.
EFI_STATUS SerializeIscsi(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                          const EFI_DEVICE_PATH_PROTOCOL *) {
  if (!SerializeIscsiNodes) {
    return EFI_SUCCESS;
  }
  auto Node = ReadNode<ISCSI_DEVICE_PATH>(Raw);
  UINT64 Lun = 0;
  // Lun is a byte array in the node, so its 8 bytes are copied into an integer instead of being
  // read through a cast.
  MoveBytes(&Lun, Node.Lun, sizeof(Lun));
  const UINT64 Values[] = {Node.NetworkProtocol, Node.LoginOption, Lun, Node.TargetPortalGroupTag};
  EFI_STATUS Status = AppendNumbers(Builder, Values, 4);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Length = GetNodeLength(Raw);
  UINTN NameSize = Length > sizeof(ISCSI_DEVICE_PATH) ? Length - sizeof(ISCSI_DEVICE_PATH) : 0;
  PoolPointer<CHAR16> Name(ObtainZeroedPool((NameSize + 1) * sizeof(CHAR16)));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Raw) + sizeof(ISCSI_DEVICE_PATH);
  // The target name follows the fixed fields as single-byte characters. Each is widened to a
  // CHAR16, and the extra zeroed element ends the string.
  for (UINTN Index = 0; Index < NameSize; ++Index) {
    Name.Get()[Index] = Bytes[Index];
  }
  return AppendHexStringPiece(Builder, Name.Get());
}

EFI_STATUS SerializeHardDrive(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                              const EFI_DEVICE_PATH_PROTOCOL *) {
  // Sets the medium only if nothing has yet, so a partition on a USB floppy drive stays FP instead
  // of turning into HD.
  if (Builder.MediaType == MediaUnset) {
    Builder.MediaType = MediaHardDisk;
  }
  return AppendNumberPiece(Builder, ReadNode<HARDDRIVE_DEVICE_PATH>(Raw).PartitionNumber);
}

EFI_STATUS SerializeCdRom(const EFI_DEVICE_PATH_PROTOCOL *Raw, MapNameBuilder &Builder,
                          const EFI_DEVICE_PATH_PROTOCOL *) {
  // Overrides an earlier choice, unlike the hard drive node: a USB drive with the SCSI subclass is
  // first taken for a hard disk, and this node corrects it to CD.
  Builder.MediaType = MediaCdRom;
  return AppendNumberPiece(Builder, ReadNode<CDROM_DEVICE_PATH>(Raw).BootEntry);
}

struct SerializerRow {
  UINT8 Type;
  UINT8 SubType;
  NodeSerializer Serialize;
};

// Maps a node's type and subtype to its serializer. Both must match, since subtype values are
// reused between types. A node kind without a row adds nothing to the name, so adding a row
// changes the names of devices that have such nodes.
constexpr SerializerRow SerializerTable[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, SerializeNothing},
    {ACPI_DEVICE_PATH, ACPI_DP, SerializeAcpi},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, SerializeAtapi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, SerializeScsi},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, SerializeFibreChannel},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, Serialize1394},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, SerializeUsb},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, SerializeI2O},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, SerializeMacAddress},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, SerializeIPv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, SerializeIPv6},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, SerializeInfiniBand},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, SerializeUart},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, SerializeVendor},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, SerializeLogicalUnit},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, SerializeSata},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, SerializeIscsi},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, SerializeHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, SerializeCdRom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, SerializeVendor},
};

// Walks the path from its root and lets the matching serializer of each node append its pieces, so
// the address text follows the path's order. The medium is gathered in the builder on the same
// walk, which is why the order of nodes matters for it too.
EFI_STATUS SerializeDevicePath(MapNameBuilder &Builder, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  ClearAddressText(Builder);
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsEndOfPath(Node);
       Node = StepToNextNode(Node)) {
    for (const SerializerRow &Row : SerializerTable) {
      if (Row.Type != GetNodeType(Node) || Row.SubType != GetNodeSubType(Node)) {
        continue;
      }
      EFI_STATUS Status = Row.Serialize(Node, Builder, Path);
      if (EFI_ERROR(Status)) {
        // The partial text is dropped here because MakeConsistentMapName returns on failure
        // without taking the text over.
        ClearAddressText(Builder);
        return Status;
      }
      break;
    }
  }
  return EFI_SUCCESS;
}

struct MediaName {
  UINT32 MediaType;
  const CHAR16 *Name;
};

constexpr MediaName MediaNames[] = {
    {MediaUnset, u"F"}, {MediaFloppy, u"FP"}, {MediaHardDisk, u"HD"}, {MediaCdRom, u"CD"}};

// Gives the prefix of the mapping name. A medium missing from the table yields an empty string,
// never null, so the result can go straight to the formatter.
const CHAR16 *NameOfMedia(UINT32 MediaType) {
  for (const MediaName &Entry : MediaNames) {
    if (Entry.MediaType == MediaType) {
      return Entry.Name;
    }
  }
  return u"";
}

// Only the presence of either protocol counts; the interface pointer is discarded. The file system
// is asked for only when there is no block I/O.
BOOLEAN HandleHasStorage(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  return !EFI_ERROR(
             ModuleBootServices->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface)) ||
         !EFI_ERROR(ModuleBootServices->HandleProtocol(
             Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface));
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *GetHardwareOnlyPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // First the size, then the nodes: placeholders stand for every other node seen so far.
  UINTN Size = END_DEVICE_PATH_LENGTH;
  UINTN Skipped = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node != nullptr && !IsEndOfPath(Node);
       Node = StepToNextNode(Node)) {
    if (!BelongsToHardwarePath(Node)) {
      ++Skipped;
      continue;
    }
    // The placeholders are counted only when a hardware node follows, so trailing device nodes
    // take no room. A 12-byte ACPI node, a 6-byte PCI node and then a USB node need 12 + 6 + 4 for
    // the end node = 22 bytes.
    Size += Skipped * END_DEVICE_PATH_LENGTH + GetNodeLength(Node);
  }
  auto *Result = static_cast<UINT8 *>(ObtainZeroedPool(Size));
  if (Result == nullptr) {
    return nullptr;
  }
  UINT8 *Out = Result;
  // This pass must apply the same rule as the first, or it would write beyond the size computed
  // there. Skipped isn't reset after a hardware node: for hardware, device, hardware, hardware,
  // both passes put one placeholder before the third node and another before the fourth.
  Skipped = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node != nullptr && !IsEndOfPath(Node);
       Node = StepToNextNode(Node)) {
    if (!BelongsToHardwarePath(Node)) {
      ++Skipped;
      continue;
    }
    for (UINTN Index = 0; Index < Skipped; ++Index) {
      auto *End = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Out);
      End->Type = END_DEVICE_PATH_TYPE;
      End->SubType = END_INSTANCE_DEVICE_PATH_SUBTYPE;
      SetNodeLength(End, END_DEVICE_PATH_LENGTH);
      Out += END_DEVICE_PATH_LENGTH;
    }
    MoveBytes(Out, Node, GetNodeLength(Node));
    Out += GetNodeLength(Node);
  }
  WriteEndOfPathNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Out));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}

// Collects the distinct hardware paths of the storage handles, sorted and ended by a null entry. A
// path's position in this table becomes the controller number in the names. The caller owns the
// result and releases it with FreeConsistentMappingTable; on failure *Table stays null.
EFI_STATUS BuildConsistentMappingTable(EFI_DEVICE_PATH_PROTOCOL ***Table) {
  *Table = nullptr;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(ByProtocol, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                       nullptr, &HandleCount, &Handles))) {
    // A failed lookup counts as no handles, so the caller still gets a valid table holding just
    // the null entry.
    HandleCount = 0;
    Handles = nullptr;
  }
  PoolPointer<EFI_HANDLE> HandleBuffer(Handles);
  auto *Entries = static_cast<EFI_DEVICE_PATH_PROTOCOL **>(
      ObtainZeroedPool((HandleCount + 1) * sizeof(EFI_DEVICE_PATH_PROTOCOL *)));
  if (Entries == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  for (UINTN Index = 0; Index < HandleCount; ++Index) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[Index]);
    if (Path == nullptr || !HandleHasStorage(Handles[Index])) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Hardware = GetHardwareOnlyPath(Path);
    // A path that couldn't be allocated is left out and the build goes on; MakeConsistentMapName
    // then finds no entry for that controller unless another handle supplied it.
    if (Hardware == nullptr) {
      continue;
    }
    BOOLEAN Known = FALSE;
    // Several handles, such as a disk and its partitions, share one controller and reduce to the
    // same hardware path. Only the first copy is kept, and the others are released.
    for (UINTN Entry = 0; Entry < Used && !Known; ++Entry) {
      Known = IsPathEqualByText(Entries[Entry], Hardware);
    }
    if (Known) {
      ReleasePool(Hardware);
      continue;
    }
    Entries[Used++] = Hardware;
  }
  // Sorting by text makes the numbers independent of the order in which the firmware lists its
  // handles. It has to happen before any name is made, since names use the index.
  SortArray(Entries, Used, sizeof(Entries[0]), CompareDevicePathsByText);
  *Table = Entries;
  return EFI_SUCCESS;
}

void FreeConsistentMappingTable(EFI_DEVICE_PATH_PROTOCOL **Table) {
  if (Table == nullptr) {
    return;
  }
  // Relies on the null entry that BuildConsistentMappingTable leaves at the end; no count is
  // stored anywhere.
  for (UINTN Index = 0; Table[Index] != nullptr; ++Index) {
    ReleasePool(Table[Index]);
  }
  ReleasePool(Table);
}

// Builds medium, controller number, address and colon. A hard disk on the third controller has
// index 2, so its name begins with HD2. Returns null if an argument is null, memory runs out, a
// serializer fails or the controller isn't in the table.
CHAR16 *MakeConsistentMapName(const EFI_DEVICE_PATH_PROTOCOL *Path,
                              EFI_DEVICE_PATH_PROTOCOL **Table) {
  if (Path == nullptr || Table == nullptr) {
    return nullptr;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Hardware(GetHardwareOnlyPath(Path));
  if (!Hardware) {
    return nullptr;
  }
  UINTN Index = 0;
  while (Table[Index] != nullptr && !IsPathEqualByText(Table[Index], Hardware.Get())) {
    ++Index;
  }
  if (Table[Index] == nullptr) {
    return nullptr;
  }
  // Only the index is needed from here on, so the path is given back before the name is built. The
  // address comes from the full Path, as the hardware path no longer holds the device nodes.
  Hardware.Reset();

  MapNameBuilder Builder = {Index, MediaUnset, nullptr, 0, FALSE};
  if (EFI_ERROR(SerializeDevicePath(Builder, Path))) {
    return nullptr;
  }
  // Takes over the text the serializers built, so it is released after formatting. It is null when
  // no node added a piece, and the name then has an empty address.
  PoolPointer<CHAR16> Address(Builder.AddressText);
  return AppendFormatted(nullptr, u"%s%d%s:", NameOfMedia(Builder.MediaType),
                         UINTN(Builder.ControllerIndex), Address ? Address.Get() : u"");
}
