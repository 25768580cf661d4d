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
