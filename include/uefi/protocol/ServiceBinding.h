// The service binding protocol: how a network driver makes and removes the children of one
// controller (each service's own GUID names the interface; the layout is shared).
#pragma once

#include "uefi/SystemTable.h"

struct EFI_SERVICE_BINDING_PROTOCOL;

// *ChildHandle NULL: a new handle is made; otherwise the child's protocol joins that handle.
using EFI_SERVICE_BINDING_CREATE_CHILD = EFI_STATUS(EFIAPI *)(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                              EFI_HANDLE *ChildHandle);
using EFI_SERVICE_BINDING_DESTROY_CHILD = EFI_STATUS(EFIAPI *)(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                               EFI_HANDLE ChildHandle);

struct EFI_SERVICE_BINDING_PROTOCOL {
  EFI_SERVICE_BINDING_CREATE_CHILD CreateChild;
  EFI_SERVICE_BINDING_DESTROY_CHILD DestroyChild;
};
static_assert(sizeof(EFI_SERVICE_BINDING_PROTOCOL) == 16);
