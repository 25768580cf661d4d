// ping: the handler's arguments (-n count, -l size, -s source, the hidden -_s and -_ip6) and the
// run: the channel, one echo request a second, replies handled as they arrive, and the summary.
#include "shell/commands/network1/Ping.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/netaddr/NetAddress.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/network1/Network1Commands.h"
#include "shell/commands/network1/Network1Strings.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/options/NumberSyntax.h"

namespace {

// Parses ping's command line and drives one run from opening the channel to the summary.
// PingCommand checks the options and converts the addresses, then RunPing puts everything into a
// zeroed PingContext shared with the channel, timer and receive routines. After the first request
// is sent, the loop only polls the IP child and watches for a break, while notifications do the
// work and change State. A guard undoes whatever was acquired, on each way out.
const CHAR16 *const kMe = u"ping";

const OptionDefinition kPingOptions[] = {
    {u"-l", OptionKind::Value},  {u"-n", OptionKind::Value},   {u"-s", OptionKind::Value},
    {u"-_s", OptionKind::Value}, {u"-_ip6", OptionKind::Flag}, {nullptr, OptionKind::Flag},
};

SHELL_STATUS InvalidArgument(const CHAR16 *Text) {
  PrintNetwork1(STR_GEN_INVALID_ARG, kMe, Text != nullptr ? Text : u"");
  return SHELL_INVALID_PARAMETER;
}

// The number of an option's value within [Low, High], into *Value; FALSE (message printed) for
// a missing, unconvertible or out-of-range value.
BOOLEAN ReadBoundedValue(const CommandArguments &Arguments, const CHAR16 *Name, UINTN Low,
                         UINTN High, UINT32 *Value) {
  // An absent option is no error: *Value keeps the default that the caller put there.
  if (!Arguments.Has(Name)) {
    return TRUE;
  }
  const CHAR16 *Text = Arguments.Value(Name);
  UINTN Number = Text != nullptr ? TextToUintn(Text) : 0;
  // The range is tested at full UINTN width, before the value is narrowed to UINT32, so a huge
  // number cannot wrap into the range.
  if (Text == nullptr || Number < Low || Number > High) {
    InvalidArgument(Text);
    return FALSE;
  }
  *Value = UINT32(Number);
  return TRUE;
}

EFI_STATUS ConvertAddress(const CHAR16 *Text, UINT32 IpVersion, UINT8 Address[16]) {
  return IpVersion == 2 ? ConvertTextToIp6(Text, Address) : ConvertTextToIp4(Text, Address);
}

// Frees the context and everything still held by it, in reverse order of acquisition.
VOID CleanUpPing(PingContext *Context) {
  // Each release unlinks the front record, which is what lets this loop end. It needs the channel
  // still open, because the requests are cancelled through it.
  while (!IsListVacant(&Context->PendingRequests)) {
    ReleaseEchoRequest(*Context,
                       ListRecord<EchoRequestRecord, &EchoRequestRecord::Link>(
                           PeekListFront(&Context->PendingRequests)),
                       TRUE);
  }
  StopRttClock(*Context);
  if (Context->SendTimer != nullptr) {
    ModuleBootServices->CloseEvent(Context->SendTimer);
  }
  if (Context->ReceiveToken.Event != nullptr) {
    // Cancel is null if the channel was never fully configured. Otherwise the token is withdrawn
    // before its event is closed, so that the driver does not signal a closed event.
    if (Context->Cancel != nullptr) {
      Context->Cancel(Context->IpProtocol, &Context->ReceiveToken);
    }
    ModuleBootServices->CloseEvent(Context->ReceiveToken.Event);
  }
  // The context goes last because the steps above still read it. Closing is harmless after a
  // failed open, which has already cleared the child.
  ClosePingChannel(*Context);
  ReleasePool(Context);
}

struct PingGuard {
  PingContext *Context;
  ~PingGuard() { CleanUpPing(Context); }
};

VOID PrintSummary(const PingContext &Context) {
  if (Context.RequestsSent == 0) {
    return;
  }
  // Replies counts timed-out requests too, so they are taken off again. With 10 sent, Replies 10
  // and Timeouts 2, 8 were received and the loss is 100 - 80 = 20 percent. Requests still open
  // after a break count as lost.
  const UINTN Received = UINTN(Context.Replies) - UINTN(Context.Timeouts);
  const UINTN Loss = 100 - Received * 100 / Context.RequestsSent;
  PrintNetwork1(STR_PING_STATISTICS, UINTN(Context.RequestsSent), Received, Loss,
                UINTN(Context.RttTotal));
  // Without a reply there is no round-trip time to show, and the average below would divide by
  // zero.
  if (Received == 0) {
    return;
  }
  const UINT64 Tick = Context.TickLength;
  const UINT64 Average = Context.RttTotal / Received;
  // Times are only known to one tick, so each is printed as a range from the value to the value
  // plus TickLength.
  PrintNetwork1(STR_PING_RTT, UINTN(Context.RttMinimum), UINTN(Context.RttMinimum + Tick),
                UINTN(Context.RttMaximum), UINTN(Context.RttMaximum + Tick), UINTN(Average),
                UINTN(Average + Tick));
}

} // namespace

