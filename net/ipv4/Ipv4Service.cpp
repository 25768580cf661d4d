// The service record of one network controller: built by Start, released by Stop, with its
// managed-network child, the default interface and route table, the two periodic timers (the
// one-second ageing tick and the half-second media check) and the reconfiguration event that
// restarts DHCP when the cable comes back. Children are made and destroyed here too.
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Record.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ScopeGuards.h"
#include "commonlib/pool/ServiceTables.h"
#include "net/ipv4/Ipv4Driver.h"
#include "net/support/DeferredCalls.h"
#include "net/support/DriverModel.h"
#include "net/support/NicIdentity.h"

namespace {

// BuildIpv4ServiceRecord acquires the parts in order of dependence, and a failure at any step goes
// through ReleaseIpv4ServiceRecord, which copes with a partly filled record by testing pointers
// for null. The timers are created there but not armed. The tick below ages reassembly, children
// and IGMP state, while the media check signals an event whose handler queues a deferred call to
// restart DHCP. Tick, media check and changes to the child list all run at TPL_CALLBACK, so they
// do not interrupt one another. State, set to kIpv4Destroying first on release, tells the deferred
// restart to stop.
VOID EFIAPI RunIpv4SecondTick(EFI_EVENT, VOID *Context) {
  auto *Service = static_cast<Ipv4ServiceRecord *>(Context);
  AgeReassemblyTable(Service);
  AgeIpv4Children(Service);
  RunIgmpTick(Service);
}

// This runs as a deferred call, so release may have begun since it was queued. The check for
// kIpv4Destroying must come first, because the code after it may set State back to unstarted.
VOID EFIAPI RestartIpv4AutoConfig(VOID *Context) {
  auto *Service = static_cast<Ipv4ServiceRecord *>(Context);
  if (Service->Signature != kIpv4ServiceSignature || Service->State == kIpv4Destroying) {
    return;
  }
  if (Service->State > kIpv4Unstarted) {
    Service->State = kIpv4Unstarted;
  }
  // The flag is set before DHCP starts, so that whatever the start triggers already sees a
  // reconfiguration.
  Service->Reconfiguring = TRUE;
  StartConfig2Dhcp(&Service->Settings);
}

// The event is notified at TPL_NOTIFY, which is too high for the DHCP work, so that work is queued
// for TPL_CALLBACK.
VOID EFIAPI QueueIpv4Reconfiguration(EFI_EVENT, VOID *Context) {
  QueueDpcAtTpl(TPL_CALLBACK, RestartIpv4AutoConfig, Context);
}

VOID EFIAPI CheckIpv4MediaChange(EFI_EVENT, VOID *Context) {
  auto *Service = static_cast<Ipv4ServiceRecord *>(Context);
  EFI_SIMPLE_NETWORK_MODE Mode;
  EFI_STATUS Status = Service->Mnp->GetModeData(Service->Mnp, nullptr, &Mode);
  // EFI_NOT_STARTED only says that the managed-network child is not configured; the mode data is
  // still filled in and can be used.
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    return;
  }
  BOOLEAN WasPresent = Service->MediaPresent;
  // The state is recorded under any policy, so a later switch to DHCP does not mistake a cable
  // that was already in for a new one. Only a change from absent to present signals the event, not
  // each check that finds media.
  Service->MediaPresent = Mode.MediaPresent;
  if (Mode.MediaPresent && !WasPresent && Service->Settings.Policy == Ip4Config2PolicyDhcp &&
      Service->ReconfigEvent != nullptr) {
    ModuleBootServices->SignalEvent(Service->ReconfigEvent);
    // The signalled handler runs above the current level and has queued its call by now, so the
    // restart can be dispatched at once instead of waiting for another dispatch.
    DispatchQueuedDpcs();
  }
}

