// Installing the shell protocol instance in place of other shells' instances, and taking it down
// again.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/ShellState.h"
#include "shell/core/instance/ShellProtocolInstance.h"

#include <stddef.h>

namespace {

// Publishes the shell's one protocol instance and later withdraws it. Installation creates the
// break event, asks for the handles that already carry the protocol, and then either swaps the
// instance in on them or installs it on the image handle. CurrentShellState.ReplacedShells links
// the two directions: it holds one node per swapped handle, and an empty list tells
// RestoreReplacedShells that the image handle was used.
ReplacedShell *NodeOf(ListLink *Link) {
  return ListRecord<ReplacedShell, &ReplacedShell::Link>(Link);
}

// Stands in for every other shell's instance. EFI_OUT_OF_RESOURCES restores what was replaced.
EFI_STATUS ReplaceOtherShells(EFI_SHELL_PROTOCOL *Instance, UINTN Size) {
  PoolPointer<EFI_HANDLE> Handles(static_cast<EFI_HANDLE *>(ObtainZeroedPool(Size)));
  if (!Handles) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ModuleBootServices->LocateHandle(ByProtocol, &EFI_SHELL_PROTOCOL_GUID,
                                                       nullptr, &Size, Handles.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // LocateHandle sets Size to the bytes it filled in, so 24 bytes of 8-byte handles make 3 rounds.
  for (UINTN I = 0; I < Size / sizeof(EFI_HANDLE); ++I) {
    VOID *Old = nullptr;
    if (EFI_ERROR(ModuleBootServices->OpenProtocol(Handles[I], &EFI_SHELL_PROTOCOL_GUID, &Old,
                                                   ModuleImageHandle, nullptr,
                                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    // Allocated before the swap, so that running out of memory cannot leave a handle swapped with
    // no record of its old interface.
    auto *Node = static_cast<ReplacedShell *>(ObtainZeroedPool(sizeof(ReplacedShell)));
    if (Node == nullptr) {
      RestoreReplacedShells(Instance);
      return EFI_OUT_OF_RESOURCES;
    }
    Status = ModuleBootServices->ReinstallProtocolInterface(Handles[I], &EFI_SHELL_PROTOCOL_GUID,
                                                            Old, Instance);
    if (EFI_ERROR(Status)) {
      ReleasePool(Node);
      continue;
    }
    Node->Interface = static_cast<EFI_SHELL_PROTOCOL *>(Old);
    Node->Handle = Handles[I];
    // Linked only once the swap has succeeded, because every node in the list is later swapped
    // back.
    LinkAtBack(&CurrentShellState.ReplacedShells, &Node->Link);
  }
  // A handle that could not be taken over keeps its own shell's instance.
  return EFI_SUCCESS;
}

EFI_STATUS InstallOnImageHandle(EFI_SHELL_PROTOCOL *Instance) {
  // InstallProtocolInterface takes the address of a handle and may write to it, so it is given a
  // local copy.
  EFI_HANDLE Handle = ModuleImageHandle;
  return ModuleBootServices->InstallProtocolInterface(&Handle, &EFI_SHELL_PROTOCOL_GUID,
                                                      EFI_NATIVE_INTERFACE, Instance);
}

} // namespace

EFI_STATUS InstallShellProtocolInstance(EFI_SHELL_PROTOCOL **Result) {
  if (Result == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SHELL_PROTOCOL *Instance = &ShellProtocolInstance;
  // The list head must be valid before nodes are linked or emptiness is tested. Earlier nodes
  // would be forgotten here, so a previous installation has to be restored first.
  MakeEmptyList(&CurrentShellState.ReplacedShells);
  // Type 0 makes a plain event without a notification function, to be signalled and checked. It is
  // created first so that the instance already carries it when other code can find the protocol.
  EFI_STATUS Status = ModuleBootServices->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr,
                                                      &Instance->ExecutionBreak);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = 0;
  // A size of zero turns this into a question: EFI_BUFFER_TOO_SMALL means handles exist and Size
  // now holds the bytes needed, EFI_NOT_FOUND means there are none.
  Status = ModuleBootServices->LocateHandle(ByProtocol, &EFI_SHELL_PROTOCOL_GUID, nullptr, &Size,
                                            nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Status = ReplaceOtherShells(Instance, Size);
    // When no other instance could be taken over the instance goes on the image handle, which
    // is also where RestoreReplacedShells takes it from.
    if (!EFI_ERROR(Status) && IsListVacant(&CurrentShellState.ReplacedShells)) {
      Status = InstallOnImageHandle(Instance);
    }
  } else if (Status == EFI_NOT_FOUND) {
    Status = InstallOnImageHandle(Instance);
  }
  if (EFI_ERROR(Status)) {
    ModuleBootServices->CloseEvent(Instance->ExecutionBreak);
    Instance->ExecutionBreak = nullptr;
    return Status;
  }
  *Result = Instance;
  return EFI_SUCCESS;
}

EFI_STATUS RestoreReplacedShells(EFI_SHELL_PROTOCOL *Instance) {
  ListLink *Head = &CurrentShellState.ReplacedShells;
  if (IsListVacant(Head)) {
    ModuleBootServices->UninstallProtocolInterface(ModuleImageHandle, &EFI_SHELL_PROTOCOL_GUID,
                                                   Instance);
    return EFI_SUCCESS;
  }
  while (!IsListVacant(Head)) {
    ReplacedShell *Node = NodeOf(PeekListFront(Head));
    // Unlinked before it is freed, since the loop reads the front of the list again. The reinstall
    // then swaps the interfaces in the opposite direction from ReplaceOtherShells.
    UnlinkNode(&Node->Link);
    ModuleBootServices->ReinstallProtocolInterface(Node->Handle, &EFI_SHELL_PROTOCOL_GUID, Instance,
                                                   Node->Interface);
    ReleasePool(Node);
  }
  return EFI_SUCCESS;
}
