// I/O port access of 8, 16 and 32 bits. Each access passes the approval hook first and the
// notification hook after it (commonlib/io/AccessHooks.h); a refused access leaves the port alone
// and reads as 0.
#pragma once

#include "uefi/Base.h"

// The value read by one IN instruction of the width at Port.
UINT8 ReadPort8(UINTN Port);
UINT16 ReadPort16(UINTN Port);
UINT32 ReadPort32(UINTN Port);

// One OUT instruction of the width at Port; returns the value written.
UINT8 WritePort8(UINTN Port, UINT8 Value8);
UINT16 WritePort16(UINTN Port, UINT16 Value16);
UINT32 WritePort32(UINTN Port, UINT32 Value32);

// The processor has no 64-bit port access: these touch no port and return 0.
UINT64 ReadPort64(UINTN Port);
UINT64 WritePort64(UINTN Port, UINT64 Value64);
