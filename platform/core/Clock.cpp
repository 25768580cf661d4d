// The platform clock (host monotonic or virtual), Stall and the idle wait of WaitForEvent.
#include "platform/core/Clock.h"

#include "platform/core/CoreInternal.h"
#include "platform/core/Descriptors.h"
#include "platform/core/Events.h"

#include <time.h>

#include <algorithm>

namespace platform {
namespace {

bool gVirtual = false;
uint64_t gVirtualNow = 0;
uint64_t gHostStart = 0;
std::function<bool(uint64_t)> gIdleHandler;
std::function<void()> gTickHandler;
uint64_t gLastTick = 0;
unsigned gDispatchesSinceTick = 0;
bool gInTick = false;
uint64_t gLastCoarse = 0;

constexpr uint64_t kTickNs = 1000000;
constexpr unsigned kDispatchesPerTick = 64;
// On the host clock a dispatch reads the precise clock for the tick only when the coarse clock
// moved since it last looked, or every this many dispatches.
constexpr unsigned kDispatchesPerPreciseLook = 16;

// The longest a host-clock wait sleeps before it looks again (keys, signals).
constexpr uint64_t kMaxSleepNs = 10000000;
// How far the virtual clock moves when a wait has no deadline to jump to.
constexpr uint64_t kVirtualIdleStepNs = 1000000;
// How long an idle handler may wait while descriptors are watched too.
constexpr uint64_t kDescriptorSliceNs = 1000000;

uint64_t HostNow() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return uint64_t(T.tv_sec) * 1000000000ULL + uint64_t(T.tv_nsec);
}

uint64_t CoarseHostNow() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &T);
  return uint64_t(T.tv_sec) * 1000000000ULL + uint64_t(T.tv_nsec);
}

// Whether the tick may be due, without reading the precise host clock (a quarter of what a
// service call that checks for keys costs). The coarse clock moves once per kernel tick, so a
// tick comes at most one kernel tick or kDispatchesPerPreciseLook dispatches late; the virtual
// clock costs nothing to read and is always looked at.
bool TickMayBeDue() {
  if (gVirtual || gDispatchesSinceTick % kDispatchesPerPreciseLook == 0) {
    return true;
  }
  uint64_t Coarse = CoarseHostNow();
  if (Coarse == gLastCoarse) {
    return false;
  }
  gLastCoarse = Coarse;
  return true;
}

void SleepNs(uint64_t Ns) {
  timespec T{time_t(Ns / 1000000000ULL), long(Ns % 1000000000ULL)};
  nanosleep(&T, nullptr);
}

// Time (ns) until the next deadline, or UINT64_MAX when nothing is armed.
uint64_t UntilNextDeadline() {
  uint64_t Deadline = 0;
  if (!core::NextDeadline(Deadline)) {
    return UINT64_MAX;
  }
  uint64_t T = Now();
  return Deadline > T ? Deadline - T : 0;
}

} // namespace

namespace core {

void ResetClock(bool Virtual) {
  ResetDescriptors();
  gVirtual = Virtual;
  gVirtualNow = 0;
  gIdleHandler = nullptr;
  gTickHandler = nullptr;
  gLastTick = 0;
  gDispatchesSinceTick = 0;
  gLastCoarse = 0;
  gHostStart = HostNow();
}

void Tick() {
  // Polled at the level of a keyboard driver's timer, never inside it.
  if (!gTickHandler || gInTick || CurrentTpl() >= TPL_NOTIFY) {
    return;
  }
  ++gDispatchesSinceTick;
  if (gDispatchesSinceTick < kDispatchesPerTick && !TickMayBeDue()) {
    return;
  }
  uint64_t T = Now();
  if (T - gLastTick < kTickNs && gDispatchesSinceTick < kDispatchesPerTick) {
    return;
  }
  gLastTick = T;
  gDispatchesSinceTick = 0;
  gInTick = true;
  gTickHandler();
  gInTick = false;
}

void Idle() {
  uint64_t Wait = UntilNextDeadline();
  bool Watching = WatchingDescriptors();
  // The descriptors are only looked at when something else waits as well (an idle handler, or
  // the virtual clock); otherwise the wait is a poll() on them.
  if (Watching && PollDescriptors(gIdleHandler || gVirtual ? 0 : std::min(Wait, kMaxSleepNs))) {
    return;
  }
  bool Woken = false;
  if (gIdleHandler) {
    uint64_t Slice = gVirtual ? Wait : std::min(Wait, Watching ? kDescriptorSliceNs : kMaxSleepNs);
    Woken = gIdleHandler(Slice);
  } else if (!gVirtual && !Watching) {
    SleepNs(std::min(Wait, kMaxSleepNs));
  }
  if (gVirtual && !Woken) {
    AdvanceClock(Wait == UINT64_MAX ? kVirtualIdleStepNs : Wait);
  }
}

} // namespace core

uint64_t Now() {
  return gVirtual ? gVirtualNow : HostNow() - gHostStart;
}

bool ClockIsVirtual() {
  return gVirtual;
}

bool AdvanceClock(uint64_t Ns) {
  if (!gVirtual) {
    return false;
  }
  uint64_t Target = gVirtualNow + std::min(Ns, UINT64_MAX - gVirtualNow);
  // Step through the deadlines on the way while timers can fire; at TPL_HIGH_LEVEL they wait
  // for the TPL to drop and then fire once each.
  uint64_t Deadline = 0;
  while (CurrentTpl() < TPL_HIGH_LEVEL && core::NextDeadline(Deadline) && Deadline <= Target) {
    gVirtualNow = std::max(gVirtualNow, Deadline);
    DispatchTimers();
  }
  gVirtualNow = Target;
  DispatchTimers();
  return true;
}

EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  uint64_t Ns = Microseconds > UINT64_MAX / 1000 ? UINT64_MAX : Microseconds * 1000ULL;
  if (gVirtual) {
    AdvanceClock(Ns);
    return EFI_SUCCESS;
  }
  // A wait longer than the clock can count lasts for ever instead of wrapping to no wait.
  uint64_t Start = Now();
  uint64_t End = Ns > UINT64_MAX - Start ? UINT64_MAX : Start + Ns;
  for (;;) {
    DispatchTimers();
    uint64_t T = Now();
    if (T >= End) {
      return EFI_SUCCESS;
    }
    // Timers cannot fire at TPL_HIGH_LEVEL, so their deadlines do not shorten the sleep.
    uint64_t Sleep =
        CurrentTpl() >= TPL_HIGH_LEVEL ? End - T : std::min(End - T, UntilNextDeadline());
    if (!core::PollDescriptors(Sleep)) {
      SleepNs(core::WatchingDescriptors() ? 0 : Sleep);
    }
  }
}

void SetIdleHandler(std::function<bool(uint64_t MaxWaitNs)> Handler) {
  gIdleHandler = std::move(Handler);
}

void SetTickHandler(std::function<void()> Handler) {
  gTickHandler = std::move(Handler);
}

} // namespace platform