// A timer is cancelled before it is closed, and the pointer is cleared, so a second release skips
// the event.
VOID CloseEventIfAny(EFI_EVENT *Event, BOOLEAN Timer) {
  if (*Event == nullptr) {
    return;
  }
  if (Timer) {
    ModuleBootServices->SetTimer(*Event, TimerCancel, 0);
  }
  ModuleBootServices->CloseEvent(*Event);
  *Event = nullptr;
}

} // namespace

EFI_STATUS StartDefaultReception(Ipv4ServiceRecord *Service) {
  if (Service->DefaultInterface == nullptr) {
    return EFI_NOT_STARTED;
  }
  EFI_STATUS Status =
      ReceiveIpv4Frames(Service->DefaultInterface, nullptr, HandleReceivedFrame, Service);
  // A receive that is already pending is what the caller wants, so it counts as success.
  return Status == EFI_ALREADY_STARTED ? EFI_SUCCESS : Status;
}

// Both replacements are created before anything is changed, so when memory runs out the service
// keeps its old interface and route table.
EFI_STATUS ReplaceDefaultInterface(Ipv4ServiceRecord *Service) {
  Ipv4LinkInterface *Interface =
      CreateIpv4LinkInterface(Service->Mnp, Service->Controller, Service->Image);
  PrefixRouteTable *Table = CreateRouteTable();
  if (Interface == nullptr || Table == nullptr) {
    if (Interface != nullptr) {
      FreeIpv4LinkInterface(Interface, nullptr);
    }
    if (Table != nullptr) {
      ReleaseRouteTable(Table);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  Ipv4LinkInterface *Old = Service->DefaultInterface;
  PrefixRouteTable *OldTable = Service->DefaultRouteTable;
  // The new pair is in place before the old one is freed, so the service does not point at a freed
  // interface or table in between.
  Service->DefaultInterface = Interface;
  Service->DefaultRouteTable = Table;
  LinkAtBack(&Service->Interfaces, &Interface->Link);
  if (Old != nullptr) {
    FreeIpv4LinkInterface(Old, nullptr);
  }
  if (OldTable != nullptr) {
    ReleaseRouteTable(OldTable);
  }
  // Fragments gathered under the old interface are dropped before reception starts on the new one,
  // so they cannot be joined with later arrivals.
  ClearReassemblyTable(Service);
  return StartDefaultReception(Service);
}

// Force sends the stored configuration as it stands, as the first setup needs. Otherwise the
// promiscuous wish is gathered anew from the children, and the network child is configured again
// only if the result changed: one such child among several is enough to turn it on, and the last
// one leaving turns it off.
EFI_STATUS ConfigureIpv4Mnp(Ipv4ServiceRecord *Service, BOOLEAN Force) {
  if (!Force) {
    BOOLEAN Wanted = FALSE;
    for (Ipv4LinkInterface &Interface :
         ListRange<Ipv4LinkInterface, &Ipv4LinkInterface::Link>(&Service->Interfaces)) {
      Interface.Promiscuous = FALSE;
      for (Ipv4ChildInstance &Child :
           ListRange<Ipv4ChildInstance, &Ipv4ChildInstance::InterfaceLink>(&Interface.Children)) {
        if (Child.ConfigData.AcceptPromiscuous) {
          Interface.Promiscuous = TRUE;
          Wanted = TRUE;
        }
      }
    }
    if (Wanted == Service->MnpConfig.EnablePromiscuousReceive) {
      return EFI_SUCCESS;
    }
    Service->MnpConfig.EnablePromiscuousReceive = Wanted;
  }
  EFI_STATUS Status = Service->Mnp->Configure(Service->Mnp, &Service->MnpConfig);
  if (EFI_ERROR(Status) && !Force) {
    // This point is reached without Force only after the flag was changed, so inverting it
    // restores the old value. The record then matches what is in effect, and a later call tries
    // again.
    Service->MnpConfig.EnablePromiscuousReceive = !Service->MnpConfig.EnablePromiscuousReceive;
  }
  return Status;
}

// On success the caller owns the record through Out; on failure everything is released and Out is
// left unwritten.
EFI_STATUS BuildIpv4ServiceRecord(EFI_HANDLE Controller, EFI_HANDLE ImageHandle,
                                  Ipv4ServiceRecord **Out) {
  auto *Service = static_cast<Ipv4ServiceRecord *>(ObtainZeroedPool(sizeof(Ipv4ServiceRecord)));
  if (Service == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Service->Signature = kIpv4ServiceSignature;
  Service->ServiceBinding = {.CreateChild = Ipv4CreateChild, .DestroyChild = Ipv4DestroyChild};
  Service->State = kIpv4Unstarted;
  // The list heads must be valid before the first step that can fail, since the release path
  // clears the reassembly table even for a record that is barely built.
  MakeEmptyList(&Service->Children);
  MakeEmptyList(&Service->Interfaces);
  for (ListLink &Bucket : Service->Reassembly) {
    MakeEmptyList(&Bucket);
  }
  MakeEmptyList(&Service->IgmpGroups);
  Service->Image = ImageHandle;
  Service->Controller = Controller;
  // 0x0800 is the EtherType of IPv4, so other protocols are filtered out below this layer. Of
  // these fields, ConfigureIpv4Mnp later changes only the promiscuous flag.
  Service->MnpConfig = {
      .ReceivedQueueTimeoutValue = 0,
      .TransmitQueueTimeoutValue = 0,
      .ProtocolTypeFilter = 0x0800,
      .EnableUnicastReceive = TRUE,
      .EnableMulticastReceive = TRUE,
      .EnableBroadcastReceive = TRUE,
      .EnablePromiscuousReceive = FALSE,
      .FlushQueuesOnReset = TRUE,
      .EnableReceiveTimestamps = FALSE,
      .DisableBackgroundPolling = FALSE,
  };
  // Media is assumed present at first, so the first check with a cable in is not taken for a
  // reconnection and does not restart DHCP.
  Service->MediaPresent = TRUE;

  EFI_STATUS Status = EFI_SUCCESS;
  // Step keeps the latest result, and the && chains stop at the first failure, so Status ends up
  // holding the error of the step that failed.
  auto Step = [&Status](EFI_STATUS Result) {
    Status = Result;
    return !EFI_ERROR(Result);
  };
  Service->DefaultRouteTable = CreateRouteTable();
  // The order matters in the last three steps: the managed-network child must exist before its
  // protocol can be opened, and Mnp must be set before ConfigureIpv4Mnp calls through it.
  bool Built =
      Step(Service->DefaultRouteTable != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES) &&
      Step(ModuleBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                           RunIpv4SecondTick, Service, &Service->SecondTimer)) &&
      Step(ModuleBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                           CheckIpv4MediaChange, Service, &Service->MediaTimer)) &&
      Step(ModuleBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, QueueIpv4Reconfiguration,
                                           Service, &Service->ReconfigEvent)) &&
      Step(CreateChildThroughBinding(Controller, ImageHandle,
                                     &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                     &Service->MnpChildHandle)) &&
      Step(ModuleBootServices->OpenProtocol(Service->MnpChildHandle,
                                            &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                            reinterpret_cast<VOID **>(&Service->Mnp), ImageHandle,
                                            Controller, EFI_OPEN_PROTOCOL_BY_DRIVER)) &&
      Step(ConfigureIpv4Mnp(Service, TRUE));
  if (Built) {
    Status = Service->Mnp->GetModeData(Service->Mnp, nullptr, &Service->SnpMode);
    Built = Step(Status == EFI_NOT_STARTED ? EFI_SUCCESS : Status) && Step(StartIgmp(Service)) &&
            Step(FormatNicMacString(Controller, ImageHandle, &Service->MacText));
  }
  if (Built) {
    Service->DefaultInterface = CreateIpv4LinkInterface(Service->Mnp, Controller, ImageHandle);
    Built = Step(Service->DefaultInterface != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES);
    if (Built) {
      // Linking makes the default interface visible to the searches and to ConfigureIpv4Mnp, which
      // walk this list and not the DefaultInterface pointer.
      LinkAtBack(&Service->Interfaces, &Service->DefaultInterface->Link);
      Built = Step(InitConfig2State(&Service->Settings));
    }
  }
  if (!Built) {
    // The release function frees only what the record holds; the record's own memory is left to
    // its caller.
    ReleaseIpv4ServiceRecord(Service);
    ReleasePool(Service);
    return Status;
  }
  // The 20 bytes are the plain IPv4 header, which SendIpv4Datagram adds back in its size check. A
  // link size of 1500 gives 1480, or 1476 when a VLAN tag takes 4 bytes more.
  Service->MaxPacketSize = Service->SnpMode.MaxPacketSize - 20;
  if (FindVlanIdOfHandle(Controller) != 0) {
    Service->MaxPacketSize -= 4;
  }
  // RunIpsecHook computes from this unchanged value each time, so its overhead is taken off once
  // and not again with each datagram: 1480 gives 1426 however often it runs.
  Service->PreviousMaxPacketSize = Service->MaxPacketSize;
  *Out = Service;
  return EFI_SUCCESS;
}

