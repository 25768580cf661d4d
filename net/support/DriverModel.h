// Driver-model helpers of the network drivers: binding and name installation, the default
// unload, child and controller look-ups through open-protocol information, service-binding
// children and protocol-watch events.
#pragma once

#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DriverBinding.h"

// Stores ImageHandle and DriverBindingHandle in DriverBinding and installs, in one call, the
// binding and whichever component-name interfaces are given on DriverBindingHandle. That
// call's status.
EFI_STATUS InstallDriverBindingAndNames(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                        EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                        EFI_HANDLE DriverBindingHandle,
                                        EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                        EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2);

// The default unload: every driver binding of ImageHandle is disconnected from every handle,
// then uninstalled with its component names. A binding whose driver still manages a controller
// afterwards (a disconnect was refused, or a handle still has an opening by it) stays installed,
// and the result is EFI_ACCESS_DENIED: the image's code is still in use. The handle-buffer
// failure is returned as it is.
EFI_STATUS EFIAPI UnloadDriverImage(EFI_HANDLE ImageHandle);

// EFI_SUCCESS when Child has opened ProtocolGuid on Controller BY_CHILD_CONTROLLER; else
// EFI_UNSUPPORTED.
EFI_STATUS VerifyChildHandle(EFI_HANDLE Controller, EFI_HANDLE Child, const EFI_GUID *ProtocolGuid);

// The controller of the first BY_DRIVER opening of ProtocolGuid on Handle (the NIC behind a
// service child); NULL when there is none.
EFI_HANDLE LocateNicController(EFI_HANDLE Handle, const EFI_GUID *ProtocolGuid);

// Open the service binding ServiceBindingGuid on Controller for ImageHandle and call its
// CreateChild or DestroyChild; the opening's failure or the member's status.
EFI_STATUS CreateChildThroughBinding(EFI_HANDLE Controller, EFI_HANDLE ImageHandle,
                                     const EFI_GUID *ServiceBindingGuid, EFI_HANDLE *ChildHandle);
EFI_STATUS DestroyChildThroughBinding(EFI_HANDLE Controller, EFI_HANDLE ImageHandle,
                                      const EFI_GUID *ServiceBindingGuid, EFI_HANDLE ChildHandle);

// A signal event whose NotifyFunction runs for every installation of ProtocolGuid, signalled
// once at once so that it also sees an instance installed before. NULL when it cannot be made.
EFI_EVENT CreateProtocolWatchEvent(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                   EFI_EVENT_NOTIFY NotifyFunction, VOID *Context,
                                   VOID **Registration);

// TRUE when Handle is one of the Count handles of Array.
BOOLEAN IsHandleInArray(EFI_HANDLE Handle, UINTN Count, const EFI_HANDLE *Array);
