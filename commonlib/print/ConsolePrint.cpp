// Console printing: formats into one pool buffer per call and writes it to a text console.
#include "commonlib/print/Print.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"

UINTN EFIAPI PrintToConsoleWithList(const CHAR16 *Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console,
                                    VA_LIST ArgList) {
  constexpr UINTN Size = (ConsolePrintBufferChars + 1) * sizeof(CHAR16);
  auto *Buffer = static_cast<CHAR16 *>(ObtainPool(Size));
  if (Buffer == nullptr) {
    return 0;
  }
  UINTN Count = FormatToBufferWithList(Buffer, Size, Format, ArgList);
  if (Console != nullptr && Count > 0 && EFI_ERROR(Console->OutputString(Console, Buffer))) {
    Count = 0;
  }
  ReleasePool(Buffer);
  return Count;
}

UINTN EFIAPI PrintToConsole(const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  // ConOut is read now: the shell swaps it while output is redirected.
  UINTN Count = PrintToConsoleWithList(Format, ModuleSystemTable->ConOut, Args);
  VA_END(Args);
  return Count;
}
