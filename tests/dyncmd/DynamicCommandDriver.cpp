// Test driver: installs a shell dynamic command "Hello" on a new handle and stays resident. Its
// handler writes its arguments to the shell's standard output and returns the number of
// arguments after the command name as its status; its help is a page in the manual form.
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/Shell.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {

constexpr char16_t kHelpPage[] = u".TH Hello 0 \"greets from a driver\"\r\n"
                                 u".SH NAME\r\n"
                                 u"Greets the operator from a dynamic command.\r\n"
                                 u".SH SYNOPSIS\r\n"
                                 u"HELLO [word...]\r\n"
                                 u".SH DESCRIPTION\r\n"
                                 u"  Writes its words back.\r\n";

EFI_BOOT_SERVICES *gBootServices;

UINTN SizeOf(const CHAR16 *Text) {
  UINTN Count = 0;
  while (Text[Count] != 0) {
    ++Count;
  }
  return Count * sizeof(CHAR16);
}

void Write(EFI_SHELL_PROTOCOL *Shell, SHELL_FILE_HANDLE Out, const CHAR16 *Text) {
  UINTN Size = SizeOf(Text);
  Shell->WriteFile(Out, &Size, const_cast<CHAR16 *>(Text));
}

SHELL_STATUS EFIAPI HelloHandler(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, EFI_SYSTEM_TABLE *,
                                 EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                 EFI_SHELL_PROTOCOL *Shell) {
  if (Parameters == nullptr || Shell == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  Write(Shell, Parameters->StdOut, u"Hello handler:");
  for (UINTN Index = 0; Index < Parameters->Argc; ++Index) {
    Write(Shell, Parameters->StdOut, u" [");
    Write(Shell, Parameters->StdOut, Parameters->Argv[Index]);
    Write(Shell, Parameters->StdOut, u"]");
  }
  Write(Shell, Parameters->StdOut, u"\r\n");
  return Parameters->Argc > 0 ? SHELL_STATUS(Parameters->Argc - 1) : SHELL_SUCCESS;
}

// The page in pool memory, which the caller frees.
CHAR16 *EFIAPI HelloHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, const CHAR8 *) {
  VOID *Copy = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiBootServicesData, sizeof(kHelpPage), &Copy))) {
    return nullptr;
  }
  gBootServices->CopyMem(Copy, const_cast<char16_t *>(kHelpPage), sizeof(kHelpPage));
  return static_cast<CHAR16 *>(Copy);
}

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL gHello = {
    .CommandName = u"Hello", .Handler = HelloHandler, .GetHelp = HelloHelp};

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  gBootServices = SystemTable->BootServices;
  EFI_HANDLE Handle = nullptr;
  return gBootServices->InstallProtocolInterface(&Handle, &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID,
                                                 EFI_NATIVE_INTERFACE, &gHello);
}
