// The debug serial port: the 16550-compatible UART at I/O port 0x3F8, programmed at image entry.
#pragma once

#include "uefi/SystemTable.h"

// Programs the UART for 115200 baud, 8 data bits, line control 0x07: opens the divisor latch,
// writes the divisor's high then low byte, closes the latch. No FIFO, modem-control or
// interrupt-enable register is written. Always EFI_SUCCESS.
EFI_STATUS InitDebugUart();

// Library constructor: InitDebugUart. Always EFI_SUCCESS.
EFI_STATUS EFIAPI StartDebugOutput(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
