// Test application for the IPv4 configuration service: prints and sets the items of every
// interface that has EFI_IP4_CONFIG2_PROTOCOL. The load options are commands separated by ";":
//   show                         every interface's items, one line each ("eth0 policy static")
//   set IF policy static|dhcp    SetData of one item, printing its status ("set eth0 policy
//   set IF manual A M|none        Success"); "none" clears the item
//   set IF gateway A...|none
//   set IF dns A...|none
//   wait IF SECONDS              until IF has an address ("wait eth0 192.0.2.100" or
//                                "wait eth0 none")
//   stall SECONDS
//   rebuild                      stops the IPv4 driver on every ARP child it opened
//   reconnect [IF]               stops it on its managed-network children (the services go; with
//                                IF only that interface's), then connects every controller again
//   maxpacket IF                 an IPv4 child's largest datagram ("maxpacket eth0 1480")
// The status of the last failing command is the image's.
#include "commonlib/netaddr/NetAddress.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/WideString.h"
#include "uefi/protocol/Arp.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/Ip4Config2.h"
#include "uefi/protocol/LoadedImage.h"

// Cuts the load options into a fixed table of words, splits that table into commands at words that
// are just ";", and runs the commands in order against the IPv4 configuration services. ReadWords
// must fill the table before ImageMain looks at it; RunCommand then gets a slice of it and picks
// the handler. Handlers look up their interface by name each time, since an earlier rebuild or
// reconnect may have taken the services away and brought up new ones. The word table is the state
// the commands share, and results go to the console and into the returned status.
const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
};
const UINTN gImageLibraryCount = sizeof(gImageLibraries) / sizeof(gImageLibraries[0]);

namespace {

// The words of all commands together share these slots, and each ";" takes one too. Words beyond
// the limit are dropped.
constexpr UINTN kMaxArgs = 64;
// Includes the terminator, so a word keeps at most 47 characters.
constexpr UINTN kArgChars = 48;
CHAR16 gArgs[kMaxArgs][kArgChars];
UINTN gArgCount = 0;

// The load options as words; the first word (the image's own name) is left out.
VOID ReadWords(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Image))) ||
      Image->LoadOptions == nullptr) {
    return;
  }
  const auto *Text = static_cast<const CHAR16 *>(Image->LoadOptions);
  // LoadOptionsSize is in bytes. The loops below also stop at a zero character, because the size
  // may count a terminator.
  UINTN Length = Image->LoadOptionsSize / sizeof(CHAR16);
  // Counts every word met, the image name included, while gArgCount counts those stored.
  UINTN Word = 0;
  for (UINTN I = 0; I < Length && Text[I] != 0;) {
    if (Text[I] == u' ') {
      ++I;
      continue;
    }
    UINTN Chars = 0;
    for (; I < Length && Text[I] != 0 && Text[I] != u' '; ++I) {
      // The + 1 keeps one place for the terminator. Characters that do not fit are still consumed,
      // otherwise the tail of a long word would come back as a word of its own.
      if (Word > 0 && gArgCount < kMaxArgs && Chars + 1 < kArgChars) {
        gArgs[gArgCount][Chars++] = Text[I];
      }
    }
    // "Ip4Cfg.efi wait eth0 5" ends with "wait", "eth0" and "5" stored and gArgCount at 3, as the
    // first word only moves Word from 0 to 1.
    if (Word++ > 0 && gArgCount < kMaxArgs) {
      gArgs[gArgCount++][Chars] = 0;
    }
  }
}

BOOLEAN Is(const CHAR16 *A, const CHAR16 *B) {
  return CompareWide(A, B) == 0;
}

// Stops at the first character that is not a digit: "15" goes 1, then 1 * 10 + 5 = 15, and a text
// without leading digits gives 0.
UINTN Decimal(const CHAR16 *Text) {
  UINTN Value = 0;
  for (; *Text >= u'0' && *Text <= u'9'; ++Text) {
    Value = Value * 10 + UINTN(*Text - u'0');
  }
  return Value;
}

VOID PrintIp(const EFI_IPv4_ADDRESS &A) {
  PrintToConsole(u"%d.%d.%d.%d", A.Addr[0], A.Addr[1], A.Addr[2], A.Addr[3]);
}

// The handles with a protocol (a pool buffer for the caller, NULL when none).
EFI_HANDLE *HandlesWith(const EFI_GUID &Guid, UINTN *Count) {
  EFI_HANDLE *Handles = nullptr;
  *Count = 0;
  // On failure the count is zero as well as the pointer NULL, so callers can loop without a test
  // and need one only before FreePool.
  if (EFI_ERROR(
          ModuleBootServices->LocateHandleBuffer(ByProtocol, &Guid, nullptr, Count, &Handles))) {
    *Count = 0;
    return nullptr;
  }
  return Handles;
}

