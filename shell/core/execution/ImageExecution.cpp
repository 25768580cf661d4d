// Image execution: the child image gets its command line as load options and as a shell
// parameters protocol of its own on its handle; Execute nests a shell image for a command line.
#include "shell/core/execution/ImageExecution.h"

#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/List.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ScopeGuards.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellCoreStrings.h"
#include "shell/core/ShellState.h"
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/ShellVariableGuids.h"
#include "shell/core/parameters/ArgumentSplit.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// A copy of Line without the "^" of every "^#" (a pool string).
CHAR16 *WithoutCommentEscapes(const CHAR16 *Line) {
  UINTN Count = CountWideChars(Line);
  // Room for the whole line is enough because characters are only dropped, and the zeroed memory
  // ends the copy wherever it stops.
  auto *Copy = static_cast<CHAR16 *>(ObtainZeroedPool((Count + 1) * sizeof(CHAR16)));
  if (Copy == nullptr) {
    return nullptr;
  }
  UINTN To = 0;
  for (UINTN From = 0; From < Count; ++From) {
    // "echo ^#1" becomes "echo #1", while a "^" before any other character stays. At the last
    // character From + 1 is the NUL, so the look ahead stays inside the line.
    if (Line[From] == u'^' && Line[From + 1] == u'#') {
      continue;
    }
    Copy[To++] = Line[From];
  }
  return Copy;
}

// Whether "nonesting" holds "True" (any case) in the variable store.
BOOLEAN NestingIsOff() {
  VOID *Value = nullptr;
  UINTN Size = 0;
  // A variable that is missing or cannot be read means that nesting stays on.
  if (EFI_ERROR(ReadVariableIntoPool(u"nonesting", &SHELL_VARIABLE_GUID, &Value, &Size))) {
    return FALSE;
  }
  const auto *Text = static_cast<const CHAR16 *>(Value);
  static constexpr CHAR16 True[] = u"true";
  // The shell stores text without its NUL, so "true" is exactly 8 bytes. Checking this first keeps
  // the loop inside the data, and "trueish" or "1" fails here.
  BOOLEAN Off = Size == 4 * sizeof(CHAR16);
  for (UINTN I = 0; Off && I < 4; ++I) {
    CHAR16 C = Text[I];
    Off = (C >= u'A' && C <= u'Z' ? CHAR16(C - u'A' + u'a') : C) == True[I];
  }
  ReleasePool(Value);
  return Off;
}

// The shell variables set aside while a command runs in an environment of its own. Take or an
// equivalent must come before PutBack; a zeroed Snapshot has Taken FALSE, which makes PutBack do
// nothing.
struct Snapshot {
  ListLink List;
  BOOLEAN Taken;

  VOID Take(CHAR16 **Environment) {
    MakeEmptyList(&List);
    // The new environment is applied only once the old one has been saved, because applying it
    // deletes the current variables.
    Taken = Environment != nullptr && !EFI_ERROR(SnapshotShellVariables(&List));
    if (Taken) {
      ApplyExecuteEnvironment(Environment);
    }
  }
  VOID PutBack() {
    if (Taken && !IsListVacant(&List)) {
      RestoreShellVariables(&List);
    }
  }
};

} // namespace

