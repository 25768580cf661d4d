// Handle relations from the protocols on each handle and their open records.
#include "shell/core/support/protoinfo/HandleRelations.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/DriverConfiguration.h"
#include "uefi/protocol/DriverDiagnostics.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// Works out how drivers, controllers and child handles relate, from the protocols on each handle
// and the records of who opened them. ComputeHandleRelations takes a snapshot of the handles and
// builds one bit word for each, with RelationWalk adding what the open records show.
// QueryHandleRelations filters that snapshot by mask, and the two collecting functions combine
// several such queries, each of which walks the whole database again. Handle arrays by protocol
// come from separate, simpler look-ups. No state is kept between calls, so results can age as
// handles come and go.
struct ProtocolKind {
  const EFI_GUID *Guid;
  UINT64 Bits;
};

// Both generations of a protocol set the same bit, so a handle carrying either one, or both, gets
// one flag.
constexpr ProtocolKind kKinds[] = {
    {&EFI_LOADED_IMAGE_PROTOCOL_GUID, HR_IMAGE_HANDLE},
    {&EFI_DRIVER_BINDING_PROTOCOL_GUID, HR_DRIVER_BINDING_HANDLE},
    {&EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID, HR_DRIVER_CONFIGURATION_HANDLE},
    {&EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID, HR_DRIVER_CONFIGURATION_HANDLE},
    {&EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID, HR_DRIVER_DIAGNOSTICS_HANDLE},
    {&EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID, HR_DRIVER_DIAGNOSTICS_HANDLE},
    {&EFI_COMPONENT_NAME_PROTOCOL_GUID, HR_COMPONENT_NAME_HANDLE},
    {&EFI_COMPONENT_NAME2_PROTOCOL_GUID, HR_COMPONENT_NAME_HANDLE},
    {&EFI_DEVICE_PATH_PROTOCOL_GUID, HR_DEVICE_HANDLE},
};

// Queries need every bit of a combined word: kController is 0x400 | 0x100 = 0x500, so a handle
// with only the device bit 0x100 does not pass as a controller.
constexpr UINT64 kController = HR_CONTROLLER_HANDLE | HR_DEVICE_HANDLE;
constexpr UINT64 kChild = HR_CHILD_HANDLE | HR_DEVICE_HANDLE;
constexpr UINT64 kParent = HR_PARENT_HANDLE | HR_DEVICE_HANDLE;
constexpr UINT64 kBusDriver = HR_DEVICE_DRIVER | HR_BUS_DRIVER;

// Ors Bits into the relation word of Handle, when it is one of the system's handles.
void Mark(const EFI_HANDLE *Handles, UINT64 *Relations, UINTN Count, EFI_HANDLE Handle,
          UINT64 Bits) {
  for (UINTN I = 0; I < Count; ++I) {
    if (Handles[I] == Handle) {
      Relations[I] |= Bits;
      return;
    }
  }
}

// Borrows the arrays of ComputeHandleRelations: Relations[I] belongs to Handles[I], and both have
// Count entries. Driver or Controller may be NULL but not both, as records are applied only when
// at least one is given. The brace initialisation there depends on the field order.
struct RelationWalk {
  EFI_HANDLE Driver;
  EFI_HANDLE Controller;
  const EFI_HANDLE *Handles;
  UINT64 *Relations;
  UINTN Count;

  // This member hides the free function of the same name, hence the :: in the call.
  void Mark(EFI_HANDLE Handle, UINT64 Bits) const {
    ::Mark(Handles, Relations, Count, Handle, Bits);
  }

