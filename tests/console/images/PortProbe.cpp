// Test image: programs the debug UART and writes a line through it with OUT, reads the date and
// time from the CMOS clock with IN, round-trips an MSR, and reports both on the UART and ConOut.
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/SimpleText.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {

constexpr UINT16 kUart = 0x3F8;

void Out8(UINT16 Port, UINT8 Value) {
  asm volatile("outb %0, %1" ::"a"(Value), "Nd"(Port));
}

UINT8 In8(UINT16 Port) {
  UINT8 Value;
  asm volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT8 ReadCmos(UINT8 Index) {
  asm volatile("outb %0, $0x70" ::"a"(Index));
  UINT8 Value;
  asm volatile("inb $0x71, %0" : "=a"(Value));
  return Value;
}

void SerialWrite(const char *Text) {
  for (; *Text != 0; ++Text) {
    while ((In8(kUart + 5) & 0x20) == 0) {
    }
    Out8(kUart, UINT8(*Text));
  }
}

UINT8 FromBcd(UINT8 V) {
  return UINT8((V >> 4) * 10 + (V & 0x0F));
}

void PutTwo(char *At, UINT8 V) {
  At[0] = char('0' + V / 10);
  At[1] = char('0' + V % 10);
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  // 115200 baud, 8 data bits, one stop bit, no parity.
  Out8(kUart + 3, 0x87);
  Out8(kUart + 1, 0x00);
  Out8(kUart + 0, 0x01);
  Out8(kUart + 3, 0x07);
  SerialWrite("serial: hello from the image\r\n");

  bool Binary = (ReadCmos(0x0B) & 0x04) != 0;
  UINT8 Fields[7] = {ReadCmos(0x32), ReadCmos(0x09), ReadCmos(0x08), ReadCmos(0x07),
                     ReadCmos(0x04), ReadCmos(0x02), ReadCmos(0x00)};
  char Line[] = "rtc: CCYY-MM-DD hh:mm:ss\r\n";
  const int At[7] = {5, 7, 10, 13, 16, 19, 22};
  for (int I = 0; I < 7; ++I) {
    PutTwo(Line + At[I], Binary ? Fields[I] : FromBcd(Fields[I]));
  }
  SerialWrite(Line);

  UINT32 Lo, Hi;
  asm volatile("wrmsr" ::"c"(0x277u), "a"(0x07040600u), "d"(0x00070106u));
  asm volatile("rdmsr" : "=a"(Lo), "=d"(Hi) : "c"(0x277u));
  SerialWrite(Lo == 0x07040600u && Hi == 0x00070106u ? "msr: ok\r\n" : "msr: wrong\r\n");

  CHAR16 Wide[sizeof Line];
  for (UINTN I = 0; I < sizeof Line; ++I) {
    Wide[I] = CHAR16(Line[I]);
  }
  return SystemTable->ConOut->OutputString(SystemTable->ConOut, Wide);
}