// Timers go first, so that no tick meets a half-released record. If the interface cannot be freed,
// the function returns early with the rest still in place; members already released are null, so
// it can be called again.
EFI_STATUS ReleaseIpv4ServiceRecord(Ipv4ServiceRecord *Service) {
  Service->State = kIpv4Destroying;
  CloseEventIfAny(&Service->SecondTimer, TRUE);
  CloseEventIfAny(&Service->MediaTimer, TRUE);
  if (Service->DefaultInterface != nullptr) {
    if (EFI_STATUS Status = FreeIpv4LinkInterface(Service->DefaultInterface, nullptr);
        EFI_ERROR(Status)) {
      return Status;
    }
    Service->DefaultInterface = nullptr;
  }
  if (Service->DefaultRouteTable != nullptr) {
    ReleaseRouteTable(Service->DefaultRouteTable);
    Service->DefaultRouteTable = nullptr;
  }
  ClearReassemblyTable(Service);
  ReleaseIgmp(Service);
  // The protocol is closed before its child is destroyed, the reverse of the order in which they
  // were obtained, and only after the interface and IGMP, which were set up on top of it.
  if (Service->Mnp != nullptr) {
    ModuleBootServices->CloseProtocol(Service->MnpChildHandle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                      Service->Image, Service->Controller);
    Service->Mnp = nullptr;
  }
  if (Service->MnpChildHandle != nullptr) {
    DestroyChildThroughBinding(Service->Controller, Service->Image,
                               &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                               Service->MnpChildHandle);
    Service->MnpChildHandle = nullptr;
  }
  // The media timer that signals this event is already closed, so nothing in the media check can
  // signal it any more.
  CloseEventIfAny(&Service->ReconfigEvent, FALSE);
  Service->Reconfiguring = FALSE;
  if (Service->MacText != nullptr) {
    ReleasePool(Service->MacText);
    Service->MacText = nullptr;
  }
  ReleaseConfig2State(&Service->Settings);
  return EFI_SUCCESS;
}

