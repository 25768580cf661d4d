// Test application for the IPv4 driver's children: builds UDP datagrams (checksum 0) over
// EFI_IP4_PROTOCOL children on the first IPv4 service and prints what the children receive.
// The load options name one scenario:
//   deliver   three children of protocol 17 (plain, raw-data, plain); the first sends "ping!" from
//             port 5000 to 192.0.2.1:9000 and each prints the echo it gets:
//             "got CHILD STATUS LENGTH FIRST-BYTE TEXT"
//   listen    for 15 seconds, children 0 (broadcasts and ICMP errors accepted), 1 (neither) and 2
//             (ICMP errors only) print every datagram they get; "ready" once they are configured
//   validate  prints "NAME STATUS" for every Transmit, Receive, Configure and Cancel case, and
//             "table restored" or "table changed" for the raw-data fragment table
//   icmp      for 14 seconds child 0 (protocol 1) prints the ICMP messages it gets while child 1
//             sends "tick" to 198.51.100.7:9000 (through the gateway) once a second; "ready"
//   igmp      a child joins 239.1.2.3 ("joined"), waits 30 seconds, leaves ("left"), waits 5
//   late      a child sends "ping!" to the echo server, is destroyed while it still holds the
//             echo, then prints the echo ("kept TEXT") and recycles it ("recycled")
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/WideString.h"
#include "uefi/protocol/Ip4.h"
#include "uefi/protocol/LoadedImage.h"

// The images's library table: one entry, with no second member to pair with it.
const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
};
// Derived from the array, so an entry added above is counted without a change here.
const UINTN gImageLibraryCount = sizeof(gImageLibraries) / sizeof(gImageLibraries[0]);

namespace {

// Sizes gChild and bounds the loops over it. Scenarios that use fewer children leave the rest
// zeroed, and WaitFor skips those because Listening is FALSE.
constexpr UINTN kChildren = 3;
// The raw header built in Validate spells this address out byte by byte, so the two must be
// changed together.
constexpr EFI_IPv4_ADDRESS kPeer = {{192, 0, 2, 1}};

// Set by FindBinding, which ImageMain runs before it picks a scenario; MakeChild relies on that.
EFI_SERVICE_BINDING_PROTOCOL *gBinding = nullptr;

// One IPv4 child with a single receive token. The driver keeps the token's address from Receive
// until completion, so a Child must not move while it listens; the static array gChild guarantees
// that.
struct Child {
  EFI_HANDLE Handle;
  EFI_IP4_PROTOCOL *Ip4;
  // Status is what the scenarios poll: Listen sets it to EFI_NOT_READY, and a different value
  // means the driver has completed the token.
  EFI_IP4_COMPLETION_TOKEN Rx;
  // TRUE once Listen has run. Report and WaitFor pass over a child without it, so it has to be
  // cleared when a child is unconfigured.
  BOOLEAN Listening;
};
Child gChild[kChildren];
// Completions with an error status count too. Deliver sends again only while this is zero.
UINTN gHeard = 0; // datagrams reported

// An EVT_NOTIFY_SIGNAL event must have a notification function, but completion is seen by polling
// the token's Status, so there is nothing to do here.
VOID EFIAPI Nothing(EFI_EVENT, VOID *) {}

// Gives nullptr if the event cannot be created. The caller owns the event.
EFI_EVENT NewEvent() {
  EFI_EVENT Event = nullptr;
  ModuleBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &Event);
  return Event;
}

// Takes the first handle that carries the service binding. LocateHandleBuffer reports success only
// with at least one handle, so Handles[0] exists; the buffer it allocates is the caller's to free,
// while the interface pointer stays valid afterwards.
EFI_STATUS FindBinding() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = ModuleBootServices->LocateHandleBuffer(
      ByProtocol, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr, &Count, &Handles);
  if (!EFI_ERROR(Status)) {
    Status = ModuleBootServices->HandleProtocol(Handles[0], &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID,
                                                reinterpret_cast<VOID **>(&gBinding));
    ModuleBootServices->FreePool(Handles);
  }
  return Status;
}

EFI_STATUS MakeChild(Child &C) {
  // The handle must be null going into CreateChild: null asks for a new handle, while a leftover
  // value would ask for the protocol to be added to that existing one. This also clears Listening
  // and the old token.
  C = {};
  EFI_STATUS Status = gBinding->CreateChild(gBinding, &C.Handle);
  if (!EFI_ERROR(Status)) {
    Status = ModuleBootServices->HandleProtocol(C.Handle, &EFI_IP4_PROTOCOL_GUID,
                                                reinterpret_cast<VOID **>(&C.Ip4));
  }
  return Status;
}

