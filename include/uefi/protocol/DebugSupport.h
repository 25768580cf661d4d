// The debug support protocol: a debug agent's hooks into processor exceptions and a periodic
// tick, for one instruction-set architecture.
#pragma once

#include "uefi/Base.h"

// Declares the call table through which a debug agent hooks one processor architecture. The agent
// finds the table by this GUID and reads Isa to learn which register layout it will be handed. It
// then asks for the highest processor index and registers its tick and exception callbacks for one
// processor at a time. Both callbacks receive the saved context as a one-pointer union.
inline constexpr EFI_GUID EFI_DEBUG_SUPPORT_PROTOCOL_GUID = {
    0x2755590c, 0x6f3c, 0x42fa, {0x9e, 0xa4, 0xa3, 0xba, 0x54, 0x3c, 0xda, 0x25}};

// The machine type values of the image format.
enum EFI_INSTRUCTION_SET_ARCHITECTURE : UINT32 {
  IsaIa32 = 0x014C,
  IsaX64 = 0x8664,
  IsaIpf = 0x0200,
  IsaEbc = 0x0EBC,
  IsaArm = 0x01C2,
  IsaAArch64 = 0xAA64,
  IsaRISCV32 = 0x5032,
  IsaRISCV64 = 0x5064,
  IsaRISCV128 = 0x5128,
};

using EFI_EXCEPTION_TYPE = INTN;

// A pointer to the saved processor context of the architecture.
union EFI_SYSTEM_CONTEXT {
  // Each member is an untyped pointer at offset 0, so choosing one does no conversion. The reader
  // picks the member by Isa and casts it to that architecture's register layout.
  VOID *SystemContextEbc;
  VOID *SystemContextIa32;
  VOID *SystemContextX64;
  VOID *SystemContextIpf;
  VOID *SystemContextArm;
  VOID *SystemContextAArch64;
};
// The callbacks take the union by value, so a wider member would change how the argument is
// passed, not just its size.
static_assert(sizeof(EFI_SYSTEM_CONTEXT) == 8);

struct EFI_DEBUG_SUPPORT_PROTOCOL;

using EFI_PERIODIC_CALLBACK = VOID(EFIAPI *)(EFI_SYSTEM_CONTEXT SystemContext);
using EFI_EXCEPTION_CALLBACK = VOID(EFIAPI *)(EFI_EXCEPTION_TYPE ExceptionType,
                                              EFI_SYSTEM_CONTEXT SystemContext);
using EFI_GET_MAXIMUM_PROCESSOR_INDEX = EFI_STATUS(EFIAPI *)(EFI_DEBUG_SUPPORT_PROTOCOL *This,
                                                             UINTN *MaxProcessorIndex);
using EFI_REGISTER_PERIODIC_CALLBACK = EFI_STATUS(EFIAPI *)(EFI_DEBUG_SUPPORT_PROTOCOL *This,
                                                            UINTN ProcessorIndex,
                                                            EFI_PERIODIC_CALLBACK PeriodicCallback);
using EFI_REGISTER_EXCEPTION_CALLBACK = EFI_STATUS(EFIAPI *)(
    EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
    EFI_EXCEPTION_CALLBACK ExceptionCallback, EFI_EXCEPTION_TYPE ExceptionType);
using EFI_INVALIDATE_INSTRUCTION_CACHE = EFI_STATUS(EFIAPI *)(EFI_DEBUG_SUPPORT_PROTOCOL *This,
                                                              UINTN ProcessorIndex, VOID *Start,
                                                              UINT64 Length);

struct EFI_DEBUG_SUPPORT_PROTOCOL {
  // Four bytes plus four of padding, so the pointers start at 8 and the table ends at 8 + 4 * 8 =
  // 40.
  EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
  EFI_GET_MAXIMUM_PROCESSOR_INDEX GetMaximumProcessorIndex;
  EFI_REGISTER_PERIODIC_CALLBACK RegisterPeriodicCallback;
  EFI_REGISTER_EXCEPTION_CALLBACK RegisterExceptionCallback;
  EFI_INVALIDATE_INSTRUCTION_CACHE InvalidateInstructionCache;
};
static_assert(sizeof(EFI_DEBUG_SUPPORT_PROTOCOL) == 40);
