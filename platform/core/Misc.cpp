// Watchdog timer, monotonic count, CRC, memory copy and fill, and ExitBootServices.
#include "platform/core/Misc.h"

#include "platform/core/Clock.h"
#include "platform/core/CoreInternal.h"
#include "platform/core/Crc32.h"
#include "platform/core/Events.h"
#include "platform/core/Memory.h"
#include "platform/core/Utf.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Whether it is armed is core::gWatchdogArmed.
struct Watchdog {
  // Absolute time in nanoseconds on the clock Now() reads, not a remaining duration.
  uint64_t Deadline = 0;
  uint64_t Code = 0;
  std::string Data;
};

Watchdog gWatchdog;
std::function<void(uint64_t, const std::string &)> gWatchdogHandler;
uint64_t gMonotonic = 0;
bool gExited = false;
// Stays set after a refused ExitBootServices, so a retry with a fresh map key does not signal the
// before-exit group again; only ResetMisc clears it.
bool gBeforeExitSignalled = false;

void DefaultWatchdogExpired(uint64_t Code, const std::string &Data) {
  std::fprintf(stderr, "platform: the watchdog timer expired (code 0x%" PRIx64 "%s%s)\n", Code,
               Data.empty() ? "" : ": ", Data.c_str());
  // EFI_TIMEOUT is error number 18, so the process ends with 0x80 | 18 = 146.
  std::exit(ExitCodeFromStatus(EFI_TIMEOUT));
}

} // namespace

namespace core {

void ResetMisc() {
  gWatchdog = {};
  gWatchdogArmed = false;
  gWatchdogHandler = nullptr;
  gMonotonic = 0;
  gExited = false;
  gBeforeExitSignalled = false;
}

bool BootServicesExited() {
  return gExited;
}

void CheckWatchdog(uint64_t T) {
  // A time equal to the deadline already counts as expired.
  if (!gWatchdogArmed || T < gWatchdog.Deadline) {
    return;
  }
  // Disarmed before the handler runs, so one arming fires at most once even when the handler
  // returns, and a handler may arm the timer again.
  gWatchdogArmed = false;
  if (gWatchdogHandler) {
    gWatchdogHandler(gWatchdog.Code, gWatchdog.Data);
  } else {
    DefaultWatchdogExpired(gWatchdog.Code, gWatchdog.Data);
  }
}

bool WatchdogDeadline(uint64_t &Deadline) {
  if (!gWatchdogArmed) {
    return false;
  }
  Deadline = gWatchdog.Deadline;
  return true;
}

} // namespace core

EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                   CHAR16 *WatchdogData) {
  if (Timeout == 0) {
    core::gWatchdogArmed = false;
    return EFI_SUCCESS;
  }
  core::gWatchdogArmed = true;
  uint64_t T = Now();
  // Seconds become nanoseconds, capped so that T + Ns cannot wrap. With T = 5000000000, a Timeout
  // of 3 gives the deadline 8000000000; a Timeout too large for the range gives UINT64_MAX.
  uint64_t Ns =
      Timeout > (UINT64_MAX - T) / 1000000000ULL ? UINT64_MAX - T : Timeout * 1000000000ULL;
  gWatchdog.Deadline = T + Ns;
  gWatchdog.Code = WatchdogCode;
  // Cleared first so that text from an earlier arming does not survive a call without data.
  gWatchdog.Data.clear();
  // The data starts with a NUL-terminated string; binary data may follow it.
  if (WatchdogData != nullptr) {
    // DataSize is in bytes and an odd last byte is dropped: 7 bytes give 3 units. The scan ends at
    // the NUL or at this bound, so unterminated data is not read past its size.
    UINTN Units = DataSize / sizeof(CHAR16);
    UINTN N = 0;
    while (N < Units && WatchdogData[N] != 0) {
      ++N;
    }
    gWatchdog.Data = Utf8FromUcs2(WatchdogData, N);
  }
  return EFI_SUCCESS;
}

void SetWatchdogHandler(std::function<void(uint64_t Code, const std::string &Data)> Handler) {
  // An empty function brings back the default, because CheckWatchdog tests the handler before
  // calling it.
  gWatchdogHandler = std::move(Handler);
}

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = gMonotonic++;
  return EFI_SUCCESS;
}

uint32_t NextHighMonotonicCount() {
  // From 0x100000005 the high half becomes 2 and the count 0x200000000. A high half of 0xFFFFFFFF
  // wraps to 0.
  uint32_t High = uint32_t(gMonotonic >> 32) + 1;
  gMonotonic = uint64_t(High) << 32;
  return High;
}

void SetHighMonotonicCount(uint32_t High) {
  gMonotonic = (uint64_t(High) << 32) | (gMonotonic & 0xFFFFFFFFULL);
}

EFI_STATUS EFIAPI CalculateCrc32(const VOID *Data, UINTN DataSize, UINT32 *Crc) {
  if (Data == nullptr || DataSize == 0 || Crc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  // A zero length returns before the pointers are used, so they may be null then; memmove allows
  // the two ranges to overlap.
  if (Length != 0) {
    std::memmove(Destination, Source, Length);
  }
}

VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  if (Size != 0) {
    std::memset(Buffer, Value, Size);
  }
}

EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE, UINTN MapKey) {
  if (gExited) {
    return EFI_INVALID_PARAMETER;
  }
  // The before-exit group hears of the first attempt only, before the key is checked.
  if (!gBeforeExitSignalled) {
    gBeforeExitSignalled = true;
    SignalEventGroup(EFI_EVENT_GROUP_BEFORE_EXIT_BOOT_SERVICES);
  }
  // Compared only after the signal above, since notifications may allocate or free memory and so
  // change the key. The caller then has to fetch the map again and retry.
  if (MapKey != MemoryMapKey()) {
    return EFI_INVALID_PARAMETER;
  }
  // Signalled while the system table is still whole and gExited is false; the members are cleared
  // only afterwards.
  SignalEventGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  core::StopTimers();
  core::gWatchdogArmed = false;
  gExited = true;
  EFI_SYSTEM_TABLE &St = Current().SystemTable;
  St.ConsoleInHandle = nullptr;
  St.ConIn = nullptr;
  St.ConsoleOutHandle = nullptr;
  St.ConOut = nullptr;
  St.StandardErrorHandle = nullptr;
  St.StdErr = nullptr;
  St.BootServices = nullptr;
  // Only system table members changed here, so only its CRC is recomputed.
  UpdateTableCrc(St.Hdr);
  return EFI_SUCCESS;
}

} // namespace platform
