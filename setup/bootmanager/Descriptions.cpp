// Boot option descriptions from what each device reports about itself: USB string descriptors,
// ATA identify or SCSI inquiry data, an SD or eMMC card's CID register, the network interface's
// MAC address and boot protocol, a load-file producer's file name, the NVMe controller's
// identify data, or else a generic name by device type. A fixed table of builders is tried in
// order and the first text wins; equal descriptions of one enumeration are then numbered.
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/format/Format.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/DiskInfo.h"
#include "uefi/protocol/LoadFile.h"
#include "uefi/protocol/NvmExpressPassThru.h"
#include "uefi/protocol/SimpleFileSystem.h"
#include "uefi/protocol/UsbIo.h"

namespace {

// Turns a device handle into readable text for a boot option. BuildBootOptionDescription runs the
// builders in table order; each returns a pool string that the caller must free, or NULL when the
// handle is not of its kind, the device gave no data or memory ran out. Several builders widen raw
// device bytes to CHAR16 and squeeze the padding out with CollapseBlanks. The last builder needs
// no answer from the device, so a handle goes without a text only when memory fails.
// MakeDescriptionsUnique is a separate step for a finished list and edits its records in place.
struct SdMmcMakerRow {
  UINT8 ManufacturerId;
  const CHAR16 *Name;
};

constexpr SdMmcMakerRow kEmmcMakers[] = {
    {0x00, u"SanDisk"}, {0x02, u"Kingston/SanDisk"}, {0x03, u"Toshiba"},  {0x11, u"Toshiba"},
    {0x13, u"Micron"},  {0x15, u"Samsung"},          {0x37, u"KingMax"},  {0x44, u"ATP"},
    {0x45, u"SanDisk"}, {0x2C, u"Kingston"},         {0x70, u"Kingston"}, {0x88, u"Foresee"},
    {0x9B, u"YMTC"},    {0xD6, u"Foresee"},          {0xFE, u"Micron"},
};

// The two card types number their makers separately: 0x03, for one, stands for different makers in
// the two tables, so they cannot be merged.
constexpr SdMmcMakerRow kSdMakers[] = {
    {0x01, u"Panasonic"},
    {0x02, u"Toshiba/Kingston/Viking"},
    {0x03, u"SanDisk"},
    {0x08, u"Silicon Power"},
    {0x18, u"Infineon"},
    {0x1B, u"Transcend/Samsung"},
    {0x1C, u"Transcend"},
    {0x1D, u"Corsair/AData"},
    {0x1E, u"Transcend"},
    {0x1F, u"Kingston"},
    {0x27, u"Delkin/Phison"},
    {0x28, u"Lexar"},
    {0x30, u"SanDisk"},
    {0x31, u"Silicon Power"},
    {0x33, u"STMicroelectronics"},
    {0x41, u"Kingston"},
    {0x6F, u"STMicroelectronics"},
    {0x74, u"Transcend"},
    {0x76, u"Patriot"},
    {0x82, u"Gobe/Sony"},
    {0x9C, u"Angelbird/Hoodman"},
};

// eMMC partition names by the number of the controller node after the eMMC node.
const CHAR16 *const kEmmcPartitions[] = {u"eMMC User Data", u"eMMC Boot 1", u"eMMC Boot 2",
                                         u"eMMC Device",    u"eMMC GP 1",   u"eMMC GP 2",
                                         u"eMMC GP 3",      u"eMMC GP 4"};

constexpr UINTN kAtaIdentifySize = 512;
// Offsets count bytes while ATA counts 16-bit words: 54 is word 27 and the serial number's 20 is
// word 10. Both are even, so swapping bytes in pairs stays inside each word.
constexpr UINTN kAtaModelOffset = 54;
constexpr UINTN kAtaModelLength = 40;
constexpr UINTN kAtaSerialOffset = 20;
constexpr UINTN kAtaSerialLength = 20;
constexpr UINTN kInquirySize = 96;
constexpr UINTN kInquiryVendorOffset = 8;
constexpr UINTN kInquiryVendorLength = 8;
constexpr UINTN kInquiryProductOffset = 16;
constexpr UINTN kInquiryProductLength = 16;
constexpr UINTN kCidSize = 16;
constexpr UINTN kNvmeIdentifySize = 4096;
constexpr UINTN kNvmeSerialOffset = 4;
constexpr UINTN kNvmeSerialLength = 20;
constexpr UINTN kNvmeModelOffset = 24;
constexpr UINTN kNvmeModelLength = 40;
constexpr UINT8 kNvmeIdentifyOpcode = 0x06;
constexpr UINT64 kNvmeTimeout = 50000000; // 5 seconds in 100 ns units
constexpr UINT16 kUsbEnglish = 0x0409;
constexpr UINT16 kEisaFloppy = 0x0604;

// NULL stands for any failure, so callers need one test only. The interface still belongs to the
// driver that installed it and must not be freed.
template <typename T> T *HandleInterface(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(
          ModuleBootServices->HandleProtocol(Handle, const_cast<EFI_GUID *>(&Guid), &Interface))) {
    return nullptr;
  }
  return static_cast<T *>(Interface);
}