SHELL_STATUS RunPing(UINT32 RequestCount, UINT32 MessageSize, const UINT8 Source[16],
                     const UINT8 Target[16], UINT32 IpVersion, const CHAR16 *SourceText,
                     const CHAR16 *TargetText) {
  auto *Context = static_cast<PingContext *>(ObtainZeroedPool(sizeof(PingContext)));
  if (Context == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  Context->Signature = kPingSignature;
  Context->RequestCount = RequestCount;
  Context->MessageSize = MessageSize;
  Context->IpVersion = IpVersion;
  // Starts at the largest value so that the first measured time becomes the minimum.
  Context->RttMinimum = ~UINT64(0);
  Context->State = EFI_NOT_READY;
  MoveBytes(Context->SourceAddress, Source, 16);
  MoveBytes(Context->TargetAddress, Target, 16);
  Context->SourceText = SourceText;
  Context->TargetText = TargetText;
  MakeEmptyList(&Context->PendingRequests);
  // Must come after the list is made empty, since the cleanup walks it. From here on a plain
  // return releases everything, and the zeroed fields tell what was not acquired.
  PingGuard Guard{Context};

  EFI_STATUS Status = OpenPingChannel(*Context);
  if (Status == EFI_UNSUPPORTED && IpVersion == 2) {
    return SHELL_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    return SHELL_ACCESS_DENIED;
  }
  PrintNetwork1(STR_PING_START, TargetText, UINTN(MessageSize));
  // The receive token is armed before the first request goes out, so that a fast reply finds it
  // waiting.
  if (EFI_ERROR(StartEchoReceive(*Context)) ||
      EFI_ERROR(ModuleBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                PingSendTick, Context, &Context->SendTimer)) ||
      EFI_ERROR(StartRttClock(*Context))) {
    return SHELL_ACCESS_DENIED;
  }
  Status = TransmitEchoRequest(*Context);
  // EFI_NOT_READY is let through and the run goes on; other failures end it with a message chosen
  // by status.
  if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
    if (Status == EFI_NOT_FOUND) {
      PrintNetwork1(STR_PING_NO_SOURCES, TargetText);
    } else if (Status == EFI_NO_MAPPING) {
      PrintNetwork1(STR_PING_NO_ROUTE, TargetText, SourceText != nullptr ? SourceText : u"");
    } else {
      PrintNetwork1(STR_PING_NETWORK_FAILED, kMe, Status);
    }
    return SHELL_ACCESS_DENIED;
  }
  // 10000000 units of 100 ns make one second. The first request was sent directly because a
  // periodic timer first fires after a full period.
  if (EFI_ERROR(ModuleBootServices->SetTimer(Context->SendTimer, TimerPeriodic, 10000000))) {
    return SHELL_ACCESS_DENIED;
  }
  while (Context->State == EFI_NOT_READY) {
    Context->Poll(Context->IpProtocol);
    if (IsExecutionBreakRequested()) {
      Context->State = EFI_ABORTED;
      break;
    }
  }
  // The timer is stopped before the summary so that no tick changes the counters while they are
  // printed. The result is success even after a break or with all replies lost.
  ModuleBootServices->SetTimer(Context->SendTimer, TimerCancel, 0);
  PrintSummary(*Context);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI PingCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartNetwork1Command(kMe, kPingOptions, Arguments)) {
    // SHELL_SUCCESS here means the parser failed without a message of its own, so the offending
    // argument is reported now.
    if (Arguments.Result == SHELL_SUCCESS) {
      return InvalidArgument(Arguments.Problem);
    }
    return Arguments.Result;
  }
  const UINT32 IpVersion = Arguments.Has(u"-_ip6") ? 2 : 1;
  UINT32 RequestCount = 10;
  UINT32 MessageSize = 16;
  if (!ReadBoundedValue(Arguments, u"-n", 1, 10000, &RequestCount) ||
      !ReadBoundedValue(Arguments, u"-l", 16, 32768, &MessageSize)) {
    return SHELL_INVALID_PARAMETER;
  }
  UINT8 Source[16] = {};
  const CHAR16 *SourceText = Arguments.Has(u"-s") ? Arguments.Value(u"-s") : nullptr;
  // -s wins over -_s; the hidden option is read only when -s is absent or has no value.
  if (SourceText == nullptr && Arguments.Has(u"-_s")) {
    SourceText = Arguments.Value(u"-_s");
  }
  if ((Arguments.Has(u"-s") || Arguments.Has(u"-_s")) &&
      (SourceText == nullptr || EFI_ERROR(ConvertAddress(SourceText, IpVersion, Source)))) {
    return InvalidArgument(SourceText);
  }
  // Position 0 is the command's own name, so exactly one target gives a count of 2.
  const UINTN Positionals = Arguments.Count();
  if (Positionals < 2) {
    PrintNetwork1(STR_GEN_TOO_FEW, kMe);
    return SHELL_INVALID_PARAMETER;
  }
  if (Positionals > 2) {
    PrintNetwork1(STR_GEN_TOO_MANY, kMe);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *TargetText = Arguments.Positional(1);
  UINT8 Target[16] = {};
  if (EFI_ERROR(ConvertAddress(TargetText, IpVersion, Target))) {
    return InvalidArgument(TargetText);
  }
  // Both texts point into Arguments, which stays alive until RunPing returns. A Source left all
  // zero means that none was chosen.
  return RunPing(RequestCount, MessageSize, Source, Target, IpVersion, SourceText, TargetText);
}
