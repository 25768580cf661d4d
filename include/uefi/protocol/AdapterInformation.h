// The adapter information protocol: typed information blocks a network adapter reports, with
// the media-state block.
#pragma once

#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_ADAPTER_INFORMATION_PROTOCOL_GUID = {
    0xe5dd1403, 0xd622, 0xc24e, {0x84, 0x88, 0xc7, 0x1b, 0x17, 0xf5, 0xe8, 0x02}};

// Media state: EFI_SUCCESS media present, EFI_NO_MEDIA none, EFI_NOT_READY link coming up.
inline constexpr EFI_GUID EFI_ADAPTER_INFO_MEDIA_STATE_GUID = {
    0xd7c74207, 0xa831, 0x4a26, {0xb1, 0xf5, 0xd1, 0x93, 0x06, 0x5c, 0xe8, 0xb6}};

struct EFI_ADAPTER_INFO_MEDIA_STATE {
  EFI_STATUS MediaState;
};
static_assert(sizeof(EFI_ADAPTER_INFO_MEDIA_STATE) == 8);

struct EFI_ADAPTER_INFORMATION_PROTOCOL;

// The block is a new pool buffer that the caller releases with FreePool.
using EFI_ADAPTER_INFO_GET_INFO = EFI_STATUS(EFIAPI *)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                       const EFI_GUID *InformationType,
                                                       VOID **InformationBlock,
                                                       UINTN *InformationBlockSize);
using EFI_ADAPTER_INFO_SET_INFO = EFI_STATUS(EFIAPI *)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                       const EFI_GUID *InformationType,
                                                       VOID *InformationBlock,
                                                       UINTN InformationBlockSize);
// The type list is a new pool buffer that the caller releases with FreePool.
using EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES =
    EFI_STATUS(EFIAPI *)(EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID **InfoTypesBuffer,
                         UINTN *InfoTypesBufferCount);

struct EFI_ADAPTER_INFORMATION_PROTOCOL {
  EFI_ADAPTER_INFO_GET_INFO GetInformation;
  EFI_ADAPTER_INFO_SET_INFO SetInformation;
  EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES GetSupportedTypes;
};