// The measured size is in bytes and includes the terminator, so the copy is a complete string.
CHAR16 *CopyText(const CHAR16 *Text) {
  return static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Text), Text));
}

// The first matching row wins. The result is a constant string, never NULL, and must not be freed.
const CHAR16 *MakerName(const SdMmcMakerRow *Rows, UINTN Count, UINT8 Id) {
  for (UINTN I = 0; I < Count; ++I) {
    if (Rows[I].ManufacturerId == Id) {
      return Rows[I].Name;
    }
  }
  return u"Generic";
}

// Widens Length bytes into Out (which gets no NUL); with Swap, the two bytes of every 16-bit
// word change places, as ATA strings store them.
VOID WidenBytes(CHAR16 *Out, const UINT8 *Bytes, UINTN Length, BOOLEAN Swap) {
  for (UINTN I = 0; I < Length; ++I) {
    // I ^ 1 pairs index 0 with 1, 2 with 3 and so on, so the stored bytes "BADC" come out as
    // "ABCD". With Swap, Length must be even, or the last read would fall one byte past the field.
    Out[I] = CHAR16(Bytes[Swap ? (I ^ 1) : I]);
  }
}

// Texts joined by one blank each, collapsed; NULL when memory runs out.
CHAR16 *JoinFields(const CHAR16 *const *Fields, UINTN Count) {
  // Every field's size brings its own terminator, which pays for the blank after it. Two fields of
  // three characters give 2 + 8 + 8 = 18 bytes, while the joined text needs 16.
  UINTN Size = sizeof(CHAR16);
  for (UINTN I = 0; I < Count; ++I) {
    Size += MeasureWideString(Fields[I]);
  }
  auto *Text = static_cast<CHAR16 *>(ObtainPool(Size));
  if (Text == nullptr) {
    return nullptr;
  }
  UINTN At = 0;
  for (UINTN I = 0; I < Count; ++I) {
    if (I > 0) {
      Text[At++] = u' ';
    }
    UINTN Length = CountWideChars(Fields[I]);
    MoveBytes(&Text[At], Fields[I], Length * sizeof(CHAR16));
    At += Length;
  }
  Text[At] = 0;
  // Padded fields leave runs of blanks and an empty field leaves two in a row; both shrink to one
  // here.
  CollapseBlanks(Text);
  return Text;
}

