// Decoding of the bytes a terminal sends for keys: UTF-8 characters, control characters as
// Ctrl + letter, and the escape sequences of cursor, editing and function keys with their
// Shift/Alt/Ctrl modifiers, into UEFI key data.
#pragma once

#include "uefi/protocol/SimpleText.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// Decodes the first key in Bytes[0..Count). Returns the bytes it used, or 0 when the bytes so far
// may still grow into a longer sequence (a lone ESC, a partial CSI or UTF-8 character). With
// Final set nothing more is coming: a pending prefix is decoded as what it is so far (a lone ESC
// is the Esc key). KeyShiftState always carries EFI_SHIFT_STATE_VALID; KeyToggleState is 0.
size_t DecodeTerminalKey(const uint8_t *Bytes, size_t Count, bool Final, EFI_KEY_DATA &Key);

// The key as the simple text input protocol reports it: Ctrl + letter becomes the control
// character (Ctrl+C is 0x03), other modifiers are dropped.
EFI_INPUT_KEY SimpleKeyOf(const EFI_KEY_DATA &Key);

} // namespace platform
