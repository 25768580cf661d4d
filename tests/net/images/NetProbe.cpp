// Test image for the network below IPv4: opens ARP and managed-network children on the first
// NIC and prints what they do. The load options name one action:
//   serve A.B.C.D SECONDS      an ARP child with that station address answers requests
//   resolve A.B.C.D...         station 192.0.2.9 resolves each address ("resolved IP MAC
//                              status MS": the MAC, the request's status and how long it took)
//   filter T1 T2 GROUP SECONDS COUNT
//                              two managed-network children take EtherTypes T1 and T2 (hex);
//                              the first joins the multicast MAC GROUP (12 hex digits); every
//                              frame received is printed ("child N type T dst MAC len L"),
//                              until COUNT frames came or the time is up
//   media SECONDS              prints the media state, then how long until it goes away
//   dhcp lease|collect|event   a DHCPv4 child asks for options 1, 3, 6 and 17 and prints the
//                              lease and those options of the reply; "collect" keeps every
//                              offer (EFI_NOT_READY) and chooses the one from 192.0.2.2;
//                              "event" starts with a completion event and waits for it
//   vlan                       prints the managed network's device path and largest packet,
//                              resolves 192.0.2.1 as 192.0.2.9 and sends it an ICMP echo
//                              request, printing the reply ("echo reply from IP seq N")
// Each action prints "ready" once it listens.
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/Arp.h"
#include "uefi/protocol/DevicePathToText.h"
#include "uefi/protocol/Dhcp4.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/ManagedNetwork.h"

// Runs one network action per start, chosen by the first word after the image name, and reports on
// the console. SplitLoadOptions must fill the word table first, since the actions read their
// arguments from it by position. MakeChild turns a service binding into a usable protocol and
// MakeArp adds the ARP settings; the actions then post requests with events and wait for those
// events against a timer. Besides the words, the shared state is the table of DHCP offers, which a
// callback fills while the DHCP driver works on the lease.
const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
};
const UINTN gImageLibraryCount = sizeof(gImageLibraries) / sizeof(gImageLibraries[0]);

namespace {

// The action name takes one slot, so "resolve" has room for seven addresses.
constexpr UINTN kMaxWords = 8;
CHAR16 gWords[kMaxWords][40];
UINTN gWordCount = 0;

void SplitLoadOptions(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Image)))) {
    return;
  }
  const auto *Line = static_cast<const CHAR16 *>(Image->LoadOptions);
  UINTN Chars = Image->LoadOptionsSize / sizeof(CHAR16);
  bool First = true; // the image's own name
  for (UINTN I = 0; I < Chars && Line[I] != 0;) {
    while (I < Chars && Line[I] == u' ') {
      ++I;
    }
    UINTN Length = 0;
    while (I < Chars && Line[I] != 0 && Line[I] != u' ') {
      // A word keeps 39 characters so that the terminator fits in 40. Further characters are
      // skipped but still belong to the same word.
      if (!First && gWordCount < kMaxWords && Length < 39) {
        gWords[gWordCount][Length++] = Line[I];
      }
      ++I;
    }
    // Spaces at the end of the line give a pass with Length 0, which must not become an empty
    // word.
    if (!First && Length != 0 && gWordCount < kMaxWords) {
      gWords[gWordCount++][Length] = 0;
    }
    First = false;
  }
}

// The loop ends at the first difference or at the end of A, so the last comparison is true only
// when both texts end there. "dhcp" against "dhc" compares "p" with the terminator and fails.
bool Same(const CHAR16 *A, const CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    ++A;
    ++B;
  }
  return *A == *B;
}

// Letters count as 10 to 15 whatever Base is, so the text has to suit the base. "1f" in base 16
// gives 1 * 16 + 15 = 31.
UINT64 Number(const CHAR16 *Text, UINT64 Base) {
  UINT64 V = 0;
  for (; *Text != 0; ++Text) {
    UINT64 D = *Text >= u'0' && *Text <= u'9'   ? UINT64(*Text - u'0')
               : *Text >= u'a' && *Text <= u'f' ? UINT64(*Text - u'a' + 10)
               : *Text >= u'A' && *Text <= u'F' ? UINT64(*Text - u'A' + 10)
                                                : 0;
    V = V * Base + D;
  }
  return V;
}

