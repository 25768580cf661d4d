/*
 * Writes platform events as lines of text to an optional log file. The path is set first and
 * outlasts a platform; each install closes the old log, opens the path afresh, and hooks in the
 * status code protocol, a wrapper around the watchdog service and two event notifications. All of
 * them end in one line writer that does nothing without an open log, so callers get the same
 * results with or without one.
 */
#include "platform/statuscode/StatusCode.h"
#include "pi/StatusCode.h"
#include "platform/runtime/VariableFile.h"

#include <cstdio>

namespace platform {
namespace {

std::string gLogPath;
FILE *gLog = nullptr;
// The service that LoggedWatchdog replaced and forwards to; it must be set before the wrapper goes
// into the boot services table.
EFI_SET_WATCHDOG_TIMER gCoreWatchdog = nullptr;
EFI_STATUS_CODE_PROTOCOL gProtocol;

void Line(const std::string &Text) {
  if (gLog != nullptr) {
    std::fprintf(gLog, "%s\n", Text.c_str());
    // Flushed after each line, so the log is complete up to the last event even if the process
    // ends abruptly.
    std::fflush(gLog);
  }
}

std::string Hex(uint64_t Value) {
  // Enough for the longest result: "0x", 16 digits and the NUL make 19 characters.
  char Buffer[24];
  std::snprintf(Buffer, sizeof(Buffer), "0x%llx", static_cast<unsigned long long>(Value));
  return Buffer;
}

EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, const EFI_GUID *CallerId,
                                   const EFI_STATUS_CODE_DATA *Data) {
  std::string Text = "report type=" + Hex(Type) + " value=" + Hex(Value) +
                     " instance=" + std::to_string(Instance) +
                     " caller=" + (CallerId != nullptr ? GuidText(*CallerId) : std::string("none"));
  if (Data != nullptr) {
    // The whole record: header and data, as the reporter laid it out.
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Data);
    // HeaderSize covers the header and Size the data after it: 20 and 4 give 24 bytes, logged as
    // 48 hex digits.
    size_t Size = size_t(Data->HeaderSize) + Data->Size;
    Text += " data=";
    for (size_t I = 0; I < Size; ++I) {
      char Pair[3];
      std::snprintf(Pair, sizeof(Pair), "%02x", Bytes[I]);
      Text += Pair;
    }
  }
  Line(Text);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoggedWatchdog(UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16 *Data) {
  Line("watchdog timeout=" + std::to_string(Timeout) + " code=" + Hex(Code));
  return gCoreWatchdog(Timeout, Code, DataSize, Data);
}

VOID EFIAPI ReadyToBoot(EFI_EVENT, VOID *) {
  Line("signal ready-to-boot");
}

VOID EFIAPI AfterReadyToBoot(EFI_EVENT, VOID *) {
  Line("signal after-ready-to-boot");
}

} // namespace

void ConfigureStatusCode(const std::string &LogPath) {
  gLogPath = LogPath;
}

void InstallStatusCode(Platform &P) {
  if (gLog != nullptr) {
    std::fclose(gLog);
    gLog = nullptr;
  }
  if (!gLogPath.empty()) {
    gLog = std::fopen(gLogPath.c_str(), "w");
    // Not fatal: gLog stays null, and the platform runs on without a log.
    if (gLog == nullptr) {
      std::fprintf(stderr, "fwrun: cannot write the status log '%s'\n", gLogPath.c_str());
    }
  }
  EFI_BOOT_SERVICES &Bs = P.BootServices;
  gProtocol.ReportStatusCode = ReportStatusCode;
  // A null handle asks for a new one to carry the protocol.
  EFI_HANDLE Handle = nullptr;
  Bs.InstallProtocolInterface(&Handle, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                              &gProtocol);
  // Without this test, a table that already holds the wrapper would make gCoreWatchdog point at
  // LoggedWatchdog, which would then call itself without end.
  if (Bs.SetWatchdogTimer != LoggedWatchdog) {
    gCoreWatchdog = Bs.SetWatchdogTimer;
    Bs.SetWatchdogTimer = LoggedWatchdog;
  }
  EFI_EVENT Event;
  Bs.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBoot, nullptr,
                   &EFI_EVENT_GROUP_READY_TO_BOOT, &Event);
  Bs.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AfterReadyToBoot, nullptr,
                   &EFI_EVENT_GROUP_AFTER_READY_TO_BOOT, &Event);
}

} // namespace platform
