// Binding the shell protocols, or the older environment and interface protocols, and the file
// operation table that follows from it.
#include "shell/core/support/lib/ShellBinding.h"

#include "commonlib/filehandle/FileHandle.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"

// Keeps one set of global interface pointers and one table of file operations in step, so that
// file routines can call through the table without asking which shell is running.
// BindShellInterfaces fills only pointers that are null, and UnbindShellInterfaces clears an
// opened one only after its close succeeded, so a fresh lookup needs the unbind first. The
// constructor leaves everything unbound with the table on the file-handle routines;
// RebindShellInterfaces does the binding later. A bound shell protocol decides the table, and the
// older pair is looked for only without one.
EFI_SHELL_PROTOCOL *BoundShellProtocol;
EFI_SHELL_PARAMETERS_PROTOCOL *BoundShellParameters;
SHELL_ENVIRONMENT_PROTOCOL *BoundShellEnvironment;
SHELL_INTERFACE_PROTOCOL *BoundShellInterface;
FileFunctionTable ShellFileFunctions;

namespace {

// The build binds on every rebind rather than once in the constructor.
constexpr bool BindInConstructor = false;

// Where the environment protocol was found; the shell protocol was opened (not located).
EFI_HANDLE EnvironmentHandle;
// A located protocol has no open record for this image, so a close would fail and the pointer
// would stay set; the flag lets the unbind skip that close.
bool ShellProtocolOpened;

// Filled by position, so the order must match the fields of FileFunctionTable. Close and delete
// take the same single handle, and swapping them could go unnoticed by the compiler.
constexpr FileFunctionTable FileHandleFunctions = {
    ReadFileInfo,    WriteFileInfo,       ReadFromFileHandle,      WriteToFileHandle,
    CloseFileHandle, DeleteByFileHandle,  QueryFileHandlePosition, MoveFileHandlePosition,
    FlushFileHandle, QueryFileHandleSize,
};

// The open is recorded under Agent with a null controller. CloseProtocol must name the same
// handle, agent and controller, which is why the unbind passes the image handle and nullptr.
template <typename T> T *OpenOn(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE Agent) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(ModuleBootServices->OpenProtocol(Handle, Guid, &Interface, Agent, nullptr,
                                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return static_cast<T *>(Interface);
}

// Finding the protocol is not enough: its Version GUID has to match too, or the interface counts
// as absent. Null is accepted so that a failed OpenOn can be passed straight in.
SHELL_ENVIRONMENT_PROTOCOL *UsableEnvironment(SHELL_ENVIRONMENT_PROTOCOL *Environment) {
  if (Environment == nullptr ||
      !IsSameGuid(&Environment->Version, &SHELL_ENVIRONMENT_VERSION_GUID)) {
    return nullptr;
  }
  return Environment;
}

// The older environment: on the image handle, else the first usable one of every handle that
// carries it.
void FindEnvironment(EFI_HANDLE ImageHandle) {
  BoundShellEnvironment = UsableEnvironment(OpenOn<SHELL_ENVIRONMENT_PROTOCOL>(
      ImageHandle, &SHELL_ENVIRONMENT_PROTOCOL_GUID, ImageHandle));
  if (BoundShellEnvironment != nullptr) {
    // Remembered because the close has to name the handle the open was made on, which need not be
    // the image handle.
    EnvironmentHandle = ImageHandle;
    return;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(ByProtocol, &SHELL_ENVIRONMENT_PROTOCOL_GUID,
                                                       nullptr, &Count, &Handles))) {
    return;
  }
  // A rejected candidate sets the pointer back to null, so the search goes on until one passes the
  // version test.
  for (UINTN I = 0; I < Count && BoundShellEnvironment == nullptr; ++I) {
    BoundShellEnvironment = UsableEnvironment(OpenOn<SHELL_ENVIRONMENT_PROTOCOL>(
        Handles[I], &SHELL_ENVIRONMENT_PROTOCOL_GUID, ImageHandle));
    if (BoundShellEnvironment != nullptr) {
      EnvironmentHandle = Handles[I];
    }
  }
  // LocateHandleBuffer allocated the array for the caller; the handles in it stay valid without
  // it.
  ModuleBootServices->FreePool(Handles);
}

// Fills the file operation table from the bound shell protocol.
void UseShellFileFunctions() {
  // Needs a bound shell protocol. The members are copied, so the table must be filled again
  // whenever a different protocol is bound.
  ShellFileFunctions = {BoundShellProtocol->GetFileInfo,     BoundShellProtocol->SetFileInfo,
                        BoundShellProtocol->ReadFile,        BoundShellProtocol->WriteFile,
                        BoundShellProtocol->CloseFile,       BoundShellProtocol->DeleteFile,
                        BoundShellProtocol->GetFilePosition, BoundShellProtocol->SetFilePosition,
                        BoundShellProtocol->FlushFile,       BoundShellProtocol->GetFileSize};
}

// TRUE when Interface is what ImageHandle carries for Guid now.
bool StillInstalled(EFI_HANDLE ImageHandle, const EFI_GUID *Guid, const VOID *Interface) {
  VOID *Current = nullptr;
  return !EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, Guid, &Current)) &&
         Current == Interface;
}

} // namespace

