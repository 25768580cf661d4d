// The IPv4 configuration service of one controller: the five items of EFI_IP4_CONFIG2_PROTOCOL
// (interface information, policy, manual address, gateways, DNS servers), their setters, which
// apply an item to the default interface and route table, the notify maps, and the
// controller's index, which names the interface (eth0, eth1, ...).
//
// Every setter validates before it changes anything, and copies the caller's data before it
// frees the item's old buffer, since Start re-applies the stored items with Data pointing into
// the item's own buffer.
#include "commonlib/format/Format.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Record.h"
#include "commonlib/netaddr/NetAddress.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ScopeGuards.h"
#include "commonlib/pool/ServiceTables.h"
#include "net/ipv4/Ipv4Driver.h"

namespace {

// Keeps each IPv4 controller's settings as a table of items and turns accepted changes into
// interface addresses, routes and a saved variable. Config2SetData checks the call, dispatches to
// the item's Set function, then signals the waiting events and saves; Config2GetData answers from
// the item's buffer or through its Get function. Setters reach the driver through the
// Ipv4ServiceRecord that ServiceOfSettings returns, and ApplyStationAddress moves that record to
// the configured state. InitConfig2State must run before the protocol is used, and
// ReleaseConfig2State undoes it. The four protocol members raise to TPL_CALLBACK before they touch
// an item.
ListLink gSettingsStates; // every initialised state, by index

// Gets from the embedded Config2 member back to the record that holds it. The protocol members
// test the result for null and answer EFI_INVALID_PARAMETER.
Ipv4SettingsState *StateOf(EFI_IP4_CONFIG2_PROTOCOL *This) {
  return RecordFromInterface<Ipv4SettingsState, &Ipv4SettingsState::Config2>(This);
}

// The event itself is the map key; Config2RegisterNotify stores no value with it.
EFI_STATUS EFIAPI SignalNotify(KeyValueMap *, KeyValueItem *Item, VOID *) {
  ModuleBootServices->SignalEvent(static_cast<EFI_EVENT>(Item->Key));
  return EFI_SUCCESS;
}

VOID SignalItem(Ipv4SettingItem &Item) {
  IterateKeyValueMap(&Item.Notify, SignalNotify, nullptr);
}

// Frees an item's own data and marks it empty (a fixed item keeps its buffer).
VOID ClearItem(Ipv4SettingItem &Item) {
  if ((Item.Flags & kItemFixed) == 0 && Item.Data != nullptr) {
    ReleasePool(Item.Data);
    Item.Data = nullptr;
  }
  // A fixed item keeps its size as well, because its Data points at a member of the state and
  // stays valid.
  if ((Item.Flags & kItemFixed) == 0) {
    Item.DataSize = 0;
  }
  // From here on Config2GetData answers EFI_NOT_FOUND for the item, before it looks at Data or
  // DataSize.
  Item.Status = EFI_NOT_FOUND;
}

// Stores a copy of Size bytes of Data in a non-fixed item; the old buffer goes after the copy.
EFI_STATUS StoreItemCopy(Ipv4SettingItem &Item, UINTN Size, const VOID *Data) {
  // A failed allocation leaves the item with its old buffer, size and status.
  VOID *Copy = DuplicateIntoPool(Size, Data);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Item.Data != nullptr) {
    ReleasePool(Item.Data);
  }
  Item.Data = Copy;
  Item.DataSize = Size;
  Item.Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

// Deletes the default routes (destination 0, mask 0) that SetGateways added. It reads the
// addresses from the item, so it has to run before the item's buffer is freed or replaced. An item
// without data removes nothing.
VOID RemoveGatewayRoutes(Ipv4ServiceRecord *Service, const Ipv4SettingItem &Item) {
  const auto *Gateways = static_cast<const EFI_IPv4_ADDRESS *>(Item.Data);
  for (UINTN I = 0; Gateways != nullptr && I < Item.DataSize / 4; ++I) {
    DeleteRoute(Service->DefaultRouteTable, 0, 0, NetToHost32(Gateways[I]));
  }
}

// The interface and routes go back to nothing: a new empty default interface and route table.
EFI_STATUS ResetDefaultInterface(Ipv4ServiceRecord *Service) {
  EFI_STATUS Status = ReplaceDefaultInterface(Service);
  // Only a lack of memory stops the reset; another error from ReplaceDefaultInterface is passed
  // over.
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  // The new interface has no address yet, so a service that was configured or on its way there
  // starts again. Other states are left alone.
  if (Service->State == kIpv4AutoConfiguring || Service->State == kIpv4Configured) {
    Service->State = kIpv4Unstarted;
  }
  return EFI_SUCCESS;
}

// Setters ----------------------------------------------------------------------------------------

EFI_STATUS SetPolicy(Ipv4SettingsState *State, UINTN DataSize, VOID *Data) {
  if (DataSize != sizeof(UINT32)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // Reading through Data is sound for a call from Config2SetData: the size is 4 here, and that
  // function refuses a null pointer with a nonzero size.
  UINT32 NewPolicy = *static_cast<const UINT32 *>(Data);
  if (NewPolicy >= Ip4Config2PolicyMax) {
    return EFI_INVALID_PARAMETER;
  }
  Ipv4ServiceRecord *Service = ServiceOfSettings(State);
  // Setting the current policy again is a no-op for static and for a finished DHCP run. With DHCP
  // still unfinished it falls through, resets the interface and starts DHCP again.
  if (NewPolicy == State->Policy) {
    if (NewPolicy == Ip4Config2PolicyStatic || State->DhcpDone) {
      return EFI_ABORTED;
    }
  } else {
    // A real change drops the manual address, gateways and DNS servers of the old policy. Each is
    // signalled here, since Config2SetData signals only the policy item.
    for (UINT32 Type = Ip4Config2DataTypeManualAddress; Type <= Ip4Config2DataTypeDnsServer;
         ++Type) {
      Ipv4SettingItem &Item = State->Items[Type];
      if (Type == Ip4Config2DataTypeGateway) {
        // Must come before ClearItem, which frees the list of addresses the routes are found by.
        RemoveGatewayRoutes(Service, Item);
      }
      ClearItem(Item);
      SignalItem(Item);
    }
    if (NewPolicy == Ip4Config2PolicyDhcp) {
      // Under DHCP the server list comes from the lease and not from the user. SetDnsServers takes
      // the flag off again.
      State->Items[Ip4Config2DataTypeDnsServer].Flags |= kItemVolatile;
    } else {
      // DHCP is stopped before its event is closed, and the pointer is nulled so that
      // ReleaseConfig2State does not close the event a second time.
      StopConfig2Dhcp(State);
      if (State->Dhcp4Event != nullptr) {
        ModuleBootServices->CloseEvent(State->Dhcp4Event);
        State->Dhcp4Event = nullptr;
      }
    }
  }
  State->Policy = NewPolicy;
  if (EFI_STATUS Status = ResetDefaultInterface(Service); EFI_ERROR(Status)) {
    return Status;
  }
  if (NewPolicy == Ip4Config2PolicyDhcp) {
    // DHCP starts only after the interface has been replaced, so that it works on the new one.
    // Clearing DhcpDone first lets a repeated request for DHCP restart an unfinished run.
    State->DhcpDone = FALSE;
    StartConfig2Dhcp(State);
  }
  return EFI_SUCCESS;
}

// Works only under the static policy. Null Data clears the address and resets the interface;
// otherwise the first record in Data is checked, stored and applied.
EFI_STATUS SetManualAddress(Ipv4SettingsState *State, UINTN DataSize, VOID *Data) {
  // A size of 0 passes, which the clearing call with null Data relies on.
  if (DataSize % sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (State->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  Ipv4ServiceRecord *Service = ServiceOfSettings(State);
  Ipv4SettingItem &Item = State->Items[Ip4Config2DataTypeManualAddress];
  if (Data == nullptr) {
    ClearItem(Item);
    return ResetDefaultInterface(Service);
  }
  const auto *Manual = static_cast<const EFI_IP4_CONFIG2_MANUAL_ADDRESS *>(Data);
  UINT32 Address = NetToHost32(Manual->Address);
  UINT32 Mask = NetToHost32(Manual->SubnetMask);
  if (!IsValidStationAddress(Address, Mask)) {
    return EFI_INVALID_PARAMETER;
  }
  // Manual may point into the item's old buffer, which this call frees. Address and Mask were read
  // out beforehand, so Manual must not be used below.
  if (EFI_STATUS Status = StoreItemCopy(Item, sizeof(*Manual), Manual); EFI_ERROR(Status)) {
    return Status;
  }
  // While the address is being applied, Config2SetData refuses the item with EFI_ACCESS_DENIED and
  // Config2GetData returns EFI_NOT_READY.
  Item.Status = EFI_NOT_READY;
  // Makes ApplyStationAddress build a new default interface instead of changing the present one,
  // unless that one already has this address and mask.
  Service->Reconfiguring = TRUE;
  EFI_STATUS Status = ApplyStationAddress(Service, Address, Mask);
  // The outcome becomes the item's status, so after a failure Config2GetData reports that same
  // error and the stored copy is dropped.
  Item.Status = Status;
  if (EFI_ERROR(Status)) {
    ReleasePool(Item.Data);
    Item.Data = nullptr;
    Item.DataSize = 0;
  }
  return Status;
}

EFI_STATUS SetGateways(Ipv4SettingsState *State, UINTN DataSize, VOID *Data) {
  if (DataSize % sizeof(EFI_IPv4_ADDRESS) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (State->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  Ipv4ServiceRecord *Service = ServiceOfSettings(State);
  Ipv4SettingItem &Item = State->Items[Ip4Config2DataTypeGateway];
  if (Data == nullptr) {
    RemoveGatewayRoutes(Service, Item);
    ClearItem(Item);
    return EFI_SUCCESS;
  }
  // Everything is checked (and the new buffer had) before the old routes go, so that a refused
  // list leaves routes, item and variable as they were.
  const auto *Gateways = static_cast<const EFI_IPv4_ADDRESS *>(Data);
  UINTN Count = DataSize / sizeof(EFI_IPv4_ADDRESS);
  // A mask of 0 means there is no interface or no address yet. The subnet check is then skipped,
  // so gateways can be set before the station address.
  UINT32 Mask = Service->DefaultInterface != nullptr ? Service->DefaultInterface->Mask : 0;
  for (UINTN I = 0; I < Count; ++I) {
    UINT32 Gateway = NetToHost32(Gateways[I]);
    if (Mask != 0 && !IsValidUnicastIp4(Gateway, Mask)) {
      return EFI_INVALID_PARAMETER;
    }
    // Compares with the earlier entries only, which is enough to find each pair: in the list A, B,
    // A the third entry matches the first. A duplicate refuses the whole list.
    for (UINTN J = 0; J < I; ++J) {
      if (NetToHost32(Gateways[J]) == Gateway) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  VOID *Copy = DuplicateIntoPool(DataSize, Data);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The old routes are found through the old item buffer, so this precedes the swap below.
  RemoveGatewayRoutes(Service, Item);
  // Gateways may itself be the item's old buffer, so the routes are added before that buffer is
  // released.
  for (UINTN I = 0; I < Count; ++I) {
    AddRoute(Service->DefaultRouteTable, 0, 0, NetToHost32(Gateways[I]));
  }
  if (Item.Data != nullptr) {
    ReleasePool(Item.Data);
  }
  Item.Data = Copy;
  Item.DataSize = DataSize;
  Item.Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

} // namespace

// DNS servers from SetData or from DHCP: EFI_ABORTED when the list is the stored one, in the
// same order.
EFI_STATUS StoreDnsServers(Ipv4SettingsState *State, UINTN DataSize, const VOID *Data) {
  // Four bytes per address: 8 bytes are two servers, 6 bytes are refused.
  if (DataSize % sizeof(EFI_IPv4_ADDRESS) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const auto *Servers = static_cast<const EFI_IPv4_ADDRESS *>(Data);
  UINTN Count = DataSize / sizeof(EFI_IPv4_ADDRESS);
  for (UINTN I = 0; I < Count; ++I) {
    UINT32 Server = NetToHost32(Servers[I]);
    if (Server == 0 || Server == kAllOnes) {
      return EFI_INVALID_PARAMETER;
    }
  }
  Ipv4SettingItem &Item = State->Items[Ip4Config2DataTypeDnsServer];
  // A list passed in from the item's own buffer matches here too, so it is neither copied nor
  // freed. Config2SetData turns EFI_ABORTED into success without saving.
  if (Item.Data != nullptr && Item.DataSize == DataSize &&
      CompareBytes(Item.Data, Data, DataSize) == 0) {
    Item.Status = EFI_SUCCESS;
    return EFI_ABORTED;
  }
  return StoreItemCopy(Item, DataSize, Data);
}

namespace {

EFI_STATUS SetDnsServers(Ipv4SettingsState *State, UINTN DataSize, VOID *Data) {
  if (State->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  Ipv4SettingItem &Item = State->Items[Ip4Config2DataTypeDnsServer];
  // The list now comes from the caller, so the mark SetPolicy made for DHCP no longer applies.
  Item.Flags &= UINT8(~kItemVolatile);
  if (Data == nullptr) {
    ClearItem(Item);
    return EFI_SUCCESS;
  }
  return StoreDnsServers(State, DataSize, Data);
}

// Builds the answer on each call: the stored description, the interface's present address and
// mask, then the route table directly behind them in the caller's buffer.
EFI_STATUS GetInterfaceInfo(Ipv4SettingsState *State, UINTN *DataSize, VOID *Data) {
  Ipv4ServiceRecord *Service = ServiceOfSettings(State);
  Ip4RouteEntry *Routes = nullptr;
  UINT32 RouteCount = 0;
  if (Service->DefaultRouteTable != nullptr) {
    if (EFI_STATUS Status = BuildRouteArray(Service->DefaultRouteTable, &Routes, &RouteCount);
        EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Frees the temporary route array on each return below, including the one for a buffer that is
  // too small.
  PoolPointer<Ip4RouteEntry> Owned(Routes);
  // With 12-byte route records, two routes need kIpv4InterfaceInfoSize + 24 bytes. The size
  // depends on the current routes, so it can grow between a size query and the next call.
  UINTN Needed = kIpv4InterfaceInfoSize + RouteCount * sizeof(EFI_IP4_ROUTE_TABLE);
  if (*DataSize < Needed) {
    *DataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = Needed;
  auto *Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Data);
  MoveBytes(Info, &State->InterfaceInfo, kIpv4InterfaceInfoSize);
  Ipv4LinkInterface *Interface = Service->DefaultInterface;
  // Host order inside the driver, network order in the answer. Without an interface both fields
  // read 0.
  Info->StationAddress = HostToNet32(Interface != nullptr ? Interface->Address : 0);
  Info->SubnetMask = HostToNet32(Interface != nullptr ? Interface->Mask : 0);
  Info->RouteTableSize = RouteCount;
  Info->RouteTable = nullptr;
  if (RouteCount != 0) {
    // The pointer refers into the caller's own buffer, so a caller that copies the answer
    // elsewhere must set it again.
    Info->RouteTable = reinterpret_cast<EFI_IP4_ROUTE_TABLE *>(static_cast<UINT8 *>(Data) +
                                                               kIpv4InterfaceInfoSize);
    // A plain byte copy, which requires Ip4RouteEntry to have the layout of EFI_IP4_ROUTE_TABLE.
    MoveBytes(Info->RouteTable, Routes, RouteCount * sizeof(EFI_IP4_ROUTE_TABLE));
  }
  return EFI_SUCCESS;
}

// Protocol members -------------------------------------------------------------------------------

EFI_STATUS EFIAPI Config2GetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                 UINTN *DataSize, VOID *Data) {
  Ipv4SettingsState *State = StateOf(This);
  // Null Data is accepted only with a size of 0, the usual way to ask how large a buffer is
  // needed.
  if (State == nullptr || DataSize == nullptr || (Data == nullptr && *DataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_NOT_FOUND;
  }
  TplGuard Raised(TPL_CALLBACK);
  Ipv4SettingItem &Item = State->Items[DataType];
  // Comes before the size check, so a size query on an unset item gives EFI_NOT_FOUND and not a
  // size.
  if (EFI_ERROR(Item.Status)) {
    return Item.Status;
  }
  if (Item.Get != nullptr) {
    return Item.Get(State, DataSize, Data);
  }
  if (*DataSize < Item.DataSize) {
    *DataSize = Item.DataSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = Item.DataSize;
  MoveBytes(Data, Item.Data, Item.DataSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Config2RegisterNotify(EFI_IP4_CONFIG2_PROTOCOL *This,
                                        EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event) {
  Ipv4SettingsState *State = StateOf(This);
  if (State == nullptr || Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_UNSUPPORTED;
  }
  TplGuard Raised(TPL_CALLBACK);
  KeyValueMap &Notify = State->Items[DataType].Notify;
  // An event can be registered once per item; the same event may still wait on several items.
  if (FindKeyValueItem(&Notify, Event) != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  return EFI_ERROR(InsertKeyValueItem(&Notify, Event, nullptr)) ? EFI_OUT_OF_RESOURCES
                                                                : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Config2UnregisterNotify(EFI_IP4_CONFIG2_PROTOCOL *This,
                                          EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event) {
  Ipv4SettingsState *State = StateOf(This);
  if (State == nullptr || Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_NOT_FOUND;
  }
  TplGuard Raised(TPL_CALLBACK);
  KeyValueMap &Notify = State->Items[DataType].Notify;
  KeyValueItem *Found = FindKeyValueItem(&Notify, Event);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Only the map entry goes. The event is not closed here.
  RemoveKeyValueItem(&Notify, Found, nullptr);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI Config2SetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                 UINTN DataSize, VOID *Data) {
  Ipv4SettingsState *State = StateOf(This);
  // Data and DataSize must be both present or both absent. Null with 0 is the request to clear an
  // item, which the setters recognise by the null pointer.
  if (State == nullptr || (Data == nullptr && DataSize != 0) ||
      (Data != nullptr && DataSize == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_UNSUPPORTED;
  }
  TplGuard Raised(TPL_CALLBACK);
  Ipv4SettingItem &Item = State->Items[DataType];
  // The item is still being applied by an earlier call, and a second setter would replace its
  // buffer in the middle of that.
  if (Item.Status == EFI_NOT_READY) {
    return EFI_ACCESS_DENIED;
  }
  // Interface information has no setter, so it ends here.
  if (Item.Set == nullptr) {
    return EFI_WRITE_PROTECTED;
  }
  EFI_STATUS Status = Item.Set(State, DataSize, Data);
  // The setters' word for "already so": listeners are told and the caller gets success, but
  // nothing is saved.
  if (Status == EFI_ABORTED) {
    SignalItem(Item);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SignalItem(Item);
  SaveConfig2Variable(ServiceOfSettings(State)->MacText, State);
  return EFI_SUCCESS;
}

// Gives the default interface its address and brings the service to the configured state. If the
// same address and mask are already configured, it only sets the state.
EFI_STATUS ApplyStationAddress(Ipv4ServiceRecord *Service, UINT32 Address, UINT32 Mask) {
  Ipv4LinkInterface *Interface = Service->DefaultInterface;
  if (Interface != nullptr && Interface->Configured && Interface->Address == Address &&
      Interface->Mask == Mask) {
    Service->State = kIpv4Configured;
    return EFI_SUCCESS;
  }
  if (Service->Reconfiguring || Interface == nullptr) {
    if (ReplaceDefaultInterface(Service) == EFI_OUT_OF_RESOURCES) {
      return EFI_OUT_OF_RESOURCES;
    }
    Interface = Service->DefaultInterface;
  }
  // The service drops out of the configured state first, so an error return below does not leave
  // it marked as configured.
  if (Service->State == kIpv4Configured) {
    Service->State = kIpv4Unstarted;
  }
  EFI_STATUS Status = SetIpv4InterfaceAddress(Interface, Address, Mask);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Interface->Arp != nullptr) {
    // Opens the interface's ARP protocol on behalf of each child attached to it, which records the
    // child as a user of that handle. The first failure ends the call.
    for (Ipv4ChildInstance &Child :
         ListRange<Ipv4ChildInstance, &Ipv4ChildInstance::InterfaceLink>(&Interface->Children)) {
      VOID *Arp = nullptr;
      Status =
          ModuleBootServices->OpenProtocol(Interface->ArpHandle, &EFI_ARP_PROTOCOL_GUID, &Arp,
                                           gIpv4DriverBinding.DriverBindingHandle, Child.Handle,
                                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  AddRoute(Service->DefaultRouteTable, Address & Mask, Mask, 0);
  Service->State = kIpv4Configured;
  Service->Reconfiguring = FALSE;
  return EFI_SUCCESS;
}

// Fills in the item table and defaults, loads the saved settings, and only then sets the protocol
// members. ServiceOfSettings must already work, and the service's MacText and SnpMode must be
// filled in.
EFI_STATUS InitConfig2State(Ipv4SettingsState *State) {
  Ipv4ServiceRecord *Service = ServiceOfSettings(State);
  State->Signature = kIpv4SettingsSignature;
  // The smallest index no other controller has.
  ListLink *Head = StaticListHead(&gSettingsStates);
  UINT16 Index = 0;
  ListLink *Before = Head;
  // The list is sorted by index, so the first mismatch is the first gap: with 0, 1 and 3 taken,
  // the walk stops at 3 with Index 2. With no gap, Before stays at the head and the new state goes
  // last.
  for (Ipv4SettingsState &Other : ListRange<Ipv4SettingsState, &Ipv4SettingsState::Link>(Head)) {
    if (Other.Index != Index) {
      Before = &Other.Link;
      break;
    }
    ++Index;
  }
  State->Index = Index;
  LinkAtBack(Before, &State->Link); // in front of the first state with a higher index
  for (Ipv4SettingItem &Item : State->Items) {
    InitKeyValueMap(&Item.Notify);
    Item.Status = EFI_NOT_FOUND;
  }
  Ipv4SettingItem &Info = State->Items[Ip4Config2DataTypeInterfaceInfo];
  Info.Get = GetInterfaceInfo;
  Info.Status = EFI_SUCCESS;
  // Fixed, because Data points into the state record itself and must not go to ReleasePool. The
  // policy item is fixed for the same reason.
  Info.Flags = kItemFixed | kItemVolatile;
  Info.Data = &State->InterfaceInfo;
  Info.DataSize = kIpv4InterfaceInfoSize;
  Ipv4SettingItem &Policy = State->Items[Ip4Config2DataTypePolicy];
  Policy.Set = SetPolicy;
  Policy.Status = EFI_SUCCESS;
  Policy.Flags = kItemFixed;
  Policy.Data = &State->Policy;
  Policy.DataSize = sizeof(State->Policy);
  State->Items[Ip4Config2DataTypeManualAddress].Set = SetManualAddress;
  State->Items[Ip4Config2DataTypeGateway].Set = SetGateways;
  State->Items[Ip4Config2DataTypeDnsServer].Set = SetDnsServers;
  State->Policy = Ip4Config2PolicyStatic;

  EFI_IP4_CONFIG2_INTERFACE_INFO &Interface = State->InterfaceInfo;
  FormatToBuffer(Interface.Name, 32, u"eth%d", UINTN(Index));
  Interface.IfType = Service->SnpMode.IfType;
  Interface.HwAddressSize = Service->SnpMode.HwAddressSize;
  MoveBytes(&Interface.HwAddress, &Service->SnpMode.CurrentAddress, sizeof(EFI_MAC_ADDRESS));
  // Set before the steps that can fail, so that after an error below ReleaseConfig2State still
  // does its full work instead of returning at once.
  State->Initialised = TRUE;

  EFI_STATUS Status = LoadConfig2Variable(Service->MacText, State);
  // A controller without saved settings gets a variable with the defaults set above; another load
  // error ends the initialisation.
  if (Status == EFI_NOT_FOUND) {
    Status = SaveConfig2Variable(Service->MacText, State);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  State->Config2 = {
      .SetData = Config2SetData,
      .GetData = Config2GetData,
      .RegisterDataNotify = Config2RegisterNotify,
      .UnregisterDataNotify = Config2UnregisterNotify,
  };
  return PublishIpv4Form(State);
}

// Returns at once for a state that was never initialised or is already released, so a second call
// does nothing.
VOID ReleaseConfig2State(Ipv4SettingsState *State) {
  if (!State->Initialised) {
    return;
  }
  if (State->Dhcp4Handle != nullptr) {
    // DHCP is stopped before the events it may still use are closed.
    StopConfig2Dhcp(State);
  }
  if (State->Dhcp4Event != nullptr) {
    ModuleBootServices->CloseEvent(State->Dhcp4Event);
    State->Dhcp4Event = nullptr;
  }
  if (State->Dhcp4Watch != nullptr) {
    ModuleBootServices->CloseEvent(State->Dhcp4Watch);
    State->Dhcp4Watch = nullptr;
  }
  for (Ipv4SettingItem &Item : State->Items) {
    if ((Item.Flags & kItemFixed) == 0 && Item.Data != nullptr) {
      ReleasePool(Item.Data);
      Item.Data = nullptr;
    }
    CleanKeyValueMap(&Item.Notify);
  }
  WithdrawIpv4Form(State);
  // Leaving the list frees the index, which the next InitConfig2State can hand out again.
  UnlinkNode(&State->Link);
  State->Initialised = FALSE;
}

// InitConfig2State returns this status as its own, so an error from here would fail the whole
// initialisation.
EFI_STATUS PublishIpv4Form(Ipv4SettingsState *) {
  return EFI_SUCCESS;
}

// Called while the state is still linked, after its items and notify maps have been emptied.
VOID WithdrawIpv4Form(Ipv4SettingsState *) {}