// Loads the image, gives it its arguments, runs it and cleans up. The returned status covers the
// preparation; what StartImage returned goes to *StartStatus alone, so a caller that passes NULL
// there cannot learn it.
EFI_STATUS StartImageWithArguments(EFI_HANDLE *Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                   const CHAR16 *CommandLine, CHAR16 **Environment,
                                   EFI_STATUS *StartStatus) {
  if (Parent == nullptr || CommandLine == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<CHAR16> Copy(WithoutCommentEscapes(CommandLine));
  if (!Copy) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_BOOT_SERVICES *Bs = ModuleBootServices;
  // Unloaded on every exit unless it started (one the security check refused is loaded too).
  LoadedImageGuard Child;
  EFI_STATUS Status = Bs->LoadImage(FALSE, *Parent, DevicePath, nullptr, 0, Child.Out());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = Bs->OpenProtocol(Child.Get(), &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                            reinterpret_cast<VOID **>(&Loaded), ModuleImageHandle, nullptr,
                            EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Applications are loaded as EfiLoaderCode; drivers have other code types and are not started
  // from here.
  if (Loaded->ImageCodeType != EfiLoaderCode) {
    PrintHiiStringAt(CurrentPosition, CurrentPosition, nullptr, CurrentShellState.HiiHandle,
                     STR_SHELL_IMAGE_NOT_APPLICATION);
    return Status;
  }
  // The image borrows this text. Copy is freed when this function returns, which is after
  // StartImage has come back.
  Loaded->LoadOptions = Copy.Get();
  // In bytes with the NUL: "ab" gives 6.
  Loaded->LoadOptionsSize = UINT32((CountWideChars(Copy.Get()) + 1) * sizeof(CHAR16));

  Snapshot Saved = {};
  // From here to PutBack there is no early return. Failures are carried in Status and skip the
  // later steps, so the environment is put back in each case.
  Saved.Take(Environment);

  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  EFI_SHELL_PARAMETERS_PROTOCOL *Current = CurrentShellState.ShellParameters;
  // The child shares the shell's current standard files; without current parameters they stay
  // NULL.
  if (Current != nullptr) {
    Parameters.StdIn = Current->StdIn;
    Parameters.StdOut = Current->StdOut;
    Parameters.StdErr = Current->StdErr;
  }
  Status = SplitIntoArguments(Copy.Get(), TRUE, &Parameters.Argv, &Parameters.Argc);
  if (!EFI_ERROR(Status)) {
    // The image sees its own file path as argument 0, not the word that was typed.
    EFI_SHELL_PROTOCOL *Shell = CurrentShellState.ShellProtocol;
    CHAR16 *Name = Shell != nullptr && Shell->GetFilePathFromDevicePath != nullptr
                       ? Shell->GetFilePathFromDevicePath(DevicePath)
                       : nullptr;
    if (Name != nullptr) {
      // An empty command line yields no vector, so one is made with two slots: the path and the
      // NULL that ends the list.
      if (Parameters.Argc == 0) {
        Parameters.Argv = static_cast<CHAR16 **>(ObtainZeroedPool(2 * sizeof(CHAR16 *)));
        if (Parameters.Argv == nullptr) {
          // Name has no vector to go into here, so it is released on its own.
          ReleasePool(Name);
          Status = EFI_OUT_OF_RESOURCES;
        } else {
          Parameters.Argc = 1;
          Parameters.Argv[0] = Name;
        }
      } else {
        ReplaceArgument(Parameters.Argv, 0, Name);
      }
    }
  }
  if (!EFI_ERROR(Status)) {
    EFI_HANDLE Handle = Child.Get();
    // The protocol points at the local Parameters, so it must be in place before the image starts
    // and off the handle before this function returns.
    Status = Bs->InstallProtocolInterface(&Handle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                          EFI_NATIVE_INTERFACE, &Parameters);
  }
  if (!EFI_ERROR(Status)) {
    // A started image is unloaded by its own exit.
    EFI_HANDLE Started = Child.Release();
    EFI_STATUS Exit = Bs->StartImage(Started, nullptr, nullptr);
    if (StartStatus != nullptr) {
      *StartStatus = Exit;
    }
    Bs->UninstallProtocolInterface(Started, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Parameters);
  }
  // Runs for failures too; Parameters starts zeroed, so a failed split leaves no stray pointer
  // here.
  FreeArgumentVector(Parameters.Argv, Parameters.Argc);
  Saved.PutBack();
  return Status;
}

// Runs a command line in one of two ways: inside this shell when nesting is off, otherwise in a
// new shell image started with the line as its arguments. Either way Environment, when given,
// holds only for the duration of the command.
EFI_STATUS EFIAPI ShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine,
                               CHAR16 **Environment, EFI_STATUS *StatusCode) {
  if (CommandLine == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Both the startup flag and the variable are needed, and the variable is read from the store
  // only when the flag is set.
  BOOLEAN InPlace = (CurrentShellState.Flags & STARTUP_FLAG_NO_NEST) != 0 && NestingIsOff();
  if (InPlace) {
    Snapshot Saved = {};
    if (Environment != nullptr) {
      MakeEmptyList(&Saved.List);
      EFI_STATUS Status = SnapshotShellVariables(&Saved.List);
      // Without a snapshot the caller's variables could not be put back, so the command is not
      // run.
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Saved.Taken = TRUE;
      ApplyExecuteEnvironment(Environment);
    }
    EFI_STATUS Status = RunCommandLine(CommandLine, StatusCode);
    // Only after the command has ended, since it reads and changes the same variables.
    Saved.PutBack();
    return Status;
  }
  // Device path and file path together locate the running shell's own image, which is loaded again
  // as the nested shell.
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(
      JoinDevicePaths(CurrentShellState.ImageDevicePath, CurrentShellState.FileDevicePath));
  if (!Path) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Count = CountWideChars(CommandLine);
  // "-exit" makes the nested shell leave once the command is done. For "ls" the line becomes
  // "Shell.efi -exit ls".
  static constexpr CHAR16 Prefix[] = u"Shell.efi -exit ";
  // Leaves out the literal's NUL: 16 characters. With "ls" the buffer holds 16 + 2 + 1 = 19
  // characters, or 38 bytes.
  constexpr UINTN PrefixCount = sizeof(Prefix) / sizeof(CHAR16) - 1;
  PoolPointer<CHAR16> Line(ObtainZeroedPool((PrefixCount + Count + 1) * sizeof(CHAR16)));
  if (!Line) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN I = 0; I < PrefixCount; ++I) {
    Line[I] = Prefix[I];
  }
  for (UINTN I = 0; I < Count; ++I) {
    Line[PrefixCount + I] = CommandLine[I];
  }
  return StartImageWithArguments(ParentImageHandle, Path.Get(), Line.Get(), Environment,
                                 StatusCode);
}

// Turns a file name into a device path and runs that image; a name that gives no path and a
// missing shell protocol both return EFI_NOT_FOUND.
EFI_STATUS StartImageFile(const CHAR16 *Name, const CHAR16 *Line, EFI_STATUS *StartStatus) {
  EFI_SHELL_PROTOCOL *Shell = CurrentShellState.ShellProtocol;
  if (Name == nullptr || Shell == nullptr || Shell->GetDevicePathFromFilePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = Shell->GetDevicePathFromFilePath(Name);
  if (Path == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Parent = ModuleImageHandle;
  // The shell's own image is the parent, and the NULL environment lets the image work on the
  // current shell variables.
  EFI_STATUS Status = StartImageWithArguments(&Parent, Path, Line, nullptr, StartStatus);
  // StartImageWithArguments only borrows the path, so it is released here whatever the outcome.
  ReleasePool(Path);
  return Status;
}
