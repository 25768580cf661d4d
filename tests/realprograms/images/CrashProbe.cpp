// Test image that faults on purpose: it prints "crash at 0xOFFSET" (the faulting instruction's
// offset from its image base) and then runs it. The last character of its load options picks
// the fault: 'l' a load from address 0x10, 'u' an invalid instruction, 'p' a privileged
// instruction no platform emulates (WBINVD), 'm' an invalid instruction in code pages the image
// allocated itself (as a boot loader runs the modules it loads; it prints "crash at 0xADDRESS").
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleText.h"

IMAGE_WITHOUT_LIBRARIES();

extern "C" void CrashByLoad();
extern "C" void CrashByInvalidInstruction();
extern "C" void CrashByPrivilegedInstruction();
// Labels at the faulting instructions themselves, so that their offsets are exact.
asm(R"(
  .text
  .globl CrashByLoad
CrashByLoad:
  movq 0x10, %rax
  ret
  .globl CrashByInvalidInstruction
CrashByInvalidInstruction:
  ud2
  ret
  .globl CrashByPrivilegedInstruction
CrashByPrivilegedInstruction:
  wbinvd
  ret
)");

namespace {

void Hex(CHAR16 *At, UINTN V) {
  CHAR16 Digits[16];
  int N = 0;
  do {
    Digits[N++] = u"0123456789abcdef"[V & 0xF];
    V >>= 4;
  } while (V != 0);
  while (N > 0) {
    *At++ = Digits[--N];
  }
  *At = 0;
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(SystemTable->BootServices->HandleProtocol(
          ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Image)))) {
    return EFI_LOAD_ERROR;
  }
  CHAR16 Kind = u'l';
  const auto *Options = static_cast<const CHAR16 *>(Image->LoadOptions);
  for (UINTN I = 0; Options != nullptr && I < Image->LoadOptionsSize / 2 && Options[I] != 0; ++I) {
    Kind = Options[I];
  }
  void (*Crash)() = Kind == u'u'   ? CrashByInvalidInstruction
                    : Kind == u'p' ? CrashByPrivilegedInstruction
                                   : CrashByLoad;
  UINTN Shown = reinterpret_cast<UINTN>(Crash) - reinterpret_cast<UINTN>(Image->ImageBase);
  if (Kind == u'm') {
    EFI_PHYSICAL_ADDRESS Page = 0;
    if (EFI_ERROR(
            SystemTable->BootServices->AllocatePages(AllocateAnyPages, EfiLoaderCode, 1, &Page))) {
      return EFI_OUT_OF_RESOURCES;
    }
    auto *Code = reinterpret_cast<UINT8 *>(Page);
    Code[0] = 0x0F; // ud2
    Code[1] = 0x0B;
    Crash = reinterpret_cast<void (*)()>(Page);
    Shown = UINTN(Page);
  }
  CHAR16 Line[40] = u"crash at 0x";
  Hex(Line + 11, Shown);
  SystemTable->ConOut->OutputString(SystemTable->ConOut, Line);
  SystemTable->ConOut->OutputString(SystemTable->ConOut, const_cast<CHAR16 *>(u"\r\n"));
  Crash();
  return EFI_SUCCESS;
}
