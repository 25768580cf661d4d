// First slice of the hosted platform: a system table whose console output writes to standard
// output and whose pool services come from the host heap.
#include "platform/core/Platform.h"

#include "platform/core/Utf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

Platform gPlatform;

EFI_STATUS EFIAPI ConOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI ConOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String) {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::string Text = Utf8FromUcs2(String);
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  std::fflush(stdout);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns,
                                  UINTN *Rows) {
  if (Mode != 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode) {
  return Mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ConOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  This->Mode->Attribute = INT32(Attribute & 0x7F);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  This->Mode->CursorColumn = 0;
  This->Mode->CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                          UINTN Row) {
  if (Column >= 80 || Row >= 25) {
    return EFI_UNSUPPORTED;
  }
  This->Mode->CursorColumn = INT32(Column);
  This->Mode->CursorRow = INT32(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  This->Mode->CursorVisible = Visible;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::free(Buffer);
  return EFI_SUCCESS;
}

char16_t gVendor[] = u"Hosted platform";

} // namespace

Platform &CreatePlatform() {
  Platform &P = gPlatform;
  P.ConOutMode = {1, 0, 0x07, 0, 0, TRUE};
  P.ConOut = {ConOutReset,       ConOutOutputString, ConOutTestString,
              ConOutQueryMode,   ConOutSetMode,      ConOutSetAttribute,
              ConOutClearScreen, ConOutSetCursorPosition, ConOutEnableCursor,
              &P.ConOutMode};
  P.BootServices.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_SYSTEM_TABLE_REVISION,
                        sizeof(EFI_BOOT_SERVICES), 0, 0};
  P.BootServices.AllocatePool = AllocatePool;
  P.BootServices.FreePool = FreePool;
  P.RuntimeServices.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_SYSTEM_TABLE_REVISION,
                           sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  P.SystemTable.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_SYSTEM_TABLE_REVISION,
                       sizeof(EFI_SYSTEM_TABLE), 0, 0};
  P.SystemTable.FirmwareVendor = gVendor;
  P.SystemTable.FirmwareRevision = 0x00010000;
  P.SystemTable.ConOut = &P.ConOut;
  P.SystemTable.StdErr = &P.ConOut;
  P.SystemTable.BootServices = &P.BootServices;
  P.SystemTable.RuntimeServices = &P.RuntimeServices;
  return P;
}

int ExitCodeFromStatus(EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    return 0;
  }
  int Code = int(Status & 0x7F);
  return EFI_ERROR(Status) ? (0x80 | Code) : Code;
}

} // namespace platform
