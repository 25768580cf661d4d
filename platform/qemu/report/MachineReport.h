// What the early-boot test machine reports and how it ends: text on the first serial port and
// an exit code through QEMU's isa-debug-exit device (port 0xF4; QEMU exits with 2 x code + 1).
#pragma once

#include "uefi/Base.h"

// Exit codes of the test machine.
enum class MachineExit : UINT8 {
  DxeLoaderReached = 0x10,   // the DXE IPL stand-in printed its document
  BadBootVolume = 0x21,      // the flash's volume header is not valid
  NoCompressedImage = 0x22,  // the flash volume holds no compressed section of volumes
  DecompressFailed = 0x23,   // the compressed section does not decode
  BadPeiVolume = 0x24,       // the PEI volume copied to memory is not valid
  NoFoundation = 0x25,       // the PEI volume holds no PEI Foundation image
  FoundationReturned = 0x26, // the PEI Foundation came back
  NoDxeLoader = 0x27,        // the PEI phase ended without a DXE IPL PPI
  Exception = 0x40,          // a processor exception: 0x40 + vector
};

// Programs the 16550 UART at 0x3F8 for 115200 baud, 8N1.
VOID InitSerialPort();

// Writes Length bytes, or a NUL-terminated text, to the serial port.
VOID WriteSerialBytes(const CHAR8 *Bytes, UINTN Length);
VOID WriteSerialText(const CHAR8 *Text);

// Writes Value as "0x" and hexadecimal digits, or in decimal.
VOID WriteSerialHex(UINT64 Value);
VOID WriteSerialDecimal(UINT64 Value);

// Ends the machine with Code; never returns (halts if the exit device is missing).
[[noreturn]] VOID ExitMachine(UINT8 Code);
[[noreturn]] inline VOID ExitMachine(MachineExit Code) {
  ExitMachine(static_cast<UINT8>(Code));
}
