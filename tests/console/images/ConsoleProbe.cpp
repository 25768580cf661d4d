// Test image: shows "ready" in yellow on blue and the arguments of its load options after the
// image's own name ("args: ..."), registers a key notification for left Ctrl+C that prints
// "break", then reports every key it reads ("key SSSS CCCC" with the scan code and character in
// hex) until 'q'; 'm' lists the text modes ("mode N CxR" for each one QueryMode accepts); 'x'
// executes an invalid instruction and 'z' writes through a null pointer, so
// that tests see the console survive a crashing image.
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleText.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {

// Read through a volatile so the compiler cannot see the null store coming.
UINT32 *volatile gNowhere = nullptr;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gOut;

EFI_STATUS EFIAPI OnBreak(EFI_KEY_DATA *) {
  return gOut->OutputString(gOut, u"break\r\n");
}

void ShowArguments(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES *Bs) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                   reinterpret_cast<VOID **>(&Image))) ||
      Image->LoadOptionsSize < sizeof(CHAR16)) {
    return;
  }
  const auto *Line = static_cast<const CHAR16 *>(Image->LoadOptions);
  while (*Line != 0 && *Line != u' ') {
    ++Line; // the image's own name
  }
  if (*Line == u' ') {
    gOut->OutputString(gOut, u"args:");
    gOut->OutputString(gOut, Line);
    gOut->OutputString(gOut, u"\r\n");
  }
}

// Writes V in decimal at At; returns the end.
CHAR16 *Decimal(CHAR16 *At, UINTN V) {
  CHAR16 Digits[20];
  int N = 0;
  do {
    Digits[N++] = CHAR16(u'0' + V % 10);
    V /= 10;
  } while (V != 0);
  while (N > 0) {
    *At++ = Digits[--N];
  }
  return At;
}

void ListModes(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; ++Mode) {
    UINTN Columns, Rows;
    if (Out->QueryMode(Out, UINTN(Mode), &Columns, &Rows) != EFI_SUCCESS) {
      continue;
    }
    CHAR16 Line[64] = u"mode ";
    CHAR16 *At = Decimal(Line + 5, UINTN(Mode));
    *At++ = u' ';
    At = Decimal(At, Columns);
    *At++ = u'x';
    At = Decimal(At, Rows);
    *At++ = u'\r';
    *At++ = u'\n';
    *At = 0;
    Out->OutputString(Out, Line);
  }
}

void WatchBreakKey(EFI_SYSTEM_TABLE *SystemTable) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex = nullptr;
  if (EFI_ERROR(SystemTable->BootServices->HandleProtocol(SystemTable->ConsoleInHandle,
                                                          &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                                          reinterpret_cast<VOID **>(&Ex)))) {
    gOut->OutputString(gOut, u"no input-ex\r\n");
    return;
  }
  EFI_KEY_DATA Key{};
  Key.Key.UnicodeChar = u'c';
  Key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
  VOID *Handle;
  Ex->RegisterKeyNotify(Ex, &Key, OnBreak, &Handle);
}

void Hex4(CHAR16 *At, UINT16 V) {
  for (int I = 3; I >= 0; --I, V >>= 4) {
    At[I] = u"0123456789ABCDEF"[V & 0xF];
  }
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = SystemTable->ConOut;
  gOut = Out;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = SystemTable->ConIn;
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  Out->OutputString(Out, u"ready");
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  Out->OutputString(Out, u"\r\n");
  ShowArguments(ImageHandle, Bs);
  WatchBreakKey(SystemTable);
  for (;;) {
    UINTN Index;
    EFI_STATUS Status = Bs->WaitForEvent(1, &In->WaitForKey, &Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_INPUT_KEY Key;
    if (In->ReadKeyStroke(In, &Key) != EFI_SUCCESS) {
      continue;
    }
    if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == u'q') {
      Out->OutputString(Out, u"bye\r\n");
      return EFI_SUCCESS;
    }
    if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == u'm') {
      ListModes(Out);
      continue;
    }
    if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == u'x') {
      __builtin_trap();
    }
    if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == u'z') {
      *gNowhere = 1;
    }
    CHAR16 Line[] = u"key SSSS CCCC\r\n";
    Hex4(Line + 4, Key.ScanCode);
    Hex4(Line + 9, Key.UnicodeChar);
    Out->OutputString(Out, Line);
  }
}
