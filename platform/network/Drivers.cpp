// The network drivers' shared driver-model steps.
#include "platform/network/Drivers.h"

#include "platform/network/Network.h"

#include <cstring>

namespace platform::net {

// Holds the driver-model steps that network drivers share, together with a sender for their
// frames. The child helpers keep a protocol on a child handle and the matching opening of the
// parent's protocol in step: when the second half of an installation or removal fails, the first
// half is reversed. A driver's own managed-network child goes through create, open and later
// destroy, with its progress recorded in OwnMnpChild so that teardown can start from a partly
// built one. FrameSender keeps each accepted transmit in its list until a later Send or Close
// drops it.
EFI_STATUS InstallBinding(EFI_BOOT_SERVICES *BS, EFI_DRIVER_BINDING_PROTOCOL &Binding,
                          EFI_DRIVER_BINDING_SUPPORTED Supported, EFI_DRIVER_BINDING_START Start,
                          EFI_DRIVER_BINDING_STOP Stop) {
  Binding = {
      .Supported = Supported,
      .Start = Start,
      .Stop = Stop,
      .Version = 0x10,
      .ImageHandle = nullptr,
      .DriverBindingHandle = nullptr,
  };
  // A null handle asks the boot services for a new one, whose value is known only after the
  // installation. The binding is installed by pointer, so the two handle fields filled in
  // afterwards are seen through the installed protocol too.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BS->InstallMultipleProtocolInterfaces(
      &Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Binding, nullptr);
  Binding.ImageHandle = Handle;
  Binding.DriverBindingHandle = Handle;
  return Status;
}

EFI_STATUS InstallChildProtocol(EFI_BOOT_SERVICES *BS, EFI_HANDLE *Child, const EFI_GUID &Protocol,
                                VOID *Interface, EFI_HANDLE Parent, const EFI_GUID &ParentProtocol,
                                EFI_HANDLE Agent) {
  EFI_STATUS Status = BS->InstallMultipleProtocolInterfaces(Child, &Protocol, Interface, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Opened = nullptr;
  // The child handle must exist before it can be named as the controller of this opening, so the
  // installation comes first. The returned interface is not used; the opening is made for the
  // parent-child link it records.
  Status = BS->OpenProtocol(Parent, &ParentProtocol, &Opened, Agent, *Child,
                            EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    BS->UninstallMultipleProtocolInterfaces(*Child, &Protocol, Interface, nullptr);
  }
  return Status;
}

EFI_STATUS UninstallChildProtocol(EFI_BOOT_SERVICES *BS, EFI_HANDLE Child, const EFI_GUID &Protocol,
                                  VOID *Interface, EFI_HANDLE Parent,
                                  const EFI_GUID &ParentProtocol, EFI_HANDLE Agent) {
  BS->CloseProtocol(Parent, &ParentProtocol, Agent, Child);
  EFI_STATUS Status = BS->UninstallMultipleProtocolInterfaces(Child, &Protocol, Interface, nullptr);
  // A failed uninstall leaves the child in place, so its link to the parent has to come back. The
  // caller gets the uninstall's status; that of the reopening is dropped.
  if (EFI_ERROR(Status)) {
    VOID *Opened = nullptr;
    BS->OpenProtocol(Parent, &ParentProtocol, &Opened, Agent, Child,
                     EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  return Status;
}

EFI_STATUS CreateOwnMnpChild(EFI_BOOT_SERVICES *BS, EFI_HANDLE Controller, EFI_HANDLE Agent,
                             OwnMnpChild &Out) {
  EFI_STATUS Status = BS->OpenProtocol(
      Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
      reinterpret_cast<VOID **>(&Out.Binding), Agent, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Out is expected to arrive empty: a null Handle makes the service binding create a new handle,
  // while a leftover value would be taken as an existing one to install on.
  Status = Out.Binding->CreateChild(Out.Binding, &Out.Handle);
  if (EFI_ERROR(Status)) {
    Out.Handle = nullptr;
    return Status;
  }
  Status = BS->OpenProtocol(Out.Handle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                            reinterpret_cast<VOID **>(&Out.Mnp), Agent, Controller,
                            EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    // With Mnp null, the teardown skips cancelling, unconfiguring and closing, none of which
    // applies yet, and goes straight to DestroyChild.
    Out.Mnp = nullptr;
    DestroyOwnMnpChild(BS, Controller, Agent, Out);
  }
  return Status;
}

void DestroyOwnMnpChild(EFI_BOOT_SERVICES *BS, EFI_HANDLE Controller, EFI_HANDLE Agent,
                        OwnMnpChild &Child) {
  if (Child.Mnp != nullptr) {
    // A null token cancels every pending request, and a null configuration resets the instance.
    // Both need the interface, so they precede the close, and the BY_DRIVER opening is closed
    // before the child is destroyed.
    Child.Mnp->Cancel(Child.Mnp, nullptr);
    Child.Mnp->Configure(Child.Mnp, nullptr);
    BS->CloseProtocol(Child.Handle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, Agent, Controller);
    Child.Mnp = nullptr;
  }
  if (Child.Handle != nullptr) {
    Child.Binding->DestroyChild(Child.Binding, Child.Handle);
    Child.Handle = nullptr;
  }
}

namespace {
// A notify-signal event must have a notification function. Completion is read from the token's
// status instead, so there is nothing to do here.
void EFIAPI Ignore(EFI_EVENT, VOID *) {}
} // namespace

EFI_STATUS FrameSender::Open(EFI_BOOT_SERVICES *BS) {
  Bs = BS;
  return BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ignore, nullptr, &Done);
}

void FrameSender::Close() {
  // A queued call may still refer to a token in Sends, so the queue runs before the list is freed.
  // RunDpcs drains only queues at or above the current TPL. The list is cleared whatever the
  // tokens' status, so the managed network must have let go of them by then.
  RunDpcs();
  Sends.clear();
  if (Done != nullptr) {
    Bs->CloseEvent(Done);
    Done = nullptr;
  }
}

EFI_STATUS FrameSender::Send(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, const UINT8 *Dest, UINT16 Type,
                             const UINT8 *Data, UINT32 Size) {
  // EFI_NOT_READY, set below before Transmit, marks a frame still in flight. Finished ones are
  // freed here, at the next Send, not when they complete.
  Sends.remove_if([](const auto &S) { return S->Token.Status != EFI_NOT_READY; });
  auto S = std::make_unique<Sent>();
  S->Bytes.assign(Data, Data + Size);
  std::memcpy(S->Dest.Addr, Dest, 6);
  // The token, the transmit data and the fragment point into this same heap record. Moving the
  // unique_ptr into the list leaves its address unchanged, so the pointers stay valid.
  S->Tx.DestinationAddress = &S->Dest;
  S->Tx.ProtocolType = Type;
  S->Tx.DataLength = Size;
  S->Tx.FragmentCount = 1;
  S->Tx.FragmentTable[0] = {Size, S->Bytes.data()};
  S->Token.Event = Done;
  S->Token.Status = EFI_NOT_READY;
  S->Token.Packet.TxData = &S->Tx;
  EFI_STATUS Status = Mnp->Transmit(Mnp, &S->Token);
  // A refused transmit is not kept: the record is freed on return.
  if (!EFI_ERROR(Status)) {
    Sends.push_back(std::move(S));
  }
  return Status;
}

} // namespace platform::net