// The base configuration the scenarios adjust. Fields not set here stay zero, so broadcasts and
// ICMP errors are refused unless a caller turns them on. With UseDefaultAddress the child may have
// to wait for its address, which is why Configure polls.
EFI_IP4_CONFIG_DATA Udp(BOOLEAN Raw = FALSE) {
  EFI_IP4_CONFIG_DATA Config = {};
  Config.DefaultProtocol = 17;
  Config.UseDefaultAddress = TRUE;
  Config.TimeToLive = 64;
  Config.RawData = Raw;
  return Config;
}

// Configures C and waits (up to 10 s) for the default address.
EFI_STATUS Configure(Child &C, EFI_IP4_CONFIG_DATA Config) {
  EFI_STATUS Status = C.Ip4->Configure(C.Ip4, &Config);
  // Only EFI_NO_MAPPING means that the address is still on its way; any other status, good or bad,
  // is returned at once. Stall takes microseconds, so 100 tries of 100000 make the 10 seconds.
  for (int Try = 0; Status == EFI_NO_MAPPING && Try < 100; ++Try) {
    ModuleBootServices->Stall(100000);
    EFI_IP4_MODE_DATA Mode = {};
    C.Ip4->GetModeData(C.Ip4, &Mode, nullptr, nullptr);
    Status = Mode.IsConfigured ? EFI_SUCCESS : EFI_NO_MAPPING;
  }
  return Status;
}

// Queues one receive. Each call needs a fresh event because Report closes the previous one.
EFI_STATUS Listen(Child &C) {
  C.Rx = {};
  C.Rx.Event = NewEvent();
  // Has to be set before Receive: a datagram already waiting could complete the token during the
  // call, and a later write would erase that result.
  C.Rx.Status = EFI_NOT_READY;
  C.Listening = TRUE;
  return C.Ip4->Receive(C.Ip4, &C.Rx);
}

// Prints and recycles what C received, then listens again.
VOID Report(UINTN Index) {
  Child &C = gChild[Index];
  // Lets WaitFor call this on every pass; without a completed token nothing is printed or
  // recycled.
  if (!C.Listening || C.Rx.Status == EFI_NOT_READY) {
    return;
  }
  EFI_IP4_RECEIVE_DATA *Rx = C.Rx.Packet.RxData;
  CHAR16 Text[48] = {};
  UINT8 First = 0;
  UINTN Chars = 0;
  // A token can complete with an error and no data, in which case the line shows length 0, first
  // byte 0 and no text.
  if (Rx != nullptr) {
    for (UINT32 F = 0; F < Rx->FragmentCount; ++F) {
      const auto *Bytes = static_cast<const UINT8 *>(Rx->FragmentTable[F].FragmentBuffer);
      for (UINT32 B = 0; B < Rx->FragmentTable[F].FragmentLength; ++B) {
        // Kept apart from Text because it is often not printable. For a protocol 1 child it is the
        // ICMP type; for UDP it is the high byte of the source port, so 9000 (0x2328) gives 35.
        if (F == 0 && B == 0) {
          First = Bytes[0];
        }
        // Chars + 1 keeps the last element as the terminator, so at most 47 characters are stored.
        // Header bytes pass through the same filter: a source port of 9000 is the bytes 0x23 0x28
        // and shows as "#(" ahead of the payload. Spaces are dropped, which keeps the text one
        // word.
        if (Chars + 1 < sizeof(Text) / sizeof(Text[0]) && Bytes[B] >= 0x21 && Bytes[B] < 0x7F) {
          Text[Chars++] = Bytes[B];
        }
      }
    }
  }
  ++gHeard;
  PrintToConsole(u"got %d %r %d %d %s\r\n", Index, C.Rx.Status, Rx != nullptr ? Rx->DataLength : 0,
                 First, Text);
  // Signalling hands the buffers back to the driver, so it must come after the last read of the
  // fragments and of DataLength.
  if (Rx != nullptr) {
    ModuleBootServices->SignalEvent(Rx->RecycleSignal);
  }
  // Must precede Listen, which overwrites C.Rx and with it the only copy of this event.
  ModuleBootServices->CloseEvent(C.Rx.Event);
  Listen(C);
}

