// Test image started from the shell's prompt: runs one of the Debug1 shared routines that work
// on files through the shell, named by its first argument, and prints what came back.
//   probe pick EXT     PickUnusedFileName
//   probe load NAME    LoadWholeFile
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/debug/common/Debug1Support.h"

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {ShellSupportConstructor, ShellSupportDestructor},
};
const UINTN gImageLibraryCount = sizeof(gImageLibraries) / sizeof(gImageLibraries[0]);

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RebindShellInterfaces();
  if (BoundShellParameters == nullptr || BoundShellParameters->Argc != 3) {
    PrintToConsole(u"probe: usage\r\n");
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *What = BoundShellParameters->Argv[1];
  const CHAR16 *Name = BoundShellParameters->Argv[2];
  if (CompareWide(What, u"pick") == 0) {
    CHAR16 *Picked = PickUnusedFileName(Name);
    PrintToConsole(u"probe: picked %s\r\n", Picked != nullptr ? Picked : u"<none>");
    if (Picked != nullptr) {
      ReleasePool(Picked);
    }
    return EFI_SUCCESS;
  }
  VOID *Buffer = reinterpret_cast<VOID *>(1);
  UINTN Size = 99;
  BOOLEAN ReadOnly = 2;
  EFI_STATUS Status = LoadWholeFile(Name, &Buffer, &Size, &ReadOnly);
  PrintToConsole(u"probe: %r", Status);
  if (!EFI_ERROR(Status)) {
    PrintToConsole(u" size %lu read-only %d buffer %s", Size, ReadOnly,
                   Buffer == nullptr ? u"none" : u"");
    for (UINTN I = 0; Buffer != nullptr && I < Size; ++I) {
      PrintToConsole(u"%02x", static_cast<const UINT8 *>(Buffer)[I]);
    }
    if (Buffer != nullptr) {
      ReleasePool(Buffer);
    }
  }
  PrintToConsole(u"\r\n");
  return EFI_SUCCESS;
}