void Ip(const CHAR16 *Text, UINT8 Out[4]) {
  UINT64 Part = 0;
  UINTN N = 0;
  for (;; ++Text) {
    if (*Text == u'.' || *Text == 0) {
      // Parts after the fourth are read but not stored, as Out has room for four bytes.
      if (N < 4) {
        Out[N++] = UINT8(Part);
      }
      Part = 0;
      if (*Text == 0) {
        return;
      }
    } else {
      Part = Part * 10 + UINT64(*Text - u'0');
    }
  }
}

void PrintMac(const UINT8 *Mac) {
  PrintToConsole(u"%02x:%02x:%02x:%02x:%02x:%02x", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
}

// The first handle with Guid, or NULL.
EFI_HANDLE FirstWith(const EFI_GUID &Guid) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(
          ModuleBootServices->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles)) ||
      Count == 0) {
    return nullptr;
  }
  // The handle is copied out because the list that holds it is freed next.
  EFI_HANDLE First = Handles[0];
  ModuleBootServices->FreePool(Handles);
  return First;
}

// Creates a child through the service binding Guid on the first handle that has it and opens
// its protocol Child.
EFI_STATUS MakeChild(const EFI_GUID &Binding, const EFI_GUID &Child, VOID **Interface) {
  EFI_HANDLE Controller = FirstWith(Binding);
  EFI_SERVICE_BINDING_PROTOCOL *Sb = nullptr;
  if (Controller == nullptr || EFI_ERROR(ModuleBootServices->HandleProtocol(
                                   Controller, &Binding, reinterpret_cast<VOID **>(&Sb)))) {
    return EFI_NOT_FOUND;
  }
  // A NULL handle asks CreateChild to make a new one; any other value would mean adding the
  // protocol to an existing handle.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Sb->CreateChild(Sb, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ModuleBootServices->HandleProtocol(Handle, &Child, Interface);
}

EFI_STATUS MakeArp(const UINT8 Station[4], EFI_ARP_PROTOCOL **Arp) {
  EFI_STATUS Status = MakeChild(EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, EFI_ARP_PROTOCOL_GUID,
                                reinterpret_cast<VOID **>(Arp));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // StationAddress is a pointer to writable data, so the const Station cannot be passed as it is.
  UINT8 Address[4] = {Station[0], Station[1], Station[2], Station[3]};
  // Address type 0x0800 with length 4 means IPv4. Zero for the timeouts and the retry count leaves
  // those values to the ARP driver.
  EFI_ARP_CONFIG_DATA Config = {
      .SwAddressType = 0x0800,
      .SwAddressLength = 4,
      .StationAddress = Address,
      .EntryTimeOut = 0,
      .RetryCount = 0,
      .RetryTimeOut = 0,
  };
  return (*Arp)->Configure(*Arp, &Config);
}

// Waits for Event or Seconds; true when the event came.
bool WaitOrTimeout(EFI_EVENT Event, UINTN Milliseconds) {
  EFI_EVENT Timer = nullptr;
  ModuleBootServices->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer);
  // The limit is in milliseconds and the timer counts units of 100 ns: 5000 ms become 50000000
  // units, 5 seconds.
  ModuleBootServices->SetTimer(Timer, TimerRelative, UINT64(Milliseconds) * 10000);
  EFI_EVENT Events[2] = {Event, Timer};
  UINTN Index = 0;
  // Without an event just the timer is waited for, which turns the call into a plain sleep. The
  // event stands first in the array, so it wins when both are signalled.
  ModuleBootServices->WaitForEvent(Event != nullptr ? 2 : 1, Event != nullptr ? Events : &Timer,
                                   &Index);
  ModuleBootServices->CloseEvent(Timer);
  // Index 0 would be the timer when there is no event, so the event is tested as well.
  return Event != nullptr && Index == 0;
}