// The interface information of a configuration service (a pool buffer, routes behind it).
EFI_IP4_CONFIG2_INTERFACE_INFO *InterfaceInfo(EFI_IP4_CONFIG2_PROTOCOL *Config) {
  // A first call with no room asks for the size, which depends on the number of routes. The
  // expected answer is EFI_BUFFER_TOO_SMALL, and anything else counts as no information.
  UINTN Size = 0;
  if (Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  VOID *Info = ObtainZeroedPool(Size);
  // If the second call fails the buffer is released here, so a caller has to release only a
  // pointer that is not NULL.
  if (Info != nullptr &&
      EFI_ERROR(Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, Info))) {
    ReleasePool(Info);
    Info = nullptr;
  }
  return static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Info);
}

// The configuration service whose interface is Name, and its controller.
EFI_IP4_CONFIG2_PROTOCOL *FindInterface(const CHAR16 *Name, EFI_HANDLE *Controller = nullptr) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = HandlesWith(EFI_IP4_CONFIG2_PROTOCOL_GUID, &Count);
  EFI_IP4_CONFIG2_PROTOCOL *Found = nullptr;
  // Ends at the first match, so with two interfaces of the same name the one listed first wins.
  for (UINTN I = 0; I < Count && Found == nullptr; ++I) {
    // Starts as NULL for each handle, so a handle whose protocol cannot be fetched is passed over
    // instead of reusing the previous service.
    EFI_IP4_CONFIG2_PROTOCOL *Config = nullptr;
    ModuleBootServices->HandleProtocol(Handles[I], &EFI_IP4_CONFIG2_PROTOCOL_GUID,
                                       reinterpret_cast<VOID **>(&Config));
    EFI_IP4_CONFIG2_INTERFACE_INFO *Info = Config != nullptr ? InterfaceInfo(Config) : nullptr;
    if (Info != nullptr && Is(Info->Name, Name)) {
      Found = Config;
      // Written only on a match. A caller's variable keeps its old value when the name is not
      // found.
      if (Controller != nullptr) {
        *Controller = Handles[I];
      }
    }
    // The name lives inside this buffer, so it is released only after the comparison, for matches
    // and misses alike.
    if (Info != nullptr) {
      ReleasePool(Info);
    }
  }
  if (Handles != nullptr) {
    ModuleBootServices->FreePool(Handles);
  }
  return Found;
}

// Prints "IF NAME A B ..." for an item of addresses, or its status.
VOID ShowAddresses(const CHAR16 *If, EFI_IP4_CONFIG2_PROTOCOL *Config,
                   EFI_IP4_CONFIG2_DATA_TYPE Type, const CHAR16 *Label) {
  EFI_IPv4_ADDRESS List[32];
  // Goes in as the room in List, 32 addresses or 128 bytes, and comes back as the bytes really
  // stored.
  UINTN Size = sizeof(List);
  EFI_STATUS Status = Config->GetData(Config, Type, &Size, List);
  // The label comes before the status test, so an item that cannot be read still gets its line,
  // ending in the status.
  PrintToConsole(u"%s %s", If, Label);
  if (EFI_ERROR(Status)) {
    PrintToConsole(u" %r\r\n", Status);
    return;
  }
  // A manual address is stored as address and mask, so its 8 bytes give two entries here and print
  // as a pair.
  for (UINTN I = 0; I < Size / sizeof(EFI_IPv4_ADDRESS); ++I) {
    PrintToConsole(u" ");
    PrintIp(List[I]);
  }
  PrintToConsole(u"\r\n");
}

