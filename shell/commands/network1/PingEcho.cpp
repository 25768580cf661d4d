// ping's echo exchange: the millisecond tick clock calibrated against Stall, echo requests built
// and sent once a second by the send timer, time-outs after five seconds, and replies matched to
// their requests by sequence number and time stamp as they arrive. Both notifications run at
// TPL_CALLBACK, so they never interleave over the pending-request list.
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Record.h"
#include "commonlib/netaddr/NetAddress.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ScopeGuards.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/network1/Network1Commands.h"
#include "shell/commands/network1/Network1Strings.h"
#include "shell/commands/network1/Ping.h"

namespace {

// Compared with elapsed ticks times TickLength, so it is in milliseconds whatever the real tick
// period; a request expires only once it is older than this.
constexpr UINT64 kReplyTimeoutMs = 5000;
constexpr UINTN kCalibrationTicks = 10;
// Calibration gives up after this many 1 ms stalls: a timer that never fires would hang it.
constexpr UINTN kCalibrationStallLimit = 1000;

// A transmit token with its transmit data and the echo message, in one pool block.
struct EchoTransmit {
  // ReleaseEchoRequest finds the whole block again from a pointer to this member, so the token
  // must stay embedded in the block and never be allocated alone.
  EFI_IP4_COMPLETION_TOKEN Token;
  EFI_IP4_TRANSMIT_DATA TxData;
  // the message follows
};

// Runs at TPL_NOTIFY, so it also interrupts code at TPL_CALLBACK. The counter is volatile because
// CalibrateTickLength polls it in a loop while this changes it.
VOID EFIAPI CountTick(EFI_EVENT, VOID *Counter) {
  auto *Ticks = static_cast<volatile UINT32 *>(Counter);
  *Ticks = *Ticks + 1;
}

// A notify-signal event needs a notify function, but nothing has to happen here: PingSendTick
// reads the outcome from the token's Status instead.
VOID EFIAPI TransmitDone(EFI_EVENT, VOID *) {}

// The ones-complement checksum of Size bytes, as it is stored in the message.
UINT16 EchoChecksum(const UINT8 *Bytes, UINTN Size) {
  UINT16 Sum = 0;
  for (UINTN I = 0; I + 1 < Size; I += 2) {
    // Words are read low byte first and the result is stored the same way, which gives the bytes
    // that network order would. For 08 00 01 02 the sum is 0x0008 + 0x0201 = 0x0209 and its
    // complement 0xFDF6, stored as F6 FD.
    Sum = AddOnesComplement16(Sum, UINT16(Bytes[I] | Bytes[I + 1] << 8));
  }
  // The loop leaves the last byte of an odd length; it counts as a word whose high byte is zero.
  if (Size % 2 != 0) {
    Sum = AddOnesComplement16(Sum, Bytes[Size - 1]);
  }
  return UINT16(~Sum);
}

PingContext *ContextOf(VOID *Context) {
  auto *Ping = static_cast<PingContext *>(Context);
  return Ping != nullptr && Ping->Signature == kPingSignature ? Ping : nullptr;
}

// The request's token, transmit data and message; NULL without memory.
EFI_IP4_COMPLETION_TOKEN *BuildEchoRequestToken(PingContext &Context,
                                                const EchoRequestRecord &Request) {
  // The zeroed pool makes everything after the message head zero. MessageSize must be at least the
  // size of the head, because the head is copied in whole.
  auto *Block =
      static_cast<EchoTransmit *>(ObtainZeroedPool(sizeof(EchoTransmit) + Context.MessageSize));
  if (Block == nullptr) {
    return nullptr;
  }
  UINT8 *Message = reinterpret_cast<UINT8 *>(Block + 1);
  EchoMessageHead Head = {
      .Type = 8,
      .Code = 0,
      .Checksum = 0,
      .Identifier = 0,
      .SequenceNumber = Request.SequenceNumber,
      .TimeStamp = Request.TimeStamp,
  };
  // The head is written twice: the checksum has to be taken over the message with its checksum
  // field zero, and only then can the field be filled in.
  MoveBytes(Message, &Head, sizeof(Head));
  Head.Checksum = EchoChecksum(Message, Context.MessageSize);
  MoveBytes(Message, &Head, sizeof(Head));
  MoveBytes(&Block->TxData.DestinationAddress, Context.TargetAddress, 4);
  Block->TxData.TotalDataLength = Context.MessageSize;
  Block->TxData.FragmentCount = 1;
  Block->TxData.FragmentTable[0] = {Context.MessageSize, Message};
  // An error value until the transmission completes; PingSendTick takes it as the sign that the
  // token must still be cancelled.
  Block->Token.Status = EFI_ABORTED;
  Block->Token.Packet.TxData = &Block->TxData;
  if (EFI_ERROR(ModuleBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TransmitDone,
                                                nullptr, &Block->Token.Event))) {
    ReleasePool(Block);
    return nullptr;
  }
  return &Block->Token;
}

