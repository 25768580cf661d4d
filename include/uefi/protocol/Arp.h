// The address resolution protocol: a cache of software-to-hardware address mappings of one
// station address, with requests that complete through events.
#pragma once

#include "uefi/protocol/ServiceBinding.h"

inline constexpr EFI_GUID EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID = {
    0xf44c00ee, 0x1f2c, 0x4a00, {0xaa, 0x09, 0x1c, 0x9f, 0x3e, 0x08, 0x00, 0xa3}};
inline constexpr EFI_GUID EFI_ARP_PROTOCOL_GUID = {
    0xf4b427bb, 0xba21, 0x4f16, {0xbc, 0x4e, 0x43, 0xe4, 0x16, 0xab, 0x61, 0x9c}};

// One cache entry as Find returns it: this header, then the software address, then the
// hardware address.
#pragma pack(push, 1)
struct EFI_ARP_FIND_DATA {
  UINT32 Size;
  BOOLEAN DenyFlag;
  BOOLEAN StaticFlag;
  UINT16 HwAddressType;
  UINT16 SwAddressType;
  UINT8 HwAddressLength;
  UINT8 SwAddressLength;
};
#pragma pack(pop)
static_assert(sizeof(EFI_ARP_FIND_DATA) == 12);

struct EFI_ARP_CONFIG_DATA {
  UINT16 SwAddressType; // EtherType of the software address (0x0800)
  UINT8 SwAddressLength;
  VOID *StationAddress;
  UINT32 EntryTimeOut; // 100 ns units; 0: the default
  UINT32 RetryCount;   // 0: the default
  UINT32 RetryTimeOut; // 100 ns units; 0: the default
};
static_assert(__builtin_offsetof(EFI_ARP_CONFIG_DATA, StationAddress) == 8);
static_assert(sizeof(EFI_ARP_CONFIG_DATA) == 32);

struct EFI_ARP_PROTOCOL;

using EFI_ARP_CONFIGURE = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This,
                                               EFI_ARP_CONFIG_DATA *ConfigData);
using EFI_ARP_ADD = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag,
                                         VOID *TargetSwAddress, VOID *TargetHwAddress,
                                         UINT32 TimeoutValue, BOOLEAN Overwrite);
// *Entries is a new pool buffer that the caller frees.
using EFI_ARP_FIND = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress,
                                          VOID *AddressBuffer, UINT32 *EntryLength,
                                          UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries,
                                          BOOLEAN Refresh);
using EFI_ARP_DELETE = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress,
                                            VOID *AddressBuffer);
using EFI_ARP_FLUSH = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This);
using EFI_ARP_REQUEST = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress,
                                             EFI_EVENT ResolvedEvent, VOID *TargetHwAddress);
using EFI_ARP_CANCEL = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress,
                                            EFI_EVENT ResolvedEvent);

struct EFI_ARP_PROTOCOL {
  EFI_ARP_CONFIGURE Configure;
  EFI_ARP_ADD Add;
  EFI_ARP_FIND Find;
  EFI_ARP_DELETE Delete;
  EFI_ARP_FLUSH Flush;
  EFI_ARP_REQUEST Request;
  EFI_ARP_CANCEL Cancel;
};
static_assert(sizeof(EFI_ARP_PROTOCOL) == 7 * 8);