VOID ShowInterface(EFI_IP4_CONFIG2_PROTOCOL *Config) {
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info = InterfaceInfo(Config);
  if (Info == nullptr) {
    PrintToConsole(u"? no interface information\r\n");
    return;
  }
  // Points into Info, as the route table does, so Info must stay allocated until the last line
  // that prints the name.
  const CHAR16 *If = Info->Name;
  PrintToConsole(u"%s type %d mac ", If, Info->IfType);
  // 32 is the size of the address array in EFI_MAC_ADDRESS and bounds the read whatever
  // HwAddressSize says.
  for (UINT32 I = 0; I < Info->HwAddressSize && I < 32; ++I) {
    PrintToConsole(u"%02X", Info->HwAddress.Addr[I]);
  }
  PrintToConsole(u"\r\n%s address ", If);
  PrintIp(Info->StationAddress);
  PrintToConsole(u" mask ");
  PrintIp(Info->SubnetMask);
  PrintToConsole(u"\r\n");
  for (UINT32 R = 0; R < Info->RouteTableSize; ++R) {
    PrintToConsole(u"%s route ", If);
    PrintIp(Info->RouteTable[R].SubnetAddress);
    PrintToConsole(u" ");
    PrintIp(Info->RouteTable[R].SubnetMask);
    PrintToConsole(u" ");
    PrintIp(Info->RouteTable[R].GatewayAddress);
    PrintToConsole(u"\r\n");
  }
  UINT32 Policy = 0;
  UINTN Size = sizeof(Policy);
  EFI_STATUS Status = Config->GetData(Config, Ip4Config2DataTypePolicy, &Size, &Policy);
  // A failed read prints "?", so it cannot be mistaken for the static policy, which is the answer
  // for any value other than DHCP.
  PrintToConsole(u"%s policy %s\r\n", If,
                 EFI_ERROR(Status)                ? u"?"
                 : Policy == Ip4Config2PolicyDhcp ? u"dhcp"
                                                  : u"static");
  ShowAddresses(If, Config, Ip4Config2DataTypeManualAddress, u"manual");
  ShowAddresses(If, Config, Ip4Config2DataTypeGateway, u"gateway");
  ShowAddresses(If, Config, Ip4Config2DataTypeDnsServer, u"dns");
  ReleasePool(Info);
}

EFI_STATUS Show() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = HandlesWith(EFI_IP4_CONFIG2_PROTOCOL_GUID, &Count);
  for (UINTN I = 0; I < Count; ++I) {
    EFI_IP4_CONFIG2_PROTOCOL *Config = nullptr;
    if (!EFI_ERROR(ModuleBootServices->HandleProtocol(Handles[I], &EFI_IP4_CONFIG2_PROTOCOL_GUID,
                                                      reinterpret_cast<VOID **>(&Config)))) {
      ShowInterface(Config);
    }
  }
  // Counts the handles found, including one whose service could not be opened and so printed
  // nothing above.
  PrintToConsole(u"interfaces %d\r\n", Count);
  if (Handles != nullptr) {
    ModuleBootServices->FreePool(Handles);
  }
  return EFI_SUCCESS;
}

// set IF ITEM VALUE...: Args[0] is IF.
EFI_STATUS Set(CHAR16 (*Args)[kArgChars], UINTN Count) {
  // The interface, the item and at least one value are needed; clearing an item takes the word
  // "none" as that value.
  if (Count < 3) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_IP4_CONFIG2_PROTOCOL *Config = FindInterface(Args[0]);
  if (Config == nullptr) {
    PrintToConsole(u"set %s: no such interface\r\n", Args[0]);
    return EFI_NOT_FOUND;
  }
  EFI_IPv4_ADDRESS Values[16];
  // The number of 32-bit values to send, which are addresses or the single policy value.
  UINTN Values32 = 0;
  UINT32 Policy = 0;
  // Addresses are the usual case, and the policy branch points Data at its own variable instead.
  VOID *Data = Values;
  EFI_IP4_CONFIG2_DATA_TYPE Type;
  const CHAR16 *Item = Args[1];
  if (Is(Item, u"policy")) {
    Type = Ip4Config2DataTypePolicy;
    Policy = Is(Args[2], u"dhcp") ? Ip4Config2PolicyDhcp : Ip4Config2PolicyStatic;
    Data = &Policy;
    Values32 = 1;
  } else {
    Type = Is(Item, u"manual")    ? Ip4Config2DataTypeManualAddress
           : Is(Item, u"gateway") ? Ip4Config2DataTypeGateway
           : Is(Item, u"dns")     ? Ip4Config2DataTypeDnsServer
                                  : Ip4Config2DataTypeMaximum;
    // The Maximum enumerator stands for an unknown item name here and is never passed to SetData.
    if (Type == Ip4Config2DataTypeMaximum) {
      return EFI_INVALID_PARAMETER;
    }
    // Values start at index 2, after the interface and the item. "none" ends the list, so on its
    // own it leaves the count at 0.
    for (UINTN I = 2; I < Count && Values32 < 16 && !Is(Args[I], u"none"); ++I) {
      // One address that does not convert ends the command before SetData, so the service never
      // gets part of a list.
      if (EFI_ERROR(ConvertTextToIp4(Args[I], Values[Values32].Addr))) {
        return EFI_INVALID_PARAMETER;
      }
      ++Values32;
    }
  }
  // An address with its mask makes 2 * 4 = 8 bytes, the policy 4. A size of 0 goes with a NULL
  // pointer, which is how the protocol is told to clear an item.
  UINTN Size = Values32 * 4;
  EFI_STATUS Status = Config->SetData(Config, Type, Size, Size != 0 ? Data : nullptr);
  PrintToConsole(u"set %s %s %r\r\n", Args[0], Item, Status);
  return Status;
}