// Needs the handle's device path as well as the card register, because the path tells SD from eMMC
// and names the eMMC partition. The first messaging node decides; any other kind of node there
// gives NULL.
CHAR16 *DescribeSdMmc(EFI_DISK_INFO_PROTOCOL *DiskInfo, EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = GetHandleDevicePath(Handle);
  while (Node != nullptr && !IsEndTypeNode(Node) && GetNodeType(Node) != MESSAGING_DEVICE_PATH) {
    Node = StepToNextNode(Node);
  }
  if (Node == nullptr || IsEndTypeNode(Node)) {
    return nullptr;
  }
  const BOOLEAN Sd = GetNodeSubType(Node) == MSG_SD_DP;
  if (!Sd && GetNodeSubType(Node) != MSG_EMMC_DP) {
    return nullptr;
  }
  UINT8 Cid[kCidSize] = {};
  UINT32 Size = sizeof Cid;
  if (EFI_ERROR(DiskInfo->Inquiry(DiskInfo, Cid, &Size))) {
    return nullptr;
  }
  const CHAR16 *Maker;
  const CHAR16 *Suffix;
  UINTN NameStart, NameLength, SerialStart;
  if (Sd) {
    // The register arrives with its lowest byte first, so the manufacturer number, its top byte,
    // is at index 15.
    Maker = MakerName(kSdMakers, sizeof kSdMakers / sizeof kSdMakers[0], Cid[15]);
    Suffix = u"SD Device";
    // The SD name fills bytes 8 to 12 and the serial number bytes 3 to 6. In the eMMC layout
    // below, the name has six characters in bytes 7 to 12 and the serial number starts at byte 2.
    NameStart = 8;
    NameLength = 5;
    SerialStart = 3;
  } else {
    Maker = MakerName(kEmmcMakers, sizeof kEmmcMakers / sizeof kEmmcMakers[0], Cid[15]);
    Suffix = u"eMMC Device";
    const EFI_DEVICE_PATH_PROTOCOL *Next = StepToNextNode(Node);
    if (!IsEndTypeNode(Next) && GetNodeSubType(Next) == HW_CONTROLLER_DP) {
      // The controller number follows the 4-byte node header and may be unaligned. Number 1
      // selects "eMMC Boot 1"; 8 or more lies outside the table and keeps the general suffix.
      UINT32 Number = LoadUnaligned32(reinterpret_cast<const UINT8 *>(Next) + 4);
      Suffix = Number < sizeof kEmmcPartitions / sizeof kEmmcPartitions[0] ? kEmmcPartitions[Number]
                                                                           : u"eMMC Device";
    }
    NameStart = 7;
    NameLength = 6;
    SerialStart = 2;
  }
  // The product name lies in the register with its first character last.
  CHAR8 Name[6];
  // For SD, I = 0 takes Cid[12] and I = 4 takes Cid[8]. Name gets no terminator, so the format
  // below has to limit it by NameLength.
  for (UINTN I = 0; I < NameLength; ++I) {
    Name[I] = CHAR8(Cid[NameStart + NameLength - 1 - I]);
  }
  const UINT8 *Serial = &Cid[SerialStart];
  // The 8 is for the serial number's hex digits, the 4 for three blanks and the terminator.
  // "Generic", a five-character name and "SD Device" give 7 + 5 + 8 + 9 + 4 = 33.
  UINTN Chars = CountWideChars(Maker) + NameLength + 8 + CountWideChars(Suffix) + 4;
  auto *Text = static_cast<CHAR16 *>(ObtainPool(Chars * sizeof(CHAR16)));
  if (Text != nullptr) {
    FormatToBuffer(Text, Chars * sizeof(CHAR16), u"%s %.*a %02x%02x%02x%02x %s", Maker, NameLength,
                   Name, Serial[0], Serial[1], Serial[2], Serial[3], Suffix);
  }
  return Text;
}

// The test-only open hands out no interface and leaves nothing to close.
BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  return !EFI_ERROR(ModuleBootServices->OpenProtocol(Handle, const_cast<EFI_GUID *>(&Guid), nullptr,
                                                     nullptr, nullptr,
                                                     EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// The end test comes first, so callers can try one optional node after another without checking
// for the end of the path themselves.
BOOLEAN IsNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  return !IsEndTypeNode(Node) && GetNodeType(Node) == Type && GetNodeSubType(Node) == SubType;
}

// Order matters. The network builder must precede the load-file builder, since both accept
// load-file handles and the network one is more specific. The generic builder answers for any
// handle, so an entry placed after it would be reached only when memory ran out.
const DescriptionBuilder kBuilders[] = {
    DescribeUsbDevice,        DescribeDiskInfo,   DescribeNetworkBoot,
    DescribeLoadFileProducer, DescribeNvmeDevice, DescribeByDeviceType,
};

} // namespace

// Works in place, which is possible because Out never gets ahead of In. Leading blanks vanish and
// inner runs become one blank, but one trailing blank survives: "  AB   C  " becomes "AB C ".
VOID CollapseBlanks(CHAR16 *Text) {
  if (Text == nullptr) {
    return;
  }
  CHAR16 *Out = Text;
  BOOLEAN PreviousBlank = TRUE; // leading blanks go
  for (const CHAR16 *In = Text; *In != 0; ++In) {
    if (*In == u' ') {
      if (!PreviousBlank) {
        *Out++ = u' ';
      }
      PreviousBlank = TRUE;
    } else {
      *Out++ = *In;
      PreviousBlank = FALSE;
    }
  }
  *Out = 0;
}