// The 8-byte UDP header and the payload in Buffer; the length.
UINT32 BuildUdp(UINT8 *Buffer, UINT16 From, UINT16 To, const char *Payload) {
  // Starts at the header size, so Length - 8 is the payload index and the final value is the whole
  // datagram: "ping!" gives 13. The terminating zero is not copied, and Buffer must have room for
  // the result.
  UINT32 Length = 8;
  for (; Payload[Length - 8] != 0; ++Length) {
    Buffer[Length] = UINT8(Payload[Length - 8]);
  }
  // Ports and length go out high byte first: 5000 to 9000 with "ping!" is 13 88 23 28 00 0D 00 00
  // in hex. A zero checksum tells an IPv4 receiver that none was computed.
  UINT8 Header[8] = {UINT8(From >> 8),
                     UINT8(From),
                     UINT8(To >> 8),
                     UINT8(To),
                     UINT8(Length >> 8),
                     UINT8(Length),
                     0,
                     0};
  MoveBytes(Buffer, Header, sizeof(Header));
  return Length;
}

// Everything one Transmit call refers to, in one block. The order of Data and Second matters: the
// transmit data ends in a one-entry fragment table, so with FragmentCount 2 the driver reads
// Second as entry 1.
struct Transmit {
  EFI_IP4_COMPLETION_TOKEN Token;
  EFI_IP4_TRANSMIT_DATA Data; // its one fragment entry, then a second
  EFI_IP4_FRAGMENT_DATA Second;
  EFI_IP4_OVERRIDE_DATA Override;
  // Large enough for the 2000-byte case in Validate.
  UINT8 Bytes[2048];
  UINT8 Options[44];
};
// Any gap between the two members would make entry 1 of the table miss Second.
static_assert(__builtin_offsetof(Transmit, Second) ==
              __builtin_offsetof(Transmit, Data) + sizeof(EFI_IP4_TRANSMIT_DATA));

// Resets T to a valid one-fragment datagram, wiping whatever an earlier use changed. The token and
// the table point back into T, so T must stay in place until the driver completes the token.
// OverrideData stays null, which leaves source address, protocol and time to live to the child's
// configuration.
VOID PrepareUdp(Transmit &T, EFI_IPv4_ADDRESS To) {
  ZeroBytes(&T, sizeof(T));
  T.Token.Event = NewEvent();
  T.Token.Packet.TxData = &T.Data;
  T.Data.DestinationAddress = To;
  T.Data.TotalDataLength = BuildUdp(T.Bytes, 5000, 9000, "ping!");
  T.Data.FragmentCount = 1;
  T.Data.FragmentTable[0] = {T.Data.TotalDataLength, T.Bytes};
}

// Polls the listening children 20 times a second. With UntilAll it ends early, but only on a pass
// that finds all of them completed together; with FALSE it runs for the full time.
VOID WaitFor(UINTN Seconds, BOOLEAN UntilAll) {
  for (UINTN Tick = 0; Tick < Seconds * 20; ++Tick) {
    BOOLEAN All = TRUE;
    for (UINTN I = 0; I < kChildren; ++I) {
      if (gChild[I].Listening) {
        // Sampled before Report, which listens again and so puts Status back to EFI_NOT_READY.
        All = All && gChild[I].Rx.Status != EFI_NOT_READY;
        Report(I);
      }
    }
    if (UntilAll && All) {
      return;
    }
    ModuleBootServices->Stall(50000);
  }
}

EFI_STATUS Deliver() {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN I = 0; I < kChildren && !EFI_ERROR(Status); ++I) {
    Status = MakeChild(gChild[I]);
    if (!EFI_ERROR(Status)) {
      // Only the middle child is in raw-data mode.
      Status = Configure(gChild[I], Udp(I == 1));
    }
  }
  if (EFI_ERROR(Status)) {
    PrintToConsole(u"children %r\r\n", Status);
    return Status;
  }
  for (Child &C : gChild) {
    Listen(C);
  }
  // The echo server's ARP and start may take a moment: send until the first child hears back.
  for (int Try = 0; Try < 5 && gHeard == 0; ++Try) {
    // Static because the driver may still hold the token after Transmit returns.
    static Transmit T;
    PrepareUdp(T, kPeer);
    PrintToConsole(u"send %r\r\n", gChild[0].Ip4->Transmit(gChild[0].Ip4, &T.Token));
    WaitFor(2, TRUE);
  }
  return EFI_SUCCESS;
}