// Finds, counts and frees the pending request that a reply answers; FALSE when none does.
BOOLEAN ClaimEchoRequest(PingContext &Context, UINT16 SequenceNumber, UINT32 TimeStamp) {
  for (EchoRequestRecord &Request :
       ListRange<EchoRequestRecord, &EchoRequestRecord::Link>(&Context.PendingRequests)) {
    // The sequence number has 16 bits and repeats in a long run, so the time stamp must match too.
    // A duplicate reply finds nothing, since the first one freed the record.
    if (Request.SequenceNumber == SequenceNumber && Request.TimeStamp == TimeStamp) {
      ++Context.Replies;
      ReleaseEchoRequest(Context, &Request, FALSE);
      return TRUE;
    }
  }
  return FALSE;
}

// Checks the reply in RxData and prints it when it answers a pending request.
VOID TakeEchoReply(PingContext &Context, const EFI_IP4_RECEIVE_DATA &RxData) {
  const UINT8 *Target = Context.TargetAddress;
  // Members of a multicast group answer from their own addresses, so the source check below
  // applies to unicast targets only.
  const BOOLEAN Multicast = Target[0] >= 224 && Target[0] <= 239;
  if (RxData.Header == nullptr || RxData.FragmentCount == 0 ||
      RxData.FragmentTable[0].FragmentLength < sizeof(EchoMessageHead) ||
      (!Multicast && HostOrderIp4(RxData.Header->SourceAddress.Addr) != HostOrderIp4(Target))) {
    return;
  }
  EchoMessageHead Reply;
  MoveBytes(&Reply, RxData.FragmentTable[0].FragmentBuffer, sizeof(Reply));
  // ClaimEchoRequest must come last: it counts and frees the request, which a message failing the
  // other checks must not do.
  if (Reply.Type != 0 || Reply.Code != 0 || RxData.DataLength != Context.MessageSize ||
      !ClaimEchoRequest(Context, Reply.SequenceNumber, Reply.TimeStamp)) {
    return;
  }
  const UINT32 Now = Context.TickCount;
  // With a TickLength of 15, a stamp of 200 and Now at 203, Rtt is 45 and the line printed below
  // gives 45 and 60, as the clock resolves no finer than one tick. A stamp ahead of Now gives 0
  // instead of a huge unsigned difference.
  const UINT64 Rtt =
      Now < Reply.TimeStamp ? 0 : UINT64(Context.TickLength) * (Now - Reply.TimeStamp);
  Context.RttTotal += Rtt;
  if (Rtt < Context.RttMinimum) {
    Context.RttMinimum = Rtt;
  }
  if (Rtt > Context.RttMaximum) {
    Context.RttMaximum = Rtt;
  }
  PrintNetwork1(STR_PING_REPLY, UINTN(RxData.DataLength), Context.TargetText,
                UINTN(Reply.SequenceNumber), UINTN(RxData.Header->TimeToLive), UINTN(Rtt),
                UINTN(Rtt + Context.TickLength));
}

