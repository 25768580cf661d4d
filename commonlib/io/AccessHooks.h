// The approval and notification hooks that every hardware access of an image passes: port I/O,
// memory-mapped I/O and (in the early-boot library) model-specific registers all call this one
// set, so a platform can filter or trace hardware access in one place.
#pragma once

#include "uefi/Base.h"

// Width codes passed to the hooks.
enum class AccessWidth : UINT32 { Bits8 = 0, Bits16 = 1, Bits32 = 2, Bits64 = 3 };

// Each hook receives the width code, the port, address or register number, and a pointer to the
// value of that width (the value to write, or where the value read is or will be stored).
// Approval hooks return TRUE when the access may proceed; notification hooks run after it.
// Model-specific register reads and writes use the port read and write pairs.
BOOLEAN ApprovePortRead(AccessWidth Width, UINTN Port, VOID *Value);
BOOLEAN ApprovePortWrite(AccessWidth Width, UINTN Port, VOID *Value);
BOOLEAN ApproveMappedRead(AccessWidth Width, UINTN Address, VOID *Value);
BOOLEAN ApproveMappedWrite(AccessWidth Width, UINTN Address, VOID *Value);

VOID NotePortRead(AccessWidth Width, UINTN Port, VOID *Value);
VOID NotePortWrite(AccessWidth Width, UINTN Port, VOID *Value);
VOID NoteMappedRead(AccessWidth Width, UINTN Address, VOID *Value);
VOID NoteMappedWrite(AccessWidth Width, UINTN Address, VOID *Value);
