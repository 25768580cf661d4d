// What the device path text forms share in both directions: the named values of node fields and
// the encodings of EISA ids and addresses.
#pragma once

#include "platform/core/HexDigit.h"
#include "uefi/DevicePathNodes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::dptext {

// A field's named values; a value without a name prints as a number.
struct NamedValue {
  uint32_t Value;
  const char *Name;
};
inline constexpr NamedValue kBbsTypes[] = {
    {BBS_TYPE_FLOPPY, "Floppy"}, {BBS_TYPE_HARDDRIVE, "HD"},
    {BBS_TYPE_CDROM, "CDROM"},   {BBS_TYPE_PCMCIA, "PCMCIA"},
    {BBS_TYPE_USB, "USB"},       {BBS_TYPE_EMBEDDED_NETWORK, "Network"}};
inline constexpr NamedValue kIpProtocols[] = {{6, "TCP"}, {17, "UDP"}};
inline constexpr NamedValue kIpv6Origins[] = {
    {0, "Static"}, {1, "StatelessAutoConfigure"}, {2, "StatefulAutoConfigure"}};
inline constexpr NamedValue kUartParity[] = {{0, "D"}, {1, "N"}, {2, "E"},
                                             {3, "O"}, {4, "M"}, {5, "S"}};
inline constexpr NamedValue kUartStopBits[] = {{0, "D"}, {1, "1"}, {2, "1.5"}, {3, "2"}};
inline constexpr NamedValue kFlowControl[] = {{0, "None"}, {1, "Hardware"}, {2, "XonXoff"}};
inline constexpr NamedValue kPartitionTypes[] = {{SIGNATURE_TYPE_MBR, "MBR"},
                                                 {SIGNATURE_TYPE_GUID, "GPT"}};
inline constexpr NamedValue kAtaControllers[] = {{0, "Primary"}, {1, "Secondary"}};
inline constexpr NamedValue kAtaDrives[] = {{0, "Master"}, {1, "Slave"}};

template <size_t N> const char *NameOf(const NamedValue (&Table)[N], uint32_t Value) {
  for (const NamedValue &Entry : Table) {
    if (Entry.Value == Value) {
      return Entry.Name;
    }
  }
  return nullptr;
}

// ACPI nodes whose HID has a text form of its own.
struct AcpiShortcut {
  uint32_t Hid;
  const char *Name;
};
inline constexpr AcpiShortcut kAcpiShortcuts[] = {
    {PNP_PCI_ROOT, "PciRoot"},  {PNP_PCIE_ROOT, "PcieRoot"}, {PNP_FLOPPY, "Floppy"},
    {PNP_KEYBOARD, "Keyboard"}, {PNP_SERIAL, "Serial"},      {PNP_PARALLEL, "ParallelPort"}};

// USB classes with a text form of their own; class 0xFE is named by its sub-class.
struct UsbClassName {
  uint8_t Class;
  uint8_t SubClass; // only for class 0xFE
  const char *Name;
};
inline constexpr uint8_t kUsbApplicationClass = 0xfe;
inline constexpr UsbClassName kUsbClassNames[] = {{0x01, 0, "UsbAudio"},
                                                  {0x02, 0, "UsbCDCControl"},
                                                  {0x03, 0, "UsbHID"},
                                                  {0x06, 0, "UsbImage"},
                                                  {0x07, 0, "UsbPrinter"},
                                                  {0x08, 0, "UsbMassStorage"},
                                                  {0x09, 0, "UsbHub"},
                                                  {0x0a, 0, "UsbCDCData"},
                                                  {0x0b, 0, "UsbSmartCard"},
                                                  {0x0e, 0, "UsbVideo"},
                                                  {0xdc, 0, "UsbDiagnostic"},
                                                  {0xe0, 0, "UsbWireless"},
                                                  {0xfe, 1, "UsbDeviceFirmwareUpdate"},
                                                  {0xfe, 2, "UsbIrdaBridge"},
                                                  {0xfe, 3, "UsbTestAndMeasurement"}};

// Messaging vendor nodes without data that have a name of their own.
struct VendorName {
  const EFI_GUID *Guid;
  const char *Name;
};
inline constexpr VendorName kTerminalTypes[] = {{&EFI_PC_ANSI_GUID, "VenPcAnsi"},
                                                {&EFI_VT_100_GUID, "VenVt100"},
                                                {&EFI_VT_100_PLUS_GUID, "VenVt100Plus"},
                                                {&EFI_VT_UTF8_GUID, "VenUtf8"}};
inline constexpr VendorName kRamDiskTypes[] = {
    {&EFI_VIRTUAL_DISK_GUID, "VirtualDisk"},
    {&EFI_VIRTUAL_CD_GUID, "VirtualCD"},
    {&EFI_PERSISTENT_VIRTUAL_DISK_GUID, "PersistentVirtualDisk"},
    {&EFI_PERSISTENT_VIRTUAL_CD_GUID, "PersistentVirtualCD"}};

// Generic forms per node type.
const char *GenericNameOfType(uint8_t Type);

// The id of a compressed EISA text ("PNP0A03": three letters, four hex digits).
std::optional<uint32_t> EisaIdFromText(std::u16string_view Text);

// Dotted and RFC 5952 forms of addresses, and their parsers (whole text only).
std::string Ipv4Text(const uint8_t Address[4]);
std::string Ipv6Text(const uint8_t Address[16]);
bool ParseIpv4(std::u16string_view Text, uint8_t Address[4]);
bool ParseIpv6(std::u16string_view Text, uint8_t Address[16]);

// The registry form of a GUID, lower-case, and its parser (exactly 36 characters).
std::string GuidText(const EFI_GUID &Guid);
bool ParseGuid(std::u16string_view Text, EFI_GUID &Guid);

} // namespace platform::dptext