VOID EFIAPI HandleEchoReply(EFI_EVENT, VOID *Raw) {
  PingContext *Context = ContextOf(Raw);
  if (Context == nullptr || Context->State == EFI_ABORTED ||
      Context->ReceiveToken.Packet.RxData == nullptr) {
    return;
  }
  EFI_IP4_RECEIVE_DATA *RxData = Context->ReceiveToken.Packet.RxData;
  TakeEchoReply(*Context, *RxData);
  // This hands the buffer back to the IP driver, so it must follow the last read of RxData,
  // including the header printed by TakeEchoReply.
  ModuleBootServices->SignalEvent(RxData->RecycleSignal);
  Context->ReceiveToken.Packet.RxData = nullptr;
  // Replies also includes the time-outs PingSendTick counts: with ten requests, eight answers and
  // two time-outs end the run.
  if (Context->Replies >= Context->RequestCount) {
    Context->State = EFI_SUCCESS;
    return;
  }
  Context->ReceiveToken.Status = EFI_ABORTED;
  EFI_STATUS Status = Context->Receive(Context->IpProtocol, &Context->ReceiveToken);
  if (EFI_ERROR(Status)) {
    PrintNetwork1(STR_PING_RECEIVE, Status);
    Context->State = EFI_ABORTED;
  }
}

} // namespace

// Returns the milliseconds per timer tick, or 0 on failure. If 10 ticks take 155 stalls of 1 ms,
// the result is 15.
UINT32 CalibrateTickLength() {
  volatile UINT32 Ticks = 0;
  EFI_EVENT Timer = nullptr;
  if (EFI_ERROR(ModuleBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY,
                                                CountTick, const_cast<UINT32 *>(&Ticks), &Timer))) {
    return 0;
  }
  // The period is in units of 100 ns, so 10000 asks for 1 ms; the firmware may deliver ticks less
  // often, which is what the loop measures.
  ModuleBootServices->SetTimer(Timer, TimerPeriodic, 10000);
  UINTN Stalls = 0;
  {
    // TPL_CALLBACK keeps other callbacks from stretching the measurement, while CountTick at
    // TPL_NOTIFY still gets through.
    TplGuard Raised(TPL_CALLBACK);
    while (Ticks < kCalibrationTicks && Stalls < kCalibrationStallLimit) {
      ModuleBootServices->Stall(1000);
      ++Stalls;
    }
  }
  // The timer must be gone before the function returns, because CountTick writes to a local
  // variable.
  ModuleBootServices->SetTimer(Timer, TimerCancel, 0);
  ModuleBootServices->CloseEvent(Timer);
  const UINT32 Counted = Ticks;
  if (Counted < kCalibrationTicks) {
    PrintNetwork1(STR_PING_NETWORK_FAILED, u"ping", EFI_TIMEOUT);
    return 0;
  }
  // Nine stalls for ten ticks would divide to 0, which callers take as failure, so the result is
  // at least 1.
  return Stalls < Counted ? 1 : UINT32(Stalls / Counted);
}

EFI_STATUS StartRttClock(PingContext &Context) {
  Context.TickLength = CalibrateTickLength();
  if (Context.TickLength == 0) {
    return EFI_ABORTED;
  }
  Context.TickCount = 0;
  EFI_STATUS Status =
      ModuleBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountTick,
                                      const_cast<UINT32 *>(&Context.TickCount), &Context.TickTimer);
  if (EFI_ERROR(Status)) {
    Context.TickTimer = nullptr;
    return Status;
  }
  // The period must equal the one used in CalibrateTickLength, or TickLength would not describe
  // these ticks.
  Status = ModuleBootServices->SetTimer(Context.TickTimer, TimerPeriodic, 10000);
  if (EFI_ERROR(Status)) {
    ModuleBootServices->CloseEvent(Context.TickTimer);
    Context.TickTimer = nullptr;
  }
  return Status;
}

VOID StopRttClock(PingContext &Context) {
  if (Context.TickTimer == nullptr) {
    return;
  }
  ModuleBootServices->SetTimer(Context.TickTimer, TimerCancel, 0);
  ModuleBootServices->CloseEvent(Context.TickTimer);
  Context.TickTimer = nullptr;
}

