// Device path node structures of every standard node type, with the vendor GUIDs that give some
// vendor nodes their own meaning. Nodes are byte-packed: their fields sit at unaligned offsets.
#pragma once

#include "uefi/DevicePath.h"

#pragma pack(push, 1)

// Hardware ----------------------------------------------------------------------------------------
struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Function comes before Device, the reverse of the usual device-and-function notation. There is
  // no bus number: the bus follows from the parent nodes in the path.
  UINT8 Function;
  UINT8 Device;
};
// For a node without trailing data this size is also the value for Header.Length; a padded struct
// would make readers step to the wrong next node.
static_assert(sizeof(PCI_DEVICE_PATH) == 6);

struct PCCARD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};
static_assert(sizeof(PCCARD_DEVICE_PATH) == 5);

struct MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
};
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24);

// Hardware, messaging and media vendor nodes share this head; vendor data follows the GUID.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Decides how the bytes after it are read. Their count is the node length minus 20, which is
  // zero for a bare GUID.
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8);

struct BMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  // A 64-bit address kept as bytes, since it starts at offset 5; copy it out rather than casting
  // to a UINT64 pointer.
  UINT8 BaseAddress[8];
};
static_assert(sizeof(BMC_DEVICE_PATH) == 13);

// ACPI ------------------------------------------------------------------------------------------
struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A compressed id of the EISA_PNP_ID form, such as PNP_PCI_ROOT; UID then tells apart several
  // devices with the same HID.
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);

// Followed by three NUL-terminated ASCII strings: HIDSTR, UIDSTR, CIDSTR.
struct ACPI_EXTENDED_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  // The strings start right after this field, at offset 16. An empty string still takes its NUL,
  // so the shortest complete node is 19 bytes.
  UINT32 CID;
};
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16);

// Further 32-bit _ADR values may follow the first.
struct ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The number of values follows from the node length as (Length - 4) / 4: a length of 12 means
  // two.
  UINT32 ADR;
};
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8);

struct ACPI_NVDIMM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NFITDeviceHandle;
};
static_assert(sizeof(ACPI_NVDIMM_DEVICE_PATH) == 8);

// A compressed EISA id ("PNP0A03"): three letters in the low word, the product number above.
constexpr UINT32 EISA_PNP_ID(UINT32 Product) {
  // EISA_PNP_ID(0x0a03) is 0x0a0341d0. The EISAID form used in ACPI tables has the bytes of each
  // 16-bit half swapped, 0x030ad041, so the two do not compare equal. Product bits above the low
  // 16 are shifted out.
  return (Product << 16) | 0x41d0;
}
inline constexpr UINT32 PNP_PCI_ROOT = EISA_PNP_ID(0x0a03);
inline constexpr UINT32 PNP_PCIE_ROOT = EISA_PNP_ID(0x0a08);
inline constexpr UINT32 PNP_FLOPPY = EISA_PNP_ID(0x0604);
inline constexpr UINT32 PNP_KEYBOARD = EISA_PNP_ID(0x0301);
inline constexpr UINT32 PNP_SERIAL = EISA_PNP_ID(0x0501);
inline constexpr UINT32 PNP_PARALLEL = EISA_PNP_ID(0x0401);

// Messaging -------------------------------------------------------------------------------------
struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8);

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};
static_assert(sizeof(SCSI_DEVICE_PATH) == 8);

// Same size and offsets as the EX form below, which holds the two numbers as byte arrays. The
// node's sub-type says which reading applies, and byte order matters when converting.
struct FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};
static_assert(sizeof(FIBRECHANNEL_DEVICE_PATH) == 24);

struct FIBRECHANNELEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT8 WWN[8];
  UINT8 Lun[8];
};
static_assert(sizeof(FIBRECHANNELEX_DEVICE_PATH) == 24);

struct F1394_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // A 64-bit IEEE 1394 identifier, not an EFI_GUID.
  UINT64 Guid;
};
static_assert(sizeof(F1394_DEVICE_PATH) == 16);

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A path has one USB node for each hub level, so a device behind one external hub needs two: the
  // root port, then the hub's port.
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(sizeof(USB_DEVICE_PATH) == 6);

struct I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};
static_assert(sizeof(I2O_DEVICE_PATH) == 8);

struct INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};
static_assert(sizeof(INFINIBAND_DEVICE_PATH) == 48);

// A messaging vendor node in disguise: its first 20 bytes match VENDOR_DEVICE_PATH. Check the GUID
// against DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL and the length against 24 before reading the
// map.
struct UART_FLOW_CONTROL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 FlowControlMap;
};
static_assert(sizeof(UART_FLOW_CONTROL_DEVICE_PATH) == 24);

