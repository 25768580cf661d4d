// Simple pointer protocol: relative movement and two buttons of a mouse-like device.
#pragma once

#include "uefi/Base.h"

inline constexpr EFI_GUID EFI_SIMPLE_POINTER_PROTOCOL_GUID = {
    0x31878c87, 0x0b75, 0x11d5, {0x9a, 0x4f, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

struct EFI_SIMPLE_POINTER_STATE {
  INT32 RelativeMovementX; // in counts; Mode gives the counts per millimetre
  INT32 RelativeMovementY;
  INT32 RelativeMovementZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
};

struct EFI_SIMPLE_POINTER_MODE {
  UINT64 ResolutionX; // 0: the device does not report this axis
  UINT64 ResolutionY;
  UINT64 ResolutionZ;
  BOOLEAN LeftButton; // TRUE: the device has this button
  BOOLEAN RightButton;
};

struct EFI_SIMPLE_POINTER_PROTOCOL;
using EFI_SIMPLE_POINTER_RESET = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_POINTER_PROTOCOL *This,
                                                      BOOLEAN ExtendedVerification);
using EFI_SIMPLE_POINTER_GET_STATE = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_POINTER_PROTOCOL *This,
                                                          EFI_SIMPLE_POINTER_STATE *State);

struct EFI_SIMPLE_POINTER_PROTOCOL {
  EFI_SIMPLE_POINTER_RESET Reset;
  EFI_SIMPLE_POINTER_GET_STATE GetState;
  EFI_EVENT WaitForInput;
  EFI_SIMPLE_POINTER_MODE *Mode;
};
