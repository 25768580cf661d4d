// The driver health protocol: a driver's answer about its own health and that of the controllers
// and children it manages, with messages and a form in the HII database, and its repair member.
#pragma once

#include "uefi/Hii.h"
#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_DRIVER_HEALTH_PROTOCOL_GUID = {
    0x2a534210, 0x9280, 0x41d8, {0xae, 0x79, 0xca, 0xda, 0x01, 0xa2, 0xb1, 0x27}};

enum EFI_DRIVER_HEALTH_STATUS : UINT32 {
  EfiDriverHealthStatusHealthy,
  EfiDriverHealthStatusRepairRequired,
  EfiDriverHealthStatusConfigurationRequired,
  EfiDriverHealthStatusFailed,
  EfiDriverHealthStatusReconnectRequired,
  EfiDriverHealthStatusRebootRequired
};
static_assert(sizeof(EFI_DRIVER_HEALTH_STATUS) == 4);

// One message; a list ends at the first entry whose HiiHandle is NULL.
struct EFI_DRIVER_HEALTH_HII_MESSAGE {
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID StringId;
  UINT64 MessageCode;
};
static_assert(sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE) == 24);
static_assert(__builtin_offsetof(EFI_DRIVER_HEALTH_HII_MESSAGE, MessageCode) == 16);

struct EFI_DRIVER_HEALTH_PROTOCOL;

// Called by Repair as it goes: Value of Limit done.
using EFI_DRIVER_HEALTH_REPAIR_NOTIFY = EFI_STATUS(EFIAPI *)(UINTN Value, UINTN Limit);

// ControllerHandle NULL asks about the driver as a whole; the message list is pool memory the
// caller frees.
using EFI_DRIVER_HEALTH_GET_HEALTH_STATUS = EFI_STATUS(EFIAPI *)(
    EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    EFI_DRIVER_HEALTH_STATUS *HealthStatus, EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
    EFI_HII_HANDLE *FormHiiHandle);
using EFI_DRIVER_HEALTH_REPAIR = EFI_STATUS(EFIAPI *)(EFI_DRIVER_HEALTH_PROTOCOL *This,
                                                      EFI_HANDLE ControllerHandle,
                                                      EFI_HANDLE ChildHandle,
                                                      EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify);

struct EFI_DRIVER_HEALTH_PROTOCOL {
  EFI_DRIVER_HEALTH_GET_HEALTH_STATUS GetHealthStatus;
  EFI_DRIVER_HEALTH_REPAIR Repair;
};
static_assert(sizeof(EFI_DRIVER_HEALTH_PROTOCOL) == 16);