EFI_STATUS Wait(const CHAR16 *If, UINTN Seconds) {
  EFI_IP4_CONFIG2_PROTOCOL *Config = FindInterface(If);
  if (Config == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Looks ten times a second, with one look before the first delay: 5 seconds give 51 looks, and 0
  // seconds still give one.
  for (UINTN Tenth = 0; Tenth <= Seconds * 10; ++Tenth) {
    EFI_IP4_CONFIG2_INTERFACE_INFO *Info = InterfaceInfo(Config);
    if (Info != nullptr && (Info->StationAddress.Addr[0] | Info->StationAddress.Addr[1] |
                            Info->StationAddress.Addr[2] | Info->StationAddress.Addr[3]) != 0) {
      PrintToConsole(u"wait %s ", If);
      PrintIp(Info->StationAddress);
      PrintToConsole(u"\r\n");
      ReleasePool(Info);
      return EFI_SUCCESS;
    }
    if (Info != nullptr) {
      ReleasePool(Info);
    }
    // Stall counts microseconds, so this is a tenth of a second.
    ModuleBootServices->Stall(100000);
  }
  PrintToConsole(u"wait %s none\r\n", If);
  return EFI_TIMEOUT;
}

// The IPv4 driver's binding handle, found by its name.
EFI_HANDLE Ipv4Driver() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = HandlesWith(EFI_COMPONENT_NAME2_PROTOCOL_GUID, &Count);
  EFI_HANDLE Found = nullptr;
  for (UINTN I = 0; I < Count && Found == nullptr; ++I) {
    EFI_COMPONENT_NAME2_PROTOCOL *Names = nullptr;
    CHAR16 *Name = nullptr;
    // The order matters: Names is valid only once HandleProtocol succeeded, and Name only once
    // GetDriverName did. The name string belongs to the driver and is not freed.
    if (!EFI_ERROR(ModuleBootServices->HandleProtocol(
            Handles[I], &EFI_COMPONENT_NAME2_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Names))) &&
        !EFI_ERROR(Names->GetDriverName(Names, "en", &Name)) &&
        Is(Name, u"IP4 Network Service Driver")) {
      Found = Handles[I];
    }
  }
  if (Handles != nullptr) {
    ModuleBootServices->FreePool(Handles);
  }
  return Found;
}

// Disconnects the IPv4 driver from every handle with Guid that it opened for Controller (any
// controller when NULL); the number of handles it left.
UINTN StopDriverOn(const EFI_GUID &Guid, EFI_HANDLE Controller = nullptr) {
  EFI_HANDLE Driver = Ipv4Driver();
  UINTN Count = 0;
  EFI_HANDLE *Handles = HandlesWith(Guid, &Count);
  UINTN Stopped = 0;
  // Without the IPv4 driver the loop does not run and the result is 0.
  for (UINTN I = 0; I < Count && Driver != nullptr; ++I) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Opens = 0;
    BOOLEAN Ours = FALSE;
    if (!EFI_ERROR(
            ModuleBootServices->OpenProtocolInformation(Handles[I], &Guid, &Entries, &Opens))) {
      for (UINTN E = 0; E < Opens; ++E) {
        // The driver has a handle in use when it opened the protocol BY_DRIVER. The attributes are
        // tested with a mask because other bits may be set too, and a match found in an earlier
        // entry is kept.
        Ours = Ours || (Entries[E].AgentHandle == Driver &&
                        (Entries[E].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
                        (Controller == nullptr || Entries[E].ControllerHandle == Controller));
      }
      ModuleBootServices->FreePool(Entries);
    }
    // Naming the driver leaves other drivers on the handle alone, and the NULL child means all
    // that it manages there. Only successful disconnects are counted.
    if (Ours && !EFI_ERROR(ModuleBootServices->DisconnectController(Handles[I], Driver, nullptr))) {
      ++Stopped;
    }
  }
  if (Handles != nullptr) {
    ModuleBootServices->FreePool(Handles);
  }
  return Stopped;
}