EFI_STATUS TransmitEchoRequest(PingContext &Context) {
  auto *Request = static_cast<EchoRequestRecord *>(ObtainZeroedPool(sizeof(EchoRequestRecord)));
  if (Request == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Request->TimeStamp = Context.TickCount;
  // RequestsSent rises only after a successful transmit, so numbering starts at 1 and a failed
  // send leaves its number to the next attempt.
  Request->SequenceNumber = UINT16(Context.RequestsSent + 1);
  Request->Token = BuildEchoRequestToken(Context, *Request);
  if (Request->Token == nullptr) {
    ReleasePool(Request);
    return EFI_OUT_OF_RESOURCES;
  }
  // Linked before the transmit, so that a reply can find the request and the failure path can
  // unlink it.
  LinkAtBack(&Context.PendingRequests, &Request->Link);
  EFI_STATUS Status = Context.Transmit(Context.IpProtocol, Request->Token);
  if (EFI_ERROR(Status)) {
    ReleaseEchoRequest(Context, Request, FALSE);
    return Status;
  }
  ++Context.RequestsSent;
  return EFI_SUCCESS;
}

// Cancel is for a token the IP driver may still hold; cancelling comes first because the driver
// would otherwise keep pointers into freed memory. The event is closed before the block that
// stores its handle is freed.
VOID ReleaseEchoRequest(PingContext &Context, EchoRequestRecord *Request, BOOLEAN Cancel) {
  if (Cancel && Context.Cancel != nullptr) {
    Context.Cancel(Context.IpProtocol, Request->Token);
  }
  UnlinkNode(&Request->Link);
  ModuleBootServices->CloseEvent(Request->Token->Event);
  // The token heads the block that holds the transmit data and the message.
  ReleasePool(RecordOfMember<EchoTransmit, &EchoTransmit::Token>(Request->Token));
  ReleasePool(Request);
}

EFI_STATUS StartEchoReceive(PingContext &Context) {
  // Zeroing also clears RxData, which HandleEchoReply tests before touching any data.
  ZeroBytes(&Context.ReceiveToken, sizeof(Context.ReceiveToken));
  EFI_STATUS Status = ModuleBootServices->CreateEvent(
      EVT_NOTIFY_SIGNAL, TPL_CALLBACK, HandleEchoReply, &Context, &Context.ReceiveToken.Event);
  if (EFI_ERROR(Status)) {
    Context.ReceiveToken.Event = nullptr;
    return Status;
  }
  Context.ReceiveToken.Status = EFI_NOT_READY;
  Status = Context.Receive(Context.IpProtocol, &Context.ReceiveToken);
  if (EFI_ERROR(Status)) {
    PrintNetwork1(STR_PING_RECEIVE, Status);
  }
  return Status;
}

// Each tick sends at most one request and then expires old ones, so it must keep running after the
// last send until the list is empty.
VOID EFIAPI PingSendTick(EFI_EVENT, VOID *Raw) {
  PingContext *Context = ContextOf(Raw);
  if (Context == nullptr) {
    if (Raw != nullptr) {
      static_cast<PingContext *>(Raw)->State = EFI_NOT_FOUND;
    }
    return;
  }
  if (Context->RequestsSent < Context->RequestCount && EFI_ERROR(TransmitEchoRequest(*Context)) &&
      Context->RequestsSent != 0) {
    PrintNetwork1(STR_PING_SEND_FAILED, UINTN(Context->RequestsSent + 1));
  }
  const UINT32 Now = Context->TickCount;
  for (EchoRequestRecord &Request :
       ListRange<EchoRequestRecord, &EchoRequestRecord::Link>(&Context->PendingRequests)) {
    // The product is taken in 64 bits so it cannot overflow. With a TickLength of 15, 333 ticks
    // (4995 ms) keep the request and 334 (5010 ms) expire it.
    if (Now < Request.TimeStamp ||
        UINT64(Now - Request.TimeStamp) * Context->TickLength <= kReplyTimeoutMs) {
      continue;
    }
    // Copied out first, since the release frees the record before the message is printed.
    const UINT16 Sequence = Request.SequenceNumber;
    ReleaseEchoRequest(*Context, &Request, EFI_ERROR(Request.Token->Status));
    PrintNetwork1(STR_PING_TIMEOUT, UINTN(Sequence));
    ++Context->Replies;
    ++Context->Timeouts;
    // The time-out ends the run only when nothing is pending and nothing is left to send.
    if (IsListVacant(&Context->PendingRequests) && Context->RequestsSent == Context->RequestCount) {
      Context->State = EFI_TIMEOUT;
    }
  }
}