EFI_STATUS Serve() {
  if (gWordCount < 3) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Station[4];
  Ip(gWords[1], Station);
  EFI_ARP_PROTOCOL *Arp = nullptr;
  EFI_STATUS Status = MakeArp(Station, &Arp);
  PrintToConsole(u"arp %r\r\nready\r\n", Status);
  // The ARP driver answers the requests by itself while the image sits in this wait; the
  // configured child just has to stay alive.
  WaitOrTimeout(nullptr, UINTN(Number(gWords[2], 10)) * 1000);
  return Status;
}

EFI_STATUS Resolve() {
  const UINT8 Station[4] = {192, 0, 2, 9};
  EFI_ARP_PROTOCOL *Arp = nullptr;
  EFI_STATUS Status = MakeArp(Station, &Arp);
  PrintToConsole(u"arp %r\r\nready\r\n", Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // One event serves all the addresses in turn, because a CheckEvent that finds it signalled also
  // clears it for the next request.
  EFI_EVENT Resolved = nullptr;
  ModuleBootServices->CreateEvent(0, 0, nullptr, nullptr, &Resolved);
  for (UINTN W = 1; W < gWordCount; ++W) {
    UINT8 Target[4];
    Ip(gWords[W], Target);
    // Zeroed for each address, so one that did not resolve prints as zeros and not as the previous
    // answer.
    UINT8 Mac[32] = {};
    EFI_EVENT Clock = nullptr;
    ModuleBootServices->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Clock);
    ModuleBootServices->SetTimer(Clock, TimerPeriodic, 10000); // 1 ms ticks to count the wait
    // A cached address is returned at once with success. EFI_NOT_READY means the question is on
    // its way and Mac is filled before Resolved is signalled.
    Status = Arp->Request(Arp, Target, Resolved, Mac);
    UINTN Ms = 0;
    if (Status == EFI_NOT_READY) {
      // The event is checked before each tick, so Ms is the number of 1 ms ticks waited, up to
      // about 10 seconds. Status is not updated here, so an address that had to be asked for
      // prints with EFI_NOT_READY even when its MAC came.
      for (; Ms < 10000 && ModuleBootServices->CheckEvent(Resolved) != EFI_SUCCESS; ++Ms) {
        UINTN Index;
        ModuleBootServices->WaitForEvent(1, &Clock, &Index);
      }
    }
    ModuleBootServices->CloseEvent(Clock);
    PrintToConsole(u"resolved %s ", gWords[W]);
    PrintMac(Mac);
    PrintToConsole(u" %r %d\r\n", Status, Ms);
  }
  // Unresolved addresses do not make the action fail; the printed lines carry the results.
  return EFI_SUCCESS;
}

// Pairs a child with the one receive token it keeps posted. The driver writes into the token until
// its event is signalled, so a listener must stay where it is in memory meanwhile.
struct Listener {
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{};
};