  // One open record of a protocol on handle Index.
  void Apply(UINTN Index, const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) const {
    BOOLEAN ByDriver = (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    BOOLEAN ByChild = (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
    EFI_HANDLE Handle = Handles[Index];
    // With only a driver given, just its own records count: the handle it opened is a controller,
    // and an open for a child makes it a bus driver, with the child named in ControllerHandle.
    if (Controller == nullptr) {
      if (Entry.AgentHandle != Driver) {
        return;
      }
      if (ByDriver) {
        Relations[Index] |= kController;
        Mark(Driver, HR_DEVICE_DRIVER);
      } else if (ByChild) {
        Relations[Index] |= kController;
        Mark(Driver, kBusDriver);
        Mark(Entry.ControllerHandle, kChild);
      }
      return;
    }
    // On other handles one kind of record matters: an open made for the given controller as a
    // child, which makes this handle its parent. The driver is not compared here.
    if (Handle != Controller) {
      if (ByChild && Entry.ControllerHandle == Controller) {
        Relations[Index] |= kParent;
      }
      return;
    }
    // Reached only for the given controller itself; an open record with any attributes is enough
    // for these bits.
    Relations[Index] |= kController;
    if (ByDriver && (Driver == nullptr || Entry.AgentHandle == Driver)) {
      Mark(Entry.AgentHandle, HR_DEVICE_DRIVER);
    } else if (ByChild) {
      // The agent is marked as a bus driver even when another driver was asked for, but the child
      // only for the one asked for, so child queries stay per driver.
      Mark(Entry.AgentHandle, kBusDriver);
      if (Driver == nullptr || Entry.AgentHandle == Driver) {
        Mark(Entry.ControllerHandle, kChild);
      }
    }
  }

  void ApplyOpenRecords(UINTN Index, const EFI_GUID *Protocol) const {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN EntryCount = 0;
    if (ModuleBootServices->OpenProtocolInformation(Handles[Index], Protocol, &Entries,
                                                    &EntryCount) != EFI_SUCCESS) {
      return;
    }
    PoolPointer<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Guard(Entries);
    for (UINTN E = 0; E < EntryCount; ++E) {
      Apply(Index, Entries[E]);
    }
  }
};

// Appends the handles of Found that Into lacks; *IntoCount grows.
void MergeUnique(EFI_HANDLE *Into, UINTN *IntoCount, const EFI_HANDLE *Found, UINTN FoundCount) {
  // The caller must give Into enough room. Duplicates within Found are dropped too, and the order
  // of first sight is kept.
  for (UINTN F = 0; F < FoundCount; ++F) {
    BOOLEAN Seen = FALSE;
    for (UINTN I = 0; I < *IntoCount && !Seen; ++I) {
      Seen = Into[I] == Found[F];
    }
    if (!Seen) {
      Into[(*IntoCount)++] = Found[F];
    }
  }
}

UINTN CountAllHandles() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (ModuleBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles) !=
      EFI_SUCCESS) {
    return 0;
  }
  ReleasePool(Handles);
  return Count;
}

} // namespace

EFI_STATUS ComputeHandleRelations(EFI_HANDLE DriverHandle, EFI_HANDLE ControllerHandle,
                                  UINTN *Count, EFI_HANDLE **Handles, UINT64 **Relations) {
  if (Count == nullptr || Handles == nullptr || Relations == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  *Handles = nullptr;
  *Relations = nullptr;
  UINTN HandleCount = 0;
  EFI_HANDLE *All = nullptr;
  EFI_STATUS Status =
      ModuleBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &All);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  PoolPointer<EFI_HANDLE> AllGuard(All);
  // Zeroed because bits are only ORed in, also for handles the loop has not reached yet.
  PoolPointer<UINT64> Bits(ObtainZeroedPool(HandleCount * sizeof(UINT64)));
  if (!Bits) {
    return EFI_OUT_OF_RESOURCES;
  }
  RelationWalk Walk{DriverHandle, ControllerHandle, All, Bits.Get(), HandleCount};
  BOOLEAN Related = DriverHandle != nullptr || ControllerHandle != nullptr;
  for (UINTN H = 0; H < HandleCount; ++H) {
    EFI_GUID **Protocols = nullptr;
    UINTN ProtocolCount = 0;
    if (ModuleBootServices->ProtocolsPerHandle(All[H], &Protocols, &ProtocolCount) != EFI_SUCCESS) {
      // A handle that cannot be queried keeps whatever bits the records of other handles gave it.
      continue;
    }
    PoolPointer<EFI_GUID *> ProtocolGuard(Protocols);
    for (UINTN P = 0; P < ProtocolCount; ++P) {
      for (const ProtocolKind &Kind : kKinds) {
        if (IsSameGuid(Protocols[P], Kind.Guid)) {
          Bits.Get()[H] |= Kind.Bits;
        }
      }
      if (Related) {
        Walk.ApplyOpenRecords(H, Protocols[P]);
      }
    }
  }
  *Count = HandleCount;
  *Handles = AllGuard.Release();
  *Relations = Bits.Release();
  return EFI_SUCCESS;
}

