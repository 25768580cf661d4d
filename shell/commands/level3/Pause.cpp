// pause: a script waits for a key; "q" ends the script.
#include "shell/commands/level3/Level3Commands.h"

#include "commonlib/pool/Pool.h"
#include "shell/commands/level3/Level3Strings.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// Waits for one key while a script is active and turns the answer into success or a request to
// leave the script. Being outside a script is checked before the argument count, so that message
// comes first.
const OptionDefinition kPauseOptions[] = {{u"-q", OptionKind::Flag}, {nullptr, OptionKind::Flag}};

} // namespace

SHELL_STATUS EFIAPI PauseCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartLevel3Command(u"pause", kPauseOptions, TRUE, FALSE, Arguments)) {
    return Arguments.Result;
  }
  if (Arguments.Has(u"-?")) {
    return SHELL_SUCCESS;
  }
  if (!BoundShellProtocol->BatchIsActive()) {
    PrintLevel3(STR_GEN_NO_SCRIPT, u"pause");
    return SHELL_UNSUPPORTED;
  }
  if (Arguments.Count() > 1) {
    PrintLevel3(STR_GEN_TOO_MANY, u"pause");
    return SHELL_INVALID_PARAMETER;
  }
  VOID *Response = nullptr;
  EFI_STATUS Status = Arguments.Has(u"-q")
                          ? WaitForUserResponse(PromptQuitContinue, nullptr, &Response)
                          : WaitForHiiPromptResponse(PromptQuitContinue, STR_PAUSE_PROMPT,
                                                     gLevel3HiiHandle, &Response);
  // A failed wait or a missing answer counts as quit. The null test must come before the read, and
  // the read before the release below.
  BOOLEAN Quit =
      EFI_ERROR(Status) || Response == nullptr || *static_cast<UINT32 *>(Response) == ResponseQuit;
  if (Response != nullptr) {
    ReleasePool(Response);
  }
  if (Quit) {
    // Ends only the running script, not the shell, with exit code 0.
    ToggleExitRequest(TRUE, 0);
    return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}
