// The DXE services table: the global coherency domain (memory and I/O space maps) and the
// dispatcher services, found through the configuration table entry DXE_SERVICES_TABLE_GUID.
#pragma once

#include "uefi/SystemTable.h"

// Defines the binary interface through which DXE code reaches the global coherency domain and the
// dispatcher. Memory or I/O space is first added as a range of some type, then allocated to an
// image, and it is freed before it can be removed. The descriptor and map calls report that state
// through the two descriptor structures. The services are reached through function pointers at
// fixed offsets in one table, so declaration order and field widths are part of the contract, and
// the size assertions guard them.
inline constexpr EFI_GUID DXE_SERVICES_TABLE_GUID = {
    0x05ad34ba, 0x6f02, 0x4214, {0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9}};

// The characters read in order only in little-endian memory: the low byte 0x44 is the "D" and
// comes first. Compare the value as one 64-bit integer.
inline constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535f455844ULL; // "DXE_SERV"
inline constexpr UINT32 DXE_SPECIFICATION_MAJOR_REVISION = 1;
inline constexpr UINT32 DXE_SPECIFICATION_MINOR_REVISION = 70;
// Major number in the upper 16 bits, minor in the lower: (1 << 16) | 70 gives 0x00010046, so a
// plain integer comparison orders revisions correctly.
inline constexpr UINT32 DXE_SERVICES_REVISION =
    (DXE_SPECIFICATION_MAJOR_REVISION << 16) | DXE_SPECIFICATION_MINOR_REVISION;

// The values cross a binary interface, so they may not be renumbered. The fixed 32-bit underlying
// type keeps the parameter and the descriptor field at four bytes, and the Maximum entry (7) is a
// bound, not a type.
enum EFI_GCD_MEMORY_TYPE : UINT32 {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
  EfiGcdMemoryTypeUnaccepted,
  EfiGcdMemoryTypeMaximum
};

enum EFI_GCD_IO_TYPE : UINT32 {
  EfiGcdIoTypeNonExistent,
  EfiGcdIoTypeReserved,
  EfiGcdIoTypeIo,
  EfiGcdIoTypeMaximum
};

// Selects how the allocate services read the value behind their BaseAddress pointer. For
// EfiGcdAllocateAddress it is the exact address wanted, for the two MaxAddress kinds it is the
// upper limit of the search, and for the two Any kinds it is not used as input. On success the
// chosen base is written back there.
enum EFI_GCD_ALLOCATE_TYPE : UINT32 {
  EfiGcdAllocateAnySearchBottomUp,
  EfiGcdAllocateMaxAddressSearchBottomUp,
  EfiGcdAllocateAddress,
  EfiGcdAllocateAnySearchTopDown,
  EfiGcdAllocateMaxAddressSearchTopDown,
  EfiGcdMaxAllocateType
};

// Describes one range of the memory map, starting at BaseAddress and running for Length bytes:
// base 0x100000 with length 0x200000 ends at 0x2FFFFF.
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  // Capabilities says which attributes the range can support, Attributes which are in force. With
  // capabilities 0x0F, attribute 0x08 can be set but 0x10 cannot until the capabilities are
  // widened.
  UINT64 Capabilities;
  UINT64 Attributes;
  // Four bytes of padding follow this 32-bit field to align the handle, which is how 32 + 4 + 4 +
  // 16 makes 56.
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  // Names the image that owns the range once it is allocated; an unallocated range has no owner
  // and holds NULL here.
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);

// I/O ranges carry no capabilities or attributes, so this record is 16 bytes shorter than the
// memory one and the two map arrays need different strides.
struct EFI_GCD_IO_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GCD_IO_TYPE GcdIoType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_IO_SPACE_DESCRIPTOR) == 40);

using EFI_ADD_MEMORY_SPACE = EFI_STATUS(EFIAPI *)(EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                                  EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                  UINT64 Capabilities);
using EFI_ALLOCATE_MEMORY_SPACE = EFI_STATUS(EFIAPI *)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                       EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                                       UINTN Alignment, UINT64 Length,
                                                       EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                       EFI_HANDLE ImageHandle,
                                                       EFI_HANDLE DeviceHandle);