// Shows that received data outlives its child: it belongs to the receiver until RecycleSignal is
// signalled. Report is not used here because it would recycle the echo at once.
EFI_STATUS RecycleAfterDestroy() {
  Child &C = gChild[0];
  EFI_STATUS Status = MakeChild(C);
  if (!EFI_ERROR(Status)) {
    Status = Configure(C, Udp());
  }
  if (EFI_ERROR(Status)) {
    PrintToConsole(u"child %r\r\n", Status);
    return Status;
  }
  Listen(C);
  static Transmit T;
  for (int Try = 0; Try < 5 && C.Rx.Status == EFI_NOT_READY; ++Try) {
    PrepareUdp(T, kPeer);
    C.Ip4->Transmit(C.Ip4, &T.Token);
    // 40 waits of 50 ms give each send 2 seconds.
    for (int Tick = 0; Tick < 40 && C.Rx.Status == EFI_NOT_READY; ++Tick) {
      ModuleBootServices->Stall(50000);
    }
  }
  // Fetched before the child is destroyed; from then on only this pointer is used, not the child's
  // interface.
  EFI_IP4_RECEIVE_DATA *Rx = C.Rx.Packet.RxData;
  if (C.Rx.Status != EFI_SUCCESS || Rx == nullptr) {
    PrintToConsole(u"no echo %r\r\n", C.Rx.Status);
    return EFI_NOT_FOUND;
  }
  PrintToConsole(u"destroy %r\r\n", gBinding->DestroyChild(gBinding, C.Handle));
  CHAR16 Text[16] = {};
  UINTN Chars = 0;
  for (UINT32 F = 0; F < Rx->FragmentCount; ++F) {
    const auto *Bytes = static_cast<const UINT8 *>(Rx->FragmentTable[F].FragmentBuffer);
    for (UINT32 B = 0; B < Rx->FragmentTable[F].FragmentLength; ++B) {
      if (Chars + 1 < sizeof(Text) / sizeof(Text[0]) && Bytes[B] >= 0x21 && Bytes[B] < 0x7F) {
        Text[Chars++] = Bytes[B];
      }
    }
  }
  PrintToConsole(u"kept %s\r\n", Text);
  // Comes last because the fragments read above may be gone once it is signalled.
  ModuleBootServices->SignalEvent(Rx->RecycleSignal);
  PrintToConsole(u"recycled\r\n");
  return EFI_SUCCESS;
}

EFI_STATUS ListenAll() {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN I = 0; I < kChildren && !EFI_ERROR(Status); ++I) {
    EFI_IP4_CONFIG_DATA Config = Udp();
    // Child 0 takes broadcasts and ICMP errors, child 1 neither, child 2 only ICMP errors, so
    // comparing their output shows what each flag lets through.
    Config.AcceptBroadcast = I == 0;
    Config.AcceptIcmpErrors = I != 1;
    Status = MakeChild(gChild[I]);
    if (!EFI_ERROR(Status)) {
      Status = Configure(gChild[I], Config);
    }
    if (!EFI_ERROR(Status)) {
      Status = Listen(gChild[I]);
    }
  }
  // The "ready" text has no %r, so the extra Status argument goes unused there.
  PrintToConsole(EFI_ERROR(Status) ? u"children %r\r\n" : u"ready\r\n", Status);
  // Runs after a failure too, serving the children that had already started to listen.
  WaitFor(15, FALSE);
  return Status;
}

VOID Row(const CHAR16 *Name, EFI_STATUS Status) {
  PrintToConsole(u"%s %r\r\n", Name, Status);
}

