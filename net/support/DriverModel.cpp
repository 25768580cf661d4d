// Driver-model helpers over the captured boot services.
//
// The default unload checks what its disconnects achieved: a network driver's Stop keeps its
// service while children live, and freeing the image then would leave their interfaces pointing
// into unloaded code.
#include "net/support/DriverModel.h"

#include "commonlib/pool/ServiceTables.h"
#include "uefi/protocol/ServiceBinding.h"

namespace {

// A boot-services buffer released when the guard ends.
template <typename T> struct ServicesBuffer {
  // Starting out null means that a failed call which stores nothing leaves nothing to free.
  T *Buffer = nullptr;
  UINTN Count = 0;
  ~ServicesBuffer() {
    if (Buffer != nullptr) {
      ModuleBootServices->FreePool(Buffer);
    }
  }
};

// TRUE when Agent holds a driver or child opening of any protocol on any of Handles.
bool HasOpeningsBy(EFI_HANDLE Agent, const EFI_HANDLE *Handles, UINTN Count) {
  // The handles are a snapshot taken before the disconnects, so some of them may no longer exist.
  for (UINTN H = 0; H < Count; ++H) {
    // Declared inside the loop so that each handle's buffer is freed before the next is asked for,
    // also on continue and return.
    ServicesBuffer<EFI_GUID *> Protocols;
    if (EFI_ERROR(ModuleBootServices->ProtocolsPerHandle(Handles[H], &Protocols.Buffer,
                                                         &Protocols.Count))) {
      continue; // the handle went with an earlier disconnect
    }
    for (UINTN P = 0; P < Protocols.Count; ++P) {
      ServicesBuffer<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Entries;
      if (EFI_ERROR(ModuleBootServices->OpenProtocolInformation(Handles[H], Protocols.Buffer[P],
                                                                &Entries.Buffer, &Entries.Count))) {
        continue;
      }
      for (UINTN E = 0; E < Entries.Count; ++E) {
        // Either bit is enough. Openings that merely fetched an interface do not show that the
        // driver manages the handle.
        constexpr UINT32 Managing =
            EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
        if (Entries.Buffer[E].AgentHandle == Agent &&
            (Entries.Buffer[E].Attributes & Managing) != 0) {
          return true;
        }
      }
    }
  }
  return false;
}

// Calls Visit(Entry) for each open-protocol entry of ProtocolGuid on Handle until it says stop.
template <typename Visit>
void ForEachOpening(EFI_HANDLE Handle, const EFI_GUID *ProtocolGuid, Visit V) {
  // The entries live only until this function returns, so a visitor must copy out what it wants to
  // keep.
  ServicesBuffer<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Entries;
  // A failed query counts as no openings; the callers then keep the result they started with.
  if (EFI_ERROR(ModuleBootServices->OpenProtocolInformation(Handle, ProtocolGuid, &Entries.Buffer,
                                                            &Entries.Count))) {
    return;
  }
  for (UINTN I = 0; I < Entries.Count; ++I) {
    if (!V(Entries.Buffer[I])) {
      return;
    }
  }
}

} // namespace

EFI_STATUS InstallDriverBindingAndNames(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                        EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                        EFI_HANDLE DriverBindingHandle,
                                        EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                        EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2) {
  EFI_BOOT_SERVICES *BS = SystemTable->BootServices;
  // Both fields are filled in before the installation, since the binding can be found and used as
  // soon as it is installed.
  DriverBinding->ImageHandle = ImageHandle;
  DriverBinding->DriverBindingHandle = DriverBindingHandle;
  // Points into the binding itself: if the given handle is null, the boot services create one and
  // its value lands in DriverBindingHandle.
  EFI_HANDLE *Handle = &DriverBinding->DriverBindingHandle;
  const EFI_GUID *Binding = &EFI_DRIVER_BINDING_PROTOCOL_GUID;
  const EFI_GUID *Name = &EFI_COMPONENT_NAME_PROTOCOL_GUID;
  const EFI_GUID *Name2 = &EFI_COMPONENT_NAME2_PROTOCOL_GUID;
  // The arguments are pairs of GUID and interface ended by a null GUID, so an absent name must
  // have its whole pair left out. That takes one call for each combination. A single call also
  // means that a failure leaves none of the interfaces installed.
  if (ComponentName != nullptr && ComponentName2 != nullptr) {
    return BS->InstallMultipleProtocolInterfaces(Handle, Binding, DriverBinding, Name,
                                                 ComponentName, Name2, ComponentName2, nullptr);
  }
  if (ComponentName != nullptr) {
    return BS->InstallMultipleProtocolInterfaces(Handle, Binding, DriverBinding, Name,
                                                 ComponentName, nullptr);
  }
  if (ComponentName2 != nullptr) {
    return BS->InstallMultipleProtocolInterfaces(Handle, Binding, DriverBinding, Name2,
                                                 ComponentName2, nullptr);
  }
  return BS->InstallMultipleProtocolInterfaces(Handle, Binding, DriverBinding, nullptr);
}