CHAR16 *DescribeUsbDevice(EFI_HANDLE Handle) {
  auto *Usb = HandleInterface<EFI_USB_IO_PROTOCOL>(Handle, EFI_USB_IO_PROTOCOL_GUID);
  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (Usb == nullptr || EFI_ERROR(Usb->UsbGetDeviceDescriptor(Usb, &Device))) {
    return nullptr;
  }
  // This order is also the order of the words in the text: maker, product, serial number.
  const UINT8 Indexes[3] = {Device.StrManufacturer, Device.StrProduct, Device.StrSerialNumber};
  CHAR16 *Strings[3] = {};
  const CHAR16 *Fields[3];
  BOOLEAN AnyText = FALSE;
  for (UINTN I = 0; I < 3; ++I) {
    // Index 0 names no string.
    if (Indexes[I] == 0 ||
        EFI_ERROR(Usb->UsbGetStringDescriptor(Usb, kUsbEnglish, Indexes[I], &Strings[I]))) {
      // A failed call may leave anything in the pointer, and the loop at the end frees whatever is
      // not NULL.
      Strings[I] = nullptr;
    }
    Fields[I] = Strings[I] != nullptr ? Strings[I] : u"";
    AnyText = AnyText || Fields[I][0] != 0;
  }
  // With no text at all the result is NULL, not an empty string, so that a later builder gets its
  // turn.
  CHAR16 *Text = AnyText ? JoinFields(Fields, 3) : nullptr;
  for (CHAR16 *String : Strings) {
    if (String != nullptr) {
      // The USB driver allocated these strings for the caller. They can go now because JoinFields
      // has copied them.
      ModuleBootServices->FreePool(String);
    }
  }
  return Text;
}

CHAR16 *DescribeDiskInfo(EFI_HANDLE Handle) {
  auto *DiskInfo = HandleInterface<EFI_DISK_INFO_PROTOCOL>(Handle, EFI_DISK_INFO_PROTOCOL_GUID);
  if (DiskInfo == nullptr) {
    return nullptr;
  }
  // The interface GUID says which command set the data follows, and so which call and which
  // offsets apply.
  const EFI_GUID &Interface = DiskInfo->Interface;
  if (IsSameGuid(&Interface, &EFI_DISK_INFO_AHCI_INTERFACE_GUID) ||
      IsSameGuid(&Interface, &EFI_DISK_INFO_IDE_INTERFACE_GUID)) {
    PoolPointer<UINT8> Identify(ObtainZeroedPool(kAtaIdentifySize));
    UINT32 Size = kAtaIdentifySize;
    if (!Identify || EFI_ERROR(DiskInfo->Identify(DiskInfo, Identify.Get(), &Size))) {
      return nullptr;
    }
    // One element more than the field, zeroed, supplies the terminator that WidenBytes does not
    // write.
    CHAR16 Model[kAtaModelLength + 1] = {};
    CHAR16 Serial[kAtaSerialLength + 1] = {};
    WidenBytes(Model, &Identify[kAtaModelOffset], kAtaModelLength, TRUE);
    WidenBytes(Serial, &Identify[kAtaSerialOffset], kAtaSerialLength, TRUE);
    const CHAR16 *Fields[2] = {Model, Serial};
    return JoinFields(Fields, 2);
  }
  // UFS devices answer with SCSI inquiry data, so both share one layout. These strings are stored
  // in reading order and need no swap.
  if (IsSameGuid(&Interface, &EFI_DISK_INFO_SCSI_INTERFACE_GUID) ||
      IsSameGuid(&Interface, &EFI_DISK_INFO_UFS_INTERFACE_GUID)) {
    UINT8 Inquiry[kInquirySize] = {};
    UINT32 Size = sizeof Inquiry;
    if (EFI_ERROR(DiskInfo->Inquiry(DiskInfo, Inquiry, &Size))) {
      return nullptr;
    }
    CHAR16 Vendor[kInquiryVendorLength + 1] = {};
    CHAR16 Product[kInquiryProductLength + 1] = {};
    WidenBytes(Vendor, &Inquiry[kInquiryVendorOffset], kInquiryVendorLength, FALSE);
    WidenBytes(Product, &Inquiry[kInquiryProductOffset], kInquiryProductLength, FALSE);
    const CHAR16 *Fields[2] = {Vendor, Product};
    return JoinFields(Fields, 2);
  }
  if (IsSameGuid(&Interface, &EFI_DISK_INFO_SD_MMC_INTERFACE_GUID)) {
    return DescribeSdMmc(DiskInfo, Handle);
  }
  return nullptr;
}