// If ChildHandle points to a null handle, installing the protocol creates a new one; otherwise IP4
// is added to the handle given.
EFI_STATUS EFIAPI Ipv4CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  auto *Service = RecordFromInterface<Ipv4ServiceRecord, &Ipv4ServiceRecord::ServiceBinding>(This);
  if (Service == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Child = static_cast<Ipv4ChildInstance *>(ObtainZeroedPool(sizeof(Ipv4ChildInstance)));
  if (Child == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  InitIpv4Child(Service, Child);
  EFI_STATUS Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
      ChildHandle, &EFI_IP4_PROTOCOL_GUID, &Child->Ip4, nullptr);
  if (!EFI_ERROR(Status)) {
    Child->Handle = *ChildHandle;
    VOID *Mnp = nullptr;
    // The returned pointer is not used. The open records the new child as a user of the
    // managed-network child, and Ipv4DestroyChild closes it again.
    Status = ModuleBootServices->OpenProtocol(Service->MnpChildHandle,
                                              &EFI_MANAGED_NETWORK_PROTOCOL_GUID, &Mnp,
                                              gIpv4DriverBinding.DriverBindingHandle, Child->Handle,
                                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      // The protocol must leave the handle before the child is freed, or the handle would still
      // offer an interface in released memory.
      ModuleBootServices->UninstallMultipleProtocolInterfaces(Child->Handle, &EFI_IP4_PROTOCOL_GUID,
                                                              &Child->Ip4, nullptr);
    }
  }
  if (EFI_ERROR(Status)) {
    CleanIpv4Child(Child);
    ReleasePool(Child);
    return Status;
  }
  // The child is linked only once nothing can fail any more, so the error path above need not
  // unlink it. The raised level keeps the one-second tick off the list meanwhile.
  TplGuard Raised(TPL_CALLBACK);
  LinkAtBack(&Service->Children, &Child->Link);
  ++Service->NumberOfChildren;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ipv4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  auto *Service = RecordFromInterface<Ipv4ServiceRecord, &Ipv4ServiceRecord::ServiceBinding>(This);
  if (Service == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  if (EFI_ERROR(ModuleBootServices->OpenProtocol(
          ChildHandle, &EFI_IP4_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Ip4),
          gIpv4DriverBinding.DriverBindingHandle, ChildHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  auto *Child = RecordFromInterface<Ipv4ChildInstance, &Ipv4ChildInstance::Ip4>(Ip4);
  // A valid IP4 child may still belong to another controller's service, and this service must not
  // unlink or count it.
  if (Child == nullptr || Child->Service != Service) {
    return EFI_INVALID_PARAMETER;
  }
  {
    TplGuard Raised(TPL_CALLBACK);
    // Uninstalling the protocol can make drivers above disconnect and ask for the same child to be
    // destroyed again. The nested call returns success here and leaves the work to the outer one.
    if (Child->Destroying) {
      return EFI_SUCCESS;
    }
    Child->Destroying = TRUE;
    ModuleBootServices->CloseProtocol(Service->MnpChildHandle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                      gIpv4DriverBinding.DriverBindingHandle, ChildHandle);
    if (Child->Interface != nullptr && Child->Interface->Arp != nullptr) {
      ModuleBootServices->CloseProtocol(Child->Interface->ArpHandle, &EFI_ARP_PROTOCOL_GUID,
                                        gIpv4DriverBinding.DriverBindingHandle, ChildHandle);
    }
  }
  // The level was restored at the end of the block, so drivers above are disconnected at the
  // caller's own level.
  EFI_STATUS Status = ModuleBootServices->UninstallMultipleProtocolInterfaces(
      ChildHandle, &EFI_IP4_PROTOCOL_GUID, &Child->Ip4, nullptr);
  EFI_TPL Previous = ModuleBootServices->RaiseTPL(TPL_CALLBACK);
  if (EFI_ERROR(Status)) {
    // The protocol is still installed, so the mark is removed; otherwise a later attempt would
    // return success without destroying anything.
    Child->Destroying = FALSE;
    ModuleBootServices->RestoreTPL(Previous);
    return Status;
  }
  Status = CleanIpv4Child(Child);
  if (EFI_ERROR(Status)) {
    // The child could not be cleaned and stays linked and counted, so its protocol is put back on
    // the handle.
    ModuleBootServices->InstallMultipleProtocolInterfaces(&ChildHandle, &EFI_IP4_PROTOCOL_GUID,
                                                          &Child->Ip4, nullptr);
    ModuleBootServices->RestoreTPL(Previous);
    return Status;
  }
  // Unlinking and counting happen before the level is restored, so the tick cannot find the child
  // once its memory is released.
  UnlinkNode(&Child->Link);
  --Service->NumberOfChildren;
  ModuleBootServices->RestoreTPL(Previous);
  Child->Signature = 0;
  ReleasePool(Child);
  return EFI_SUCCESS;
}