EFI_STATUS EFIAPI UnloadDriverImage(EFI_HANDLE ImageHandle) {
  EFI_BOOT_SERVICES *BS = ModuleBootServices;
  ServicesBuffer<EFI_HANDLE> Handles;
  EFI_STATUS Status =
      BS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Handles.Count, &Handles.Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  // An image may have installed several bindings, so the search goes on after a match.
  for (UINTN I = 0; I < Handles.Count; ++I) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
    // The image is compared only after a successful look-up, as Binding is not set otherwise.
    if (EFI_ERROR(BS->HandleProtocol(Handles.Buffer[I], &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                     reinterpret_cast<VOID **>(&Binding))) ||
        Binding->ImageHandle != ImageHandle) {
      continue;
    }
    EFI_HANDLE Driver = Binding->DriverBindingHandle;
    bool Refused = false;
    // Nothing here records which controllers the driver manages, so all handles are tried;
    // disconnecting a driver from a handle it does not manage succeeds without effect.
    for (UINTN J = 0; J < Handles.Count; ++J) {
      // The null child asks for the driver to be stopped on the controller altogether, not for one
      // child only.
      EFI_STATUS Disconnected = BS->DisconnectController(Handles.Buffer[J], Driver, nullptr);
      // EFI_INVALID_PARAMETER: the handle went with an earlier disconnect's children.
      Refused |= EFI_ERROR(Disconnected) && Disconnected != EFI_INVALID_PARAMETER;
    }
    // Both tests are needed: a disconnect can report success while a service with live children
    // keeps its openings.
    if (Refused || HasOpeningsBy(Driver, Handles.Buffer, Handles.Count)) {
      // The remaining bindings are still processed, and a later success does not reset this
      // result.
      Result = EFI_ACCESS_DENIED;
      continue;
    }
    BS->UninstallProtocolInterface(Driver, &EFI_DRIVER_BINDING_PROTOCOL_GUID, Binding);
    // Either name may be missing, so each is looked up first; the look-up also gives the interface
    // pointer that uninstalling has to match.
    const EFI_GUID *Names[] = {&EFI_COMPONENT_NAME_PROTOCOL_GUID,
                               &EFI_COMPONENT_NAME2_PROTOCOL_GUID};
    for (const EFI_GUID *Name : Names) {
      VOID *Interface = nullptr;
      if (!EFI_ERROR(BS->HandleProtocol(Driver, Name, &Interface))) {
        BS->UninstallProtocolInterface(Driver, Name, Interface);
      }
    }
  }
  return Result;
}

EFI_STATUS VerifyChildHandle(EFI_HANDLE Controller, EFI_HANDLE Child,
                             const EFI_GUID *ProtocolGuid) {
  EFI_STATUS Status = EFI_UNSUPPORTED;
  ForEachOpening(Controller, ProtocolGuid, [&](const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &E) {
    // Both conditions must hold in the same entry: an opening by the child with other attributes
    // does not make it a child of this controller.
    if (E.ControllerHandle == Child && (E.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) {
      Status = EFI_SUCCESS;
      return false;
    }
    return true;
  });
  return Status;
}

EFI_HANDLE LocateNicController(EFI_HANDLE Handle, const EFI_GUID *ProtocolGuid) {
  EFI_HANDLE Found = nullptr;
  ForEachOpening(Handle, ProtocolGuid, [&](const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &E) {
    // The first match ends the walk, so with several driver openings the order of the returned
    // entries decides.
    if ((E.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Found = E.ControllerHandle;
      return false;
    }
    return true;
  });
  return Found;
}

EFI_STATUS CreateChildThroughBinding(EFI_HANDLE Controller, EFI_HANDLE ImageHandle,
                                     const EFI_GUID *ServiceBindingGuid, EFI_HANDLE *ChildHandle) {
  // Checked before the service is opened. By the service binding convention, a null *ChildHandle
  // asks for a new handle and any other value adds the protocol to that handle, so the caller must
  // initialise it.
  if (ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  // An opening with GET_PROTOCOL needs no matching close and does not count as managing the
  // controller in HasOpeningsBy.
  EFI_STATUS Status = ModuleBootServices->OpenProtocol(
      Controller, ServiceBindingGuid, reinterpret_cast<VOID **>(&Service), ImageHandle, Controller,
      EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Service->CreateChild(Service, ChildHandle);
}

EFI_STATUS DestroyChildThroughBinding(EFI_HANDLE Controller, EFI_HANDLE ImageHandle,
                                      const EFI_GUID *ServiceBindingGuid, EFI_HANDLE ChildHandle) {
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  EFI_STATUS Status = ModuleBootServices->OpenProtocol(
      Controller, ServiceBindingGuid, reinterpret_cast<VOID **>(&Service), ImageHandle, Controller,
      EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Service->DestroyChild(Service, ChildHandle);
}

EFI_EVENT CreateProtocolWatchEvent(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                   EFI_EVENT_NOTIFY NotifyFunction, VOID *Context,
                                   VOID **Registration) {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(ModuleBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction,
                                                Context, &Event))) {
    return nullptr;
  }
  // The event has to exist before it can be registered. If registering fails it is closed here,
  // because the caller gets only null and could not close it.
  if (EFI_ERROR(ModuleBootServices->RegisterProtocolNotify(ProtocolGuid, Event, Registration))) {
    ModuleBootServices->CloseEvent(Event);
    return nullptr;
  }
  // Signalled after registering, so an instance installed in between is not missed. The notify
  // function may run before this function returns, so Context must be ready beforehand, and it
  // must cope with finding no instance.
  ModuleBootServices->SignalEvent(Event);
  return Event;
}

BOOLEAN IsHandleInArray(EFI_HANDLE Handle, UINTN Count, const EFI_HANDLE *Array) {
  // A null array counts as empty whatever Count says.
  if (Count == 0 || Array == nullptr) {
    return FALSE;
  }
  for (UINTN I = 0; I < Count; ++I) {
    if (Array[I] == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}