EFI_STATUS Filter() {
  if (gWordCount < 6) {
    return EFI_INVALID_PARAMETER;
  }
  // Counts down over both children together, not for each one.
  UINT64 Left = Number(gWords[5], 10);
  Listener Children[2];
  for (UINTN I = 0; I < 2; ++I) {
    EFI_STATUS Status =
        MakeChild(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                  EFI_MANAGED_NETWORK_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Children[I].Mnp));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_MANAGED_NETWORK_CONFIG_DATA Config = {
        .ReceivedQueueTimeoutValue = 0,
        .TransmitQueueTimeoutValue = 0,
        .ProtocolTypeFilter = UINT16(Number(gWords[1 + I], 16)),
        .EnableUnicastReceive = TRUE,
        .EnableMulticastReceive = TRUE,
        .EnableBroadcastReceive = TRUE,
        .EnablePromiscuousReceive = FALSE,
        .FlushQueuesOnReset = TRUE,
        .EnableReceiveTimestamps = FALSE,
        .DisableBackgroundPolling = FALSE,
    };
    Status = Children[I].Mnp->Configure(Children[I].Mnp, &Config);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    ModuleBootServices->CreateEvent(0, 0, nullptr, nullptr, &Children[I].Token.Event);
    // Posted before "ready" is printed, so a frame sent in answer to that line finds a waiting
    // token.
    Status = Children[I].Mnp->Receive(Children[I].Mnp, &Children[I].Token);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_MAC_ADDRESS Group{};
  UINT64 G = Number(gWords[3], 16);
  for (UINTN B = 0; B < 6; ++B) {
    // The highest byte of the 48-bit number goes first: for 01005e000001, B = 0 shifts by 40 and
    // gives 01, and B = 2 shifts by 24 and gives 5e.
    Group.Addr[B] = UINT8(G >> (8 * (5 - B)));
  }
  PrintToConsole(u"join %r\r\nready\r\n", Children[0].Mnp->Groups(Children[0].Mnp, TRUE, &Group));
  EFI_EVENT Timer = nullptr;
  ModuleBootServices->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer);
  // Seconds become units of 100 ns. The timer is set once, so it limits the whole run and not the
  // gap between frames.
  ModuleBootServices->SetTimer(Timer, TimerRelative, Number(gWords[4], 10) * 10000000);
  while (Left > 0) {
    // With the timer last, an index below 2 is the child's own index, and a frame that is already
    // there is handled before the time-out.
    EFI_EVENT Events[3] = {Children[0].Token.Event, Children[1].Token.Event, Timer};
    UINTN Index = 0;
    ModuleBootServices->WaitForEvent(3, Events, &Index);
    if (Index == 2) {
      break;
    }
    Listener &L = Children[Index];
    EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = L.Token.Packet.RxData;
    // A token that completed without a frame is neither printed nor counted, just posted again
    // below.
    if (L.Token.Status == EFI_SUCCESS && Rx != nullptr) {
      PrintToConsole(u"child %d type %04x dst ", Index + 1, Rx->ProtocolType);
      PrintMac(static_cast<const UINT8 *>(Rx->DestinationAddress));
      PrintToConsole(u" len %d\r\n", Rx->DataLength);
      // Gives the buffer back to the managed network, so everything needed from Rx has to be
      // printed before this.
      ModuleBootServices->SignalEvent(Rx->RecycleEvent);
      --Left;
    }
    // The token is used again, and clearing the pointer keeps the recycled buffer from being taken
    // for a new frame.
    L.Token.Packet.RxData = nullptr;
    L.Mnp->Receive(L.Mnp, &L.Token);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Media() {
  if (gWordCount < 2) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  EFI_STATUS Status = MakeChild(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                EFI_MANAGED_NETWORK_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Mnp));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_NETWORK_MODE Mode{};
  // The NULL skips the child's own settings, as just the network mode is wanted.
  Mnp->GetModeData(Mnp, nullptr, &Mode);
  PrintToConsole(u"media %d\r\nready\r\n", Mode.MediaPresent);
  UINTN Limit = UINTN(Number(gWords[1], 10)) * 1000;
  // The state is read about every 10 ms, so a limit of 3 seconds allows 300 reads.
  for (UINTN Ms = 0; Ms < Limit; Ms += 10) {
    Mnp->GetModeData(Mnp, nullptr, &Mode);
    if (!Mode.MediaPresent) {
      PrintToConsole(u"media gone\r\n");
      return EFI_SUCCESS;
    }
    // Waiting on a timer instead of spinning gives the drivers below time to notice a change of
    // the link.
    WaitOrTimeout(nullptr, 10);
  }
  PrintToConsole(u"media stayed\r\n");
  // Both outcomes return success and differ only in the printed line.
  return EFI_SUCCESS;
}

void PrintIp(const UINT8 *A) {
  PrintToConsole(u"%d.%d.%d.%d", A[0], A[1], A[2], A[3]);
}