// Parses the path from the MAC node onward as a fixed sequence: VLAN, Wi-Fi, IP, DNS, URI. Each
// optional node is stepped over only if present, so Node ends on the URI node exactly when the
// path keeps this order.
CHAR16 *DescribeNetworkBoot(EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = GetHandleDevicePath(Handle);
  if (!HasProtocol(Handle, EFI_LOAD_FILE_PROTOCOL_GUID) || Node == nullptr) {
    return nullptr;
  }
  while (!IsEndTypeNode(Node) && !IsNode(Node, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP)) {
    Node = StepToNextNode(Node);
  }
  if (IsEndTypeNode(Node)) {
    return nullptr;
  }
  const auto *Mac = reinterpret_cast<const MAC_ADDR_DEVICE_PATH *>(Node);
  Node = StepToNextNode(Node);
  const VLAN_DEVICE_PATH *Vlan = nullptr;
  if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_VLAN_DP)) {
    Vlan = reinterpret_cast<const VLAN_DEVICE_PATH *>(Node);
    Node = StepToNextNode(Node);
  }
  if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_WIFI_DP)) {
    Node = StepToNextNode(Node);
  }
  // A path that stops after the MAC address carries no IP node and is described as version 4.
  UINTN IpVersion = 4;
  if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_IPv4_DP) ||
      IsNode(Node, MESSAGING_DEVICE_PATH, MSG_IPv6_DP)) {
    IpVersion = GetNodeSubType(Node) == MSG_IPv6_DP ? 6 : 4;
    Node = StepToNextNode(Node);
  }
  if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_DNS_DP)) {
    Node = StepToNextNode(Node);
  }
  // A MAC, IPv6, URI path gives "HTTPv6"; the same path without the URI node gives "PXEv6".
  const CHAR16 *Protocol = IsNode(Node, MESSAGING_DEVICE_PATH, MSG_URI_DP) ? u"HTTP" : u"PXE";
  // The longest text just fits: "HTTPv6 (MAC:" takes 12 characters, the address 12, " VLAN" 5, a
  // five-digit number 5, the bracket 1 and the terminator 1.
  constexpr UINTN kChars = 36;
  auto *Text = static_cast<CHAR16 *>(ObtainPool(kChars * sizeof(CHAR16)));
  if (Text == nullptr) {
    return nullptr;
  }
  const UINT8 *A = Mac->MacAddress.Addr;
  if (Vlan != nullptr) {
    FormatToBuffer(Text, kChars * sizeof(CHAR16), u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x VLAN%d)",
                   Protocol, IpVersion, A[0], A[1], A[2], A[3], A[4], A[5], UINTN(Vlan->VlanId));
  } else {
    FormatToBuffer(Text, kChars * sizeof(CHAR16), u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x)", Protocol,
                   IpVersion, A[0], A[1], A[2], A[3], A[4], A[5]);
  }
  return Text;
}

CHAR16 *DescribeLoadFileProducer(EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = GetHandleDevicePath(Handle);
  if (!HasProtocol(Handle, EFI_LOAD_FILE_PROTOCOL_GUID) || Node == nullptr) {
    return nullptr;
  }
  // The first file path node supplies the text. A load-file handle without one returns NULL and is
  // left to the later builders.
  for (; !IsEndTypeNode(Node); Node = StepToNextNode(Node)) {
    if (IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
      // The node is not aligned: copy its name by bytes, then end it.
      UINTN Size = GetNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
      // Size leaves out the 4-byte header. The extra zeroed character ends the name even when the
      // node holds no terminator.
      auto *Text = static_cast<CHAR16 *>(ObtainZeroedPool(Size + sizeof(CHAR16)));
      if (Text != nullptr) {
        MoveBytes(Text, reinterpret_cast<const UINT8 *>(Node) + 4, Size);
      }
      return Text;
    }
  }
  return nullptr;
}

