// The argument walk of the listing commands.
#include "shell/commands/level3/FileArguments.h"

#include "commonlib/strings/WideString.h"
#include "shell/commands/common/FileLists.h"
#include "shell/commands/level3/Level3Strings.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// Walks the positionals of a listing command, opens the files matching each pattern and hands them
// one by one to the caller's HandleFile along with its context. Names "." and ".." are passed
// over, and a null name is not treated as either. A break request stops both the inner and the
// outer loop through a shared flag.
bool IsDotName(const CHAR16 *Name) {
  return Name != nullptr && (CompareWide(Name, u".") == 0 || CompareWide(Name, u"..") == 0);
}

SHELL_STATUS HandleFileList(EFI_SHELL_FILE_INFO *List, const FileArgumentWalk &Walk,
                            BOOLEAN *Break) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (EFI_SHELL_FILE_INFO &File : FileEntries(List)) {
    if (IsExecutionBreakRequested()) {
      *Break = TRUE;
      break;
    }
    // A subdirectory's "." and ".." match a wildcard but name no file of their own.
    if (IsDotName(File.FileName)) {
      continue;
    }
    // This status stands when the file could not be opened, since the handler is then not called.
    SHELL_STATUS Status = SHELL_NOT_FOUND;
    if (EFI_ERROR(File.Status)) {
      PrintLevel3(STR_GEN_FILE_OPEN_FAIL, Walk.Command, File.FullName);
    } else {
      Status = Walk.HandleFile(&File, Walk.Context);
    }
    // The last failure is kept; a later success does not erase it.
    if (Status != SHELL_SUCCESS) {
      Result = Status;
    }
  }
  return Result;
}

} // namespace

SHELL_STATUS WalkFileArguments(const CommandArguments &Arguments, const FileArgumentWalk &Walk) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN Break = FALSE;
  UINTN Count = Arguments.Count();
  for (UINTN Index = 1; Index < Count && !Break; ++Index) {
    const CHAR16 *Pattern = Arguments.Positional(Index);
    FileListGuard List;
    EFI_STATUS Status = OpenFilesByPattern(Pattern, Walk.OpenMode, List.Slot());
    // Nothing matching is no failure of the pattern.
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      PrintLevel3(Walk.PatternFailureMessage, Walk.Command, Pattern);
      Result = SHELL_NOT_FOUND;
      break;
    }
    if (Result == SHELL_SUCCESS) {
      if (!List || IsListVacant(&List.Get()->Link)) {
        PrintLevel3(STR_GEN_FILE_NF, Walk.Command, Pattern);
      } else {
        Result = HandleFileList(List.Get(), Walk, &Break);
      }
    }
  }
  // A break outranks failures met before it.
  return Break ? SHELL_ABORTED : Result;
}
