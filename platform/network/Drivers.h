// What the network drivers share: installing a driver binding on a handle of its own, a child
// protocol installed together with its BY_CHILD_CONTROLLER opening of the parent's protocol
// (and removed the same way), and a managed-network child a driver makes for itself.
#pragma once

#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/ManagedNetwork.h"

#include <list>
#include <memory>
#include <vector>

namespace platform::net {

// Raises the task priority level for the guard's lifetime.
class RaisedTpl {
public:
  RaisedTpl(EFI_BOOT_SERVICES *BS, EFI_TPL Tpl) : BS(BS), Old(BS->RaiseTPL(Tpl)) {}
  ~RaisedTpl() { BS->RestoreTPL(Old); }
  RaisedTpl(const RaisedTpl &) = delete;
  RaisedTpl &operator=(const RaisedTpl &) = delete;
  EFI_TPL Previous() const { return Old; }

private:
  EFI_BOOT_SERVICES *BS;
  EFI_TPL Old;
};

// Fills Binding (version 0x10) and installs it on a new handle, which becomes both its image
// and driver binding handle.
EFI_STATUS InstallBinding(EFI_BOOT_SERVICES *BS, EFI_DRIVER_BINDING_PROTOCOL &Binding,
                          EFI_DRIVER_BINDING_SUPPORTED Supported, EFI_DRIVER_BINDING_START Start,
                          EFI_DRIVER_BINDING_STOP Stop);

// Installs Protocol (Interface) on *Child (a new handle when NULL) and opens ParentProtocol on
// Parent BY_CHILD_CONTROLLER for it, agent Agent; undone when the opening fails.
EFI_STATUS InstallChildProtocol(EFI_BOOT_SERVICES *BS, EFI_HANDLE *Child, const EFI_GUID &Protocol,
                                VOID *Interface, EFI_HANDLE Parent, const EFI_GUID &ParentProtocol,
                                EFI_HANDLE Agent);

// Closes the child's opening of the parent and uninstalls its protocol (whoever has it open
// BY_DRIVER is stopped first); when the uninstall fails the opening is made again.
EFI_STATUS UninstallChildProtocol(EFI_BOOT_SERVICES *BS, EFI_HANDLE Child, const EFI_GUID &Protocol,
                                  VOID *Interface, EFI_HANDLE Parent,
                                  const EFI_GUID &ParentProtocol, EFI_HANDLE Agent);

// A managed-network child of the controller's service binding, opened BY_DRIVER by Agent for
// Controller.
struct OwnMnpChild {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EFI_HANDLE Handle = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
};
EFI_STATUS CreateOwnMnpChild(EFI_BOOT_SERVICES *BS, EFI_HANDLE Controller, EFI_HANDLE Agent,
                             OwnMnpChild &Out);
// Unconfigures, closes and destroys it (whatever of it exists).
void DestroyOwnMnpChild(EFI_BOOT_SERVICES *BS, EFI_HANDLE Controller, EFI_HANDLE Agent,
                        OwnMnpChild &Child);

// The steps every service's DestroyChild shares. The child is named by Protocol on Handle
// (EFI_UNSUPPORTED when it is not there); Find gives its record from the interface, which must
// be one of S's children (EFI_INVALID_PARAMETER); a child already going is left alone;
// Uninstall takes it off its handle, stopping whoever used it (a failure is returned and the
// child stays); Release then frees what it holds and the record goes, at TPL_CALLBACK.
template <typename ServiceRecord, typename FindChild, typename UninstallChild,
          typename ReleaseChild>
EFI_STATUS DestroyServiceChild(EFI_BOOT_SERVICES *BS, ServiceRecord *S, EFI_HANDLE Handle,
                               const EFI_GUID &Protocol, EFI_HANDLE Agent, FindChild Find,
                               UninstallChild Uninstall, ReleaseChild Release) {
  if (S == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(BS->OpenProtocol(Handle, &Protocol, &Interface, Agent, Handle,
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  auto *C = Find(Interface);
  if (C == nullptr || C->Owner != S) {
    return EFI_INVALID_PARAMETER;
  }
  if (C->Destroying) {
    return EFI_SUCCESS;
  }
  C->Destroying = true;
  if (EFI_STATUS Status = Uninstall(*C); EFI_ERROR(Status)) {
    C->Destroying = false;
    return Status;
  }
  EFI_TPL Old = BS->RaiseTPL(TPL_CALLBACK);
  Release(*C);
  S->Children.remove_if([C](const auto &Owned) { return Owned.get() == C; });
  BS->RestoreTPL(Old);
  return EFI_SUCCESS;
}

// Stop with a list of children: destroys those that are still S's (others went with what ran
// below them); the last failure, or EFI_SUCCESS.
template <typename ServiceRecord, typename Destroy>
EFI_STATUS DestroyListedChildren(ServiceRecord &S, UINTN Count, const EFI_HANDLE *Children,
                                 Destroy DestroyOne) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN I = 0; I < Count; ++I) {
    bool Ours = false;
    for (const auto &C : S.Children) {
      Ours = Ours || C->Handle == Children[I];
    }
    if (Ours) {
      if (EFI_STATUS Status = DestroyOne(Children[I]); EFI_ERROR(Status)) {
        Result = Status;
      }
    }
  }
  return Result;
}

// Stop without children: every child left goes; EFI_DEVICE_ERROR when one will not.
template <typename ServiceRecord, typename Destroy>
EFI_STATUS DestroyAllChildren(ServiceRecord &S, Destroy DestroyOne) {
  while (!S.Children.empty()) {
    if (EFI_ERROR(DestroyOne(S.Children.front()->Handle))) {
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

// Frames a driver sends through its managed-network child: each transmit's token and data live
// until the managed network has completed it.
class FrameSender {
public:
  EFI_STATUS Open(EFI_BOOT_SERVICES *BS);
  // Runs the completions still queued, then frees everything.
  void Close();
  // Sends Data (the frame's payload) to Dest with EtherType Type.
  EFI_STATUS Send(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, const UINT8 *Dest, UINT16 Type,
                  const UINT8 *Data, UINT32 Size);

private:
  struct Sent {
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{};
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx{};
    EFI_MAC_ADDRESS Dest{};
    std::vector<UINT8> Bytes;
  };
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_EVENT Done = nullptr;
  std::list<std::unique_ptr<Sent>> Sends;
};

} // namespace platform::net
