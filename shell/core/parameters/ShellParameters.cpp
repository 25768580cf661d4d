// The shell's parameters protocol instance and the argument vectors it carries.
#include "shell/core/parameters/ShellParameters.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellState.h"
#include "shell/core/environment/ShellVariableGuids.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/parameters/ArgumentSplit.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// Characters of a UCS-2 text of Size bytes that need not end in a NUL.
UINTN TextChars(const VOID *Text, UINTN Size) {
  // Size is in bytes and is halved into a character limit, so an odd last byte is dropped: 7 bytes
  // give a limit of 3 characters.
  return CountWideCharsBounded(static_cast<const CHAR16 *>(Text), Size / sizeof(CHAR16));
}

// The shell's command line: the load options, then a blank and "ShellOpt" when both exist.
// Always NUL-terminated, whatever the sizes. *Line stays NULL when there is neither.
EFI_STATUS BuildCommandLine(const EFI_LOADED_IMAGE_PROTOCOL *Image, CHAR16 **Line) {
  *Line = nullptr;
  // A first read with no buffer and size 0 only asks for the size: EFI_BUFFER_TOO_SMALL means the
  // variable exists and OptSize now holds its bytes, EFI_NOT_FOUND that there is none. Other
  // errors end the build.
  UINTN OptSize = 0;
  EFI_STATUS Status = ModuleRuntimeServices->GetVariable(u"ShellOpt", &SHELL_VARIABLE_GUID, nullptr,
                                                         &OptSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_NOT_FOUND && EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<CHAR16> Opt;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Opt.Reset(static_cast<CHAR16 *>(ObtainZeroedPool(OptSize)));
    if (!Opt) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = ModuleRuntimeServices->GetVariable(u"ShellOpt", &SHELL_VARIABLE_GUID, nullptr,
                                                &OptSize, Opt.Get());
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else {
    // Without a value to read, Opt stays empty and the size must not count towards the line.
    OptSize = 0;
  }
  // The size counts only when there is a pointer to go with it, so a NULL LoadOptions adds no
  // characters below.
  UINTN LoadSize = Image->LoadOptions != nullptr ? Image->LoadOptionsSize : 0;
  // *Line is still NULL here, which the caller takes as nothing to split.
  if (!Opt && LoadSize == 0) {
    return EFI_SUCCESS;
  }
  UINTN LoadChars = TextChars(Image->LoadOptions, LoadSize);
  UINTN OptChars = Opt ? TextChars(Opt.Get(), OptSize) : 0;
  // Room for both texts, the blank and the NUL. With 9 and 5 characters that is 16: the blank
  // lands at index 9, the second text at 10 to 14, and index 15 keeps the pool's zero as
  // terminator, since nothing below writes one.
  auto *Text = static_cast<CHAR16 *>(ObtainZeroedPool((LoadChars + 1 + OptChars + 1) * 2));
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  MoveBytes(Text, Image->LoadOptions, LoadChars * sizeof(CHAR16));
  if (Opt) {
    CHAR16 *At = Text + LoadChars;
    // Without load options the second text starts at index 0, so the line has no leading blank.
    if (LoadChars > 0) {
      *At++ = u' ';
    }
    MoveBytes(At, Opt.Get(), OptChars * sizeof(CHAR16));
  }
  *Line = Text;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS InstallShellParameters(EFI_SHELL_PARAMETERS_PROTOCOL **NewInstance, BOOLEAN *RootShell) {
  if (NewInstance == nullptr || RootShell == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NewInstance = nullptr;
  VOID *Previous = nullptr;
  if (EFI_ERROR(ModuleBootServices->OpenProtocol(
          ModuleImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Previous, ModuleImageHandle,
          nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    Previous = nullptr;
  }
  // Kept before the handle's interface is replaced: the streams are copied from it below, and
  // RemoveShellParameters needs it to choose between putting it back and uninstalling.
  CurrentShellState.PreviousParameters = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(Previous);
  *RootShell = Previous == nullptr;

  // Zeroed, so Argv is NULL and Argc 0 when there is no command line or a later step fails.
  auto *Instance = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(
      ObtainZeroedPool(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL)));
  if (Instance == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *NewInstance = Instance;

  VOID *Loaded = nullptr;
  EFI_STATUS Status =
      ModuleBootServices->OpenProtocol(ModuleImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Loaded,
                                       ModuleImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Line = nullptr;
  Status = BuildCommandLine(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Loaded), &Line);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Line != nullptr) {
    Status = SplitIntoArguments(Line, TRUE, &Instance->Argv, &Instance->Argc);
    // The split copied the arguments into a block of its own, so the line is no longer needed,
    // whatever the status.
    ReleasePool(Line);
    // Only running out of memory stops the installation. An unclosed quote is tolerated with the
    // arguments before it: a line of one word and then an open quote still gives Argc 1.
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
  }

  if (*RootShell) {
    Instance->StdIn = &ConsoleStdInFile;
    Instance->StdOut = &ConsoleStdOutFile;
    Instance->StdErr = &ConsoleStdErrFile;
    // The call takes the handle by address, so it gets a local copy and the module's own handle
    // variable stays out of its reach.
    EFI_HANDLE Handle = ModuleImageHandle;
    return ModuleBootServices->InstallProtocolInterface(
        &Handle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Instance);
  }
  auto *Parent = CurrentShellState.PreviousParameters;
  // The stream pointers are shared with the parent's instance, not duplicated.
  Instance->StdIn = Parent->StdIn;
  Instance->StdOut = Parent->StdOut;
  Instance->StdErr = Parent->StdErr;
  return ModuleBootServices->ReinstallProtocolInterface(
      ModuleImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, Parent, Instance);
}

EFI_STATUS RemoveShellParameters(EFI_SHELL_PARAMETERS_PROTOCOL *Instance) {
  if (Instance == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  if (CurrentShellState.PreviousParameters != nullptr) {
    Status = ModuleBootServices->ReinstallProtocolInterface(
        ModuleImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, Instance,
        CurrentShellState.PreviousParameters);
    // Cleared so that a later removal does not put the same parent instance back again.
    CurrentShellState.PreviousParameters = nullptr;
  } else {
    Status = ModuleBootServices->UninstallProtocolInterface(
        ModuleImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, Instance);
  }
  // Freed only after the calls above, because until then the handle still publishes Instance and
  // its vector.
  FreeArgumentVector(Instance->Argv, Instance->Argc);
  ReleasePool(Instance);
  return Status;
}

EFI_STATUS ReplaceArguments(EFI_SHELL_PARAMETERS_PROTOCOL *Instance, const CHAR16 *Line,
                            UINT32 CommandKind, CHAR16 ***SavedArgv, UINTN *SavedArgc) {
  if (Instance == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Both outputs are needed to save the old vector; with just one given it is freed and that
  // output is left untouched. Line must not point into a vector freed here, as it is split only
  // afterwards.
  if (SavedArgv != nullptr && SavedArgc != nullptr) {
    *SavedArgv = Instance->Argv;
    *SavedArgc = Instance->Argc;
  } else {
    FreeArgumentVector(Instance->Argv, Instance->Argc);
  }
  Instance->Argv = nullptr;
  Instance->Argc = 0;
  return SplitIntoArguments(Line, CommandKind != kCommandKindScript, &Instance->Argv,
                            &Instance->Argc);
}

void RestoreArguments(EFI_SHELL_PARAMETERS_PROTOCOL *Instance, CHAR16 ***SavedArgv,
                      UINTN *SavedArgc) {
  if (Instance == nullptr || SavedArgv == nullptr || SavedArgc == nullptr) {
    return;
  }
  // This drops the vector ReplaceArguments installed, including a partial one from a failed split,
  // before its pointer is overwritten. The saved pair is then handed over, so a second call with
  // the same pair would free the restored vector and leave Instance empty.
  FreeArgumentVector(Instance->Argv, Instance->Argc);
  Instance->Argv = *SavedArgv;
  Instance->Argc = *SavedArgc;
  *SavedArgv = nullptr;
  *SavedArgc = 0;
}