EFI_STATUS Reconnect(const CHAR16 *If) {
  EFI_HANDLE Controller = nullptr;
  // With no name the lookup is skipped and Controller stays NULL, which StopDriverOn takes as any
  // controller.
  if (If != nullptr && FindInterface(If, &Controller) == nullptr) {
    return EFI_NOT_FOUND;
  }
  PrintToConsole(u"reconnect stopped %d\r\n",
                 StopDriverOn(EFI_MANAGED_NETWORK_PROTOCOL_GUID, Controller));
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // The handles are listed after the disconnects, so the list does not hold handles that went away
  // with them.
  if (!EFI_ERROR(
          ModuleBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    for (UINTN I = 0; I < Count; ++I) {
      // TRUE connects recursively, so drivers also start on the child handles that others create.
      // The status is ignored because many handles have no driver to connect.
      ModuleBootServices->ConnectController(Handles[I], nullptr, nullptr, TRUE);
    }
    ModuleBootServices->FreePool(Handles);
  }
  return EFI_SUCCESS;
}

EFI_STATUS MaxPacket(const CHAR16 *If) {
  EFI_HANDLE Controller = nullptr;
  if (FindInterface(If, &Controller) == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  // From here each step runs only if the one before succeeded, so a failure falls through to the
  // printed line and the clean-up.
  EFI_STATUS Status = ModuleBootServices->HandleProtocol(
      Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Binding));
  EFI_HANDLE Child = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = Binding->CreateChild(Binding, &Child);
  }
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = ModuleBootServices->HandleProtocol(Child, &EFI_IP4_PROTOCOL_GUID,
                                                reinterpret_cast<VOID **>(&Ip4));
  }
  // Zeroed so that the line prints zeros next to the status when the mode data was not read.
  EFI_IP4_MODE_DATA Mode{};
  if (!EFI_ERROR(Status)) {
    Status = Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr);
  }
  PrintToConsole(u"maxpacket %s %d %r started %d icmp %d\r\n", If, Mode.MaxPacketSize, Status,
                 Mode.IsStarted, Mode.IcmpTypeCount);
  // A child exists only if Binding was found, so Binding can be used here without another test.
  if (Child != nullptr) {
    Binding->DestroyChild(Binding, Child);
  }
  return Status;
}

EFI_STATUS RunCommand(CHAR16 (*Args)[kArgChars], UINTN Count) {
  // A trailing ";" or two in a row make an empty command, which counts as success.
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  const CHAR16 *Name = Args[0];
  if (Is(Name, u"show")) {
    return Show();
  }
  if (Is(Name, u"set")) {
    // Dropping the command's name makes the interface Args[0] in Set.
    return Set(Args + 1, Count - 1);
  }
  // The number of words is part of the match, so "wait eth0" without a time ends up as an unknown
  // command.
  if (Is(Name, u"wait") && Count == 3) {
    return Wait(Args[1], Decimal(Args[2]));
  }
  if (Is(Name, u"stall") && Count == 2) {
    // Seconds become microseconds: "stall 2" waits 2000000.
    return ModuleBootServices->Stall(Decimal(Args[1]) * 1000000);
  }
  if (Is(Name, u"rebuild")) {
    PrintToConsole(u"rebuild stopped %d\r\n", StopDriverOn(EFI_ARP_PROTOCOL_GUID));
    return EFI_SUCCESS;
  }
  if (Is(Name, u"reconnect") && Count <= 2) {
    return Reconnect(Count == 2 ? Args[1] : nullptr);
  }
  if (Is(Name, u"maxpacket") && Count == 2) {
    return MaxPacket(Args[1]);
  }
  PrintToConsole(u"unknown command %s\r\n", Name);
  return EFI_INVALID_PARAMETER;
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  ReadWords(ImageHandle);
  if (gArgCount == 0) {
    return Show();
  }
  EFI_STATUS Result = EFI_SUCCESS;
  UINTN Start = 0;
  // Goes one past the last word so that a final command without ";" runs too. For "show ; wait
  // eth0 5", I = 1 runs one word from 0 and sets Start to 2, then I = 5 runs three words from 2.
  for (UINTN I = 0; I <= gArgCount; ++I) {
    // The end test comes first, which keeps gArgs[I] from being read past the last stored word.
    if (I == gArgCount || Is(gArgs[I], u";")) {
      EFI_STATUS Status = RunCommand(gArgs + Start, I - Start);
      // A failing command does not stop the ones after it, and a later success does not wipe out
      // its status.
      Result = EFI_ERROR(Status) ? Status : Result;
      Start = I + 1;
    }
  }
  return Result;
}
