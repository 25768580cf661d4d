// Dumps of buses: PCI root bridge resources, PCI functions and USB interfaces.
#include "shell/core/support/protoinfo/ProtocolDumps.h"

#include "commonlib/format/Format.h"
#include "commonlib/pool/PoolPointer.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/PciRootBridgeIo.h"
#include "uefi/protocol/UsbIo.h"

#include "shell/core/support/protoinfo/ProtocolInfoStrings.h"

namespace {

// Describes three kinds of bus handle: a root bridge with its address ranges, a PCI function with
// its configuration header, and a USB interface with its class codes. Each dump stands alone: it
// opens its protocol, queries the device and appends lines to a pool string that it returns. Only
// the root bridge has a short form; the other two return nullptr unless Verbose is set.
constexpr UINTN kConfigHeaderBytes = 64;
// The header must stay a multiple of this, because each pass of the line loop reads a full 16
// bytes; 64 bytes give four lines.
constexpr UINTN kBytesPerLine = 16;
// A configuration that never ends is cut off after this many descriptors.
constexpr UINTN kMaxDescriptors = 256;

// Returns 0 for a type outside these three, which AppendResources takes as the sign to skip the
// descriptor.
EFI_STRING_ID ResourceLabel(UINT8 Type) {
  switch (Type) {
  case ACPI_ADDRESS_SPACE_TYPE_BUS:
    return STR_PCIRB_BUS;
  case ACPI_ADDRESS_SPACE_TYPE_MEM:
    return STR_PCIRB_MEM;
  case ACPI_ADDRESS_SPACE_TYPE_IO:
    return STR_PCIRB_IO;
  default:
    return 0;
  }
}

// Appends the root bridge's address descriptors under their heading; FALSE when memory ran out.
BOOLEAN AppendResources(CHAR16 **Text, const UINT8 *Resources) {
  if (!AppendLibraryFormat(Text, STR_PCIRB_TITLE)) {
    return FALSE;
  }
  // The list carries no count; it ends at the first entry whose leading byte is not the address
  // space tag, such as the ACPI end tag.
  for (UINTN N = 0; N < kMaxDescriptors && Resources[0] == ACPI_ADDRESS_SPACE_DESCRIPTOR; ++N) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR D;
    // Descriptors are packed at 46 bytes each, starting at 0, 46, 92 and so on, so their 64-bit
    // fields are not aligned and are read from a copy.
    __builtin_memcpy(&D, Resources, sizeof(D));
    // This step comes before the label test so that the continue below moves on to the next
    // descriptor.
    Resources += sizeof(D);
    EFI_STRING_ID Label = ResourceLabel(D.ResType);
    if (Label == 0) {
      continue;
    }
    if (!AppendLibraryFormat(Text, Label) ||
        !AppendLibraryFormat(Text, STR_PCIRB_RANGE, D.SpecificFlag, D.AddrRangeMin, D.AddrRangeMax,
                             D.AddrSpaceGranularity)) {
      return FALSE;
    }
  }
  return TRUE;
}

} // namespace

CHAR16 *EFIAPI DumpRootBridgeResources(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Bridge = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(
      OpenProtocolForDump(Handle, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID));
  if (Bridge == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return LookUpProtocolInfoString(STR_PCIRB_NAME);
  }
  CHAR16 *Text = nullptr;
  if (!AppendLibraryFormat(&Text, STR_PCIRB_HEAD, Bridge->ParentHandle, Bridge->SegmentNumber)) {
    return nullptr;
  }
  UINT64 Supports = 0;
  UINT64 Attributes = 0;
  // A bridge that cannot report its attributes just loses this line; the dump stops only when the
  // append fails. The resources below follow the same pattern.
  if (Bridge->GetAttributes(Bridge, &Supports, &Attributes) == EFI_SUCCESS &&
      !AppendLibraryFormat(&Text, STR_PCIRB_ATTR, Attributes, Supports)) {
    return nullptr;
  }
  VOID *Resources = nullptr;
  if (Bridge->Configuration(Bridge, &Resources) == EFI_SUCCESS && Resources != nullptr &&
      !AppendResources(&Text, static_cast<const UINT8 *>(Resources))) {
    return nullptr;
  }
  return Text;
}

CHAR16 *EFIAPI DumpPciFunction(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Pci =
      static_cast<EFI_PCI_IO_PROTOCOL *>(OpenProtocolForDump(Handle, &EFI_PCI_IO_PROTOCOL_GUID));
  if (Pci == nullptr || !Verbose) {
    return nullptr;
  }
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  UINT8 Header[kConfigHeaderBytes] = {};
  // With the one-byte width the count equals the size in bytes, so the read fills Header exactly.
  // Both calls must succeed before any text is started.
  if (Pci->GetLocation(Pci, &Segment, &Bus, &Device, &Function) != EFI_SUCCESS ||
      Pci->Pci.Read(Pci, EfiPciIoWidthUint8, 0, sizeof(Header), Header) != EFI_SUCCESS) {
    return nullptr;
  }
  // Configuration space is little-endian: bytes 0x34, 0x12 give 0x1234.
  UINT16 Vendor = static_cast<UINT16>(Header[0] | (Header[1] << 8));
  UINT16 Id = static_cast<UINT16>(Header[2] | (Header[3] << 8));
  CHAR16 *Text = nullptr;
  // Offsets 0x0B, 0x0A and 0x09 hold the base class, subclass and programming interface, passed
  // from the most general to the most specific.
  if (!AppendLibraryFormat(&Text, STR_PCIIO_BLOCK, Segment, Bus, Device, Function, Pci->RomSize,
                           Pci->RomImage, Vendor, Id, Header[0x0B], Header[0x0A], Header[0x09])) {
    return nullptr;
  }
  PoolPointer<CHAR16> ByteFormat(LookUpProtocolInfoString(STR_HEX_BYTE));
  if (!ByteFormat) {
    return nullptr;
  }
  for (UINTN Line = 0; Line < kConfigHeaderBytes; Line += kBytesPerLine) {
    // Two digits for each of 16 bytes and one terminator make 33 characters.
    CHAR16 Bytes[kBytesPerLine * 2 + 1] = {};
    for (UINTN B = 0; B < kBytesPerLine; ++B) {
      // Each call has room for two digits and a NUL, and the next call overwrites that NUL. The
      // last byte starts at index 30, so its NUL lands on index 32, the final element.
      FormatToBuffer(&Bytes[B * 2], 3 * sizeof(CHAR16), ByteFormat.Get(), Header[Line + B]);
    }
    if (!AppendLibraryFormat(&Text, STR_PCIIO_LINE) || !AppendText(&Text, Bytes)) {
      return nullptr;
    }
  }
  return Text;
}

CHAR16 *EFIAPI DumpUsbInterface(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Usb =
      static_cast<EFI_USB_IO_PROTOCOL *>(OpenProtocolForDump(Handle, &EFI_USB_IO_PROTOCOL_GUID));
  if (Usb == nullptr || !Verbose) {
    return nullptr;
  }
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  if (Usb->UsbGetInterfaceDescriptor(Usb, &Interface) != EFI_SUCCESS) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  // The result needs no check, since a failed append leaves Text NULL and that is what gets
  // returned.
  AppendLibraryFormat(&Text, STR_USB_BLOCK, Interface.InterfaceNumber, Interface.InterfaceClass,
                      Interface.InterfaceSubClass, Interface.InterfaceProtocol);
  return Text;
}
