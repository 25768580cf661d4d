// unload: unloads a driver image after asking.
#include "shell/commands/driver1/Driver1Commands.h"

#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/driver1/Driver1Strings.h"
#include "shell/core/support/lib/Prompts.h"
#include "shell/core/support/protoinfo/GuidNames.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// Resolves one argument to a handle, optionally dumps its loaded image protocol, asks for consent
// unless -n is given, and then has the boot services unload the image. The outcome is printed with
// the handle's number, and the same status becomes the command's result.
const OptionDefinition kUnloadOptions[] = {{u"-n", OptionKind::Flag},
                                           {u"-v", OptionKind::Flag},
                                           {u"-verbose", OptionKind::Flag},
                                           {nullptr, OptionKind::Flag}};

} // namespace

SHELL_STATUS EFIAPI UnloadCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartMappedDriver1Command(u"unload", kUnloadOptions, FALSE, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = Arguments.Count();
  if (Count > 2) {
    PrintDriver1(STR_GEN_TOO_MANY, u"unload");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count < 2) {
    PrintDriver1(STR_GEN_TOO_FEW, u"unload");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Argument = Arguments.Positional(1);
  EFI_HANDLE Handle = HandleFromArgument(Argument);
  if (Handle == nullptr) {
    PrintDriver1(STR_GEN_INV_HANDLE, u"unload", Argument);
    return SHELL_INVALID_PARAMETER;
  }
  // The number is taken before UnloadImage, because the handle may no longer exist when the result
  // line is printed.
  UINT32 Number = UINT32(GetHandleIndex(Handle));
  if (Arguments.Has(u"-v") || Arguments.Has(u"-verbose")) {
    PoolPointer<CHAR16> Dump(DumpProtocolInfo(Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, TRUE));
    // A dump that could not be made prints as an empty text and does not stop the unload.
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"%s", Dump ? Dump.Get() : u"");
  }
  if (!Arguments.Has(u"-n")) {
    PrintDriver1(STR_UNLOAD_CONF, Number);
    VOID *Answer = nullptr;
    EFI_STATUS Status = WaitForUserResponse(PromptYesNo, nullptr, &Answer);
    // Takes ownership of the answer buffer, so it is freed on both the refusing and the consenting
    // path.
    PoolPointer<UINT32> Response(static_cast<UINT32 *>(Answer));
    // Anything but a clear yes leaves the image loaded: a failed prompt, no answer buffer or
    // another response. The status returned is then that of the prompt.
    if (EFI_ERROR(Status) || !Response || *Response.Get() != ResponseYes) {
      return DriverCommandStatus(Status);
    }
  }
  EFI_STATUS Status = ModuleBootServices->UnloadImage(Handle);
  PrintDriver1(STR_HANDLE_RESULT, u"Unload", Number, Status);
  return DriverCommandStatus(Status);
}
