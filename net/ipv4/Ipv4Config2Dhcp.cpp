// DHCP auto-configuration of the configuration service: a DHCPv4 child asks for the mask,
// routers and DNS servers; its lease becomes the default interface's address, a default route
// and the DNS item, and the child goes again (this driver does not renew). Without a DHCPv4
// driver a protocol watch on its service binding starts DHCP as soon as one is installed.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "net/ipv4/Ipv4Driver.h"
#include "net/support/DeferredCalls.h"
#include "net/support/DriverModel.h"

// StartConfig2Dhcp creates and opens a DHCPv4 child, then either starts an asynchronous exchange
// or, when the child already reports a bound lease, runs the completion at once.
// CompleteConfig2Dhcp ends both paths: it takes what it needs from the mode data and only then
// gives up the child. Dhcp4Handle in the settings state marks an attempt in progress, and while it
// is set a further start returns without doing anything. The service moves to auto-configuring
// only after the exchange has been started.
EFI_STATUS StoreDnsServers(Ipv4SettingsState *State, UINTN DataSize, const VOID *Data);

namespace {

constexpr UINT8 kOptionParameterList = 55;
constexpr UINT8 kOptionDnsServers = 6;

// Stops the exchange, closes and destroys the child and closes the completion event.
VOID ReleaseConfig2Dhcp(Ipv4SettingsState *State) {
  // The exchange is stopped before the event is closed, so that the DHCP driver is not left to
  // signal a closed event.
  StopConfig2Dhcp(State);
  if (State->Dhcp4Event != nullptr) {
    ModuleBootServices->CloseEvent(State->Dhcp4Event);
    State->Dhcp4Event = nullptr;
  }
}

VOID ApplyDhcpAddress(Ipv4ServiceRecord *Service, UINT32 Address, UINT32 Mask, UINT32 Router,
                      BOOLEAN *Applied) {
  *Applied = FALSE;
  // A refused lease leaves *Applied FALSE and adds no route; the caller then neither reads the DNS
  // servers nor sets DhcpDone.
  if (!IsValidStationAddress(Address, Mask) ||
      EFI_ERROR(ApplyStationAddress(Service, Address, Mask))) {
    return;
  }
  // Destination 0 with mask 0 matches every address, which makes this the default route. Router 0
  // means that the lease named none.
  if (Router != 0) {
    AddRoute(Service->DefaultRouteTable, 0, 0, Router);
  }
  *Applied = TRUE;
}

// The reply's DNS servers option, when it holds whole addresses, becomes the DNS item.
VOID TakeDnsServers(Ipv4SettingsState *State, EFI_DHCP4_PACKET *Reply) {
  UINT32 Count = 0;
  // The first Parse has no list to fill, so EFI_BUFFER_TOO_SMALL is the expected answer and brings
  // the option count; any other status means there is nothing to read. The second call fills an
  // array of pointers, not of options.
  EFI_STATUS Status = State->Dhcp4->Parse(State->Dhcp4, Reply, &Count, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Count == 0) {
    return;
  }
  PoolPointer<EFI_DHCP4_PACKET_OPTION *> Options(
      static_cast<EFI_DHCP4_PACKET_OPTION **>(ObtainPool(Count * sizeof(VOID *))));
  if (!Options || EFI_ERROR(State->Dhcp4->Parse(State->Dhcp4, Reply, &Count, Options.Get()))) {
    return;
  }
  for (UINT32 I = 0; I < Count; ++I) {
    const EFI_DHCP4_PACKET_OPTION *Option = Options[I];
    // A length of 8 gives two servers, while 6 is passed over and the search goes on. The first
    // usable option ends it.
    if (Option->OpCode == kOptionDnsServers && Option->Length != 0 && Option->Length % 4 == 0) {
      StoreDnsServers(State, Option->Length, Option->Data);
      return;
    }
  }
}

// Runs as the notification of Dhcp4Event, or directly from StartConfig2Dhcp with a null event.
// Whether or not the lease could be used, the child is released at the end.
VOID EFIAPI CompleteConfig2Dhcp(EFI_EVENT, VOID *Context) {
  auto *State = static_cast<Ipv4SettingsState *>(Context);
  if (State->Signature != kIpv4SettingsSignature || State->Dhcp4 == nullptr) {
    return;
  }
  Ipv4ServiceRecord *Service = ServiceOfSettings(State);
  EFI_DHCP4_MODE_DATA Mode;
  // The event only says that the exchange ended, so the child's state decides whether there is a
  // lease.
  if (!EFI_ERROR(State->Dhcp4->GetModeData(State->Dhcp4, &Mode)) && Mode.State == Dhcp4Bound) {
    BOOLEAN Applied = FALSE;
    // The mode data holds addresses in network order and the driver works in host order: bytes
    // 192, 168, 1, 10 become 0xC0A8010A.
    ApplyDhcpAddress(Service, NetToHost32(Mode.ClientAddress), NetToHost32(Mode.SubnetMask),
                     NetToHost32(Mode.RouterAddress), &Applied);
    if (Applied) {
      // The reply packet comes from the DHCP child, so its options must be read before
      // ReleaseConfig2Dhcp destroys that child.
      if (Mode.ReplyPacket != nullptr) {
        TakeDnsServers(State, Mode.ReplyPacket);
      }
      State->DhcpDone = TRUE;
    }
  }
  ReleaseConfig2Dhcp(State);
  DispatchQueuedDpcs();
}

VOID EFIAPI RetryConfig2DhcpStart(EFI_EVENT, VOID *Context) {
  auto *State = static_cast<Ipv4SettingsState *>(Context);
  // The conditions are checked again because the policy may have left DHCP, or another start may
  // have made a child, since the watch was set up.
  if (State->Dhcp4Handle == nullptr && State->Policy == Ip4Config2PolicyDhcp) {
    StartConfig2Dhcp(State);
  }
}

} // namespace