// Sends an Identify command to the controller above the namespace and joins model, serial number
// and namespace number.
CHAR16 *DescribeNvmeDevice(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = GetHandleDevicePath(Handle);
  EFI_HANDLE Controller = nullptr;
  // LocateDevicePath finds the closest parent that offers pass-through and moves Remaining to the
  // first node below it. That node must be a namespace node, which keeps out handles of other
  // kinds.
  if (Remaining == nullptr ||
      EFI_ERROR(ModuleBootServices->LocateDevicePath(
          const_cast<EFI_GUID *>(&EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID), &Remaining,
          &Controller)) ||
      !IsNode(Remaining, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP)) {
    return nullptr;
  }
  auto *PassThru = HandleInterface<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(
      Controller, EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID);
  PoolPointer<UINT8> Identify(ObtainZeroedPool(kNvmeIdentifySize));
  if (PassThru == nullptr || !Identify) {
    return nullptr;
  }
  EFI_NVM_EXPRESS_COMMAND Command{};
  Command.Cdw0.Opcode = kNvmeIdentifyOpcode;
  Command.Cdw10 = 1; // Identify Controller
  // Tells the driver which command words are filled in; without it Cdw10 would not be taken into
  // account.
  Command.Flags = CDW10_VALID;
  EFI_NVM_EXPRESS_COMPLETION Completion{};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet{};
  Packet.CommandTimeout = kNvmeTimeout;
  Packet.TransferBuffer = Identify.Get();
  Packet.TransferLength = kNvmeIdentifySize;
  Packet.QueueType = NVME_ADMIN_QUEUE;
  Packet.NvmeCmd = &Command;
  Packet.NvmeCompletion = &Completion;
  // No event is passed, so the call blocks until the command ends or times out. That is why the
  // command, completion and packet may live on the stack.
  if (EFI_ERROR(PassThru->PassThru(PassThru, 0, &Packet, nullptr))) {
    return nullptr;
  }
  // Model, serial number and two blanks take 40 + 20 + 2 = 62 characters, leaving 39 for the
  // number and its terminator.
  constexpr UINTN kChars = 101;
  auto *Text = static_cast<CHAR16 *>(ObtainZeroedPool(kChars * sizeof(CHAR16)));
  if (Text == nullptr) {
    return nullptr;
  }
  WidenBytes(Text, &Identify[kNvmeModelOffset], kNvmeModelLength, FALSE);
  UINTN At = kNvmeModelLength;
  Text[At++] = u' ';
  WidenBytes(&Text[At], &Identify[kNvmeSerialOffset], kNvmeSerialLength, FALSE);
  At += kNvmeSerialLength;
  Text[At++] = u' ';
  // The namespace number follows the 4-byte header; it keeps several namespaces of one controller
  // apart.
  UINT32 Namespace = LoadUnaligned32(reinterpret_cast<const UINT8 *>(Remaining) + 4);
  FormatToBuffer(&Text[At], (kChars - At) * sizeof(CHAR16), u"%d", UINTN(Namespace));
  // Model and serial number are padded to full width, so the blanks can be removed only after all
  // parts are in place.
  CollapseBlanks(Text);
  return Text;
}

