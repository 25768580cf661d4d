// The PPI database: installed PPI descriptors, callback notifications (run inside the service
// that makes a match) and dispatch notifications (run by the dispatcher between PEIMs), kept as
// three growable arrays of pointers to the callers' descriptors in PeiFoundationState.
#pragma once

#include "pei/foundation/FoundationState.h"

// The PEI services. InstallPpi and NotifyPpi take a list up to the descriptor flagged as the
// last; a bad descriptor, or an array that cannot grow, leaves none of the call's descriptors
// installed (EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES). ReInstallPpi replaces a descriptor
// in its slot (EFI_NOT_FOUND when OldDescriptor is not installed). LocatePpi finds the
// Instance-th descriptor of Guid in installation order.
EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES **PeiServices,
                             const EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFI_STATUS EFIAPI ReInstallPpi(const EFI_PEI_SERVICES **PeiServices,
                               const EFI_PEI_PPI_DESCRIPTOR *OldDescriptor,
                               const EFI_PEI_PPI_DESCRIPTOR *NewDescriptor);
EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                            UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi);
EFI_STATUS EFIAPI NotifyPpi(const EFI_PEI_SERVICES **PeiServices,
                            const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);

// The workers: Single TRUE takes exactly one descriptor whatever its last-descriptor flag.
EFI_STATUS InstallPpiList(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *List,
                          BOOLEAN Single);
EFI_STATUS RegisterNotifyList(const EFI_PEI_SERVICES **PeiServices,
                              const EFI_PEI_NOTIFY_DESCRIPTOR *List, BOOLEAN Single);

// Calls every notification of NotifyType (callback 0x20 or dispatch 0x40) in [NotifyFirst,
// NotifyEnd) for every PPI in [InstallFirst, InstallEnd) with the same GUID; notifications are
// the outer loop. Nested installs run their own matching; these bounds stay as given.
VOID RunCallbackNotifies(PeiFoundationState &State, UINTN NotifyType, UINT64 InstallFirst,
                         UINT64 InstallEnd, UINT64 NotifyFirst, UINT64 NotifyEnd);

// Runs every (dispatch notification, PPI) pair not yet run, new notifications against old PPIs
// first, until nothing new is left.
VOID RunDispatchNotifies(PeiFoundationState &State);

// Takes SEC's PPI list (notify descriptors registered, the others installed, one by one) and
// appends the hand-off blocks of SEC's hand-off block PPI when it offers any.
VOID ImportSecPpiList(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *PpiList);
