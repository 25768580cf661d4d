// The driver diagnostics protocols: running a driver's diagnostics on a controller (ISO 639-2
// languages for the first form, RFC 4646 for the second).
#pragma once

#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID = {
    0x0784924f, 0xe296, 0x11d4, {0x9a, 0x49, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID = {
    0x4d330321, 0x025f, 0x4aac, {0x90, 0xd8, 0x5e, 0xd9, 0x00, 0x17, 0x3b, 0x63}};

enum EFI_DRIVER_DIAGNOSTIC_TYPE : UINT32 {
  EfiDriverDiagnosticTypeStandard = 0,
  EfiDriverDiagnosticTypeExtended = 1,
  EfiDriverDiagnosticTypeManufacturing = 2,
  EfiDriverDiagnosticTypeCancel = 3,
};

// Both forms share one layout; only the language convention differs.
struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL;
using EFI_DRIVER_DIAGNOSTICS2_PROTOCOL = EFI_DRIVER_DIAGNOSTICS_PROTOCOL;

// *Buffer is a new pool text the caller releases.
using EFI_DRIVER_DIAGNOSTICS_RUN_DIAGNOSTICS = EFI_STATUS(EFIAPI *)(
    EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType, const CHAR8 *Language, EFI_GUID **ErrorType,
    UINTN *BufferSize, CHAR16 **Buffer);

struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL {
  EFI_DRIVER_DIAGNOSTICS_RUN_DIAGNOSTICS RunDiagnostics;
  const CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_DRIVER_DIAGNOSTICS_PROTOCOL) == 16);
