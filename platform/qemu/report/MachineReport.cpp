// Serial output and the exit device of the test machine. The routines touch ports directly:
// they run before any service exists and only in the emulator.
#include "platform/qemu/report/MachineReport.h"

namespace {

constexpr UINT16 SerialPort = 0x3F8;
constexpr UINT16 LineStatus = SerialPort + 5;
constexpr UINT8 TransmitEmpty = 0x20;
constexpr UINT16 ExitPort = 0xF4;

VOID Out8(UINT16 Port, UINT8 Value) {
  __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port));
}

UINT8 In8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

} // namespace

VOID InitSerialPort() {
  Out8(SerialPort + 1, 0x00); // no interrupts
  Out8(SerialPort + 3, 0x80); // divisor latch
  Out8(SerialPort + 0, 0x01); // 115200 baud
  Out8(SerialPort + 1, 0x00);
  Out8(SerialPort + 3, 0x03); // 8N1
}

VOID WriteSerialBytes(const CHAR8 *Bytes, UINTN Length) {
  for (UINTN I = 0; I < Length; ++I) {
    // Bounded wait: a missing UART must not hang the machine.
    for (UINTN Spin = 0; Spin < 100000 && (In8(LineStatus) & TransmitEmpty) == 0; ++Spin) {
    }
    Out8(SerialPort, static_cast<UINT8>(Bytes[I]));
  }
}

VOID WriteSerialText(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0') {
    ++Length;
  }
  WriteSerialBytes(Text, Length);
}

VOID WriteSerialHex(UINT64 Value) {
  CHAR8 Text[19];
  UINTN At = sizeof(Text);
  do {
    Text[--At] = "0123456789abcdef"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  Text[--At] = 'x';
  Text[--At] = '0';
  WriteSerialBytes(Text + At, sizeof(Text) - At);
}

VOID WriteSerialDecimal(UINT64 Value) {
  CHAR8 Text[20];
  UINTN At = sizeof(Text);
  do {
    Text[--At] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  WriteSerialBytes(Text + At, sizeof(Text) - At);
}

[[noreturn]] VOID ExitMachine(UINT8 Code) {
  Out8(ExitPort, Code);
  for (;;) {
    __asm__ volatile("cli; hlt");
  }
}