// The server id of an offer, or 0.0.0.0.
void ServerOf(EFI_DHCP4_PROTOCOL *Dhcp, EFI_DHCP4_PACKET *P, UINT8 Out[4]) {
  // Parse fills this with pointers into P, so the entries are good only as long as that packet is.
  EFI_DHCP4_PACKET_OPTION *List[64];
  // Goes in as the room in List and comes back as the number of options found.
  UINT32 Count = 64;
  // Set before parsing so that a packet that fails to parse, or has no such option, leaves
  // 0.0.0.0.
  Out[0] = Out[1] = Out[2] = Out[3] = 0;
  if (EFI_ERROR(Dhcp->Parse(Dhcp, P, &Count, List))) {
    return;
  }
  for (UINT32 I = 0; I < Count; ++I) {
    // Option 54 is the DHCP server identifier, an IPv4 address, hence the length test before four
    // bytes are copied.
    if (List[I]->OpCode == 54 && List[I]->Length == 4) {
      for (UINTN B = 0; B < 4; ++B) {
        Out[B] = List[I]->Data[B];
      }
    }
  }
}

// Pool copies of the offers, kept from the callback for one event to the callback for another. The
// chosen one is handed to the driver, so they must outlive the call that made them.
EFI_DHCP4_PACKET *gOffers[4];
UINTN gOfferCount = 0;

