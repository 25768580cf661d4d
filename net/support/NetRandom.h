// Random numbers for the network drivers, from the platform's generator, over the algorithms it
// may offer, strongest first.
#pragma once

#include "uefi/SystemTable.h"

// Fills Length bytes of Output. Each algorithm of the table in turn (the three SP800-90 DRBGs,
// the Arm RNDR one, then raw) until one is supported. EFI_INVALID_PARAMETER for NULL or 0,
// the locate failure without a generator, EFI_UNSUPPORTED when no algorithm is supported, else
// the generator's status.
EFI_STATUS FillRandomBytes(VOID *Output, UINTN Length);

// FillRandomBytes of four bytes.
EFI_STATUS GetRandomUint32(UINT32 *Output);
