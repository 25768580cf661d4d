// The component name protocols: the names of a driver and of the controllers it manages, in the
// languages the driver knows (ISO 639-2 codes for the first form, RFC 4646 tags for the second).
#pragma once

#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_COMPONENT_NAME_PROTOCOL_GUID = {
    0x107a772c, 0xd5e1, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_COMPONENT_NAME2_PROTOCOL_GUID = {
    0x6a7a5cff, 0xe8d9, 0x4f70, {0xba, 0xda, 0x75, 0xab, 0x30, 0x25, 0xce, 0x14}};

struct EFI_COMPONENT_NAME_PROTOCOL;
struct EFI_COMPONENT_NAME2_PROTOCOL;

using EFI_COMPONENT_NAME_GET_DRIVER_NAME = EFI_STATUS(EFIAPI *)(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                                const CHAR8 *Language,
                                                                CHAR16 **DriverName);
using EFI_COMPONENT_NAME_GET_CONTROLLER_NAME =
    EFI_STATUS(EFIAPI *)(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                         EFI_HANDLE ChildHandle, const CHAR8 *Language, CHAR16 **ControllerName);

// SupportedLanguages is a run of three-letter codes without separators ("engfra").
struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME GetControllerName;
  const CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 24);

using EFI_COMPONENT_NAME2_GET_DRIVER_NAME = EFI_STATUS(EFIAPI *)(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                 const CHAR8 *Language,
                                                                 CHAR16 **DriverName);
using EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME =
    EFI_STATUS(EFIAPI *)(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                         EFI_HANDLE ChildHandle, const CHAR8 *Language, CHAR16 **ControllerName);

// SupportedLanguages is a semicolon-separated list of language tags ("en-US;fr-FR").
struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
  const CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24);