// Also a vendor node, recognised by EFI_SAS_DEVICE_PATH_GUID. SASEX_DEVICE_PATH carries the same
// address data under its own sub-type and without a GUID.
struct SAS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
static_assert(sizeof(SAS_DEVICE_PATH) == 44);

struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_MAC_ADDRESS MacAddress;
  // Tells how many of the 32 address bytes count: type 1 is Ethernet, with six, and the rest is
  // padding.
  UINT8 IfType;
};
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37);

struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  // The IP protocol number, for example 6 for TCP or 17 for UDP.
  UINT16 Protocol;
  BOOLEAN StaticIpAddress;
  // Starts at offset 19 because of the single byte before it.
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(IPv4_DEVICE_PATH) == 27);

struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;
  // Counts leading network bits, so 128 is the largest meaningful value.
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
};
static_assert(sizeof(IPv6_DEVICE_PATH) == 60);

struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // Zero stands for the default rate; zero in the three fields below likewise means default.
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};
static_assert(sizeof(UART_DEVICE_PATH) == 19);

struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // 0xFFFF matches any vendor, and the same holds for ProductId; 0xFF does so in the class fields.
  // The node can therefore describe a group of devices.
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11);

// Followed by the serial number, UCS-2 without a terminating NUL.
struct USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  // The serial number's length comes only from the node length: 34 leaves 34 - 10 = 24 bytes, or
  // 12 characters. Add a NUL after copying before treating it as a string.
  UINT16 ProductId;
};
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10);

struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5);

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  // 0xFFFF means that the device is attached directly, without a port multiplier.
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};
static_assert(sizeof(SATA_DEVICE_PATH) == 10);

// Followed by the target name, ASCII without a terminating NUL.
struct ISCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT8 Lun[8];
  // The target name fills the remaining Length - 18 bytes, so it must be read by count and not up
  // to a NUL.
  UINT16 TargetPortalGroupTag;
};
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18);

// Flags for LoginOption, combined by OR: both digests without authentication give 0x0002 | 0x0008
// | 0x0800 = 0x080A. A clear digest bit means no digest.
inline constexpr UINT16 ISCSI_LOGIN_OPTION_HEADER_DIGEST_CRC32C = 0x0002;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_DATA_DIGEST_CRC32C = 0x0008;
// Leaving this and the next flag clear does not mean no authentication: it selects CHAP in both
// directions.
inline constexpr UINT16 ISCSI_LOGIN_OPTION_AUTHMETHOD_NON = 0x0800;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_CHAP_UNI = 0x1000;

struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};
static_assert(sizeof(VLAN_DEVICE_PATH) == 6);

struct SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
static_assert(sizeof(SASEX_DEVICE_PATH) == 24);

struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  // Eight bytes holding the namespace's EUI-64, so a full 16-byte UUID does not fit.
  UINT8 NamespaceUuid[8];
};
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);

// Followed by the URI, ASCII without a terminating NUL.
struct URI_DEVICE_PATH {
  // A length of 4 is valid and means an empty URI.
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(URI_DEVICE_PATH) == 4);

struct UFS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
};
static_assert(sizeof(UFS_DEVICE_PATH) == 6);

struct SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(sizeof(SD_DEVICE_PATH) == 5);

// Identical in layout to SD_DEVICE_PATH, so only the sub-type separates the two.
struct EMMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(sizeof(EMMC_DEVICE_PATH) == 5);

struct BLUETOOTH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 BD_ADDR[6];
};
static_assert(sizeof(BLUETOOTH_DEVICE_PATH) == 10);

struct BLUETOOTH_LE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[6];
  UINT8 Type;
};
static_assert(sizeof(BLUETOOTH_LE_DEVICE_PATH) == 11);

struct WIFI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A name of 32 bytes leaves no room for a NUL, so bound reads by the array size.
  UINT8 SSId[32];
};
static_assert(sizeof(WIFI_DEVICE_PATH) == 36);

// Followed by DNS server addresses, 16 bytes each (an IPv4 address fills the first four).
struct DNS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Applies to all the addresses that follow. Their number is (Length - 5) / 16: two servers make
  // a node of 37 bytes.
  UINT8 IsIPv6;
};
static_assert(sizeof(DNS_DEVICE_PATH) == 5);

// Media -----------------------------------------------------------------------------------------
struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  // Start and size are in logical blocks, not bytes, so they depend on the disk's block size.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  // SignatureType decides the reading: an MBR signature uses the first four bytes, a GUID all
  // sixteen.
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);

