// What the load test driver and its probe application share: the protocol that marks the
// controller the driver creates, and the one it installs there when it starts on it.
#pragma once

#include "uefi/Base.h"

inline constexpr EFI_GUID TEST_LOAD_CONTROLLER_GUID = {
    0x3c1d9a40, 0x5b7e, 0x4f21, {0x8a, 0x6c, 0x1e, 0x92, 0x4d, 0x07, 0xb3, 0x51}};
inline constexpr EFI_GUID TEST_LOAD_STARTED_GUID = {
    0x3c1d9a41, 0x5b7e, 0x4f21, {0x8a, 0x6c, 0x1e, 0x92, 0x4d, 0x07, 0xb3, 0x52}};

// The started protocol's interface: how often Start ran.
struct TEST_LOAD_STARTED_PROTOCOL {
  UINT32 Starts;
};