// Goes by device path nodes and the media flag, without a command to the device. The first node
// that yields a name ends the search, so a controller node early in the path wins over a messaging
// node behind it.
CHAR16 *DescribeByDeviceType(EFI_HANDLE Handle) {
  auto *BlockIo = HandleInterface<EFI_BLOCK_IO_PROTOCOL>(Handle, EFI_BLOCK_IO_PROTOCOL_GUID);
  const EFI_DEVICE_PATH_PROTOCOL *Node = GetHandleDevicePath(Handle);
  const CHAR16 *Name = nullptr;
  for (; Node != nullptr && !IsEndTypeNode(Node) && Name == nullptr; Node = StepToNextNode(Node)) {
    const UINT8 Type = GetNodeType(Node);
    const UINT8 SubType = GetNodeSubType(Node);
    // The length test ensures that bytes 6 and 7 exist. They are the upper half of the hardware
    // ID, low byte first: 0x04 and 0x06 combine to 0x0604.
    if (Type == ACPI_DEVICE_PATH && GetNodeLength(Node) >= 8 &&
        (UINT16(reinterpret_cast<const UINT8 *>(Node)[6]) |
         UINT16(reinterpret_cast<const UINT8 *>(Node)[7] << 8)) == kEisaFloppy) {
      Name = u"Floppy";
    } else if (Type == HARDWARE_DEVICE_PATH && SubType == HW_CONTROLLER_DP) {
      Name = BlockIo == nullptr               ? u"Misc Device"
             : BlockIo->Media->RemovableMedia ? u"Removable Disk"
                                              : u"Hard Drive";
    } else if (Type == MESSAGING_DEVICE_PATH) {
      // Only the last messaging node before the end counts, logical units after it aside.
      const EFI_DEVICE_PATH_PROTOCOL *Next = StepToNextNode(Node);
      while (IsNode(Next, MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP)) {
        Next = StepToNextNode(Next);
      }
      // In a path ending SCSI, logical unit, end, the SCSI node still counts as last. A USB node
      // followed by another device node does not and is passed over.
      if (!IsEndTypeNode(Next)) {
        continue;
      }
      if (SubType == MSG_USB_DP) {
        Name = u"USB Device";
      } else if (SubType == MSG_SCSI_DP) {
        Name = u"SCSI Device";
      } else if (SubType == MSG_ATAPI_DP || SubType == MSG_SATA_DP) {
        Name = BlockIo != nullptr && BlockIo->Media->RemovableMedia ? u"DVD/CDROM" : u"Hard Drive";
      }
    }
  }
  // Also reached when the handle has no device path at all.
  if (Name == nullptr) {
    Name = HasProtocol(Handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID) ? u"Non-Block Boot Device"
                                                                     : u"Misc Device";
  }
  // Name points to a constant, but callers free what a builder returns, so it has to be a pool
  // copy.
  return CopyText(Name);
}

CHAR16 *BuildBootOptionDescription(EFI_HANDLE Handle) {
  for (DescriptionBuilder Builder : kBuilders) {
    PoolPointer<CHAR16> Text(Builder(Handle));
    if (!Text) {
      continue;
    }
    // The prefix counts without its terminator, as the text brings one. For "Floppy" this is 12 -
    // 2 + 14 = 24 bytes, exactly "UEFI Floppy" and its end.
    UINTN Size = sizeof(u"UEFI ") - sizeof(CHAR16) + MeasureWideString(Text.Get());
    auto *Result = static_cast<CHAR16 *>(ObtainPool(Size));
    if (Result != nullptr) {
      FormatToBuffer(Result, Size, u"UEFI %s", Text.Get());
    }
    // The first builder with a text settles the matter: if this allocation failed, NULL goes back
    // and no further builder is tried.
    return Result;
  }
  return nullptr;
}

// Each Description must be a pool string owned by its record, because a renamed one is released
// here. When memory runs out, duplicates simply keep their names.
VOID MakeDescriptionsUnique(LoadOptionRecord *Options, UINTN Count) {
  if (Options == nullptr || Count < 2) {
    return;
  }
  PoolPointer<BOOLEAN> Marked(ObtainZeroedPool(Count * sizeof(BOOLEAN)));
  if (!Marked) {
    return;
  }
  // Digits is the width of Count, the highest number that can be given out, reached when all
  // descriptions are equal. Twelve options need two digits.
  UINTN Digits = 1;
  for (UINTN C = Count; C >= 10; C /= 10) {
    ++Digits;
  }
  for (UINTN I = 0; I < Count; ++I) {
    // A marked entry already belongs to an earlier group, as its leader or with a number.
    if (Marked[I]) {
      continue;
    }
    Marked[I] = TRUE;
    // The first of a group keeps its plain name. Three times "UEFI Hard Drive" becomes "UEFI Hard
    // Drive", "UEFI Hard Drive 2" and "UEFI Hard Drive 3".
    UINTN Next = 2;
    for (UINTN J = I + 1; J < Count; ++J) {
      if (Marked[J] || CompareWide(Options[J].Description, Options[I].Description) != 0) {
        continue;
      }
      // The measured size already covers the terminator; the 1 is for the blank before the number.
      UINTN Size = MeasureWideString(Options[I].Description) + (1 + Digits) * sizeof(CHAR16);
      auto *Text = static_cast<CHAR16 *>(ObtainPool(Size));
      if (Text == nullptr) {
        // Next has not moved yet, so the following duplicate takes this number and the sequence
        // keeps no gap.
        continue;
      }
      FormatToBuffer(Text, Size, u"%s %d", Options[I].Description, Next++);
      ReleasePool(Options[J].Description);
      Options[J].Description = Text;
      Marked[J] = TRUE;
    }
  }
}