// Values for two separate fields: the MBR_TYPE pair belongs in MBRType, the other three in
// SignatureType. The numbers overlap, so mixing them up goes unnoticed.
inline constexpr UINT8 MBR_TYPE_PCAT = 0x01;
inline constexpr UINT8 MBR_TYPE_EFI_PARTITION_TABLE_HEADER = 0x02;
inline constexpr UINT8 NO_DISK_SIGNATURE = 0x00;
inline constexpr UINT8 SIGNATURE_TYPE_MBR = 0x01;
inline constexpr UINT8 SIGNATURE_TYPE_GUID = 0x02;

struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The boot catalog entry number, where zero is the initial or default entry.
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};
static_assert(sizeof(CDROM_DEVICE_PATH) == 24);

// Followed by the NUL-terminated UCS-2 path name.
struct FILEPATH_DEVICE_PATH {
  // The length includes the NUL: a three-character name takes 4 + 4 * 2 = 12 bytes. A long path
  // may be spread over several consecutive nodes.
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(FILEPATH_DEVICE_PATH) == 4);

struct MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20);

struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);

struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20);

struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24);

struct MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A 64-bit address in two halves, low half first: StartingAddr[1] << 32 | StartingAddr[0], with
  // the high half widened before the shift. EndingAddr works the same way.
  UINT32 StartingAddr[2];
  UINT32 EndingAddr[2];
  EFI_GUID TypeGuid;
  UINT16 Instance;
};
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38);

// BBS -------------------------------------------------------------------------------------------
// Followed by the NUL-terminated ASCII description.
struct BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  // The description begins after this field at offset 8, and its NUL counts towards the node
  // length.
  UINT16 StatusFlag;
};
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 8);

inline constexpr UINT16 BBS_TYPE_FLOPPY = 0x01;
inline constexpr UINT16 BBS_TYPE_HARDDRIVE = 0x02;
inline constexpr UINT16 BBS_TYPE_CDROM = 0x03;
inline constexpr UINT16 BBS_TYPE_PCMCIA = 0x04;
inline constexpr UINT16 BBS_TYPE_USB = 0x05;
inline constexpr UINT16 BBS_TYPE_EMBEDDED_NETWORK = 0x06;

#pragma pack(pop)

// Vendor GUIDs with a meaning of their own
// ---------------------------------------------------------
inline constexpr EFI_GUID EFI_PC_ANSI_GUID = {
    0xe0c14753, 0xf9be, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
// The terminal GUIDs in this group go into a messaging vendor node after a UART node, and tell a
// console which terminal type to speak.
inline constexpr EFI_GUID EFI_VT_100_GUID = {
    0xdfa66065, 0xb419, 0x11d3, {0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_VT_100_PLUS_GUID = {
    0x7baec70b, 0x57e0, 0x4c76, {0x8e, 0x87, 0x2f, 0x9e, 0x28, 0x08, 0x83, 0x43}};
inline constexpr EFI_GUID EFI_VT_UTF8_GUID = {
    0xad15a0d6, 0x8bec, 0x4acf, {0xa0, 0x73, 0xd0, 0x1d, 0xe7, 0x7e, 0x2d, 0x88}};
inline constexpr EFI_GUID DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL = {
    0x37499a9d, 0x542f, 0x4c89, {0xa0, 0x26, 0x35, 0xda, 0x14, 0x20, 0x94, 0xe4}};
inline constexpr EFI_GUID EFI_SAS_DEVICE_PATH_GUID = {
    0xd487ddb4, 0x008b, 0x11d9, {0xaf, 0xdc, 0x00, 0x10, 0x83, 0xff, 0xca, 0x4d}};
// The four virtual disk and CD GUIDs are values for TypeGuid in MEDIA_RAM_DISK_DEVICE_PATH.
inline constexpr EFI_GUID EFI_VIRTUAL_DISK_GUID = {
    0x77ab535a, 0x45fc, 0x624b, {0x55, 0x60, 0xf7, 0xb2, 0x81, 0xd1, 0xf9, 0x6e}};
inline constexpr EFI_GUID EFI_VIRTUAL_CD_GUID = {
    0x3d5abd30, 0x4175, 0x87ce, {0x6d, 0x64, 0xd2, 0xad, 0xe5, 0x23, 0xc4, 0xbb}};
inline constexpr EFI_GUID EFI_PERSISTENT_VIRTUAL_DISK_GUID = {
    0x5cea02c9, 0x4d07, 0x69d3, {0x26, 0x9f, 0x44, 0x96, 0xfb, 0xe0, 0x96, 0xf9}};
inline constexpr EFI_GUID EFI_PERSISTENT_VIRTUAL_CD_GUID = {
    0x08018188, 0x42cd, 0xbb48, {0x10, 0x0f, 0x53, 0x87, 0xd5, 0x3d, 0xed, 0x3d}};