// The rows depend on each other: each relies on the state the earlier ones left, such as the child
// being unconfigured, configured, or holding a queued token. Reordering them changes the statuses
// printed.
EFI_STATUS Validate() {
  Child &Plain = gChild[0];
  Child &Raw = gChild[1];
  if (EFI_ERROR(MakeChild(Plain)) || EFI_ERROR(MakeChild(Raw))) {
    return EFI_DEVICE_ERROR;
  }
  static Transmit T;
  EFI_IP4_MODE_DATA Mode = {};
  Plain.Ip4->GetModeData(Plain.Ip4, &Mode, nullptr, nullptr);
  PrintToConsole(u"unconfigured started %d icmp %d\r\n", Mode.IsStarted, Mode.IcmpTypeCount);
  PrepareUdp(T, kPeer);
  Row(u"unconfigured", Plain.Ip4->Transmit(Plain.Ip4, &T.Token));
  Row(u"configure", Configure(Plain, Udp()));
  EFI_IP4_CONFIG_DATA Own = Udp();
  Own.UseDefaultAddress = FALSE;
  Own.StationAddress = {{192, 0, 2, 3}};
  Own.SubnetMask = {{255, 255, 255, 0}};
  Row(u"reconfigure-address", Plain.Ip4->Configure(Plain.Ip4, &Own));
  Row(u"null-token", Plain.Ip4->Transmit(Plain.Ip4, nullptr));

  // Change spoils one aspect of a freshly prepared, valid datagram, so the status printed can be
  // tied to that aspect.
  struct Case {
    const CHAR16 *Name;
    VOID (*Change)(Transmit &T);
  };
  static const Case kCases[] = {
      {u"no-event", [](Transmit &T) { T.Token.Event = nullptr; }},
      {u"no-data", [](Transmit &T) { T.Token.Packet.TxData = nullptr; }},
      {u"total-zero", [](Transmit &T) { T.Data.TotalDataLength = 0; }},
      {u"no-fragments", [](Transmit &T) { T.Data.FragmentCount = 0; }},
      {u"null-fragment", [](Transmit &T) { T.Data.FragmentTable[0].FragmentBuffer = nullptr; }},
      {u"empty-fragment", [](Transmit &T) { T.Data.FragmentTable[0].FragmentLength = 0; }},
      {u"lengths-differ", [](Transmit &T) { T.Data.TotalDataLength += 1; }},
      {u"total-65536",
       [](Transmit &T) {
         T.Data.FragmentCount = 2;
         // The first fragment has 13 bytes, so this one claims 65523 and the sum matches the total
         // of 65536. Only the size is wrong: it is one more than an IPv4 length field can hold.
         T.Second = {65536 - T.Data.TotalDataLength, T.Bytes};
         T.Data.TotalDataLength = 65536;
       }},
      {u"options-41",
       [](Transmit &T) {
         // Filled with 1, the no-operation option, so the contents are well formed and only the
         // length is at issue: a 60-byte header leaves 40 bytes for options.
         FillBytes(T.Options, 41, 1);
         T.Data.OptionsLength = 41;
         T.Data.OptionsBuffer = T.Options;
       }},
      {u"options-null", [](Transmit &T) { T.Data.OptionsLength = 4; }},
      {u"options-bad",
       [](Transmit &T) {
         T.Options[0] = 0x44; // a timestamp option longer than the buffer
         T.Options[1] = 12;
         T.Data.OptionsLength = 4;
         T.Data.OptionsBuffer = T.Options;
       }},
      {u"source-multicast",
       [](Transmit &T) {
         T.Data.OverrideData = &T.Override;
         // The fields are source, gateway, protocol, type of service, time to live and
         // do-not-fragment.
         T.Override = {{{224, 0, 0, 5}}, {}, 17, 0, 64, FALSE};
       }},
      {u"source-broadcast",
       [](Transmit &T) {
         T.Data.OverrideData = &T.Override;
         T.Override = {{{192, 0, 2, 255}}, {}, 17, 0, 64, FALSE};
       }},
      {u"gateway-off-subnet",
       [](Transmit &T) {
         T.Data.OverrideData = &T.Override;
         T.Override = {{{192, 0, 2, 2}}, {{198, 51, 100, 1}}, 17, 0, 64, FALSE};
       }},
      {u"dont-fragment-too-big",
       [](Transmit &T) {
         T.Data.OverrideData = &T.Override;
         T.Override = {{{192, 0, 2, 2}}, {}, 17, 0, 64, TRUE};
         // Both lengths change together so that they still agree. 2000 bytes plus a 20-byte header
         // exceed Ethernet's 1500, and the override forbids splitting.
         T.Data.TotalDataLength = T.Data.FragmentTable[0].FragmentLength = 2000;
       }},
  };
  for (const Case &C : kCases) {
    // Undoes the previous case before the next change is made.
    PrepareUdp(T, kPeer);
    C.Change(T);
    Row(C.Name, Plain.Ip4->Transmit(Plain.Ip4, &T.Token));
  }

  // A datagram to an address nobody answers waits for ARP: its token is queued.
  static Transmit Pending;
  // Uses its own block because the token stays with the driver while the address is being
  // resolved.
  PrepareUdp(Pending, {{192, 0, 2, 77}});
  Row(u"pending", Plain.Ip4->Transmit(Plain.Ip4, &Pending.Token));
  Row(u"same-token", Plain.Ip4->Transmit(Plain.Ip4, &Pending.Token));
  Row(u"cancel", Plain.Ip4->Cancel(Plain.Ip4, &Pending.Token));
  PrintToConsole(u"cancelled token %r\r\n", Pending.Token.Status);
  // The token has just been cancelled, so the driver no longer has it queued.
  Row(u"cancel-unknown", Plain.Ip4->Cancel(Plain.Ip4, &Pending.Token));
  Listen(Plain);
  // Offers the token that Listen has just queued a second time.
  Row(u"receive-again", Plain.Ip4->Receive(Plain.Ip4, &Plain.Rx));
  // A null configuration resets the child and ends its outstanding receive, whose status is
  // printed below.
  Row(u"unconfigure", Plain.Ip4->Configure(Plain.Ip4, nullptr));
  Plain.Listening = FALSE;
  PrintToConsole(u"unconfigured receive %r\r\n", Plain.Rx.Status);
  Row(u"configure-own", Configure(Plain, Own));
  Row(u"unconfigure-own", Plain.Ip4->Configure(Plain.Ip4, nullptr));
  Row(u"configure-again", Configure(Plain, Udp()));
  // Plain must be listening on the default address again before the raw rows, since it is the one
  // that reports the echo.
  Listen(Plain);

  // Raw data: the caller's header leads the first fragment.
  Row(u"raw-configure", Configure(Raw, Udp(TRUE)));
  struct RawCase {
    const CHAR16 *Name;
    UINT8 VersionLength;
    // The header's flags and fragment offset; 0x4000 is the don't-fragment bit.
    UINT16 Fragment;
    UINT32 FirstLength; // 0: the whole datagram in one fragment
  };
  // The low half of VersionLength counts 4-byte words: 0x45 is a 20-byte header, 0x44 only 16,
  // below the minimum, and 0x4F is 60.
  static const RawCase kRaw[] = {
      {u"raw-ihl-4", 0x44, 0x4000, 0},
      {u"raw-first-short", 0x45, 0x4000, 10},
      {u"raw-ihl-beyond-total", 0x4F, 0x4000, 0},
      {u"raw-no-dont-fragment", 0x45, 0, 0},
      {u"raw-good", 0x45, 0x4000, 20},
  };
  for (const RawCase &C : kRaw) {
    PrepareUdp(T, kPeer);
    // The datagram goes behind room for the IP header: 8 + 4 bytes of UDP make 12, so Total is 32.
    UINT32 Total = 20 + BuildUdp(T.Bytes + 20, 5000, 9000, "raw!");
    UINT8 Header[20] = {C.VersionLength,
                        0,
                        UINT8(Total >> 8),
                        UINT8(Total),
                        0,
                        1,
                        UINT8(C.Fragment >> 8),
                        UINT8(C.Fragment),
                        64,
                        17,
                        0,
                        0,
                        192,
                        0,
                        2,
                        2,
                        192,
                        0,
                        2,
                        1};
    MoveBytes(T.Bytes, Header, sizeof(Header));
    T.Data.TotalDataLength = Total;
    if (C.VersionLength == 0x4F) {
      T.Data.TotalDataLength = Total = 40; // a 60-byte header in 40 bytes of data
    }
    // For "raw-good" the first fragment is exactly the 20-byte header and the second the 12 bytes
    // after it; "raw-first-short" cuts inside the header, 10 and 22.
    T.Data.FragmentTable[0] = {C.FirstLength == 0 ? Total : C.FirstLength, T.Bytes};
    if (C.FirstLength != 0) {
      T.Data.FragmentCount = 2;
      T.Second = {Total - C.FirstLength, T.Bytes + C.FirstLength};
    }
    // Copies taken just before the call. Second needs its own because it lies beyond the size of
    // the transmit data, which includes only entry 0.
    EFI_IP4_TRANSMIT_DATA Before = T.Data;
    EFI_IP4_FRAGMENT_DATA SecondBefore = T.Second;
    Row(C.Name, Raw.Ip4->Transmit(Raw.Ip4, &T.Token));
    BOOLEAN Same = CompareBytes(&Before, &T.Data, sizeof(Before)) == 0 &&
                   CompareBytes(&SecondBefore, &T.Second, sizeof(SecondBefore)) == 0;
    PrintToConsole(u"table %s\r\n", Same ? u"restored" : u"changed");
  }
  // The raw datagram's echo reaches the plain child.
  WaitFor(5, TRUE);
  return EFI_SUCCESS;
}

