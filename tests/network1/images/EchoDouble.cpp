// Test driver: a stand-in IPv4 service with one interface ("eth0", 192.0.2.50/24) whose child
// answers ICMP echo requests in memory, so that ping's exchange (replies, time-outs, Ctrl-C, the
// release of its child) is seen before the real driver's children can configure. A request to
// 192.0.2.77 stays pending, as one to an absent host waits for its address; every other one is
// answered on the next Poll, after a stray reply from another host that ping must ignore. When
// the child is destroyed the double prints what was still held.
#include "commonlib/memory/Memory.h"
#include "commonlib/netaddr/NetAddress.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/Ip4Config2.h"

// Serves ping a complete IPv4 exchange from memory, with no NIC behind it. ImageMain publishes the
// service binding and the interface configuration on one handle, and CreateChild puts gIp4 on a
// second. After Configure, Transmit checks each request and either parks its token in Pending or
// puts replies in Queued; Poll moves these to the token armed by Receive, and the receiver's
// recycle signal frees them. Everything shares gDouble, so one child exists at a time, and
// DestroyChild reports on that state and resets it.
const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
};
const UINTN gImageLibraryCount = sizeof(gImageLibraries) / sizeof(gImageLibraries[0]);

namespace {

constexpr UINT8 kStation[4] = {192, 0, 2, 50};
constexpr UINT8 kAbsent[4] = {192, 0, 2, 77};
constexpr UINT8 kStray[4] = {192, 0, 2, 99};
constexpr UINTN kPendingSlots = 16;

// Descriptor, header and message share one pool block, so the pointers in Rx stay valid until a
// single ReleasePool frees them together.
struct Delivery {
  EFI_IP4_RECEIVE_DATA Rx;
  EFI_IP4_HEADER Header;
  // the message follows
};

// A null slot is a free one. Tokens belong to the caller and are just remembered here, while
// queued deliveries belong to the double until Poll hands them over.
struct Double {
  EFI_HANDLE Service = nullptr;
  EFI_HANDLE Child = nullptr;
  EFI_IP4_COMPLETION_TOKEN *Armed = nullptr; // the receive token
  EFI_IP4_COMPLETION_TOKEN *Pending[kPendingSlots] = {};
  Delivery *Queued[kPendingSlots] = {}; // replies waiting for Poll
  UINTN Undelivered = 0;
  UINTN Unrecycled = 0;
  BOOLEAN StraySent = FALSE;
  BOOLEAN Configured = FALSE;
} gDouble;

// Runs when the receiver signals RecycleSignal. The block freed first also holds that event's
// handle, so the event is closed through the parameter and not through the block.
VOID EFIAPI Recycle(EFI_EVENT Event, VOID *Context) {
  ReleasePool(Context);
  --gDouble.Unrecycled;
  ModuleBootServices->CloseEvent(Event);
}

BOOLEAN SameAddress(const UINT8 *A, const UINT8 *B) {
  return CompareBytes(A, B, 4) == 0;
}

// A datagram from Source carrying a copy of Size bytes of Message, turned into an echo reply.
Delivery *MakeReply(const UINT8 *Source, const UINT8 *Message, UINT32 Size) {
  auto *D = static_cast<Delivery *>(ObtainZeroedPool(sizeof(Delivery) + Size));
  if (D == nullptr) {
    return nullptr;
  }
  UINT8 *Data = reinterpret_cast<UINT8 *>(D + 1);
  MoveBytes(Data, Message, Size);
  // Only the type byte changes; what follows goes back as the request sent it, which lets ping
  // match the reply to its request.
  Data[0] = 0; // echo reply
  D->Header.Version = 4;
  // Counted in 32-bit words: 5 * 4 = 20 bytes, a header without options. Rx.HeaderLength below is
  // in bytes.
  D->Header.HeaderLength = 5;
  // The ping tests look for this value as "ttl=64" in the reply lines.
  D->Header.TimeToLive = 64;
  D->Header.Protocol = 1;
  MoveBytes(D->Header.SourceAddress.Addr, Source, 4);
  MoveBytes(D->Header.DestinationAddress.Addr, kStation, 4);
  D->Rx.HeaderLength = sizeof(EFI_IP4_HEADER);
  D->Rx.Header = &D->Header;
  D->Rx.DataLength = Size;
  D->Rx.FragmentCount = 1;
  D->Rx.FragmentTable[0] = {Size, Data};
  return D;
}

// Takes ownership of D. It goes into the first free slot, and with all 16 taken it is freed and
// the datagram is lost.
VOID Queue(Delivery *D) {
  for (Delivery *&Slot : gDouble.Queued) {
    if (Slot == nullptr) {
      Slot = D;
      ++gDouble.Undelivered;
      return;
    }
  }
  ReleasePool(D);
}

VOID Complete(EFI_IP4_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
  // The status must be in place before the signal, because the event's notification may run inside
  // SignalEvent and read the token.
  Token->Status = Status;
  ModuleBootServices->SignalEvent(Token->Event);
}

EFI_STATUS EFIAPI GetModeData(EFI_IP4_PROTOCOL *, EFI_IP4_MODE_DATA *,
                              EFI_MANAGED_NETWORK_CONFIG_DATA *, EFI_SIMPLE_NETWORK_MODE *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Configure(EFI_IP4_PROTOCOL *, EFI_IP4_CONFIG_DATA *Data) {
  // Accepts just the settings expected from ping: ICMP (protocol 1), the default address, ICMP
  // errors wanted, TTL 128 and no raw data. Anything else fails here, so a change in ping's
  // configuration shows up as a failed run.
  if (Data == nullptr || Data->DefaultProtocol != 1 || !Data->UseDefaultAddress ||
      !Data->AcceptIcmpErrors || Data->TimeToLive != 128 || Data->RawData) {
    return EFI_INVALID_PARAMETER;
  }
  gDouble.Configured = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Groups(EFI_IP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Routes(EFI_IP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *,
                         EFI_IPv4_ADDRESS *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Transmit(EFI_IP4_PROTOCOL *, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (!gDouble.Configured) {
    return EFI_NOT_STARTED;
  }
  EFI_IP4_TRANSMIT_DATA *Tx = Token != nullptr ? Token->Packet.TxData : nullptr;
  // A null Token leaves Tx null, so the first test stops before Token->Event is read. The message
  // must lie in one fragment, as the sum below walks a single buffer, and hold at least the 8
  // bytes of an ICMP header.
  if (Tx == nullptr || Token->Event == nullptr || Tx->FragmentCount != 1 ||
      Tx->FragmentTable[0].FragmentLength != Tx->TotalDataLength || Tx->TotalDataLength < 8 ||
      Tx->OverrideData != nullptr || Tx->OptionsLength != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Message = static_cast<const UINT8 *>(Tx->FragmentTable[0].FragmentBuffer);
  UINT16 Sum = 0;
  // Adds big-endian 16-bit words; an odd last byte counts as the high half, so AB adds AB00. A
  // message that includes its correct checksum sums to FFFF: 08 00 F7 FD 00 01 00 01 gives 0800 +
  // F7FD + 0001 + 0001 = FFFF.
  for (UINT32 I = 0; I < Tx->TotalDataLength; I += 2) {
    UINT16 Word = UINT16(Message[I] << 8);
    if (I + 1 < Tx->TotalDataLength) {
      Word = UINT16(Word | Message[I + 1]);
    }
    Sum = AddOnesComplement16(Sum, Word);
  }
  if (Message[0] != 8 || Message[1] != 0 || Sum != 0xFFFF) {
    PrintToConsole(u"double: bad echo request\r\n");
    return EFI_INVALID_PARAMETER;
  }
  // Marks the token as in flight until Complete overwrites the status.
  Token->Status = EFI_NOT_READY;
  // A parked token gets no answer: it stays until Cancel completes it with EFI_ABORTED. A request
  // that finds the 16 slots full is refused.
  if (SameAddress(Tx->DestinationAddress.Addr, kAbsent)) {
    for (EFI_IP4_COMPLETION_TOKEN *&Slot : gDouble.Pending) {
      if (Slot == nullptr) {
        Slot = Token;
        return EFI_SUCCESS;
      }
    }
    return EFI_OUT_OF_RESOURCES;
  }
  // Sent once per child and queued ahead of the real reply, so Poll delivers it first. Three
  // answered requests thus queue 1 + 3 = 4 datagrams, of which ping should report 3.
  if (!gDouble.StraySent) {
    gDouble.StraySent = TRUE;
    Queue(MakeReply(kStray, Message, Tx->TotalDataLength));
  }
  Queue(MakeReply(Tx->DestinationAddress.Addr, Message, Tx->TotalDataLength));
  Complete(Token, EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Receive(EFI_IP4_PROTOCOL *, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (Token == nullptr || Token->Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // One receive may be outstanding; the next is accepted after Poll or Cancel has cleared Armed.
  if (gDouble.Armed != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  gDouble.Armed = Token;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Cancel(EFI_IP4_PROTOCOL *, EFI_IP4_COMPLETION_TOKEN *Token) {
  BOOLEAN Found = FALSE;
  if (gDouble.Armed != nullptr && (Token == nullptr || Token == gDouble.Armed)) {
    EFI_IP4_COMPLETION_TOKEN *Armed = gDouble.Armed;
    // Cleared before Complete, since the notification may call Receive again and would otherwise
    // be denied.
    gDouble.Armed = nullptr;
    // Leaves the receiver no datagram to read or recycle from an aborted token.
    Armed->Packet.RxData = nullptr;
    Complete(Armed, EFI_ABORTED);
    Found = TRUE;
  }
  for (EFI_IP4_COMPLETION_TOKEN *&Slot : gDouble.Pending) {
    if (Slot != nullptr && (Token == nullptr || Token == Slot)) {
      EFI_IP4_COMPLETION_TOKEN *Pending = Slot;
      Slot = nullptr;
      Complete(Pending, EFI_ABORTED);
      Found = TRUE;
    }
  }
  // A null Token means cancel everything and succeeds even when nothing was held; a given token
  // that is not held gives EFI_NOT_FOUND.
  return Found || Token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Poll(EFI_IP4_PROTOCOL *) {
  for (Delivery *&Slot : gDouble.Queued) {
    // Checked on each pass because every delivery uses up the armed token. If the receiver arms
    // again inside its notification, the same Poll goes on to the next reply; otherwise the rest
    // stay queued.
    if (gDouble.Armed == nullptr) {
      break;
    }
    if (Slot == nullptr) {
      continue;
    }
    Delivery *D = Slot;
    Slot = nullptr;
    --gDouble.Undelivered;
    // Without a recycle event the receiver could not give the block back, so the datagram is
    // dropped and the token stays armed for the next one.
    if (EFI_ERROR(ModuleBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Recycle, D,
                                                  &D->Rx.RecycleSignal))) {
      ReleasePool(D);
      continue;
    }
    // Counted before Complete, as the receiver may recycle within its notification; Recycle would
    // then take the unsigned count below zero.
    ++gDouble.Unrecycled;
    EFI_IP4_COMPLETION_TOKEN *Armed = gDouble.Armed;
    gDouble.Armed = nullptr;
    Armed->Packet.RxData = &D->Rx;
    Complete(Armed, EFI_SUCCESS);
  }
  return EFI_SUCCESS;
}

EFI_IP4_PROTOCOL gIp4 = {
    .GetModeData = GetModeData,
    .Configure = Configure,
    .Groups = Groups,
    .Routes = Routes,
    .Transmit = Transmit,
    .Receive = Receive,
    .Cancel = Cancel,
    .Poll = Poll,
};

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Child) {
  if (Child == nullptr || gDouble.Child != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A new child has to be configured before it can transmit, and gets a stray reply of its own.
  gDouble.Configured = FALSE;
  gDouble.StraySent = FALSE;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = ModuleBootServices->InstallProtocolInterface(
      &Handle, const_cast<EFI_GUID *>(&EFI_IP4_PROTOCOL_GUID), EFI_NATIVE_INTERFACE, &gIp4);
  if (!EFI_ERROR(Status)) {
    // Recorded only on success, so a failed install leaves CreateChild free to be called again.
    gDouble.Child = *Child = Handle;
  }
  return Status;
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Child) {
  if (Child == nullptr || Child != gDouble.Child) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Pending = 0;
  for (EFI_IP4_COMPLETION_TOKEN *Slot : gDouble.Pending) {
    Pending += Slot != nullptr ? 1 : 0;
  }
  // Printed before the reset, so it shows what the caller left behind. The tests look for "receive
  // idle, pending 0, unrecycled 0", which needs ping to cancel its tokens and recycle its
  // datagrams first.
  PrintToConsole(u"double: child destroyed, receive %a, pending %u, unrecycled %u\r\n",
                 gDouble.Armed != nullptr ? "armed" : "idle", Pending, gDouble.Unrecycled);
  EFI_STATUS Status = ModuleBootServices->UninstallProtocolInterface(
      Child, const_cast<EFI_GUID *>(&EFI_IP4_PROTOCOL_GUID), &gIp4);
  // The service handle survives, as it still carries the binding for the next child; every other
  // field returns to its default.
  gDouble = {.Service = gDouble.Service};
  return Status;
}

EFI_SERVICE_BINDING_PROTOCOL gBinding = {.CreateChild = CreateChild, .DestroyChild = DestroyChild};

EFI_STATUS EFIAPI GetData(EFI_IP4_CONFIG2_PROTOCOL *, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size,
                          VOID *Data) {
  if (Type == Ip4Config2DataTypeInterfaceInfo) {
    // A caller may ask with too small a size, learn the needed one from *Size and call again with
    // a buffer that fits.
    if (*Size < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) {
      *Size = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO);
      return EFI_BUFFER_TOO_SMALL;
    }
    auto *Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Data);
    ZeroBytes(Info, sizeof(*Info));
    const CHAR16 Name[] = u"eth0";
    // The size includes the terminator: 5 characters of 2 bytes, 10 bytes in all.
    MoveBytes(Info->Name, Name, sizeof(Name));
    Info->IfType = 1;
    Info->HwAddressSize = 6;
    MoveBytes(Info->StationAddress.Addr, kStation, 4);
    const UINT8 Mask[4] = {255, 255, 255, 0};
    MoveBytes(Info->SubnetMask.Addr, Mask, 4);
    return EFI_SUCCESS;
  }
  if (Type == Ip4Config2DataTypePolicy) {
    if (*Size < sizeof(UINT32)) {
      *Size = sizeof(UINT32);
      return EFI_BUFFER_TOO_SMALL;
    }
    *static_cast<UINT32 *>(Data) = Ip4Config2PolicyStatic;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SetData(EFI_IP4_CONFIG2_PROTOCOL *, EFI_IP4_CONFIG2_DATA_TYPE, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}

// Stands in for both registering and unregistering, which share this signature.
EFI_STATUS EFIAPI Notify(EFI_IP4_CONFIG2_PROTOCOL *, EFI_IP4_CONFIG2_DATA_TYPE, EFI_EVENT) {
  return EFI_UNSUPPORTED;
}

EFI_IP4_CONFIG2_PROTOCOL gConfig = {.SetData = SetData,
                                    .GetData = GetData,
                                    .RegisterDataNotify = Notify,
                                    .UnregisterDataNotify = Notify};

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Service starts null, so a new handle is made, and the binding and the configuration are found
  // together on it.
  return ModuleBootServices->InstallMultipleProtocolInterfaces(
      &gDouble.Service, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, &gBinding,
      &EFI_IP4_CONFIG2_PROTOCOL_GUID, &gConfig, nullptr);
}
