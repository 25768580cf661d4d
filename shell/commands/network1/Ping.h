// ping's run: the context one run keeps (its IPv4 child, timers, pending echo requests and
// round-trip statistics) and the routines that open the channel, send, receive and time.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/protocol/Ip4.h"
#include "uefi/protocol/Shell.h"

inline constexpr UINT32 kPingSignature =
    UINT32('P') | UINT32('i') << 8 | UINT32('n') << 16 | UINT32('g') << 24;

// One echo request on its way (pool).
struct EchoRequestRecord {
  ListLink Link;
  UINT16 SequenceNumber;
  UINT32 TimeStamp; // the tick count when it was sent
  EFI_IP4_COMPLETION_TOKEN *Token;
};

// The echo message: its first 12 bytes, zeros up to the message size behind them.
#pragma pack(push, 1)
struct EchoMessageHead {
  UINT8 Type;
  UINT8 Code;
  UINT16 Checksum;
  UINT16 Identifier;
  UINT16 SequenceNumber; // host order: only compared with what comes back
  UINT32 TimeStamp;
};
#pragma pack(pop)
static_assert(sizeof(EchoMessageHead) == 12);

// One run of ping (zero-filled pool).
struct PingContext {
  UINT32 Signature;
  EFI_HANDLE InterfaceHandle;
  EFI_HANDLE IpChild;
  EFI_EVENT SendTimer;
  UINT32 TickLength; // milliseconds per tick
  volatile UINT32 TickCount;
  EFI_EVENT TickTimer;
  volatile EFI_STATUS State; // EFI_NOT_READY while running
  ListLink PendingRequests;  // EchoRequestRecord
  UINT16 Replies;            // replies received plus requests timed out
  UINT16 RequestsSent;
  UINT64 RttTotal;
  UINT64 RttMinimum;
  UINT64 RttMaximum;
  UINT32 RequestCount;
  UINT32 MessageSize;
  UINT32 IpVersion; // 1 IPv4, 2 IPv6
  EFI_IP4_TRANSMIT Transmit;
  EFI_IP4_RECEIVE Receive;
  EFI_IP4_CANCEL Cancel;
  EFI_IP4_POLL Poll;
  EFI_IP4_PROTOCOL *IpProtocol;
  UINT8 SourceAddress[16];
  UINT8 TargetAddress[16];
  EFI_IP4_COMPLETION_TOKEN ReceiveToken;
  UINT16 Timeouts;
  const CHAR16 *SourceText; // for messages; owned by the command's arguments
  const CHAR16 *TargetText;
};

// Runs ping with the parsed arguments; SourceText may be NULL (no -s).
SHELL_STATUS RunPing(UINT32 RequestCount, UINT32 MessageSize, const UINT8 Source[16],
                     const UINT8 Target[16], UINT32 IpVersion, const CHAR16 *SourceText,
                     const CHAR16 *TargetText);

// Finds the sending interface, makes and configures its IPv4 child. EFI_ABORTED when no
// interface has the service binding; a printed failure otherwise.
EFI_STATUS OpenPingChannel(PingContext &Context);
// Closes the child's protocol and destroys the child.
VOID ClosePingChannel(PingContext &Context);

// Milliseconds per tick of a 1 ms periodic timer, measured against Stall; 0 when no timer can
// be made or the timer does not tick within a second.
UINT32 CalibrateTickLength();
// Starts and stops the tick timer counting into Context.TickCount.
EFI_STATUS StartRttClock(PingContext &Context);
VOID StopRttClock(PingContext &Context);

// Sends echo request number RequestsSent + 1; the Transmit failure when it could not be sent.
EFI_STATUS TransmitEchoRequest(PingContext &Context);
// Arms the receive token; a failure is printed.
EFI_STATUS StartEchoReceive(PingContext &Context);
// The send timer's notification: one request per second and the time-outs.
VOID EFIAPI PingSendTick(EFI_EVENT Event, VOID *Context);
// Cancels, unlinks and frees a request.
VOID ReleaseEchoRequest(PingContext &Context, EchoRequestRecord *Request, BOOLEAN Cancel);