EFI_STATUS QueryHandleRelations(EFI_HANDLE DriverHandle, EFI_HANDLE ControllerHandle, UINT64 Mask,
                                UINTN *Count, EFI_HANDLE **Handles) {
  if (Count == nullptr || (Mask & ~HR_VALID_MASK) != 0 ||
      ((Mask & HR_CHILD_HANDLE) != 0 && DriverHandle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  if (Handles != nullptr) {
    *Handles = nullptr;
  }
  UINTN HandleCount = 0;
  EFI_HANDLE *All = nullptr;
  UINT64 *Relations = nullptr;
  EFI_STATUS Status =
      ComputeHandleRelations(DriverHandle, ControllerHandle, &HandleCount, &All, &Relations);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  PoolPointer<EFI_HANDLE> AllGuard(All);
  PoolPointer<UINT64> RelationGuard(Relations);
  UINTN Matches = 0;
  for (UINTN H = 0; H < HandleCount; ++H) {
    // For a Mask of 0x500 the word 0x502 passes and 0x100 fails. Matches never exceeds H, so
    // compacting All in place overwrites only entries already read.
    if ((Relations[H] & Mask) == Mask) {
      All[Matches++] = All[H];
    }
  }
  if (Matches == 0) {
    return EFI_NOT_FOUND;
  }
  *Count = Matches;
  if (Handles != nullptr) {
    // The extra zeroed slot is the terminating NULL.
    auto *Result = static_cast<EFI_HANDLE *>(ObtainZeroedPool((Matches + 1) * sizeof(EFI_HANDLE)));
    if (Result == nullptr) {
      *Count = 0;
      return EFI_OUT_OF_RESOURCES;
    }
    MoveBytes(Result, All, Matches * sizeof(EFI_HANDLE));
    *Handles = Result;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CollectDriverChildren(EFI_HANDLE DriverHandle, UINTN *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  UINTN ControllerCount = 0;
  EFI_HANDLE *Controllers = nullptr;
  // A failed query counts as no children. A NULL DriverHandle ends here too, since without a
  // driver or controller the controller bit is never set.
  if (QueryHandleRelations(DriverHandle, nullptr, kController, &ControllerCount, &Controllers) !=
      EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  PoolPointer<EFI_HANDLE> Guard(Controllers);
  for (UINTN C = 0; C < ControllerCount; ++C) {
    UINTN Children = 0;
    // NULL for the handles asks for the count alone. The counts are summed, so a child found under
    // two controllers counts twice.
    if (QueryHandleRelations(DriverHandle, Controllers[C], kChild, &Children, nullptr) ==
        EFI_SUCCESS) {
      *Count += Children;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS CollectChildControllers(EFI_HANDLE ControllerHandle, UINTN *Count,
                                   EFI_HANDLE **Handles) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  if (Handles != nullptr) {
    *Handles = nullptr;
  }
  UINTN DriverCount = 0;
  EFI_HANDLE *Drivers = nullptr;
  // An agent that opened the controller must also carry a driver binding, or it is not asked for
  // children.
  if (QueryHandleRelations(nullptr, ControllerHandle, HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER,
                           &DriverCount, &Drivers) != EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  PoolPointer<EFI_HANDLE> DriverGuard(Drivers);
  // Sized for every handle of the system plus a terminating NULL, because the number of children
  // is not known in advance.
  PoolPointer<EFI_HANDLE> Found(ObtainZeroedPool((CountAllHandles() + 1) * sizeof(EFI_HANDLE)));
  if (!Found) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN FoundCount = 0;
  for (UINTN D = 0; D < DriverCount; ++D) {
    UINTN ChildCount = 0;
    EFI_HANDLE *Children = nullptr;
    if (QueryHandleRelations(Drivers[D], ControllerHandle, kChild, &ChildCount, &Children) !=
        EFI_SUCCESS) {
      continue;
    }
    PoolPointer<EFI_HANDLE> ChildGuard(Children);
    MergeUnique(Found.Get(), &FoundCount, Children, ChildCount);
  }
  *Count = FoundCount;
  // With no children found, the guard frees the array and *Handles stays NULL.
  if (Handles != nullptr && FoundCount > 0) {
    *Handles = Found.Release();
  }
  return EFI_SUCCESS;
}

EFI_HANDLE *LocateHandleArray(const EFI_GUID *Protocol) {
  // A list of one lets the general function below serve the single-protocol case.
  const EFI_GUID *List[] = {Protocol, nullptr};
  if (Protocol != nullptr) {
    return LocateHandlesForAnyProtocol(List);
  }
  UINTN Count = 0;
  EFI_HANDLE *All = nullptr;
  if (ModuleBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &All) !=
          EFI_SUCCESS ||
      Count == 0) {
    return nullptr;
  }
  // One slot is added for the terminating NULL, which LocateHandleBuffer does not supply.
  return static_cast<EFI_HANDLE *>(
      ResizePool(Count * sizeof(EFI_HANDLE), (Count + 1) * sizeof(EFI_HANDLE), All));
}

EFI_HANDLE *LocateHandlesForAnyProtocol(const EFI_GUID *const *Protocols) {
  if (Protocols == nullptr) {
    return nullptr;
  }
  UINTN Capacity = CountAllHandles();
  if (Capacity == 0) {
    return nullptr;
  }
  PoolPointer<EFI_HANDLE> Result(ObtainZeroedPool((Capacity + 1) * sizeof(EFI_HANDLE)));
  if (!Result) {
    return nullptr;
  }
  UINTN ResultCount = 0;
  for (; *Protocols != nullptr; ++Protocols) {
    UINTN Count = 0;
    EFI_HANDLE *Found = nullptr;
    if (ModuleBootServices->LocateHandleBuffer(ByProtocol, *Protocols, nullptr, &Count, &Found) !=
        EFI_SUCCESS) {
      continue;
    }
    PoolPointer<EFI_HANDLE> Guard(Found);
    // A handle that appeared since the count was taken cannot overflow the array.
    if (Count > Capacity - ResultCount) {
      Count = Capacity - ResultCount;
    }
    MergeUnique(Result.Get(), &ResultCount, Found, Count);
  }
  return ResultCount == 0 ? nullptr : Result.Release();
}
