// The IPsec protocol, second revision: a hook through which an IP driver hands each datagram's
// header, options and payload fragments to IPsec on the way in and out.
#pragma once

#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_IPSEC2_PROTOCOL_GUID = {
    0xa3979e64, 0xace8, 0x4ddc, {0xbc, 0x07, 0x4d, 0x66, 0xb8, 0xfd, 0x09, 0x77}};

enum EFI_IPSEC_TRAFFIC_DIR : UINT32 { EfiIPsecInBound, EfiIPsecOutBound };

struct EFI_IPSEC_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
static_assert(sizeof(EFI_IPSEC_FRAGMENT_DATA) == 16);

struct EFI_IPSEC2_PROTOCOL;

// The fragment table and options may be replaced by IPsec's own; *RecycleSignal, when not NULL,
// is signalled by the caller once it is done with them.
using EFI_IPSEC_PROCESSEXT = EFI_STATUS(EFIAPI *)(
    EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer, VOID *IpHead, UINT8 *LastHead,
    VOID **OptionsBuffer, UINT32 *OptionsLength, EFI_IPSEC_FRAGMENT_DATA **FragmentTable,
    UINT32 *FragmentCount, EFI_IPSEC_TRAFFIC_DIR TrafficDirection, EFI_EVENT *RecycleSignal);
using EFI_IPSEC_PROCESS = EFI_STATUS(EFIAPI *)(
    EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer, VOID *IpHead, UINT8 *LastHead,
    VOID **OptionsBuffer, UINT32 *OptionsLength, EFI_IPSEC_FRAGMENT_DATA **FragmentTable,
    UINT32 *FragmentCount, EFI_IPSEC_TRAFFIC_DIR TrafficDirection, EFI_EVENT *RecycleSignal);

struct EFI_IPSEC2_PROTOCOL {
  EFI_IPSEC_PROCESSEXT ProcessExt;
  EFI_IPSEC_PROCESS Process;
  EFI_EVENT DisabledEvent;
  BOOLEAN DisabledFlag;
};
static_assert(sizeof(EFI_IPSEC2_PROTOCOL) == 32);