// Only child 0 listens; child 1 just sends, so WaitFor reports nothing but ICMP messages. Each
// setup step runs only if the one before it succeeded, and Status keeps the first failure.
EFI_STATUS IcmpAndRedirects() {
  EFI_IP4_CONFIG_DATA Icmp = Udp();
  Icmp.DefaultProtocol = 1;
  EFI_STATUS Status = MakeChild(gChild[0]);
  if (!EFI_ERROR(Status)) {
    Status = Configure(gChild[0], Icmp);
  }
  if (!EFI_ERROR(Status)) {
    Status = MakeChild(gChild[1]);
  }
  if (!EFI_ERROR(Status)) {
    Status = Configure(gChild[1], Udp());
  }
  if (!EFI_ERROR(Status)) {
    Status = Listen(gChild[0]);
  }
  PrintToConsole(EFI_ERROR(Status) ? u"children %r\r\n" : u"ready\r\n", Status);
  for (int Tick = 0; Tick < 14 && !EFI_ERROR(Status); ++Tick) {
    // A datagram waiting for ARP keeps its token: every one gets its own.
    auto *T = static_cast<Transmit *>(ObtainZeroedPool(sizeof(Transmit)));
    if (T == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    PrepareUdp(*T, {{198, 51, 100, 7}});
    // Replaces the "ping!" that PrepareUdp built. "tick" makes 12 bytes instead of 13, so the
    // total and the fragment length both have to be set again.
    T->Data.TotalDataLength = BuildUdp(T->Bytes, 5000, 9000, "tick");
    T->Data.FragmentTable[0].FragmentLength = T->Data.TotalDataLength;
    gChild[1].Ip4->Transmit(gChild[1].Ip4, &T->Token);
    WaitFor(1, FALSE);
  }
  return Status;
}

// Joins and leaves one multicast group, with pauses during which the driver can exchange group
// messages. The child never listens.
EFI_STATUS Igmp() {
  Child &C = gChild[0];
  EFI_STATUS Status = MakeChild(C);
  if (!EFI_ERROR(Status)) {
    Status = Configure(C, Udp());
  }
  EFI_IPv4_ADDRESS Group = {{239, 1, 2, 3}};
  if (!EFI_ERROR(Status)) {
    Status = C.Ip4->Groups(C.Ip4, TRUE, &Group);
  }
  // Shows the first failure of creating, configuring or joining, not just the result of the join.
  PrintToConsole(u"joined %r\r\n", Status);
  ModuleBootServices->Stall(30000000);
  PrintToConsole(u"left %r\r\n", C.Ip4->Groups(C.Ip4, FALSE, &Group));
  ModuleBootServices->Stall(5000000);
  return Status;
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  // The order of the tests matters: Image may be read only after HandleProtocol succeeds, and
  // FindBinding must have set gBinding before a scenario starts. Missing load options end here
  // with the same message.
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Image))) ||
      Image->LoadOptions == nullptr || EFI_ERROR(FindBinding())) {
    PrintToConsole(u"no IPv4 service\r\n");
    return EFI_NOT_FOUND;
  }
  const auto *Options = static_cast<const CHAR16 *>(Image->LoadOptions);
  // The name may stand anywhere in the options. The tests run in this order and the first match
  // wins, so options holding both "deliver" and "late" run Deliver.
  if (FindWideSubstring(Options, u"deliver") != nullptr) {
    return Deliver();
  }
  if (FindWideSubstring(Options, u"listen") != nullptr) {
    return ListenAll();
  }
  if (FindWideSubstring(Options, u"validate") != nullptr) {
    return Validate();
  }
  if (FindWideSubstring(Options, u"icmp") != nullptr) {
    return IcmpAndRedirects();
  }
  if (FindWideSubstring(Options, u"igmp") != nullptr) {
    return Igmp();
  }
  if (FindWideSubstring(Options, u"late") != nullptr) {
    return RecycleAfterDestroy();
  }
  PrintToConsole(u"unknown scenario\r\n");
  return EFI_INVALID_PARAMETER;
}
