// ping's channel: the interface that sends (the one whose address is the source, else the first
// with media and an address of its own), its IPv4 child configured for ICMP, and their release.
// IPv6 echo is not built: with an IPv6 service the run answers EFI_UNSUPPORTED.
#include "commonlib/netaddr/NetAddress.h"
#include "commonlib/netaddr/NetMedia.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/network1/Network1Commands.h"
#include "shell/commands/network1/Network1Strings.h"
#include "shell/commands/network1/Ping.h"
#include "uefi/protocol/Ip4Config2.h"

namespace {

// Picks a network interface for ping and gives the run a configured IPv4 child on it.
// OpenPingChannel lists the handles that carry the service binding, asks TestInterface about each
// until one matches, and lets MakeChild fill the context with the child, its protocol and the
// function pointers used later. ClosePingChannel reverses this from the same context fields, both
// after a failed open and at the end of a run, so the fields must show exactly what is held.
const CHAR16 *const kMe = u"ping";

// The IPv6 service binding of the UEFI specification.
constexpr EFI_GUID kIp6ServiceBindingGuid = {
    0xec835dd3, 0xfe0f, 0x617b, {0xa6, 0x21, 0xb3, 0x50, 0xc3, 0xe1, 0x33, 0x88}};

// 169.254.1.0 to 169.254.254.255, the addresses a host may take for itself on a link.
BOOLEAN IsIp4LinkLocal(const UINT8 Address[4]) {
  const UINT32 Host = HostOrderIp4(Address);
  return Host >= 0xA9FE0100 && Host <= 0xA9FEFEFF;
}

BOOLEAN IsZero(const UINT8 *Bytes, UINTN Size) {
  for (UINTN I = 0; I < Size; ++I) {
    if (Bytes[I] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// Whether Handle is the interface to send from: EFI_SUCCESS with *Match set, or the failure
// that ends the search (printed).
EFI_STATUS TestInterface(const PingContext &Context, EFI_HANDLE Handle, BOOLEAN HasSource,
                         BOOLEAN *Match) {
  *Match = FALSE;
  // Media is checked only when the interface is chosen automatically. A failed check or a missing
  // link means no match rather than an error, so the search goes on; a source address given by the
  // user selects its interface whatever the link state.
  if (!HasSource) {
    EFI_STATUS MediaState = EFI_SUCCESS;
    if (EFI_ERROR(PollMediaState(Handle, 0, &MediaState)) || MediaState != EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
  }
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EFI_IP4_CONFIG2_PROTOCOL *Config = nullptr;
  // Both protocols must be present on the handle. The binding is only probed here, and MakeChild
  // looks it up again on the interface that was chosen.
  EFI_STATUS Status = ModuleBootServices->HandleProtocol(
      Handle, const_cast<EFI_GUID *>(&EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID),
      reinterpret_cast<VOID **>(&Binding));
  if (!EFI_ERROR(Status)) {
    Status = ModuleBootServices->HandleProtocol(
        Handle, const_cast<EFI_GUID *>(&EFI_IP4_CONFIG2_PROTOCOL_GUID),
        reinterpret_cast<VOID **>(&Config));
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info = nullptr;
  Status = ReadInterfaceInfo(Config, &Info);
  // An interface whose configuration has not started has no address to compare, so it is passed
  // over without ending the search.
  if (Status == EFI_NOT_STARTED) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    PrintNetwork1(STR_PING_GETDATA, Status);
    return Status;
  }
  // Owns the buffer until return. Station points into it, so the comparison has to be finished
  // before this goes out of scope.
  PoolPointer<EFI_IP4_CONFIG2_INTERFACE_INFO> Owned(Info);
  const UINT8 *Station = Info->StationAddress.Addr;
  if (HasSource) {
    *Match = HostOrderIp4(Station) == HostOrderIp4(Context.SourceAddress);
  } else {
    *Match = !IsZero(Station, 4) && !IsIp4LinkLocal(Station);
  }
  return EFI_SUCCESS;
}

// Returns null for a missing interface or binding, so callers have a single test for both.
EFI_SERVICE_BINDING_PROTOCOL *BindingOf(EFI_HANDLE Interface) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  if (Interface == nullptr ||
      EFI_ERROR(ModuleBootServices->HandleProtocol(
          Interface, const_cast<EFI_GUID *>(&EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID),
          reinterpret_cast<VOID **>(&Binding)))) {
    return nullptr;
  }
  return Binding;
}

// Makes the child on the chosen interface, opens and configures its protocol.
EFI_STATUS MakeChild(PingContext &Context) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = BindingOf(Context.InterfaceHandle);
  if (Binding == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = Binding->CreateChild(Binding, &Context.IpChild);
  if (EFI_ERROR(Status)) {
    // Reset by hand because ClosePingChannel takes a non-null IpChild to mean that there is a
    // child to destroy.
    Context.IpChild = nullptr;
    return Status;
  }
  EFI_IP4_PROTOCOL *Ip = nullptr;
  Status = ModuleBootServices->OpenProtocol(Context.IpChild,
                                            const_cast<EFI_GUID *>(&EFI_IP4_PROTOCOL_GUID),
                                            reinterpret_cast<VOID **>(&Ip), ModuleImageHandle,
                                            Context.IpChild, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Stored as soon as the protocol is open and before it is configured, so that a failing
  // Configure still leads to CloseProtocol.
  Context.IpProtocol = Ip;
  // UseDefaultAddress makes the child take the interface's own address, which is why the station
  // address and mask stay zero.
  EFI_IP4_CONFIG_DATA Config = {
      .DefaultProtocol = 1, // ICMP
      .AcceptAnyProtocol = FALSE,
      .AcceptIcmpErrors = TRUE,
      .AcceptBroadcast = FALSE,
      .AcceptPromiscuous = FALSE,
      .UseDefaultAddress = TRUE,
      .StationAddress = {},
      .SubnetMask = {},
      .TypeOfService = 0,
      .TimeToLive = 128,
      .DoNotFragment = FALSE,
      .RawData = FALSE,
      .ReceiveTimeout = 0,
      .TransmitTimeout = 0,
  };
  Status = Ip->Configure(Ip, &Config);
  if (EFI_ERROR(Status)) {
    PrintNetwork1(STR_PING_CONFIG, Status);
    return Status;
  }
  // Set only after Configure succeeded; until then they are null, which the cleanup of the run
  // tests before it cancels the receive token.
  Context.Transmit = Ip->Transmit;
  Context.Receive = Ip->Receive;
  Context.Cancel = Ip->Cancel;
  Context.Poll = Ip->Poll;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS OpenPingChannel(PingContext &Context) {
  const EFI_GUID *Binding =
      Context.IpVersion == 2 ? &kIp6ServiceBindingGuid : &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // No handle at all gives EFI_ABORTED without a message. A buffer returned with a count of 0
  // still has to be freed, since the owner below is not yet in place.
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(Binding),
                                                       nullptr, &Count, &Handles)) ||
      Count == 0) {
    if (Handles != nullptr) {
      ReleasePool(Handles);
    }
    return EFI_ABORTED;
  }
  PoolPointer<EFI_HANDLE> Owned(Handles);
  // Placed after the search, so an IPv6 run gets this message and EFI_UNSUPPORTED only where an
  // IPv6 service exists; elsewhere it ends with EFI_ABORTED.
  if (Context.IpVersion == 2) {
    PrintNetwork1(STR_PING_NETWORK_FAILED, kMe, EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  const BOOLEAN HasSource = !IsZero(Context.SourceAddress, 4);
  // A link-local address has meaning only on its own link, so with several interfaces the target
  // does not say which one to use. The source address has to decide.
  if (IsIp4LinkLocal(Context.TargetAddress) && !HasSource) {
    PrintNetwork1(STR_PING_NEED_SOURCE);
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Chosen = nullptr;
  // The first match in handle order wins and stops the loop; a failing interface ends the search
  // even if a later one would match.
  for (UINTN I = 0; I < Count && Chosen == nullptr; ++I) {
    BOOLEAN Match = FALSE;
    EFI_STATUS Status = TestInterface(Context, Handles[I], HasSource, &Match);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Match) {
      Chosen = Handles[I];
    }
  }
  if (Chosen == nullptr) {
    PrintNetwork1(STR_PING_NO_INTERFACE, kMe);
    return EFI_NOT_FOUND;
  }
  Context.InterfaceHandle = Chosen;
  EFI_STATUS Status = MakeChild(Context);
  // Undoes a half-made child at once. The cleanup of the run calls ClosePingChannel again, which
  // then finds IpChild null and returns.
  if (EFI_ERROR(Status)) {
    ClosePingChannel(Context);
  }
  return Status;
}

VOID ClosePingChannel(PingContext &Context) {
  if (Context.IpChild == nullptr) {
    return;
  }
  // The protocol is closed before the child is destroyed, because an open left on it could make
  // DestroyChild fail.
  if (Context.IpProtocol != nullptr) {
    ModuleBootServices->CloseProtocol(Context.IpChild,
                                      const_cast<EFI_GUID *>(&EFI_IP4_PROTOCOL_GUID),
                                      ModuleImageHandle, Context.IpChild);
    Context.IpProtocol = nullptr;
  }
  // The binding is looked up afresh, since the context keeps only the interface handle. If it is
  // gone, the destroy step is skipped and the fields are cleared all the same.
  if (EFI_SERVICE_BINDING_PROTOCOL *Binding = BindingOf(Context.InterfaceHandle)) {
    Binding->DestroyChild(Binding, Context.IpChild);
  }
  Context.IpChild = nullptr;
  Context.Transmit = nullptr;
  Context.Receive = nullptr;
  Context.Cancel = nullptr;
  Context.Poll = nullptr;
}
