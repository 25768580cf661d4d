// Serial I/O protocol: a byte stream with line settings (baud rate, data bits, parity, stop bits),
// receive time-out and FIFO depth, and the modem control and status bits.
#pragma once

#include "uefi/Base.h"

// Presents a serial port as a byte stream with adjustable line settings. SetAttributes changes the
// settings and Mode shows the current ones, while SetControl and GetControl handle the modem and
// loopback bits. Read and Write take the byte count by pointer and update it to what was really
// moved, so a caller has to check it after a time-out.
inline constexpr EFI_GUID EFI_SERIAL_IO_PROTOCOL_GUID = {
    0xbb25cf6f, 0xf1d4, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0xfd}};
// DeviceTypeGuid of a serial device that a terminal is attached to.
inline constexpr EFI_GUID EFI_SERIAL_TERMINAL_DEVICE_TYPE_GUID = {
    0x6ad9a60f, 0x5815, 0x4c7c, {0x8a, 0x10, 0x50, 0x53, 0xd2, 0xbf, 0x7a, 0x1b}};

inline constexpr UINT32 EFI_SERIAL_IO_PROTOCOL_REVISION = 0x00010000;
// DeviceTypeGuid exists from this revision on, so compare Revision with it before reading that
// member.
inline constexpr UINT32 EFI_SERIAL_IO_PROTOCOL_REVISION1p1 = 0x00010001;

// Zero asks for the device's default, as it does for the stop bits.
enum EFI_PARITY_TYPE : UINT32 {
  DefaultParity,
  NoParity,
  EvenParity,
  OddParity,
  MarkParity,
  SpaceParity
};

enum EFI_STOP_BITS_TYPE : UINT32 { DefaultStopBits, OneStopBit, OneFiveStopBits, TwoStopBits };

// Control bits: the first six are the modem lines, the rest states and loopback/flow settings.
inline constexpr UINT32 EFI_SERIAL_DATA_TERMINAL_READY = 0x0001;
inline constexpr UINT32 EFI_SERIAL_REQUEST_TO_SEND = 0x0002;
// This bit and the five after it report state and can only be read; SetControl takes the two above
// and the three enable bits at the end.
inline constexpr UINT32 EFI_SERIAL_CLEAR_TO_SEND = 0x0010;
inline constexpr UINT32 EFI_SERIAL_DATA_SET_READY = 0x0020;
inline constexpr UINT32 EFI_SERIAL_RING_INDICATE = 0x0040;
inline constexpr UINT32 EFI_SERIAL_CARRIER_DETECT = 0x0080;
inline constexpr UINT32 EFI_SERIAL_INPUT_BUFFER_EMPTY = 0x0100;
inline constexpr UINT32 EFI_SERIAL_OUTPUT_BUFFER_EMPTY = 0x0200;
inline constexpr UINT32 EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE = 0x1000;
inline constexpr UINT32 EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE = 0x2000;
inline constexpr UINT32 EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE = 0x4000;

struct SERIAL_IO_MODE {
  // The control bits this device supports, as a mask of the EFI_SERIAL values above.
  UINT32 ControlMask;
  // Applies to each character, not to a whole Read or Write.
  UINT32 Timeout; // microseconds
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  // Holds an EFI_PARITY_TYPE value, and StopBits an EFI_STOP_BITS_TYPE value, both stored as plain
  // UINT32.
  UINT32 Parity;
  UINT32 StopBits;
};
static_assert(sizeof(SERIAL_IO_MODE) == 32);

struct EFI_SERIAL_IO_PROTOCOL;
using EFI_SERIAL_RESET = EFI_STATUS(EFIAPI *)(EFI_SERIAL_IO_PROTOCOL *This);
using EFI_SERIAL_SET_ATTRIBUTES = EFI_STATUS(EFIAPI *)(EFI_SERIAL_IO_PROTOCOL *This,
                                                       UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                                       UINT32 Timeout, EFI_PARITY_TYPE Parity,
                                                       UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits);
using EFI_SERIAL_SET_CONTROL_BITS = EFI_STATUS(EFIAPI *)(EFI_SERIAL_IO_PROTOCOL *This,
                                                         UINT32 Control);
using EFI_SERIAL_GET_CONTROL_BITS = EFI_STATUS(EFIAPI *)(EFI_SERIAL_IO_PROTOCOL *This,
                                                         UINT32 *Control);
using EFI_SERIAL_WRITE = EFI_STATUS(EFIAPI *)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize,
                                              VOID *Buffer);
using EFI_SERIAL_READ = EFI_STATUS(EFIAPI *)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize,
                                             VOID *Buffer);

// Four bytes of padding follow Revision, because the pointers need 8-byte alignment.
struct EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  EFI_SERIAL_RESET Reset;
  EFI_SERIAL_SET_ATTRIBUTES SetAttributes;
  EFI_SERIAL_SET_CONTROL_BITS SetControl;
  EFI_SERIAL_GET_CONTROL_BITS GetControl;
  EFI_SERIAL_WRITE Write;
  EFI_SERIAL_READ Read;
  // Owned by the driver and refreshed by SetAttributes; callers only read it.
  SERIAL_IO_MODE *Mode;
  const EFI_GUID *DeviceTypeGuid; // revision 1.1 and later
};