EFI_STATUS StartConfig2Dhcp(Ipv4SettingsState *State) {
  Ipv4ServiceRecord *Service = ServiceOfSettings(State);
  if (Service->State > kIpv4Unstarted || State->Dhcp4Handle != nullptr) {
    return EFI_SUCCESS;
  }
  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status = CreateChildThroughBinding(Service->Controller, Service->Image,
                                                &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, &Child);
  // Without the service binding on this controller the start is put off, not given up. The watch
  // is created once however often this path is taken, and the caller still gets EFI_UNSUPPORTED.
  if (Status == EFI_UNSUPPORTED) {
    if (State->Dhcp4Watch == nullptr) {
      State->Dhcp4Watch =
          CreateProtocolWatchEvent(&EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, TPL_CALLBACK,
                                   RetryConfig2DhcpStart, State, &State->Dhcp4WatchRegistration);
    }
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The binding has been found, so the watch has done its work; clearing the pointer lets a later
  // start create a new one.
  if (State->Dhcp4Watch != nullptr) {
    ModuleBootServices->CloseEvent(State->Dhcp4Watch);
    State->Dhcp4Watch = nullptr;
  }
  State->Dhcp4Handle = Child;
  Status = ModuleBootServices->OpenProtocol(
      Child, &EFI_DHCP4_PROTOCOL_GUID, reinterpret_cast<VOID **>(&State->Dhcp4), Service->Image,
      Service->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // The child is destroyed here and the handle cleared, since a handle left behind would make each
  // later start return early with EFI_SUCCESS.
  if (EFI_ERROR(Status)) {
    State->Dhcp4 = nullptr;
    DestroyChildThroughBinding(Service->Controller, Service->Image,
                               &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, Child);
    State->Dhcp4Handle = nullptr;
    return Status;
  }
  EFI_DHCP4_MODE_DATA Mode;
  Status = State->Dhcp4->GetModeData(State->Dhcp4, &Mode);
  if (!EFI_ERROR(Status) && Mode.State == Dhcp4Bound) {
    CompleteConfig2Dhcp(nullptr, State);
    return EFI_SUCCESS;
  }
  // The parameter request list: subnet mask, routers, DNS servers.
  UINT8 Request[5] = {kOptionParameterList, 3, 1, 3, 6};
  EFI_DHCP4_PACKET_OPTION *Options[1] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(Request)};
  EFI_DHCP4_CONFIG_DATA Config = Mode.ConfigData;
  Config.OptionCount = 1;
  Config.OptionList = Options;
  if (!EFI_ERROR(Status)) {
    Status = State->Dhcp4->Configure(State->Dhcp4, &Config);
  }
  // No completion event exists yet at this point, so stopping the child is enough; the failure
  // path after CreateEvent has to use ReleaseConfig2Dhcp.
  if (EFI_ERROR(Status)) {
    StopConfig2Dhcp(State);
    return Status;
  }
  Status = ModuleBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CompleteConfig2Dhcp,
                                           State, &State->Dhcp4Event);
  if (!EFI_ERROR(Status)) {
    Status = State->Dhcp4->Start(State->Dhcp4, State->Dhcp4Event);
  }
  if (EFI_ERROR(Status)) {
    ReleaseConfig2Dhcp(State);
    return Status;
  }
  // Set only after Start succeeded, so a failed attempt does not block the next one through the
  // state check at the top.
  Service->State = kIpv4AutoConfiguring;
  DispatchQueuedDpcs();
  return EFI_SUCCESS;
}

// Undoes StartConfig2Dhcp in reverse: stop, reset the configuration, close the protocol, destroy
// the child. Without a child it succeeds at once, so repeated calls do no harm.
EFI_STATUS StopConfig2Dhcp(Ipv4SettingsState *State) {
  if (State->Dhcp4Handle == nullptr) {
    return EFI_SUCCESS;
  }
  Ipv4ServiceRecord *Service = ServiceOfSettings(State);
  if (State->Dhcp4 != nullptr) {
    State->Dhcp4->Stop(State->Dhcp4);
    State->Dhcp4->Configure(State->Dhcp4, nullptr);
    EFI_STATUS Status = ModuleBootServices->CloseProtocol(
        State->Dhcp4Handle, &EFI_DHCP4_PROTOCOL_GUID, Service->Image, Service->Controller);
    // The protocol pointer and the handle both stay set on this exit, so a later call can try the
    // whole stop again.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    State->Dhcp4 = nullptr;
  }
  EFI_HANDLE Child = State->Dhcp4Handle;
  // Cleared before the child is destroyed, so that a nested call during the destruction finds
  // nothing left to stop.
  State->Dhcp4Handle = nullptr;
  return DestroyChildThroughBinding(Service->Controller, Service->Image,
                                    &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, Child);
}

// Unlike ReleaseConfig2Dhcp this hands back the result of the stop; the event is closed even when
// the stop failed.
EFI_STATUS StopConfig2DhcpChild(Ipv4SettingsState *State) {
  EFI_STATUS Status = StopConfig2Dhcp(State);
  if (State->Dhcp4Event != nullptr) {
    ModuleBootServices->CloseEvent(State->Dhcp4Event);
    State->Dhcp4Event = nullptr;
  }
  return Status;
}
