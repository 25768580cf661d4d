// The hosted platform's runtime services table.
#include "platform/runtime/RuntimeServices.h"

#include "platform/core/Clock.h"
#include "platform/core/Misc.h"
#include "platform/ports/Hardware.h"
#include "platform/runtime/SystemReset.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// The high half of the monotonic count lasts across runs, beside the variables.
const std::string kHighCountRecord = ".monotonic-high";

// Holds what the runtime services share, since the functions in the table are plain entry points
// with no object of their own. ConfigureRuntime stores the settings, then InstallRuntimeServices
// opens the variables, starts the clock and the monotonic count and fills the table, whose entries
// mostly forward to the members here. A variable write passes the refusal list, then the write
// check, and only then reaches the store. A write check has to be set after each install, while
// refusals may be set before it.
struct RuntimeState {
  RuntimeConfig Config;
  VariableStore Variables;
  RealTimeClock Clock;
  VariableWriteCheck WriteCheck;
  struct Refusal {
    std::u16string Name;
    uint64_t Left; // writes still refused; ~0 for every one
  };
  std::vector<Refusal> Refused;
};

// The state is created on first use, so ConfigureRuntime and RefuseVariableWrites can run before
// any platform is installed.
RuntimeState &State() {
  static RuntimeState S;
  return S;
}

void SaveHighCount(UINT32 High) {
  VariableDirectory &Files = State().Variables.Files();
  // The record is four bytes, lowest first: 0x00000102 is written as 02 01 00 00, and
  // StartHighCount must read the same order. The result of the write is not passed on, so the
  // count keeps advancing in memory when the disk refuses it.
  if (Files.IsOpen()) {
    Files.WriteRecord(kHighCountRecord, {uint8_t(High), uint8_t(High >> 8), uint8_t(High >> 16),
                                         uint8_t(High >> 24)});
  }
}

// Every start of the platform is a reset, and a reset moves the high half on. Without a store
// directory nothing lasts, and the count starts from zero as on a new machine.
void StartHighCount() {
  if (!State().Variables.Files().IsOpen()) {
    return;
  }
  std::vector<uint8_t> Bytes;
  UINT32 High = 0;
  // A missing, unreadable or wrongly sized record counts as zero, which makes the first count 1.
  if (State().Variables.Files().ReadRecord(kHighCountRecord, Bytes) && Bytes.size() == 4) {
    High =
        UINT32(Bytes[0]) | UINT32(Bytes[1]) << 8 | UINT32(Bytes[2]) << 16 | UINT32(Bytes[3]) << 24;
  }
  // The count is raised before it is published and saved: a record of 5 makes this run start at 6
  // and the next one at 7 or higher.
  SetHighMonotonicCount(++High);
  SaveHighCount(High);
}

EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  return State().Clock.GetTime(Time, Capabilities);
}

EFI_STATUS EFIAPI SetTime(EFI_TIME *Time) {
  return State().Clock.SetTime(Time);
}

EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) {
  return State().Clock.GetWakeupTime(Enabled, Pending, Time);
}

EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN Enable, EFI_TIME *Time) {
  return State().Clock.SetWakeupTime(Enable, Time);
}

// Images run in the host's address space as loaded; there is no switch to virtual mode.
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                              UINTN *DataSize, VOID *Data) {
  return State().Variables.Get(Name, Guid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  return State().Variables.GetNextName(NameSize, Name, Guid);
}

EFI_STATUS EFIAPI SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                              UINTN DataSize, const VOID *Data) {
  RuntimeState &S = State();
  // Refusals are tested before anything else about the call, and by name alone, so the vendor GUID
  // plays no part.
  for (RuntimeState::Refusal &R : S.Refused) {
    // Name must be ruled out as null first, because comparing a u16string with a null pointer is
    // undefined.
    if (Name != nullptr && R.Left != 0 && R.Name == Name) {
      // ~0 is never counted down. With Left at 2, two writes are refused and the third goes on to
      // the check and the store.
      R.Left -= R.Left == ~uint64_t(0) ? 0 : 1;
      return EFI_WRITE_PROTECTED;
    }
  }
  if (S.WriteCheck && Name != nullptr && Guid != nullptr) {
    UINTN Probe = 0;
    // Asks for the variable with room for zero bytes: EFI_BUFFER_TOO_SMALL means it is there, and
    // any other status counts as absent.
    bool Exists = S.Variables.Get(Name, Guid, nullptr, &Probe, nullptr) == EFI_BUFFER_TOO_SMALL;
    if (EFI_STATUS Status = S.WriteCheck(Name, *Guid, Attributes, DataSize, Exists);
        EFI_ERROR(Status)) {
      return Status;
    }
  }
  // A null Name or Guid skips the check above and is left for the store to answer.
  return S.Variables.Set(Name, Guid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumStorageSize,
                                    UINT64 *RemainingSize, UINT64 *MaximumVariableSize) {
  return State().Variables.QueryInfo(Attributes, MaximumStorageSize, RemainingSize,
                                     MaximumVariableSize);
}

EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *HighCount) {
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HighCount = NextHighMonotonicCount();
  // Saved at once, so that the next start goes on above the value just handed out.
  SaveHighCount(*HighCount);
  return EFI_SUCCESS;
}

