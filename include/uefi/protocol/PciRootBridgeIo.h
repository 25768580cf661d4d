// The PCI root bridge I/O protocol: memory, I/O and configuration access below one root bridge,
// DMA mappings, attributes and the bridge's resource descriptors.
#pragma once

#include "uefi/SystemTable.h"

// Gives a PCI bus driver its access to everything below one root bridge. Memory, I/O and
// configuration space share one function type, with the width value choosing both the access size
// and how the address and buffer advance. For DMA a caller maps a host buffer, gives the device
// the returned address, and unmaps when the transfer is done. Configuration returns the bridge's
// resource windows as a packed list of descriptors that the caller walks up to the end tag.
inline constexpr EFI_GUID EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID = {
    0x2f707ebb, 0x4a1a, 0x11d4, {0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

// The order matters: in each group of four the low two bits are the base-2 logarithm of the access
// size. EfiPciWidthFifoUint32 is 6, and 1 << (6 & 3) gives 4 bytes.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  // The FIFO widths keep the device address fixed while the buffer advances, as a data port needs.
  EfiPciWidthFifoUint8,
  EfiPciWidthFifoUint16,
  EfiPciWidthFifoUint32,
  EfiPciWidthFifoUint64,
  // The fill widths do the reverse: the address advances while the same buffer element is written
  // each time.
  EfiPciWidthFillUint8,
  EfiPciWidthFillUint16,
  EfiPciWidthFillUint32,
  EfiPciWidthFillUint64,
  EfiPciWidthMaximum
};

// Directions are seen from the device, so a bus master read takes data out of system memory. The
// last three repeat the first three for devices that can address memory above 4 GiB.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciOperationBusMasterRead,
  EfiPciOperationBusMasterWrite,
  EfiPciOperationBusMasterCommonBuffer,
  EfiPciOperationBusMasterRead64,
  EfiPciOperationBusMasterWrite64,
  EfiPciOperationBusMasterCommonBuffer64,
  EfiPciOperationMaximum
};

// A configuration-space address: register, function, device and bus, one byte each from the
// bottom, and a 32-bit extended register above them.
constexpr UINT64 EFI_PCI_ADDRESS(UINT64 Bus, UINT64 Device, UINT64 Function, UINT64 Register) {
  // Bus 1, device 2, function 3, register 0x10 gives 0x01020310. Nothing is masked, so a plain
  // register must stay below 0x100 or it spills into the function byte.
  return (Bus << 24) | (Device << 16) | (Function << 8) | Register;
}

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM = EFI_STATUS(EFIAPI *)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
    UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM = EFI_STATUS(EFIAPI *)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
    UINT64 Address, UINTN Count, VOID *Buffer);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM = EFI_STATUS(EFIAPI *)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
    UINT64 DestAddress, UINT64 SrcAddress, UINTN Count);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP = EFI_STATUS(EFIAPI *)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation,
    VOID *HostAddress, UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP =
    EFI_STATUS(EFIAPI *)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID *Mapping);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER = EFI_STATUS(EFIAPI *)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
    UINTN Pages, VOID **HostAddress, UINT64 Attributes);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER =
    EFI_STATUS(EFIAPI *)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH =
    EFI_STATUS(EFIAPI *)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES = EFI_STATUS(EFIAPI *)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 *Supports, UINT64 *Attributes);
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES =
    EFI_STATUS(EFIAPI *)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 Attributes,
                         UINT64 *ResourceBase, UINT64 *ResourceLength);
// *Resources points at the bridge's ACPI resource descriptors (owned by the bridge), ending
// with an end tag.
using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION =
    EFI_STATUS(EFIAPI *)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  // Reads until the value ANDed with Mask equals Value, or until Delay, in units of 100 ns, has
  // run out.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  // Takes addresses in the form EFI_PCI_ADDRESS builds.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM CopyMem;
  // May map less than asked and then lowers *NumberOfBytes, so a long transfer is done in several
  // rounds.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP Map;
  // Must follow the end of the transfer, since data written by a device may reach the host buffer
  // only here.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP Unmap;
  // Memory for common buffer operations has to come from here.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES GetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES SetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION Configuration;
  // Tells apart bridges whose bus numbers overlap, as the configuration address has no room for a
  // segment.
  UINT32 SegmentNumber;
};
static_assert(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL) == 152);

// The ACPI QWORD address space descriptor that Configuration returns per resource window.
inline constexpr UINT8 ACPI_ADDRESS_SPACE_DESCRIPTOR = 0x8A;
inline constexpr UINT8 ACPI_END_TAG_DESCRIPTOR = 0x79;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_MEM = 0x00;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_IO = 0x01;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_BUS = 0x02;

#pragma pack(push, 1)
// Packing is needed to match the ACPI byte layout: natural alignment would move Len to offset 2
// and grow the structure to 48 bytes.
struct EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR {
  UINT8 Desc;
  // A walker steps by Len + 3, here 43 + 3 = 46 bytes.
  UINT16 Len; // bytes after this field: 0x2B
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
};
static_assert(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46);

// Ends the list; a walker must test Desc before reading a length, since this record has none.
struct EFI_ACPI_END_TAG_DESCRIPTOR {
  UINT8 Desc;
  UINT8 Checksum;
};
#pragma pack(pop)
