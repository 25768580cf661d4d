// mkdir: creates directories together with their missing parents.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/PathText.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// Creates Prefix unless it already opens for reading. FALSE when creating failed.
bool EnsureDirectory(const CHAR16 *Prefix) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (!EFI_ERROR(OpenFileViaShell(Prefix, &Handle, EFI_FILE_MODE_READ, 0))) {
    CloseFileViaShell(&Handle);
    return true;
  }
  if (EFI_ERROR(MakeDirectoryViaShell(Prefix, &Handle))) {
    return false;
  }
  CloseFileViaShell(&Handle);
  return true;
}

} // namespace

// A name that already exists only marks the result as failed and the loop goes on to the next
// name, while a failed creation or lack of memory ends the command at once. Directories made
// before that point stay in place.
SHELL_STATUS EFIAPI MkdirCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {{nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"mkdir", Table, FALSE, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = CountPositionalArguments(Arguments.List);
  // Positional 0 is the command name, so two entries mean one directory to create.
  if (Count < 2) {
    PrintLevel2(STR_GEN_TOO_FEW, u"mkdir");
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Index = 1; Index < Count; ++Index) {
    const CHAR16 *Name = GetPositionalArgument(Arguments.List, Index);
    SHELL_FILE_HANDLE Handle = nullptr;
    if (!EFI_ERROR(OpenFileViaShell(Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
      CloseFileViaShell(&Handle);
      PrintLevel2(STR_MKDIR_ALREADY, Name);
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    PoolPointer<CHAR16> Path(JoinWide(Name, nullptr));
    if (!Path) {
      return SHELL_OUT_OF_RESOURCES;
    }
    NormalizeArgumentPath(Path.Get());
    // Each prefix up to a '\' (the separator included), then the whole name.
    CHAR16 *Text = Path.Get();
    // For "fs0:\a\b" the prefixes are "fs0:\", "fs0:\a\" and "fs0:\a\b", so each parent exists
    // before its child is made. Starting at 1 keeps a leading '\' from becoming a prefix of its
    // own.
    for (UINTN At = 1;; ++At) {
      bool AtEnd = Text[At] == 0;
      if (!AtEnd && Text[At] != u'\\') {
        continue;
      }
      CHAR16 Kept = AtEnd ? CHAR16(0) : Text[At + 1];
      if (!AtEnd) {
        Text[At + 1] = 0;
      }
      bool Made = EnsureDirectory(Text);
      if (!AtEnd) {
        // The cut character goes back before the scan moves on, otherwise the next step would take
        // it for the end of the name.
        Text[At + 1] = Kept;
      }
      if (!Made) {
        PrintLevel2(STR_MKDIR_CREATEFAIL, Name);
        return SHELL_ACCESS_DENIED;
      }
      // Kept is 0 when the name ends in '\', as in "a\b\"; that prefix was already the whole name.
      if (AtEnd || Kept == 0) {
        break;
      }
    }
  }
  return Result;
}
