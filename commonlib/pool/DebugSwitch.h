// The image's debug switch: whether its debug-only consistency code runs.
#pragma once

#include "uefi/Base.h"

// Fixed build setting; bit 2 turns the debug-only code on.
inline constexpr UINT8 DebugSwitchBits = 0xFF;

// TRUE when bit 2 of DebugSwitchBits is set (in this build, always).
BOOLEAN IsDebugCodeOn();
