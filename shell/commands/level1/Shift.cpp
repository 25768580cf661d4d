// shift: moves a script's arguments one place down, so that %0 becomes the old %1.
#include "commonlib/pool/Pool.h"
#include "commonlib/print/Print.h"
#include "shell/commands/level1/Level1Commands.h"
#include "shell/core/registry/CommandState.h"

SHELL_STATUS EFIAPI RunShift(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  PrepareLevel1Command(FALSE);
  if (!IsScriptActive()) {
    PrintLevel1Message(STR_NO_SCRIPT, u"shift");
    return SHELL_UNSUPPORTED;
  }
  RunningScript *Script = PeekScriptStack();
  if (Script == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  if (Script->ArgumentCount <= 1) {
    PrintLevel1Message(STR_GEN_TOO_FEW, u"shift");
    return SHELL_UNSUPPORTED;
  }
  UINT64 Count = Script->ArgumentCount - 1;
  // The engine keeps only the first ten words. A word it did not keep becomes an empty
  // argument, as the engine gives a missing one, so that every slot below the count is a string.
  // The fillers are made first: a refusal leaves the arguments as they were.
  CHAR16 **Moved = static_cast<CHAR16 **>(ObtainZeroedPool(Count * sizeof(CHAR16 *)));
  if (Moved == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (UINT64 Index = 0; Index < Count; ++Index) {
    Moved[Index] = Script->Arguments[Index + 1];
    if (Moved[Index] != nullptr) {
      continue;
    }
    Moved[Index] = AppendFormatted(nullptr, u"\"\"");
    if (Moved[Index] == nullptr) {
      for (UINT64 Made = 0; Made < Index; ++Made) {
        if (Script->Arguments[Made + 1] == nullptr) {
          ReleasePool(Moved[Made]);
        }
      }
      ReleasePool(Moved);
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  ReleasePool(Script->Arguments[0]);
  for (UINT64 Index = 0; Index < Count; ++Index) {
    Script->Arguments[Index] = Moved[Index];
  }
  Script->Arguments[Count] = nullptr;
  ReleasePool(Moved);
  Script->ArgumentCount = Count;
  return SHELL_SUCCESS;
}
