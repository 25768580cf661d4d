// ifconfig's view of the interfaces: every handle with the IPv4 service binding read through its
// configuration protocol (interface information, DNS servers, policy), and the listing of -l.
#include "commonlib/netaddr/NetMedia.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/network1/Ifconfig.h"
#include "shell/commands/network1/Network1Commands.h"
#include "shell/commands/network1/Network1Strings.h"

namespace {

// A record for the interface behind Handle whose information is Info (taken over), with its DNS
// servers and policy.
EFI_STATUS ReadInterface(EFI_HANDLE Handle, EFI_IP4_CONFIG2_PROTOCOL *Config,
                         EFI_IP4_CONFIG2_INTERFACE_INFO *Info, IfconfigInterface **Out) {
  // Info is owned from the first line, so every early return below frees it and the caller must
  // not.
  PoolPointer<EFI_IP4_CONFIG2_INTERFACE_INFO> Owned(Info);
  UINTN DnsSize = 0;
  // A call with size 0 and no buffer asks only for the size needed. EFI_BUFFER_TOO_SMALL is
  // therefore the normal answer, and EFI_NOT_FOUND means that no DNS server is set.
  EFI_STATUS Status = Config->GetData(Config, Ip4Config2DataTypeDnsServer, &DnsSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_NOT_FOUND) {
    // Success without a buffer is not an expected answer; it is turned into an error so that the
    // caller never sees success without a record.
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  if (Status == EFI_NOT_FOUND) {
    DnsSize = 0;
  }
  // The servers lie in the same block as the record, starting at Dns, so one release frees both.
  auto *Record =
      static_cast<IfconfigInterface *>(ObtainZeroedPool(sizeof(IfconfigInterface) + DnsSize));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPointer<IfconfigInterface> Guard(Record);
  if (DnsSize != 0) {
    Status = Config->GetData(Config, Ip4Config2DataTypeDnsServer, &DnsSize, Record->Dns);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  UINTN PolicySize = sizeof(Record->Policy);
  Status = Config->GetData(Config, Ip4Config2DataTypePolicy, &PolicySize, &Record->Policy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Record->Handle = Handle;
  Record->Config = Config;
  // Ownership moves only after the last step that can fail. Until then both guards hold their
  // blocks, and afterwards FreeInterfaces is the one to free them.
  Record->Info = Owned.Release();
  // The size is in bytes: two servers of 4 bytes each give 8 and a count of 2.
  Record->DnsCount = UINT32(DnsSize / sizeof(EFI_IPv4_ADDRESS));
  *Out = Guard.Release();
  return EFI_SUCCESS;
}

VOID PrintAddress(UINTN StringId, const EFI_IPv4_ADDRESS &A) {
  PrintNetwork1(StringId, UINTN(A.Addr[0]), UINTN(A.Addr[1]), UINTN(A.Addr[2]), UINTN(A.Addr[3]));
}

const CHAR16 *MediaText(EFI_HANDLE Handle) {
  EFI_STATUS MediaState = EFI_SUCCESS;
  // The returned status tells whether the state could be read at all, MediaState what it is. Any
  // state but EFI_SUCCESS counts as disconnected.
  if (EFI_ERROR(PollMediaState(Handle, 0, &MediaState))) {
    return u"Media state unknown";
  }
  return MediaState == EFI_SUCCESS ? u"Media present" : u"Media disconnected";
}

// The default gateway: that of the last route for 0.0.0.0/0; 0.0.0.0 without one.
EFI_IPv4_ADDRESS DefaultGateway(const EFI_IP4_CONFIG2_INTERFACE_INFO &Info) {
  EFI_IPv4_ADDRESS Gateway{};
  for (UINT32 I = 0; I < Info.RouteTableSize && Info.RouteTable != nullptr; ++I) {
    const EFI_IP4_ROUTE_TABLE &Route = Info.RouteTable[I];
    if (HostOrderIp4(Route.SubnetAddress.Addr) == 0 && HostOrderIp4(Route.SubnetMask.Addr) == 0) {
      Gateway = Route.GatewayAddress;
    }
  }
  return Gateway;
}

VOID PrintInterface(const IfconfigInterface &If) {
  const EFI_IP4_CONFIG2_INTERFACE_INFO &Info = *If.Info;
  PrintNetwork1(STR_IFCONFIG_RULE);
  PrintNetwork1(STR_IFCONFIG_NAME, Info.Name);
  PrintNetwork1(STR_IFCONFIG_MEDIA, MediaText(If.Handle));
  // Any policy value other than DHCP is shown as static.
  PrintNetwork1(If.Policy == Ip4Config2PolicyDhcp ? STR_IFCONFIG_POLICY_DHCP
                                                  : STR_IFCONFIG_POLICY_STATIC);
  PrintNetwork1(STR_IFCONFIG_MAC);
  PrintMacAddress(Info.HwAddress.Addr, Info.HwAddressSize);
  PrintNetwork1(STR_IFCONFIG_STATION);
  PrintAddress(STR_IFCONFIG_ADDRESS, Info.StationAddress);
  PrintNetwork1(STR_IFCONFIG_MASK);
  PrintAddress(STR_IFCONFIG_ADDRESS, Info.SubnetMask);
  PrintNetwork1(STR_IFCONFIG_GATEWAY);
  PrintAddress(STR_IFCONFIG_ADDRESS, DefaultGateway(Info));
  PrintNetwork1(STR_IFCONFIG_ROUTES, UINTN(Info.RouteTableSize));
  // The pointer is tested along with the size, so a missing table prints no entries even if the
  // size is not zero.
  for (UINT32 I = 0; I < Info.RouteTableSize && Info.RouteTable != nullptr; ++I) {
    const EFI_IP4_ROUTE_TABLE &Route = Info.RouteTable[I];
    PrintNetwork1(STR_IFCONFIG_ROUTE_ENTRY, UINTN(I));
    // The three rows refer to this route's addresses instead of copying them, so the table is
    // built anew for each route.
    const struct {
      const CHAR16 *Label;
      const EFI_IPv4_ADDRESS &Address;
    } Fields[] = {{u"Subnet ", Route.SubnetAddress},
                  {u"Netmask", Route.SubnetMask},
                  {u"Gateway", Route.GatewayAddress}};
    for (const auto &Field : Fields) {
      const UINT8 *A = Field.Address.Addr;
      PrintNetwork1(STR_IFCONFIG_ROUTE_FIELD, Field.Label, UINTN(A[0]), UINTN(A[1]), UINTN(A[2]),
                    UINTN(A[3]));
    }
  }
  PrintNetwork1(STR_IFCONFIG_DNS);
  // Dns is declared with one element, but ReadInterface sized the block for DnsCount of them, so
  // indexes up to DnsCount - 1 are valid.
  for (UINT32 I = 0; I < If.DnsCount; ++I) {
    PrintAddress(STR_IFCONFIG_DNS_ENTRY, If.Dns[I]);
  }
  PrintNetwork1(STR_IFCONFIG_NEWLINE);
}

} // namespace

VOID PrintMacAddress(const UINT8 *Bytes, UINT32 Size) {
  // Size is capped at the capacity of EFI_MAC_ADDRESS, which keeps the read inside the address
  // field. The colon comes before each byte but the first, so six bytes get five colons.
  for (UINT32 I = 0; I < Size && I < sizeof(EFI_MAC_ADDRESS); ++I) {
    if (I != 0) {
      PrintNetwork1(STR_IFCONFIG_COLON);
    }
    PrintNetwork1(STR_IFCONFIG_MAC_BYTE, UINTN(Bytes[I]));
  }
  PrintNetwork1(STR_IFCONFIG_NEWLINE);
}

EFI_STATUS CollectInterfaces(const CHAR16 *Name, ListLink *List) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = ModuleBootServices->LocateHandleBuffer(
      ByProtocol, const_cast<EFI_GUID *>(&EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID), nullptr, &Count,
      &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The handle buffer is the caller's to free; the guard does so on every return below.
  PoolPointer<EFI_HANDLE> Owned(Handles);
  if (Count == 0) {
    return EFI_NOT_FOUND;
  }
  for (UINTN I = 0; I < Count; ++I) {
    EFI_IP4_CONFIG2_PROTOCOL *Config = nullptr;
    Status = ModuleBootServices->HandleProtocol(
        Handles[I], const_cast<EFI_GUID *>(&EFI_IP4_CONFIG2_PROTOCOL_GUID),
        reinterpret_cast<VOID **>(&Config));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_IP4_CONFIG2_INTERFACE_INFO *Info = nullptr;
    Status = ReadInterfaceInfo(Config, &Info);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The name is known only after the information has been read, so that of a non-matching
    // interface is released here, as no record will own it.
    if (Name != nullptr && CompareWide(Name, Info->Name) != 0) {
      ReleasePool(Info);
      continue;
    }
    IfconfigInterface *Record = nullptr;
    Status = ReadInterface(Handles[I], Config, Info, &Record);
    // Info is not released here: ReadInterface took it over and has already freed it on failure.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Adding at the back keeps the order in which the handles were returned.
    LinkAtBack(List, &Record->Link);
    if (Name != nullptr) {
      break;
    }
  }
  return EFI_SUCCESS;
}

VOID FreeInterfaces(ListLink *List) {
  while (!IsListVacant(List)) {
    auto *Record = ListRecord<IfconfigInterface, &IfconfigInterface::Link>(PeekListFront(List));
    // The link lies inside the record, so it must leave the list before the record is released.
    // Config came from HandleProtocol and is not freed.
    UnlinkNode(&Record->Link);
    ReleasePool(Record->Info);
    ReleasePool(Record);
  }
}

SHELL_STATUS ListInterfaces(IfconfigRequest &Request) {
  // CollectInterfaces reports an unmatched name as success with an empty list, so it is noticed
  // only here. The loop below then prints nothing.
  if (IsListVacant(&Request.Interfaces)) {
    PrintNetwork1(STR_IFCONFIG_BAD_NAME);
  }
  for (IfconfigInterface &If :
       ListRange<IfconfigInterface, &IfconfigInterface::Link>(&Request.Interfaces)) {
    PrintInterface(If);
  }
  // PrintInterface puts a rule above each interface; this one closes the listing.
  PrintNetwork1(STR_IFCONFIG_RULE);
  return SHELL_SUCCESS;
}