// The DHCP driver calls this while it works on a lease. An offer is printed, copied and put aside;
// when it is time to choose, the copies are searched. Other events are let through with success.
EFI_STATUS EFIAPI Collect(EFI_DHCP4_PROTOCOL *This, VOID *, EFI_DHCP4_STATE, EFI_DHCP4_EVENT Event,
                          EFI_DHCP4_PACKET *Packet, EFI_DHCP4_PACKET **NewPacket) {
  UINT8 Server[4];
  if (Event == Dhcp4RcvdOffer) {
    ServerOf(This, Packet, Server);
    PrintToConsole(u"offer from ");
    PrintIp(Server);
    PrintToConsole(u" yiaddr ");
    PrintIp(Packet->Dhcp4.Header.YourAddr.Addr);
    PrintToConsole(u"\r\n");
    // At most four offers are kept, and one that finds no room or no memory is printed but cannot
    // be chosen.
    if (gOfferCount < 4 &&
        !EFI_ERROR(ModuleBootServices->AllocatePool(
            EfiBootServicesData, Packet->Size, reinterpret_cast<VOID **>(&gOffers[gOfferCount])))) {
      // The count goes up only after the allocation succeeded, so entries below gOfferCount always
      // point to a packet.
      ModuleBootServices->CopyMem(gOffers[gOfferCount++], Packet, Packet->Size);
    }
    // Tells the driver to go on collecting instead of settling on this offer.
    return EFI_NOT_READY;
  }
  if (Event == Dhcp4SelectOffer && NewPacket != nullptr) {
    for (UINTN I = 0; I < gOfferCount; ++I) {
      ServerOf(This, gOffers[I], Server);
      // Without a match *NewPacket is left as the driver set it, and so is the choice.
      if (Server[0] == 192 && Server[1] == 0 && Server[2] == 2 && Server[3] == 2) {
        *NewPacket = gOffers[I];
        PrintToConsole(u"chose 192.0.2.2\r\n");
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Dhcp() {
  if (gWordCount < 2) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_DHCP4_PROTOCOL *Dhcp = nullptr;
  EFI_STATUS Status = MakeChild(EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_DHCP4_PROTOCOL_GUID,
                                reinterpret_cast<VOID **>(&Dhcp));
  if (EFI_ERROR(Status)) {
    PrintToConsole(u"child %r\r\n", Status);
    return Status;
  }
  // Option 55 is the parameter request list in its wire form: code, length, then the wanted option
  // codes. All members are bytes, so there is no padding, and Length has to equal the number of
  // codes.
  struct {
    UINT8 Code, Length, Data[4];
  } Request = {55, 4, {1, 3, 6, 17}};
  EFI_DHCP4_PACKET_OPTION *Options[1] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(&Request)};
  // Zeros leave the retry settings to the driver and mean no callback, unless "collect" sets one
  // below.
  EFI_DHCP4_CONFIG_DATA Config = {};
  Config.OptionCount = 1;
  Config.OptionList = Options;
  bool Collecting = Same(gWords[1], u"collect");
  if (Collecting) {
    Config.Dhcp4Callback = Collect;
  }
  Status = Dhcp->Configure(Dhcp, &Config);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PrintToConsole(u"ready\r\n");
  if (Same(gWords[1], u"event")) {
    EFI_EVENT Done = nullptr;
    ModuleBootServices->CreateEvent(0, 0, nullptr, nullptr, &Done);
    // With an event Start returns without waiting for the lease, so the status printed next is
    // that of starting. The outcome shows in the wait and in the mode data.
    Status = Dhcp->Start(Dhcp, Done);
    PrintToConsole(u"start %r\r\n", Status);
    bool Came = WaitOrTimeout(Done, 60000);
    PrintToConsole(u"completion %a\r\n", Came ? "signalled" : "missing");
  } else {
    // Without an event Start returns only when the exchange is over, so Status tells how it ended.
    Status = Dhcp->Start(Dhcp, nullptr);
    PrintToConsole(u"start %r\r\n", Status);
  }
  EFI_DHCP4_MODE_DATA Mode;
  Dhcp->GetModeData(Dhcp, &Mode);
  PrintToConsole(u"state %d address ", Mode.State);
  PrintIp(Mode.ClientAddress.Addr);
  PrintToConsole(u" mask ");
  PrintIp(Mode.SubnetMask.Addr);
  PrintToConsole(u" router ");
  PrintIp(Mode.RouterAddress.Addr);
  PrintToConsole(u" server ");
  PrintIp(Mode.ServerAddress.Addr);
  PrintToConsole(u" lease %d\r\n", Mode.LeaseTime);
  // Without a reply there are no options to print, and the status of Start is the result.
  if (Mode.ReplyPacket == nullptr) {
    return Status;
  }
  UINT32 Count = 0;
  // A count of 0 and no list ask just for the number of options, so EFI_BUFFER_TOO_SMALL is the
  // expected status for a reply that has some. Count is printed in a second call because Parse
  // changes it in this one.
  PrintToConsole(u"parse %r", Dhcp->Parse(Dhcp, Mode.ReplyPacket, &Count, nullptr));
  PrintToConsole(u" %d\r\n", Count);
  EFI_DHCP4_PACKET_OPTION *List[64];
  // Keeps Parse from being told of more slots than List has.
  Count = Count > 64 ? 64 : Count;
  Dhcp->Parse(Dhcp, Mode.ReplyPacket, &Count, List);
  for (UINT32 I = 0; I < Count; ++I) {
    UINT8 Code = List[I]->OpCode;
    // Shows just the four options that were asked for, as a reply also carries others such as the
    // message type.
    if (Code != 1 && Code != 3 && Code != 6 && Code != 17) {
      continue;
    }
    PrintToConsole(u"option %d ", Code);
    for (UINTN B = 0; B < List[I]->Length; ++B) {
      PrintToConsole(u"%02x", List[I]->Data[B]);
    }
    PrintToConsole(u"\r\n");
  }
  // Comes after the options are printed because List points into the reply packet that the driver
  // handed out.
  Dhcp->Stop(Dhcp);
  Dhcp->GetModeData(Dhcp, &Mode);
  PrintToConsole(u"stopped %d\r\n", Mode.State);
  return Status;
}

// Adds the data as big-endian 16-bit words, folds the carries back in and inverts the result. Size
// has to be even, since a last single byte would not be added, and the checksum field has to be
// zero beforehand.
UINT16 InternetChecksum(const UINT8 *Data, UINTN Size) {
  UINT32 Sum = 0;
  for (UINTN I = 0; I + 1 < Size; I += 2) {
    Sum += UINT32(Data[I] << 8 | Data[I + 1]);
  }
  // Repeats because adding the carry can produce another one. A sum of 0x20930 folds to 0x0932,
  // and inverting that gives 0xf6cd.
  while (Sum >> 16 != 0) {
    Sum = (Sum & 0xffff) + (Sum >> 16);
  }
  return UINT16(~Sum);
}

EFI_STATUS Vlan() {
  EFI_HANDLE Service = FirstWith(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID);
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  // The path is extra output: if a protocol is not there, this part is skipped and the probe goes
  // on.
  if (Service != nullptr &&
      !EFI_ERROR(ModuleBootServices->HandleProtocol(Service, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                    reinterpret_cast<VOID **>(&Path))) &&
      !EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, nullptr,
                                                    reinterpret_cast<VOID **>(&ToText)))) {
    CHAR16 *Text = ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
    PrintToConsole(u"path %s\r\n", Text);
    // The converter allocates the text for its caller, who has to free it.
    ModuleBootServices->FreePool(Text);
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  EFI_STATUS Status = MakeChild(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                EFI_MANAGED_NETWORK_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Mnp));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Takes in unicast IPv4 frames only, which keeps broadcast and multicast traffic from using up
  // the tries for the reply.
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {
      .ReceivedQueueTimeoutValue = 0,
      .TransmitQueueTimeoutValue = 0,
      .ProtocolTypeFilter = 0x0800,
      .EnableUnicastReceive = TRUE,
      .EnableMulticastReceive = FALSE,
      .EnableBroadcastReceive = FALSE,
      .EnablePromiscuousReceive = FALSE,
      .FlushQueuesOnReset = TRUE,
      .EnableReceiveTimestamps = FALSE,
      .DisableBackgroundPolling = FALSE,
  };
  Mnp->Configure(Mnp, &Config);
  EFI_SIMPLE_NETWORK_MODE Mode{};
  Mnp->GetModeData(Mnp, nullptr, &Mode);
  PrintToConsole(u"max %d\r\n", Mode.MaxPacketSize);
  const UINT8 Station[4] = {192, 0, 2, 9}, Peer[4] = {192, 0, 2, 1};
  EFI_ARP_PROTOCOL *Arp = nullptr;
  Status = MakeArp(Station, &Arp);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_EVENT Resolved = nullptr;
  ModuleBootServices->CreateEvent(0, 0, nullptr, nullptr, &Resolved);
  EFI_MAC_ADDRESS PeerMac{};
  UINT8 Target[4] = {192, 0, 2, 1};
  Status = Arp->Request(Arp, Target, Resolved, PeerMac.Addr);
  // Success means the address was cached and is already in PeerMac, so there is nothing to wait
  // for.
  if (Status == EFI_NOT_READY) {
    WaitOrTimeout(Resolved, 5000);
  }
  PrintToConsole(u"peer ");
  PrintMac(PeerMac.Addr);
  PrintToConsole(u"\r\n");
  // An echo request: IPv4 header, ICMP header and 8 bytes of data.
  UINT8 Packet[36] = {0x45, 0, 0, 36, 0, 1, 0, 0, 64, 1, 0, 0};
  // The source address sits at offset 12 of the IPv4 header and the destination at 16. Both must
  // be in place before the header checksum, which covers them.
  ModuleBootServices->CopyMem(Packet + 12, const_cast<UINT8 *>(Station), 4);
  ModuleBootServices->CopyMem(Packet + 16, const_cast<UINT8 *>(Peer), 4);
  // Covers the 20 header bytes with a zero checksum field. For these addresses the result is
  // 0xf6cd, stored high byte first as f6 and cd.
  UINT16 Sum = InternetChecksum(Packet, 20);
  Packet[10] = UINT8(Sum >> 8);
  Packet[11] = UINT8(Sum);
  // Type 8 is an echo request, followed by the code, an empty checksum, identifier 0x1234,
  // sequence number 1 and the data.
  const UINT8 Echo[16] = {8, 0, 0, 0, 0x12, 0x34, 0, 1, 'p', 'r', 'o', 'b', 'e', '!', '!', '!'};
  ModuleBootServices->CopyMem(Packet + 20, const_cast<UINT8 *>(Echo), 16);
  // The ICMP checksum covers its own header and data but not the IPv4 header. The words add up to
  // 0x1804b, which folds to 0x804c and inverts to 0x7fb3.
  Sum = InternetChecksum(Packet + 20, 16);
  Packet[22] = UINT8(Sum >> 8);
  Packet[23] = UINT8(Sum);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx = {};
  // With a destination given and the header length left at 0, the managed network builds the media
  // header itself, so the packet starts at the IPv4 header.
  Tx.DestinationAddress = &PeerMac;
  Tx.ProtocolType = 0x0800;
  Tx.DataLength = sizeof(Packet);
  Tx.FragmentCount = 1;
  // One fragment holds the whole packet, so its length equals DataLength, as the fragment lengths
  // have to add up to it.
  Tx.FragmentTable[0] = {sizeof(Packet), Packet};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Sent = {};
  ModuleBootServices->CreateEvent(0, 0, nullptr, nullptr, &Sent.Event);
  Sent.Packet.TxData = &Tx;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Reply = {};
  ModuleBootServices->CreateEvent(0, 0, nullptr, nullptr, &Reply.Event);
  // Posted before the transmit, so that a quick reply finds a token waiting.
  Mnp->Receive(Mnp, &Reply);
  PrintToConsole(u"transmit %r\r\n", Mnp->Transmit(Mnp, &Sent));
  // Looks at up to ten frames and waits up to 5 seconds for each. An unrelated IPv4 frame uses up
  // a try, and silence ends the loop.
  for (UINTN Tries = 0; Tries < 10 && WaitOrTimeout(Reply.Event, 5000); ++Tries) {
    EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Reply.Packet.RxData;
    if (Reply.Status != EFI_SUCCESS || Rx == nullptr) {
      break;
    }
    const auto *Ip = static_cast<const UINT8 *>(Rx->PacketData);
    // 28 bytes are a 20-byte IPv4 header without options and an 8-byte ICMP header. Byte 9 is the
    // protocol, 1 for ICMP, and byte 20 the ICMP type, 0 for an echo reply.
    if (Rx->DataLength >= 28 && Ip[9] == 1 && Ip[20] == 0) {
      PrintToConsole(u"echo reply from ");
      PrintIp(Ip + 12);
      // The sequence number is 6 bytes into the ICMP header, at 20 + 6 = 26, high byte first: 0
      // and 1 print as 1.
      PrintToConsole(u" seq %d\r\n", Ip[26] << 8 | Ip[27]);
      ModuleBootServices->SignalEvent(Rx->RecycleEvent);
      return EFI_SUCCESS;
    }
    // An unrelated frame goes back to the driver before the same token is posted for the next one.
    ModuleBootServices->SignalEvent(Rx->RecycleEvent);
    Reply.Packet.RxData = nullptr;
    Mnp->Receive(Mnp, &Reply);
  }
  PrintToConsole(u"no echo reply\r\n");
  return EFI_TIMEOUT;
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  SplitLoadOptions(ImageHandle);
  // Without an action there is nothing to run, and gWords[0] would be empty.
  if (gWordCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Same(gWords[0], u"serve")) {
    return Serve();
  }
  if (Same(gWords[0], u"resolve")) {
    return Resolve();
  }
  if (Same(gWords[0], u"filter")) {
    return Filter();
  }
  if (Same(gWords[0], u"media")) {
    return Media();
  }
  if (Same(gWords[0], u"dhcp")) {
    return Dhcp();
  }
  if (Same(gWords[0], u"vlan")) {
    return Vlan();
  }
  // An unknown action name ends with the same status as a missing one or too few arguments.
  return EFI_INVALID_PARAMETER;
}
