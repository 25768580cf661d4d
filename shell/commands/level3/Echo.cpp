// echo: switches script echo on or off, reports its state, or prints its arguments.
#include "shell/commands/level3/Level3Commands.h"

#include "commonlib/pool/Pool.h"
#include "shell/commands/level3/Level3Strings.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/support/lib/StringEdits.h"

namespace {

// Handles echo in a fixed order: -on, then -off, then the state report, then the message. With
// both flags given, -on therefore wins, and words beside either flag are not printed. A message is
// built in one growing buffer and released after printing.
const OptionDefinition kEchoOptions[] = {
    {u"-on", OptionKind::Flag},
    {u"-off", OptionKind::Flag},
    {nullptr, OptionKind::Flag},
};

} // namespace

SHELL_STATUS EFIAPI EchoCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  // A message may well be a negative number.
  if (!StartLevel3Command(u"echo", kEchoOptions, FALSE, TRUE, Arguments)) {
    return Arguments.Result;
  }
  if (Arguments.Has(u"-on")) {
    SetEchoState(TRUE);
    return SHELL_SUCCESS;
  }
  if (Arguments.Has(u"-off")) {
    SetEchoState(FALSE);
    return SHELL_SUCCESS;
  }
  UINTN Count = Arguments.Count();
  // The count includes the command's own name, so 1 means there is nothing to print.
  if (Count <= 1) {
    PrintLevel3(GetEchoState() ? STR_ECHO_ON : STR_ECHO_OFF);
    return SHELL_SUCCESS;
  }
  CHAR16 *Message = nullptr;
  UINTN Size = 0;
  for (UINTN Index = 1; Index < Count; ++Index) {
    // The space goes before each word but the first, so none trails the message.
    if (Index > 1) {
      GrowString(&Message, &Size, u" ", 0);
    }
    GrowString(&Message, &Size, Arguments.Positional(Index), 0);
  }
  if (Message != nullptr) {
    PrintLevel3(STR_VER_OUTPUT_SUPPLIER, Message);
    ReleasePool(Message);
  }
  return SHELL_SUCCESS;
}
