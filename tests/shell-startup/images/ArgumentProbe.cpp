// Test image: writes the arguments of its shell parameters protocol, one per line, to the
// parameters' standard output and exits with the argument count as a warning.
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/Shell.h"
#include "uefi/protocol/SimpleFileSystem.h"

IMAGE_WITHOUT_LIBRARIES();

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  if (SystemTable->BootServices->HandleProtocol(ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                                reinterpret_cast<VOID **>(&Parameters)) !=
      EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  for (UINTN I = 0; I < Parameters->Argc; ++I) {
    const CHAR16 *Arg = Parameters->Argv[I];
    UINTN Size = 0;
    while (Arg[Size / 2] != 0) {
      Size += 2;
    }
    auto *Out = static_cast<EFI_FILE_PROTOCOL *>(Parameters->StdOut);
    Out->Write(Out, &Size, Arg);
    UINTN End = 2;
    Out->Write(Out, &End, u"\n");
  }
  return EFI_STATUS(Parameters->Argc);
}
