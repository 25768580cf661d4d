// setsize: gives files a new size, creating the ones that do not exist; stops at the first file
// that fails.
#include "commonlib/filehandle/FileHandle.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"

namespace {

// No options are defined; the null name ends the table.
const OptionDefinition kNoOptions[] = {{nullptr, OptionKind::Flag}};

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

} // namespace

SHELL_STATUS EFIAPI SetSizeCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"setsize", kNoOptions, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = Arguments.Count();
  // The command name is counted, so 3 is the least that holds a size and one file.
  if (Count < 3) {
    PrintDebug1(STR_GEN_TOO_FEW, u"setsize");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *SizeText = Arguments.Positional(1);
  // The size is checked before any file is opened, so a bad one neither creates nor resizes
  // anything.
  if (!IsNumberArgument(SizeText, FALSE, FALSE)) {
    PrintDebug1(STR_SETSIZE_NO_SIZE, u"setsize");
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 NewSize = TextToUintn(SizeText);
  SHELL_STATUS Result = SHELL_SUCCESS;
  // A failed resize changes Result, which ends the loop. Files handled earlier keep their new
  // size; nothing is rolled back.
  for (UINTN Index = 2; Index < Count && Result == SHELL_SUCCESS; ++Index) {
    const CHAR16 *Name = Arguments.Positional(Index);
    ShellFileGuard File;
    // The create flag is used only after a plain open has failed, so an existing file is normally
    // opened as it is. Failure means that both attempts failed.
    if (EFI_ERROR(OpenFileViaShell(Name, File.Out(), kReadWrite, 0)) &&
        EFI_ERROR(OpenFileViaShell(Name, File.Out(), kReadWrite | EFI_FILE_MODE_CREATE, 0))) {
      // Index 2 is the first file named; its message carries no name, while that for a later file
      // does.
      if (Index == 2) {
        PrintDebug1(STR_SETSIZE_NO_FILE, u"setsize");
      } else {
        PrintDebug1(STR_GEN_FILE_OPEN_FAIL, u"setsize", Name);
      }
      return SHELL_INVALID_PARAMETER;
    }
    EFI_STATUS Status = ChangeFileHandleSize(static_cast<EFI_FILE_PROTOCOL *>(File.Get()), NewSize);
    // A full volume gets its own shell status, so a caller can tell it from other resize failures.
    if (Status == EFI_VOLUME_FULL) {
      PrintDebug1(STR_SETSIZE_VOLUME_FULL, u"setsize");
      Result = SHELL_VOLUME_FULL;
    } else if (EFI_ERROR(Status)) {
      PrintDebug1(STR_SETSIZE_FAILED, u"setsize", Name);
      Result = SHELL_INVALID_PARAMETER;
    } else {
      PrintDebug1(STR_SETSIZE_DONE, Name);
    }
  }
  return Result;
}