EFI_STATUS BindShellInterfaces(EFI_HANDLE ImageHandle) {
  if (BoundShellProtocol == nullptr) {
    BoundShellProtocol =
        OpenOn<EFI_SHELL_PROTOCOL>(ImageHandle, &EFI_SHELL_PROTOCOL_GUID, ImageHandle);
    // Set before the fallback below, so that it stays false for a protocol that was merely
    // located.
    ShellProtocolOpened = BoundShellProtocol != nullptr;
    if (BoundShellProtocol == nullptr) {
      VOID *Located = nullptr;
      if (!EFI_ERROR(
              ModuleBootServices->LocateProtocol(&EFI_SHELL_PROTOCOL_GUID, nullptr, &Located))) {
        BoundShellProtocol = static_cast<EFI_SHELL_PROTOCOL *>(Located);
      }
    }
  }
  // There is no search of other handles here: the parameters describe one image's command line.
  // Their absence is not an error.
  if (BoundShellParameters == nullptr) {
    BoundShellParameters = OpenOn<EFI_SHELL_PARAMETERS_PROTOCOL>(
        ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, ImageHandle);
  }
  if (BoundShellProtocol == nullptr) {
    if (BoundShellEnvironment == nullptr) {
      FindEnvironment(ImageHandle);
    }
    if (BoundShellInterface == nullptr) {
      BoundShellInterface = OpenOn<SHELL_INTERFACE_PROTOCOL>(
          ImageHandle, &SHELL_INTERFACE_PROTOCOL_GUID, ImageHandle);
    }
    // Both older protocols are required. If one was found it stays bound, and the next call looks
    // only for the other.
    if (BoundShellEnvironment == nullptr || BoundShellInterface == nullptr) {
      ShellFileFunctions = FileHandleFunctions;
      return EFI_NOT_FOUND;
    }
  }
  if (BoundShellProtocol != nullptr) {
    UseShellFileFunctions();
  } else {
    ShellFileFunctions = FileHandleFunctions;
  }
  return EFI_SUCCESS;
}

// A pointer whose close failed is kept, and a following BindShellInterfaces then reuses it instead
// of looking it up again.
VOID UnbindShellInterfaces(EFI_HANDLE ImageHandle) {
  auto Close = [ImageHandle](EFI_HANDLE On, const EFI_GUID *Guid) {
    return !EFI_ERROR(ModuleBootServices->CloseProtocol(On, Guid, ImageHandle, nullptr));
  };
  if (BoundShellProtocol != nullptr &&
      (!ShellProtocolOpened || Close(ImageHandle, &EFI_SHELL_PROTOCOL_GUID))) {
    BoundShellProtocol = nullptr;
    ShellProtocolOpened = false;
  }
  if (BoundShellParameters != nullptr && Close(ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID)) {
    BoundShellParameters = nullptr;
  }
  if (BoundShellEnvironment != nullptr &&
      Close(EnvironmentHandle, &SHELL_ENVIRONMENT_PROTOCOL_GUID)) {
    BoundShellEnvironment = nullptr;
    EnvironmentHandle = nullptr;
  }
  if (BoundShellInterface != nullptr && Close(ImageHandle, &SHELL_INTERFACE_PROTOCOL_GUID)) {
    BoundShellInterface = nullptr;
  }
}

EFI_STATUS RebindShellInterfaces() {
  if (BindInConstructor) {
    return EFI_SUCCESS;
  }
  // Closing and opening again what the image handle still carries gives the same interfaces:
  // the common case (every command starts with a rebind) asks the handle only.
  EFI_HANDLE Image = ModuleImageHandle;
  // The shortcut needs a protocol opened on the image handle, since that is the only handle
  // StillInstalled asks. With an older interface bound, the full unbind and bind runs.
  if (BoundShellProtocol != nullptr && ShellProtocolOpened && BoundShellParameters != nullptr &&
      BoundShellEnvironment == nullptr && BoundShellInterface == nullptr &&
      StillInstalled(Image, &EFI_SHELL_PROTOCOL_GUID, BoundShellProtocol) &&
      StillInstalled(Image, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, BoundShellParameters)) {
    UseShellFileFunctions();
    return EFI_SUCCESS;
  }
  UnbindShellInterfaces(ModuleImageHandle);
  return BindShellInterfaces(ModuleImageHandle);
}

// With BindInConstructor false no shell has to be present when the image starts: this returns
// EFI_SUCCESS, and the table already serves plain file handles.
EFI_STATUS EFIAPI ShellSupportConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  BoundShellProtocol = nullptr;
  BoundShellParameters = nullptr;
  BoundShellEnvironment = nullptr;
  BoundShellInterface = nullptr;
  EnvironmentHandle = nullptr;
  ShellProtocolOpened = false;
  ShellFileFunctions = FileHandleFunctions;
  if (BindInConstructor) {
    BindShellInterfaces(ImageHandle);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellSupportDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  UnbindShellInterfaces(ImageHandle);
  return EFI_SUCCESS;
}
