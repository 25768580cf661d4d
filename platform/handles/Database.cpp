// The handle and protocol database: handles, the protocol interfaces on them, who has them open,
// and the registrations that want to hear of new interfaces.
#include "platform/handles/Database.h"

#include "platform/core/Events.h"
#include "platform/core/Records.h"
#include "platform/handles/DevicePathMatch.h"
#include "uefi/DevicePath.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_set>

namespace platform {
namespace handles {
namespace {

constexpr UINT32 kHandleSignature = SIGNATURE_32('h', 'n', 'd', 'l');
constexpr UINT32 kNotifySignature = SIGNATURE_32('p', 'n', 't', 'f');

constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kByChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

struct ProtocolEntry;
struct HandleRecord;

struct OpenItem {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

struct InterfaceRecord {
  HandleRecord *Owner;
  ProtocolEntry *Protocol;
  VOID *Interface;
  std::vector<OpenItem> Opens;
};

struct HandleRecord {
  UINT32 Signature = kHandleSignature;
  std::vector<std::unique_ptr<InterfaceRecord>> Interfaces; // in installation order
};

struct NotifyRecord {
  UINT32 Signature = kNotifySignature;
  ProtocolEntry *Protocol;
  EFI_EVENT Event;
  std::deque<InterfaceRecord *> Pending; // installed or reinstalled since the last look
};

struct ProtocolEntry {
  EFI_GUID Guid;
  std::vector<InterfaceRecord *> Interfaces; // in installation order
  std::vector<NotifyRecord *> Notifies;
};

struct State {
  EFI_HANDLE FirmwareImage = nullptr;
  std::vector<HandleRecord *> Order; // live handles, oldest first
  std::unordered_set<HandleRecord *> Live;
  // Records of handles that went away: kept so that their addresses never name a new handle.
  std::vector<std::unique_ptr<HandleRecord>> Retired;
  std::vector<std::unique_ptr<HandleRecord>> Owned;
  std::vector<std::unique_ptr<ProtocolEntry>> Protocols;
  std::vector<std::unique_ptr<NotifyRecord>> Notifies;
};

// Live handles validated lately, one per slot: a service call checks its handle, agent and
// controller, mostly the same few handles. A handle never comes back once it is gone, so an
// entry goes stale only when its handle retires, which drops it.
std::array<HandleRecord *, 16> gRecent{};

// Made on first use, out of the members' way: a guarded local static would make every member
// that asks for it save the registers of the host convention.
State *gState = nullptr;

[[gnu::noinline]] State *EFIAPI MakeState() {
  gState = new State;
  return gState;
}

inline State &S() {
  return gState != nullptr ? *gState : *MakeState();
}

inline HandleRecord *&RecentSlot(const void *Handle) {
  uintptr_t Bits = reinterpret_cast<uintptr_t>(Handle);
  return gRecent[((Bits >> 4) ^ (Bits >> 10)) % gRecent.size()];
}

// Lookup's check against the live set. Helpers that the members' fast paths call have the
// members' calling convention: a member that calls host convention code saves ten registers
// on every call, whichever path it takes.
[[gnu::noinline]] HandleRecord *EFIAPI LookupLive(EFI_HANDLE Handle) {
  HandleRecord *Found =
      RecordFromHandle<HandleRecord, kHandleSignature>(Handle, [](const HandleRecord *H) {
        return S().Live.count(const_cast<HandleRecord *>(H)) != 0;
      });
  if (Found != nullptr) {
    RecentSlot(Found) = Found;
  }
  return Found;
}

[[gnu::always_inline]] inline HandleRecord *Lookup(EFI_HANDLE Handle) {
  HandleRecord *Recent = RecentSlot(Handle);
  if (Handle != nullptr && Recent == Handle) {
    return Recent;
  }
  return LookupLive(Handle);
}

[[gnu::always_inline]] inline bool IsLive(EFI_HANDLE Handle) {
  return Lookup(Handle) != nullptr;
}

ProtocolEntry *FindProtocol(const EFI_GUID &Guid) {
  for (auto &P : S().Protocols) {
    if (P->Guid == Guid) {
      return P.get();
    }
  }
  return nullptr;
}

ProtocolEntry *FindOrAddProtocol(const EFI_GUID &Guid) {
  if (ProtocolEntry *P = FindProtocol(Guid)) {
    return P;
  }
  S().Protocols.push_back(std::make_unique<ProtocolEntry>(ProtocolEntry{Guid, {}, {}}));
  return S().Protocols.back().get();
}

// Interfaces found lately, one per slot by handle and protocol: the service calls of a command
// ask for the same few again and again. An interface that goes is dropped from here before its
// record goes; a new one cannot be here, since nothing was found for its handle and protocol.
struct FoundInterface {
  const HandleRecord *Owner;
  InterfaceRecord *Record;
  uint64_t Guid[2];
};
std::array<FoundInterface, 16> gFoundInterfaces{};

inline FoundInterface &FoundSlot(const HandleRecord *H, const uint64_t (&Guid)[2]) {
  uintptr_t Bits = reinterpret_cast<uintptr_t>(H);
  return gFoundInterfaces[((Bits >> 4) ^ Guid[0] ^ (Guid[0] >> 29)) % gFoundInterfaces.size()];
}

void ForgetFoundInterface(const InterfaceRecord *I) {
  for (FoundInterface &Found : gFoundInterfaces) {
    if (Found.Record == I) {
      Found = {};
    }
  }
}

[[gnu::always_inline]] inline InterfaceRecord *FindInterface(HandleRecord *H,
                                                             const EFI_GUID &Guid) {
  uint64_t Words[2];
  std::memcpy(Words, &Guid, sizeof(Words));
  FoundInterface &Found = FoundSlot(H, Words);
  if (Found.Owner == H && Found.Guid[0] == Words[0] && Found.Guid[1] == Words[1]) {
    return Found.Record;
  }
  for (auto &I : H->Interfaces) {
    if (I->Protocol->Guid == Guid) {
      Found = {H, I.get(), {Words[0], Words[1]}};
      return I.get();
    }
  }
  return nullptr;
}

NotifyRecord *LookupNotify(VOID *Registration) {
  for (auto &N : S().Notifies) {
    if (N.get() == Registration && N->Signature == kNotifySignature) {
      return N.get();
    }
  }
  return nullptr;
}

HandleRecord *NewHandle() {
  auto Record = std::make_unique<HandleRecord>();
  HandleRecord *H = Record.get();
  S().Owned.push_back(std::move(Record));
  S().Order.push_back(H);
  S().Live.insert(H);
  return H;
}

void RetireHandle(HandleRecord *H) {
  if (RecentSlot(H) == H) {
    RecentSlot(H) = nullptr;
  }
  S().Live.erase(H);
  S().Order.erase(std::find(S().Order.begin(), S().Order.end(), H));
  auto It = std::find_if(S().Owned.begin(), S().Owned.end(),
                         [H](const std::unique_ptr<HandleRecord> &R) { return R.get() == H; });
  H->Signature = 0;
  S().Retired.push_back(std::move(*It));
  S().Owned.erase(It);
}

void Signal(EFI_EVENT Event) {
  if (Services().SignalEvent != nullptr) {
    Services().SignalEvent(Event);
  }
}

// Tells every registration for the interface's protocol that the interface is new to it.
void AnnounceInterface(InterfaceRecord *I) {
  for (NotifyRecord *N : I->Protocol->Notifies) {
    if (std::find(N->Pending.begin(), N->Pending.end(), I) == N->Pending.end()) {
      N->Pending.push_back(I);
    }
    Signal(N->Event);
  }
}

// Removes the interface record from its handle and protocol; the handle goes when it is empty
// unless KeepHandle.
void RemoveInterface(InterfaceRecord *I, bool KeepHandle) {
  HandleRecord *H = I->Owner;
  ProtocolEntry *P = I->Protocol;
  ForgetFoundInterface(I);
  P->Interfaces.erase(std::find(P->Interfaces.begin(), P->Interfaces.end(), I));
  for (NotifyRecord *N : P->Notifies) {
    N->Pending.erase(std::remove(N->Pending.begin(), N->Pending.end(), I), N->Pending.end());
  }
  auto It = std::find_if(H->Interfaces.begin(), H->Interfaces.end(),
                         [I](const std::unique_ptr<InterfaceRecord> &R) { return R.get() == I; });
  H->Interfaces.erase(It);
  if (H->Interfaces.empty() && !KeepHandle) {
    RetireHandle(H);
  }
}

EFI_STATUS AllocatePool(UINTN Size, VOID **Buffer) {
  return Services().AllocatePool(EfiBootServicesData, Size == 0 ? 1 : Size, Buffer);
}

EFI_STATUS InstallOne(EFI_HANDLE *Handle, const EFI_GUID *Protocol, VOID *Interface) {
  HandleRecord *H = nullptr;
  if (*Handle != nullptr) {
    H = Lookup(*Handle);
    if (H == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (FindInterface(H, *Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    H = NewHandle();
  }
  ProtocolEntry *P = FindOrAddProtocol(*Protocol);
  H->Interfaces.push_back(std::make_unique<InterfaceRecord>(InterfaceRecord{H, P, Interface, {}}));
  InterfaceRecord *I = H->Interfaces.back().get();
  P->Interfaces.push_back(I);
  *Handle = H;
  AnnounceInterface(I);
  return EFI_SUCCESS;
}

// Finds Interface as Protocol on Handle again after a call that may have changed the database.
InterfaceRecord *Refind(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  HandleRecord *H = Lookup(Handle);
  if (H == nullptr) {
    return nullptr;
  }
  InterfaceRecord *I = FindInterface(H, Protocol);
  return I != nullptr && I->Interface == Interface ? I : nullptr;
}

// Asks the drivers and exclusive users of an interface to let go of it (DisconnectController),
// then drops the opens that only read it. Fails with EFI_ACCESS_DENIED, after reconnecting what
// it disconnected, when an open remains that holds the interface.
EFI_STATUS ReleaseInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  InterfaceRecord *I = Refind(Handle, Protocol, Interface);
  std::vector<OpenItem> Holders;
  for (const OpenItem &O : I->Opens) {
    if ((O.Attributes & (kByDriver | kExclusive)) != 0) {
      Holders.push_back(O);
    }
  }
  bool Disconnected = false;
  for (const OpenItem &O : Holders) {
    if (IsLive(O.Agent) && IsLive(O.Controller)) {
      DisconnectController(O.Controller, O.Agent, nullptr);
      Disconnected = true;
    }
  }
  I = Refind(Handle, Protocol, Interface);
  if (I == nullptr) {
    return EFI_NOT_FOUND;
  }
  bool Held = std::any_of(I->Opens.begin(), I->Opens.end(), [](const OpenItem &O) {
    return (O.Attributes & (kByDriver | kExclusive | kByChild)) != 0;
  });
  if (Held) {
    if (Disconnected) {
      ConnectController(Handle, nullptr, nullptr, TRUE);
    }
    return EFI_ACCESS_DENIED;
  }
  I->Opens.clear();
  return EFI_SUCCESS;
}

// Before Interface of Protocol on Handle is taken away or replaced: checks that it is there and
// has every agent that opened it let it go (ReleaseInterface).
EFI_STATUS ReleaseInstalled(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  if (Lookup(Handle) == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Refind(Handle, *Protocol, Interface) == nullptr) {
    return EFI_NOT_FOUND;
  }
  return ReleaseInterface(Handle, *Protocol, Interface);
}

EFI_STATUS UninstallOne(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface,
                        bool KeepHandle) {
  EFI_STATUS Status = ReleaseInstalled(Handle, Protocol, Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  TplGuard Tpl;
  RemoveInterface(Refind(Handle, *Protocol, Interface), KeepHandle);
  return EFI_SUCCESS;
}

// ------------------------------------------------------------------------------------------
// Boot services members

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  TplGuard Tpl;
  return InstallOne(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                             VOID *Interface) {
  return UninstallOne(Handle, Protocol, Interface, false);
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                             VOID *OldInterface, VOID *NewInterface) {
  EFI_STATUS Status = ReleaseInstalled(Handle, Protocol, OldInterface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  {
    TplGuard Tpl;
    InterfaceRecord *I = Refind(Handle, *Protocol, OldInterface);
    I->Interface = NewInterface;
    AnnounceInterface(I);
  }
  // Drivers that let go of the old interface get the chance to take the new one.
  ConnectController(Handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

// OpenProtocol's rules for BY_DRIVER and EXCLUSIVE: refuses a second driver or exclusive user
// and has the drivers an exclusive open displaces let go. On EFI_SUCCESS, I is the interface
// record again (the disconnects may have changed the database).
[[gnu::noinline]] EFI_STATUS EFIAPI ClaimForDriver(EFI_HANDLE Handle, const EFI_GUID &Protocol,
                                                   VOID **Interface, EFI_HANDLE AgentHandle,
                                                   UINT32 Attributes, InterfaceRecord *&I) {
  VOID *Found = I->Interface;
  bool SameAgentSameKind = false;
  bool OtherHolder = false;
  std::vector<OpenItem> Drivers;
  for (const OpenItem &O : I->Opens) {
    if (O.Attributes == Attributes && O.Agent == AgentHandle && Attributes != kExclusive) {
      SameAgentSameKind = true;
    } else if ((O.Attributes & kExclusive) != 0 ||
               (Attributes == kByDriver && O.Attributes == kByDriver)) {
      OtherHolder = true;
    } else if (O.Attributes == kByDriver) {
      Drivers.push_back(O);
    }
  }
  if (SameAgentSameKind) {
    *Interface = Found;
    return EFI_ALREADY_STARTED;
  }
  if (OtherHolder) {
    return EFI_ACCESS_DENIED;
  }
  // Exclusive access takes the interface away from the drivers that use it.
  for (const OpenItem &O : Drivers) {
    if (IsLive(O.Controller) && IsLive(O.Agent)) {
      DisconnectController(O.Controller, O.Agent, nullptr);
    }
  }
  I = Refind(Handle, Protocol, Found);
  if (I == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (std::any_of(I->Opens.begin(), I->Opens.end(),
                  [](const OpenItem &O) { return (O.Attributes & kByDriver) != 0; })) {
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

// Records an open; an open of the same kind by the same agent for the same controller counts
// once more. Growing the list is the only host convention call, out of the members' way.
[[gnu::noinline]] void EFIAPI AppendOpen(std::vector<OpenItem> &Opens, const OpenItem &Item) {
  Opens.push_back(Item);
}

[[gnu::always_inline]] inline void RecordOpen(InterfaceRecord *I, EFI_HANDLE AgentHandle,
                                              EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  EFI_TPL Old = 0;
  bool Raised = RaiseForDatabase(Old);
  auto Same = std::find_if(I->Opens.begin(), I->Opens.end(), [&](const OpenItem &O) {
    return O.Agent == AgentHandle && O.Controller == ControllerHandle && O.Attributes == Attributes;
  });
  if (Same != I->Opens.end()) {
    ++Same->OpenCount;
  } else {
    AppendOpen(I->Opens, OpenItem{AgentHandle, ControllerHandle, Attributes, 1});
  }
  RestoreForDatabase(Raised, Old);
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                               EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                               UINT32 Attributes) {
  if (Protocol == nullptr || (Interface == nullptr && Attributes != kTest)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Interface != nullptr && Attributes != kTest) {
    *Interface = nullptr;
  }
  HandleRecord *H = Lookup(Handle);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Attributes) {
  case kByChild:
    if (!IsLive(AgentHandle) || !IsLive(ControllerHandle) || Handle == ControllerHandle) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case kByDriver:
  case kByDriver | kExclusive:
    if (!IsLive(AgentHandle) || !IsLive(ControllerHandle)) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case kExclusive:
    if (!IsLive(AgentHandle)) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case kByHandle:
  case kGet:
  case kTest:
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *I = FindInterface(H, *Protocol);
  if (I == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Attributes == kTest) {
    return EFI_SUCCESS;
  }
  if ((Attributes & (kByDriver | kExclusive)) != 0) {
    EFI_STATUS Status = ClaimForDriver(Handle, *Protocol, Interface, AgentHandle, Attributes, I);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
  }

  // Taken before the open is recorded: the notifications that run when the TPL drops again may
  // take the interface away, record and all.
  VOID *Found = I->Interface;
  RecordOpen(I, AgentHandle, ControllerHandle, Attributes);
  *Interface = Found;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                EFI_HANDLE ControllerHandle) {
  HandleRecord *H = Lookup(Handle);
  if (H == nullptr || Protocol == nullptr || !IsLive(AgentHandle) ||
      (ControllerHandle != nullptr && !IsLive(ControllerHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *I = FindInterface(H, *Protocol);
  if (I == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Compacted by hand and shortened from the end, so that no host convention call is made.
  EFI_TPL Old = 0;
  bool Raised = RaiseForDatabase(Old);
  std::vector<OpenItem> &Opens = I->Opens;
  size_t Kept = 0;
  for (size_t N = 0; N < Opens.size(); ++N) {
    if (Opens[N].Agent != AgentHandle || Opens[N].Controller != ControllerHandle) {
      Opens[Kept++] = Opens[N];
    }
  }
  bool Closed = Kept != Opens.size();
  while (Opens.size() > Kept) {
    Opens.pop_back();
  }
  RestoreForDatabase(Raised, Old);
  return Closed ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  return OpenProtocol(Handle, Protocol, Interface, S().FirmwareImage, nullptr, kByHandle);
}

EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                          UINTN *EntryCount) {
  TplGuard Tpl;
  HandleRecord *H = Lookup(Handle);
  if (H == nullptr || Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *I = FindInterface(H, *Protocol);
  if (I == nullptr) {
    return EFI_NOT_FOUND;
  }
  VOID *Buffer = nullptr;
  EFI_STATUS Status =
      AllocatePool(I->Opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &Buffer);
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Buffer);
  for (size_t N = 0; N < I->Opens.size(); ++N) {
    const OpenItem &O = I->Opens[N];
    Entries[N] = {O.Agent, O.Controller, O.Attributes, O.OpenCount};
  }
  *EntryBuffer = Entries;
  *EntryCount = I->Opens.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                     UINTN *ProtocolBufferCount) {
  TplGuard Tpl;
  HandleRecord *H = Lookup(Handle);
  if (H == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(AllocatePool(H->Interfaces.size() * sizeof(EFI_GUID *), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Guids = static_cast<EFI_GUID **>(Buffer);
  for (size_t N = 0; N < H->Interfaces.size(); ++N) {
    Guids[N] = &H->Interfaces[N]->Protocol->Guid;
  }
  *ProtocolBuffer = Guids;
  *ProtocolBufferCount = H->Interfaces.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                         VOID **Registration) {
  if (Protocol == nullptr || Event == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TplGuard Tpl;
  auto N = std::make_unique<NotifyRecord>();
  N->Protocol = FindOrAddProtocol(*Protocol);
  N->Event = Event;
  N->Protocol->Notifies.push_back(N.get());
  *Registration = N.get();
  S().Notifies.push_back(std::move(N));
  return EFI_SUCCESS;
}

// The handles a search selects. ByRegisterNotify takes (and consumes) the next new one only.
EFI_STATUS Search(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                  bool Consume, std::vector<EFI_HANDLE> &Found) {
  Found.clear();
  switch (SearchType) {
  case AllHandles:
    Found.assign(S().Order.begin(), S().Order.end());
    break;
  case ByProtocol: {
    if (Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (HandleRecord *H : S().Order) {
      if (FindInterface(H, *Protocol) != nullptr) {
        Found.push_back(H);
      }
    }
    break;
  }
  case ByRegisterNotify: {
    NotifyRecord *N = LookupNotify(SearchKey);
    if (N == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!N->Pending.empty()) {
      Found.push_back(N->Pending.front()->Owner);
      if (Consume) {
        N->Pending.pop_front();
      }
    }
    break;
  }
  default:
    return EFI_INVALID_PARAMETER;
  }
  return Found.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                               VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  TplGuard Tpl;
  EFI_STATUS Status = Search(SearchType, Protocol, SearchKey, false, Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Search(SearchType, Protocol, SearchKey, true, Found);
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  std::vector<EFI_HANDLE> Found;
  TplGuard Tpl;
  EFI_STATUS Status = Search(SearchType, Protocol, SearchKey, false, Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Pool = nullptr;
  if (EFI_ERROR(AllocatePool(Found.size() * sizeof(EFI_HANDLE), &Pool))) {
    return EFI_OUT_OF_RESOURCES;
  }
  Search(SearchType, Protocol, SearchKey, true, Found);
  std::memcpy(Pool, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Buffer = static_cast<EFI_HANDLE *>(Pool);
  *NoHandles = Found.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  TplGuard Tpl;
  if (Registration != nullptr) {
    NotifyRecord *N = LookupNotify(Registration);
    if (N == nullptr || N->Pending.empty()) {
      return EFI_NOT_FOUND;
    }
    *Interface = N->Pending.front()->Interface;
    N->Pending.pop_front();
    return EFI_SUCCESS;
  }
  ProtocolEntry *P = FindProtocol(*Protocol);
  if (P == nullptr || P->Interfaces.empty()) {
    return EFI_NOT_FOUND;
  }
  *Interface = P->Interfaces.front()->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                   EFI_HANDLE *Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Wanted = 0;
  if (!DevicePathPrefixSize(*DevicePath, Wanted)) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *P = FindProtocol(*Protocol);
  if (P == nullptr) {
    return EFI_NOT_FOUND;
  }
  HandleRecord *Best = nullptr;
  size_t BestSize = 0;
  for (InterfaceRecord *I : P->Interfaces) {
    InterfaceRecord *Path = FindInterface(I->Owner, EFI_DEVICE_PATH_PROTOCOL_GUID);
    if (Path == nullptr || Path->Interface == nullptr) {
      continue;
    }
    auto *Candidate = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path->Interface);
    size_t Size = 0;
    if (!DevicePathPrefixSize(Candidate, Size) || Size > Wanted ||
        std::memcmp(Candidate, *DevicePath, Size) != 0) {
      continue;
    }
    if (Best == nullptr || Size > BestSize) {
      Best = I->Owner;
      BestSize = Size;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
      reinterpret_cast<UINT8 *>(*DevicePath) + BestSize);
  return EFI_SUCCESS;
}

struct ProtocolPair {
  const EFI_GUID *Guid;
  VOID *Interface;
};

// Reads the (GUID, interface) pairs up to the NULL GUID.
std::vector<ProtocolPair> ReadPairs(VA_LIST &Args) {
  std::vector<ProtocolPair> Pairs;
  for (;;) {
    auto *Guid = VA_ARG(Args, const EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    auto *Interface = VA_ARG(Args, VOID *);
    Pairs.push_back({Guid, Interface});
  }
  return Pairs;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VA_LIST Args;
  VA_START(Args, Handle);
  std::vector<ProtocolPair> Pairs = ReadPairs(Args);
  VA_END(Args);

  TplGuard Tpl;
  for (const ProtocolPair &Pair : Pairs) {
    if (!(*Pair.Guid == EFI_DEVICE_PATH_PROTOCOL_GUID) || Pair.Interface == nullptr) {
      continue;
    }
    // One device path names one device: refuse a second handle for the same path.
    auto *Remaining = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Pair.Interface);
    EFI_HANDLE Existing = nullptr;
    if (!EFI_ERROR(LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Existing)) &&
        IsEndOfDevicePath(Remaining)) {
      return EFI_ALREADY_STARTED;
    }
  }
  EFI_HANDLE Original = *Handle;
  EFI_HANDLE Target = Original;
  for (size_t N = 0; N < Pairs.size(); ++N) {
    EFI_STATUS Status = InstallOne(&Target, Pairs[N].Guid, Pairs[N].Interface);
    if (EFI_ERROR(Status)) {
      // All or nothing: take back what this call installed, in reverse order.
      while (N > 0) {
        --N;
        UninstallOne(Target, Pairs[N].Guid, Pairs[N].Interface, false);
      }
      *Handle = Original;
      return Status;
    }
  }
  *Handle = Target;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  VA_LIST Args;
  VA_START(Args, Handle);
  std::vector<ProtocolPair> Pairs = ReadPairs(Args);
  VA_END(Args);
  if (Lookup(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (size_t N = 0; N < Pairs.size(); ++N) {
    if (EFI_ERROR(UninstallOne(Handle, Pairs[N].Guid, Pairs[N].Interface, true))) {
      // All or nothing: put back what this call removed.
      TplGuard Tpl;
      while (N > 0) {
        --N;
        EFI_HANDLE Target = Handle;
        InstallOne(&Target, Pairs[N].Guid, Pairs[N].Interface);
      }
      return EFI_INVALID_PARAMETER;
    }
  }
  HandleRecord *H = Lookup(Handle);
  if (H != nullptr && H->Interfaces.empty()) {
    RetireHandle(H);
  }
  return EFI_SUCCESS;
}

// The distinct handles Field names in the opens of Controller's interfaces that carry the
// attribute bit Kind, by Driver (any agent when null), in the order they were opened.
std::vector<EFI_HANDLE> OpenersOf(EFI_HANDLE Controller, EFI_HANDLE Driver, UINT32 Kind,
                                  EFI_HANDLE OpenItem::*Field) {
  std::vector<EFI_HANDLE> Found;
  HandleRecord *H = Lookup(Controller);
  if (H == nullptr) {
    return Found;
  }
  for (auto &I : H->Interfaces) {
    for (const OpenItem &O : I->Opens) {
      if ((O.Attributes & Kind) != 0 && (Driver == nullptr || O.Agent == Driver) &&
          std::find(Found.begin(), Found.end(), O.*Field) == Found.end()) {
        Found.push_back(O.*Field);
      }
    }
  }
  return Found;
}

} // namespace

std::vector<EFI_HANDLE> DriversManaging(EFI_HANDLE Controller, EFI_HANDLE Driver) {
  return OpenersOf(Controller, Driver, kByDriver, &OpenItem::Agent);
}

std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE Controller, EFI_HANDLE Driver) {
  return OpenersOf(Controller, Driver, kByChild, &OpenItem::Controller);
}

std::vector<EFI_DRIVER_BINDING_PROTOCOL *> DriverBindings() {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Bindings;
  if (ProtocolEntry *P = FindProtocol(EFI_DRIVER_BINDING_PROTOCOL_GUID)) {
    for (InterfaceRecord *I : P->Interfaces) {
      if (I->Interface != nullptr) {
        Bindings.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(I->Interface));
      }
    }
  }
  return Bindings;
}

EFI_DRIVER_BINDING_PROTOCOL *DriverBindingOn(EFI_HANDLE Handle) {
  HandleRecord *H = Lookup(Handle);
  InterfaceRecord *I = H == nullptr ? nullptr : FindInterface(H, EFI_DRIVER_BINDING_PROTOCOL_GUID);
  return I == nullptr ? nullptr : static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(I->Interface);
}

} // namespace handles

void InstallHandleServices(EFI_BOOT_SERVICES &BS) {
  handles::State &St = handles::S();
  St.Order.clear();
  St.Live.clear();
  St.Retired.clear();
  St.Owned.clear();
  St.Protocols.clear();
  St.Notifies.clear();
  handles::gRecent.fill(nullptr);
  handles::gFoundInterfaces.fill({});
  handles::gServices = &BS;
  St.FirmwareImage = nullptr;
  SetCloseEventHandler(ForgetProtocolNotifies);
  using namespace handles;
  BS.InstallProtocolInterface = InstallProtocolInterface;
  BS.ReinstallProtocolInterface = ReinstallProtocolInterface;
  BS.UninstallProtocolInterface = UninstallProtocolInterface;
  BS.HandleProtocol = HandleProtocol;
  BS.RegisterProtocolNotify = RegisterProtocolNotify;
  BS.LocateHandle = LocateHandle;
  BS.LocateDevicePath = LocateDevicePath;
  BS.ConnectController = ConnectController;
  BS.DisconnectController = DisconnectController;
  BS.OpenProtocol = OpenProtocol;
  BS.CloseProtocol = CloseProtocol;
  BS.OpenProtocolInformation = OpenProtocolInformation;
  BS.ProtocolsPerHandle = ProtocolsPerHandle;
  BS.LocateHandleBuffer = LocateHandleBuffer;
  BS.LocateProtocol = LocateProtocol;
  BS.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  BS.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
}

void SetFirmwareImageHandle(EFI_HANDLE Handle) {
  handles::S().FirmwareImage = Handle;
}

bool IsHandle(EFI_HANDLE Handle) {
  return handles::Lookup(Handle) != nullptr;
}

void CloseProtocolsOpenedBy(EFI_HANDLE Agent) {
  handles::TplGuard Tpl;
  for (handles::HandleRecord *H : handles::S().Order) {
    for (auto &I : H->Interfaces) {
      auto &Opens = I->Opens;
      Opens.erase(std::remove_if(Opens.begin(), Opens.end(),
                                 [Agent](const handles::OpenItem &O) { return O.Agent == Agent; }),
                  Opens.end());
    }
  }
}

void ForgetProtocolNotifies(EFI_EVENT Event) {
  handles::TplGuard Tpl;
  auto &Notifies = handles::S().Notifies;
  for (auto It = Notifies.begin(); It != Notifies.end();) {
    if ((*It)->Event != Event) {
      ++It;
      continue;
    }
    auto &List = (*It)->Protocol->Notifies;
    List.erase(std::find(List.begin(), List.end(), It->get()));
    It = Notifies.erase(It);
  }
}

} // namespace platform
