// Byte, GUID and byte-order primitives: the hot paths under every string and buffer routine.
#pragma once

#include "uefi/Base.h"

// Stores Length zero bytes at Buffer; returns Buffer. Length 0 touches nothing.
VOID *ZeroBytes(VOID *Buffer, UINTN Length);

// Stores Value8 Length times at Buffer; returns Buffer. EFIAPI so that it can fill the
// set-memory slot of a service table.
VOID *EFIAPI FillBytes(VOID *Buffer, UINTN Length, UINT8 Value8);

// Stores Value16 into LengthInBytes / 2 consecutive 16-bit slots (an odd last byte stays
// untouched); Buffer needs no alignment. Returns Buffer.
VOID *FillWords16(VOID *Buffer, UINTN LengthInBytes, UINT16 Value16);

// Copies Length bytes from Source to Destination, correctly for overlapping ranges; returns
// Destination. EFIAPI so that it can fill the copy-memory slot of a service table.
VOID *EFIAPI MoveBytes(VOID *Destination, const VOID *Source, UINTN Length);

// Compares Length bytes: the difference A[i] - B[i] (as unsigned bytes) of the first unequal
// pair, 0 when all are equal. Reads nothing when Length is 0 or A == B.
INTN CompareBytes(const VOID *A, const VOID *B, UINTN Length);

// Copies the 16 bytes of a GUID; neither needs alignment. Returns Destination.
EFI_GUID *AssignGuid(EFI_GUID *Destination, const EFI_GUID *Source);

// TRUE when the two GUIDs hold the same 16 bytes; neither needs alignment.
BOOLEAN IsSameGuid(const EFI_GUID *A, const EFI_GUID *B);

// Byte-reversed values, e.g. to convert between host and network order.
UINT16 ReverseBytes16(UINT16 Value16);
UINT32 ReverseBytes32(UINT32 Value32);
