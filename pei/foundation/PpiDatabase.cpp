// The PPI database. The arrays hold pointers to the callers' descriptors, which must live as
// long as the phase. Growing allocates a new zeroed pool array through the services table and
// copies the old pointers; PEI pool is never freed, so the old array stays where it was. A
// failed growth leaves the list as it was before the call.
#include "pei/foundation/PpiDatabase.h"

#include "commonlib/memory/Memory.h"
#include "pei/foundation/MemoryServices.h"

namespace {

// Keeps installed PPIs and notify requests in growing pointer arrays and calls notify functions
// when their GUIDs match. Callback notifies run at once, from within the install or register call.
// Dispatch notifies wait for RunDispatchNotifies, which uses the two DispatchedCount values to
// know which entries it has handled. An entry's index is its identity here, so entries are
// appended or replaced in place, and only a failed call takes its own additions off the end.
// ImportSecPpiList feeds SEC's descriptors through the same install and register paths.
constexpr UINT64 kPpiGrowth = 64;
constexpr UINT64 kCallbackGrowth = 32;
constexpr UINT64 kDispatchGrowth = 8;

// Makes room for one more pointer in an array of Count used and *Capacity allocated entries.
EFI_STATUS MakeRoom(const EFI_PEI_SERVICES **PeiServices, VOID ***Entries, UINT64 Count,
                    UINT64 *Capacity, UINT64 Step) {
  // Count may lie below an earlier peak after a failed call was rolled back; the larger array is
  // then simply used again.
  if (Count < *Capacity) {
    return EFI_SUCCESS;
  }
  // Capacity grows by a fixed step: a full array of 64 entries becomes one of 128, which takes
  // 1024 bytes of pool with 8-byte pointers.
  UINT64 NewCapacity = *Capacity + Step;
  VOID *Buffer = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->AllocatePool(PeiServices, NewCapacity * sizeof(VOID *), &Buffer);
  if (EFI_ERROR(Status) || Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Pool memory arrives with its old contents, so the unused entries are cleared here.
  ZeroBytes(Buffer, NewCapacity * sizeof(VOID *));
  if (Count != 0) {
    MoveBytes(Buffer, *Entries, Count * sizeof(VOID *));
  }
  *Entries = static_cast<VOID **>(Buffer);
  *Capacity = NewCapacity;
  return EFI_SUCCESS;
}

BOOLEAN IsLast(UINTN Flags) {
  return (Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0;
}

const EFI_PEI_PPI_DESCRIPTOR *PpiAt(const PeiFoundationState &State, UINT64 Index) {
  return static_cast<const EFI_PEI_PPI_DESCRIPTOR *>(State.Ppis.Entries[Index]);
}

} // namespace

EFI_STATUS InstallPpiList(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *List,
                          BOOLEAN Single) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  const UINT64 First = State.Ppis.Count;
  for (const EFI_PEI_PPI_DESCRIPTOR *D = List;; ++D) {
    // The list has no count, only a flag on its last descriptor. Checking each descriptor before
    // storing it stops the walk at the first one that is not a PPI, and resetting Count drops
    // those already added.
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      State.Ppis.Count = First;
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status = MakeRoom(PeiServices, &State.Ppis.Entries, State.Ppis.Count,
                                 &State.Ppis.Capacity, kPpiGrowth);
    if (EFI_ERROR(Status)) {
      State.Ppis.Count = First;
      return Status;
    }
    State.Ppis.Entries[State.Ppis.Count++] = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(D);
    if (Single || IsLast(D->Flags)) {
      break;
    }
  }
  // Runs after the whole list is in, so a notify function can locate every PPI of the list. The
  // end index is passed by value: PPIs installed by a notify function lie outside this range and
  // get their callbacks from their own install call.
  RunCallbackNotifies(State, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, First, State.Ppis.Count, 0,
                      State.CallbackNotifies.Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES **PeiServices,
                             const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  return InstallPpiList(PeiServices, PpiList, FALSE);
}

EFI_STATUS EFIAPI ReInstallPpi(const EFI_PEI_SERVICES **PeiServices,
                               const EFI_PEI_PPI_DESCRIPTOR *OldDescriptor,
                               const EFI_PEI_PPI_DESCRIPTOR *NewDescriptor) {
  if (OldDescriptor == nullptr || NewDescriptor == nullptr ||
      (NewDescriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  PeiFoundationState *State = FindFoundationState(PeiServices);
  if (State == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (UINT64 Slot = 0; Slot < State->Ppis.Count; ++Slot) {
    // Compares descriptor addresses, not GUIDs, so the caller must pass the very descriptor that
    // was installed.
    if (State->Ppis.Entries[Slot] == OldDescriptor) {
      State->Ppis.Entries[Slot] = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(NewDescriptor);
      // Covers just the replaced slot. The dispatch counters are not reset, so dispatch notifies
      // that already ran for this slot do not run again for the new descriptor.
      RunCallbackNotifies(*State, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, Slot, Slot + 1, 0,
                          State->CallbackNotifies.Count);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                            UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  PeiFoundationState *State = FindFoundationState(PeiServices);
  if (State == nullptr || Guid == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (UINT64 I = 0; I < State->Ppis.Count; ++I) {
    const EFI_PEI_PPI_DESCRIPTOR *D = PpiAt(*State, I);
    if (!IsSameGuid(D->Guid, Guid)) {
      continue;
    }
    // Counts matches down in array order: Instance 0 returns the first match, and Instance 2 skips
    // two and returns the third.
    if (Instance-- != 0) {
      continue;
    }
    if (Descriptor != nullptr) {
      *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(D);
    }
    if (Ppi != nullptr) {
      *Ppi = D->Ppi;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS RegisterNotifyList(const EFI_PEI_SERVICES **PeiServices,
                              const EFI_PEI_NOTIFY_DESCRIPTOR *List, BOOLEAN Single) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  const UINT64 FirstCallback = State.CallbackNotifies.Count;
  const UINT64 FirstDispatch = State.DispatchNotifies.Count;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *D = List;; ++D) {
    EFI_STATUS Status = EFI_INVALID_PARAMETER;
    // A descriptor with both notify flags is stored as a callback only. One with neither keeps
    // EFI_INVALID_PARAMETER and fails the whole list.
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0) {
      Status = MakeRoom(PeiServices, &State.CallbackNotifies.Entries, State.CallbackNotifies.Count,
                        &State.CallbackNotifies.Capacity, kCallbackGrowth);
      if (!EFI_ERROR(Status)) {
        State.CallbackNotifies.Entries[State.CallbackNotifies.Count++] =
            const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(D);
      }
    } else if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0) {
      Status = MakeRoom(PeiServices, &State.DispatchNotifies.Entries, State.DispatchNotifies.Count,
                        &State.DispatchNotifies.Capacity, kDispatchGrowth);
      if (!EFI_ERROR(Status)) {
        State.DispatchNotifies.Entries[State.DispatchNotifies.Count++] =
            const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(D);
      }
    }
    if (EFI_ERROR(Status)) {
      // Both arrays are cut back, because one list may have added entries to each of them.
      State.CallbackNotifies.Count = FirstCallback;
      State.DispatchNotifies.Count = FirstDispatch;
      return Status;
    }
    if (Single || IsLast(D->Flags)) {
      break;
    }
  }
  // The new callbacks see all PPIs installed so far, so registering after the install still leads
  // to a call. Callbacks registered earlier are not repeated.
  RunCallbackNotifies(State, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, 0, State.Ppis.Count,
                      FirstCallback, State.CallbackNotifies.Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NotifyPpi(const EFI_PEI_SERVICES **PeiServices,
                            const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  return RegisterNotifyList(PeiServices, NotifyList, FALSE);
}

// Both ranges exclude their end index. Each notify goes through all PPIs of the range before the
// next notify starts.
VOID RunCallbackNotifies(PeiFoundationState &State, UINTN NotifyType, UINT64 InstallFirst,
                         UINT64 InstallEnd, UINT64 NotifyFirst, UINT64 NotifyEnd) {
  for (UINT64 N = NotifyFirst; N < NotifyEnd; ++N) {
    // Read the arrays afresh: a notify function may grow them.
    VOID **Notifies = NotifyType == EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK
                          ? State.CallbackNotifies.Entries
                          : State.DispatchNotifies.Entries;
    // Points to the caller's descriptor, not into the array, so it remains usable when a notify
    // function makes the array grow.
    auto *Notify = static_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Notifies[N]);
    for (UINT64 P = InstallFirst; P < InstallEnd; ++P) {
      const EFI_PEI_PPI_DESCRIPTOR *Ppi = PpiAt(State, P);
      if (IsSameGuid(Ppi->Guid, Notify->Guid)) {
        Notify->Notify(const_cast<EFI_PEI_SERVICES **>(ServicesOf(State)), Notify, Ppi->Ppi);
      }
    }
  }
}

// Brings each pair of PPI and dispatch notify together once. With PPIs 0 and 1 and notify 0
// handled, and PPI 2 and notify 1 new, the first loop runs notify 1 on PPIs 0 and 1, and the
// second runs notifies 0 and 1 on PPI 2.
VOID RunDispatchNotifies(PeiFoundationState &State) {
  do {
    while (State.DispatchNotifies.DispatchedCount != State.DispatchNotifies.Count) {
      // End is fixed before the run. Notifies registered meanwhile lie beyond it and are picked up
      // by the next round.
      UINT64 End = State.DispatchNotifies.Count;
      RunCallbackNotifies(State, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, 0,
                          State.Ppis.DispatchedCount, State.DispatchNotifies.DispatchedCount, End);
      State.DispatchNotifies.DispatchedCount = End;
    }
    while (State.Ppis.DispatchedCount != State.Ppis.Count) {
      UINT64 End = State.Ppis.Count;
      RunCallbackNotifies(State, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, State.Ppis.DispatchedCount,
                          End, 0, State.DispatchNotifies.DispatchedCount);
      State.Ppis.DispatchedCount = End;
    }
  } while (State.DispatchNotifies.Count != State.DispatchNotifies.DispatchedCount);
}

VOID ImportSecPpiList(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  // A null list skips the loop, but the HOB lookup below still takes place.
  for (const EFI_PEI_PPI_DESCRIPTOR *D = PpiList; D != nullptr; ++D) {
    constexpr UINTN Notify =
        EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;
    if ((D->Flags & Notify) != 0) {
      // SEC's list may mix PPI and notify descriptors, so each entry is passed on alone with
      // Single set. Stepping by the PPI descriptor works for both kinds because they have the same
      // size: flags, GUID pointer and one more pointer.
      RegisterNotifyList(PeiServices, reinterpret_cast<const EFI_PEI_NOTIFY_DESCRIPTOR *>(D), TRUE);
    } else {
      InstallPpiList(PeiServices, D, TRUE);
    }
    if (IsLast(D->Flags)) {
      break;
    }
  }
  EFI_SEC_HOB_DATA_PPI *HobData = nullptr;
  // Comes after the import because SEC's own list may supply this PPI. The HOB list must already
  // exist, since AppendSecHobs uses its table without a null check.
  if (LocatePpi(PeiServices, &EFI_SEC_HOB_DATA_PPI_GUID, 0, nullptr,
                reinterpret_cast<VOID **>(&HobData)) != EFI_SUCCESS ||
      HobData == nullptr) {
    return;
  }
  EFI_HOB_GENERIC_HEADER *Hobs = nullptr;
  if (HobData->GetHobs(HobData, &Hobs) == EFI_SUCCESS && Hobs != nullptr) {
    AppendSecHobs(PeiServices, Hobs);
  }
}