using EFI_FREE_MEMORY_SPACE = EFI_STATUS(EFIAPI *)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
using EFI_REMOVE_MEMORY_SPACE = EFI_STATUS(EFIAPI *)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                     UINT64 Length);
using EFI_GET_MEMORY_SPACE_DESCRIPTOR = EFI_STATUS(EFIAPI *)(
    EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
using EFI_SET_MEMORY_SPACE_ATTRIBUTES = EFI_STATUS(EFIAPI *)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                             UINT64 Length, UINT64 Attributes);
using EFI_SET_MEMORY_SPACE_CAPABILITIES = EFI_STATUS(EFIAPI *)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                               UINT64 Length, UINT64 Capabilities);
using EFI_GET_MEMORY_SPACE_MAP = EFI_STATUS(EFIAPI *)(
    UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);

using EFI_ADD_IO_SPACE = EFI_STATUS(EFIAPI *)(EFI_GCD_IO_TYPE GcdIoType,
                                              EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
using EFI_ALLOCATE_IO_SPACE = EFI_STATUS(EFIAPI *)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                   EFI_GCD_IO_TYPE GcdIoType, UINTN Alignment,
                                                   UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                   EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
using EFI_FREE_IO_SPACE = EFI_STATUS(EFIAPI *)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
using EFI_REMOVE_IO_SPACE = EFI_STATUS(EFIAPI *)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
using EFI_GET_IO_SPACE_DESCRIPTOR = EFI_STATUS(EFIAPI *)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                         EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
using EFI_GET_IO_SPACE_MAP = EFI_STATUS(EFIAPI *)(UINTN *NumberOfDescriptors,
                                                  EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);

using EFI_DISPATCH = EFI_STATUS(EFIAPI *)();
using EFI_SCHEDULE = EFI_STATUS(EFIAPI *)(EFI_HANDLE FirmwareVolumeHandle,
                                          const EFI_GUID *FileName);
using EFI_TRUST = EFI_STATUS(EFIAPI *)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID *FileName);
using EFI_PROCESS_FIRMWARE_VOLUME = EFI_STATUS(EFIAPI *)(const VOID *FirmwareVolumeHeader,
                                                         UINTN Size,
                                                         EFI_HANDLE *FirmwareVolumeHandle);

struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_ADD_MEMORY_SPACE AddMemorySpace;
  EFI_ALLOCATE_MEMORY_SPACE AllocateMemorySpace;
  EFI_FREE_MEMORY_SPACE FreeMemorySpace;
  EFI_REMOVE_MEMORY_SPACE RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR GetMemorySpaceDescriptor;
  EFI_SET_MEMORY_SPACE_ATTRIBUTES SetMemorySpaceAttributes;
  EFI_GET_MEMORY_SPACE_MAP GetMemorySpaceMap;
  EFI_ADD_IO_SPACE AddIoSpace;
  EFI_ALLOCATE_IO_SPACE AllocateIoSpace;
  EFI_FREE_IO_SPACE FreeIoSpace;
  EFI_REMOVE_IO_SPACE RemoveIoSpace;
  EFI_GET_IO_SPACE_DESCRIPTOR GetIoSpaceDescriptor;
  EFI_GET_IO_SPACE_MAP GetIoSpaceMap;

  EFI_DISPATCH Dispatch;
  EFI_SCHEDULE Schedule;
  EFI_TRUST Trust;
  EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;

  // Stands apart from the other memory services because it was appended: at offset 24 + 17 * 8 =
  // 160 it leaves the earlier offsets unchanged. Check that Hdr.HeaderSize covers this slot before
  // calling it on a table of unknown revision.
  EFI_SET_MEMORY_SPACE_CAPABILITIES SetMemorySpaceCapabilities;
};
static_assert(sizeof(DXE_SERVICES) == 24 + 18 * 8);

using EFI_DXE_SERVICES = DXE_SERVICES;