VOID EFIAPI ResetSystemService(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, VOID *Data) {
  ResetSystem(Type, Status, DataSize, Data);
}

EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *,
                                           EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}

// Called through the event that InstallRuntimeServices creates, once boot services end; from then
// on the store works in its runtime mode.
VOID EFIAPI OnExitBootServices(EFI_EVENT, VOID *) {
  State().Variables.EnterRuntime();
}

} // namespace

bool ConfigureRuntime(const RuntimeConfig &Config, std::string &Error) {
  if (!Config.VariableDir.empty()) {
    // Probe tests the directory, creates it when missing, and closes it again on leaving the
    // block. The stored configuration is replaced only after this succeeds, so a failure leaves
    // the previous one in force.
    VariableDirectory Probe;
    if (!Probe.Open(Config.VariableDir, Error)) {
      return false;
    }
  }
  State().Config = Config;
  return true;
}

void InstallRuntimeServices(Platform &P) {
  RuntimeState &S = State();
  S.WriteCheck = nullptr;
  std::string Error;
  if (!S.Variables.Open(S.Config.VariableDir, S.Config.Limits, Error)) {
    std::fprintf(stderr, "fwrun: variable store: %s\n", Error.c_str());
    std::exit(2);
  }
  WallClock Source = S.Config.Clock;
  if (!Source) {
    // Local time at start-up, then the platform clock, so that a virtual clock moves GetTime too.
    int64_t Start = HostLocalClock() - int64_t(Now());
    // Start has the platform clock's present value taken out, so the sum begins at local time:
    // with local time 1000 and Now() 40, Start is 960, and 5 ns later the source gives 1005. It is
    // captured by value because the function outlives this call.
    Source = [Start] { return Start + int64_t(Now()); };
  }
  S.Clock.Reset(Source);
  // Reads the clock on every call, so a later SetTime shows in the CMOS clock as well.
  CmosClock().SetClock([] { return SecondsFromFields(State().Clock.Now()); });
  // Needs the variable store opened above, since the record lies in its directory.
  StartHighCount();
  SetResetReportPath(S.Config.ResetReportPath);
  EFI_EVENT Exit = nullptr;
  if (EFI_ERROR(P.BootServices.CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY,
                                           OnExitBootServices, nullptr, &Exit))) {
    std::fprintf(stderr, "fwrun: runtime services: no exit-boot-services event\n");
    std::exit(2);
  }

  EFI_RUNTIME_SERVICES &Table = P.RuntimeServices;
  // The assignment replaces the whole table, so the header is carried over explicitly; a member
  // not named here would become null.
  Table = {
      .Hdr = Table.Hdr,
      .GetTime = GetTime,
      .SetTime = SetTime,
      .GetWakeupTime = GetWakeupTime,
      .SetWakeupTime = SetWakeupTime,
      .SetVirtualAddressMap = SetVirtualAddressMap,
      .ConvertPointer = ConvertPointer,
      .GetVariable = GetVariable,
      .GetNextVariableName = GetNextVariableName,
      .SetVariable = SetVariable,
      .GetNextHighMonotonicCount = GetNextHighMonotonicCount,
      .ResetSystem = ResetSystemService,
      .UpdateCapsule = UpdateCapsule,
      .QueryCapsuleCapabilities = QueryCapsuleCapabilities,
      .QueryVariableInfo = QueryVariableInfo,
  };
}

void SetVariableWriteCheck(VariableWriteCheck Check) {
  State().WriteCheck = std::move(Check);
}

// Replaces the earlier list. An entry is split at its first colon: "Boot0001:2" refuses two
// writes, "Boot0001" every one, and "Boot0001:" none, because strtoull yields 0. Characters are
// widened one by one, which fits ASCII names only.
void RefuseVariableWrites(const std::vector<std::string> &Names) {
  State().Refused.clear();
  for (const std::string &Entry : Names) {
    const size_t Colon = Entry.find(':');
    const std::string Name = Entry.substr(0, Colon);
    const uint64_t Left = Colon == std::string::npos
                              ? ~uint64_t(0)
                              : std::strtoull(Entry.c_str() + Colon + 1, nullptr, 10);
    State().Refused.push_back({std::u16string(Name.begin(), Name.end()), Left});
  }
}

EFI_TIME CurrentPlatformTime() {
  return State().Clock.Now();
}

} // namespace platform
