// The driver configuration protocols: setting, checking and defaulting a driver's options for a
// controller (ISO 639-2 languages for the first form, RFC 4646 for the second).
#pragma once

#include "uefi/SystemTable.h"

// Declares the table through which a platform lets a driver set, check or reset its options for
// one controller or one of its children. SetOptions and ForceDefaults report an action through
// ActionRequired, and the caller has to carry it out before the new options count as in effect.
// Two GUIDs lead to the same structure, so the GUID used for the lookup tells how to read the
// language strings.
inline constexpr EFI_GUID EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID = {
    0x107a772b, 0xd5e1, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID = {
    0xbfd7dc1d, 0x24f1, 0x40d9, {0x82, 0xe7, 0x2e, 0x09, 0xbb, 0x6b, 0x4e, 0xbe}};

// The driver only reports the action. Stopping or restarting the controller, or restarting the
// platform, is left to the caller.
enum EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED : UINT32 {
  EfiDriverConfigurationActionNone = 0,
  EfiDriverConfigurationActionStopController = 1,
  EfiDriverConfigurationActionRestartController = 2,
  EfiDriverConfigurationActionRestartPlatform = 3,
};

// Values for the DefaultType argument of ForceDefaults. They are consecutive numbers, not flags,
// so they cannot be combined.
inline constexpr UINT32 EFI_DRIVER_CONFIGURATION_SAFE_DEFAULTS = 0x00000000;
inline constexpr UINT32 EFI_DRIVER_CONFIGURATION_MANUFACTURING_DEFAULTS = 0x00000001;
inline constexpr UINT32 EFI_DRIVER_CONFIGURATION_CUSTOM_DEFAULTS = 0x00000002;
inline constexpr UINT32 EFI_DRIVER_CONFIGURATION_PERORMANCE_DEFAULTS = 0x00000003;

// Both forms share one layout; only the language convention differs.
struct EFI_DRIVER_CONFIGURATION_PROTOCOL;
using EFI_DRIVER_CONFIGURATION2_PROTOCOL = EFI_DRIVER_CONFIGURATION_PROTOCOL;

using EFI_DRIVER_CONFIGURATION_SET_OPTIONS = EFI_STATUS(EFIAPI *)(
    EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    const CHAR8 *Language, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);
using EFI_DRIVER_CONFIGURATION_OPTIONS_VALID = EFI_STATUS(EFIAPI *)(
    EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle);
using EFI_DRIVER_CONFIGURATION_FORCE_DEFAULTS = EFI_STATUS(EFIAPI *)(
    EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    UINT32 DefaultType, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);

struct EFI_DRIVER_CONFIGURATION_PROTOCOL {
  EFI_DRIVER_CONFIGURATION_SET_OPTIONS SetOptions;
  EFI_DRIVER_CONFIGURATION_OPTIONS_VALID OptionsValid;
  EFI_DRIVER_CONFIGURATION_FORCE_DEFAULTS ForceDefaults;
  // The first form packs three-letter codes with no separator, as in "engfra", while the second
  // separates its tags with semicolons, as in "en;fr".
  const CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_DRIVER_CONFIGURATION_PROTOCOL) == 32);
