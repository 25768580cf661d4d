// The CPU I/O 2 protocol: memory and I/O port access on the processor's own buses, for the
// code that has no root bridge covering an address.
#pragma once

#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_CPU_IO2_PROTOCOL_GUID = {
    0xad61f191, 0xae5f, 0x4c0e, {0xb9, 0xfa, 0xe8, 0x69, 0xd2, 0x88, 0xc6, 0x4f}};

enum EFI_CPU_IO_PROTOCOL_WIDTH : UINT32 {
  EfiCpuIoWidthUint8,
  EfiCpuIoWidthUint16,
  EfiCpuIoWidthUint32,
  EfiCpuIoWidthUint64,
  EfiCpuIoWidthFifoUint8,
  EfiCpuIoWidthFifoUint16,
  EfiCpuIoWidthFifoUint32,
  EfiCpuIoWidthFifoUint64,
  EfiCpuIoWidthFillUint8,
  EfiCpuIoWidthFillUint16,
  EfiCpuIoWidthFillUint32,
  EfiCpuIoWidthFillUint64,
  EfiCpuIoWidthMaximum
};

struct EFI_CPU_IO2_PROTOCOL;

using EFI_CPU_IO_PROTOCOL_IO_MEM = EFI_STATUS(EFIAPI *)(EFI_CPU_IO2_PROTOCOL *This,
                                                        EFI_CPU_IO_PROTOCOL_WIDTH Width,
                                                        UINT64 Address, UINTN Count, VOID *Buffer);

struct EFI_CPU_IO_PROTOCOL_ACCESS {
  EFI_CPU_IO_PROTOCOL_IO_MEM Read;
  EFI_CPU_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_CPU_IO2_PROTOCOL {
  EFI_CPU_IO_PROTOCOL_ACCESS Mem;
  EFI_CPU_IO_PROTOCOL_ACCESS Io;
};
static_assert(sizeof(EFI_CPU_IO2_PROTOCOL) == 32);
