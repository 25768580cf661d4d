// Events, event groups and timers.
#include "platform/core/Events.h"
#include "platform/core/Clock.h"
#include "platform/core/CoreInternal.h"
#include "platform/core/Descriptors.h"
#include "platform/core/Records.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

namespace platform {
namespace {

using core::Event;

std::map<uint64_t, std::unique_ptr<Event>> gEvents; // creation order -> event
std::map<const Event *, uint64_t> gLive;
uint64_t gNextSequence = 1;
bool gTimersStopped = false;
// No armed timer is due before this (a bound kept as timers are armed and fired), so that
// checking the timers on every service call walks the events only when one may be due.
uint64_t gNoTimerBefore = UINT64_MAX;
void (*gCloseHandler)(EFI_EVENT) = nullptr;

// A periodic timer set with period 0 fires once per tick.
constexpr uint64_t kTickNs = 1000000;

// Live events looked up lately, one per slot (CheckEvent asks about the same few events on
// every call); an event leaves its slot when it is closed, before its record goes.
std::array<const Event *, 16> gRecent{};

const Event *&RecentSlot(const void *Handle) {
  uintptr_t Bits = reinterpret_cast<uintptr_t>(Handle);
  return gRecent[((Bits >> 4) ^ (Bits >> 10)) % gRecent.size()];
}

Event *Lookup(EFI_EVENT Handle) {
  if (Handle != nullptr && RecentSlot(Handle) == Handle) {
    return static_cast<Event *>(Handle);
  }
  Event *Found = RecordFromHandle<Event, Event::kSignature>(
      Handle, [](const Event *E) { return gLive.find(E) != gLive.end(); });
  if (Found != nullptr) {
    RecentSlot(Found) = Found;
  }
  return Found;
}

void SignalOne(Event *E) {
  if (E->Signaled) {
    return;
  }
  E->Signaled = true;
  if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) {
    core::QueueNotify(E);
  }
}

// Signals E, or every member of its group, without dispatching.
void SignalMembers(Event *E) {
  if (!E->HasGroup) {
    SignalOne(E);
    return;
  }
  core::SignalGroup(E->Group);
}

void DispatchAtCurrent() {
  core::DispatchAbove(CurrentTpl());
}

bool ValidType(UINT32 Type) {
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    return true;
  }
  constexpr UINT32 Known = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
  if ((Type & ~Known) != 0) {
    return false;
  }
  return (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL);
}

uint64_t Saturating100ns(UINT64 Units) {
  return Units > UINT64_MAX / 100 ? UINT64_MAX : Units * 100;
}

uint64_t SaturatingAdd(uint64_t A, uint64_t B) {
  return A > UINT64_MAX - B ? UINT64_MAX : A + B;
}

} // namespace

namespace core {

void ResetEvents() {
  gRecent.fill(nullptr);
  gLive.clear();
  gEvents.clear();
  gNoTimerBefore = UINT64_MAX;
  gTimerMayBeArmed = false;
  gNextSequence = 1;
  gTimersStopped = false;
  gCloseHandler = nullptr;
}

void StopTimers() {
  gTimersStopped = true;
}

void SignalGroup(const EFI_GUID &Group) {
  for (auto &[Seq, E] : gEvents) {
    if (E->HasGroup && E->Group == Group) {
      SignalOne(E.get());
    }
  }
}

void CheckTimers() {
  if (gTimersStopped) {
    return;
  }
  // Reading the host clock is most of what checking costs; with nothing armed it is not read.
  if (!TimersMayBeDue()) {
    return;
  }
  uint64_t T = Now();
  if (T < gNoTimerBefore) {
    CheckWatchdog(T);
    return;
  }
  // Fire in deadline order (creation order on ties); a notification cannot run in here, so the
  // event set does not change while this runs.
  std::vector<Event *> Due;
  for (auto &[Seq, E] : gEvents) {
    if (E->TimerArmed && E->Deadline <= T) {
      Due.push_back(E.get());
    }
  }
  std::stable_sort(Due.begin(), Due.end(),
                   [](const Event *A, const Event *B) { return A->Deadline < B->Deadline; });
  for (Event *E : Due) {
    if (E->Period == 0) {
      E->TimerArmed = false;
    } else {
      // Late by several periods (host clock, or a raised TPL): fire once and keep the phase.
      uint64_t Behind = (T - E->Deadline) / E->Period + 1;
      E->Deadline = SaturatingAdd(
          E->Deadline, Behind > UINT64_MAX / E->Period ? UINT64_MAX : Behind * E->Period);
    }
    SignalMembers(E);
  }
  gNoTimerBefore = UINT64_MAX;
  gTimerMayBeArmed = false;
  for (auto &[Seq, E] : gEvents) {
    if (E->TimerArmed) {
      gNoTimerBefore = std::min(gNoTimerBefore, E->Deadline);
      gTimerMayBeArmed = true;
    }
  }
  CheckWatchdog(T);
}

bool NextDeadline(uint64_t &Deadline) {
  bool Any = WatchdogDeadline(Deadline);
  if (gTimersStopped) {
    return Any;
  }
  for (auto &[Seq, E] : gEvents) {
    if (E->TimerArmed && (!Any || E->Deadline < Deadline)) {
      Deadline = E->Deadline;
      Any = true;
    }
  }
  return Any;
}

} // namespace core

void DispatchTimers() {
  core::Tick();
  if (CurrentTpl() < TPL_HIGH_LEVEL) {
    core::PollDescriptors(0);
    core::CheckTimers();
  }
  DispatchAtCurrent();
}

void SignalEventGroup(const EFI_GUID &Group) {
  core::SignalGroup(Group);
  DispatchAtCurrent();
}

namespace {

// Creator: the return address of the service call, so that the events an image left open can
// be found by its code's address range.
EFI_STATUS CreateEventFrom(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                           const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event,
                           uintptr_t Creator) {
  if (Event == nullptr || !ValidType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  bool GroupType =
      Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  if (GroupType && EventGroup != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Notifies = (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0;
  if (Notifies &&
      (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  auto E = std::make_unique<core::Event>();
  E->Type = Type;
  if (Notifies) {
    E->NotifyTpl = NotifyTpl;
    E->Notify = NotifyFunction;
    E->Context = const_cast<VOID *>(NotifyContext);
  }
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    E->HasGroup = true;
    E->Group = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
  } else if (Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    E->HasGroup = true;
    E->Group = EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
  } else if (EventGroup != nullptr) {
    E->HasGroup = true;
    E->Group = *EventGroup;
  }
  E->Creator = Creator;
  E->Sequence = gNextSequence++;
  core::Event *Raw = E.get();
  gLive.emplace(Raw, Raw->Sequence);
  gEvents.emplace(Raw->Sequence, std::move(E));
  *Event = Raw;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                const VOID *NotifyContext, const EFI_GUID *EventGroup,
                                EFI_EVENT *Event) {
  return CreateEventFrom(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event,
                         reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                              VOID *NotifyContext, EFI_EVENT *Event) {
  return CreateEventFrom(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event,
                         reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

std::vector<EFI_EVENT> OpenEventsCreatedIn(const void *Base, uint64_t Size) {
  std::vector<EFI_EVENT> Open;
  const uintptr_t Begin = reinterpret_cast<uintptr_t>(Base);
  for (const auto &[Sequence, E] : gEvents) {
    if (E->Creator >= Begin && E->Creator - Begin < Size) {
      Open.push_back(E.get());
    }
  }
  return Open;
}

EFI_STATUS EFIAPI SetTimer(EFI_EVENT Handle, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  core::Event *E = Lookup(Handle);
  if (E == nullptr || (E->Type & EVT_TIMER) == 0 || Type > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  E->TimerArmed = false;
  E->Period = 0;
  if (Type == TimerCancel) {
    return EFI_SUCCESS;
  }
  uint64_t Delay = Saturating100ns(TriggerTime);
  if (Type == TimerPeriodic) {
    Delay = Delay == 0 ? kTickNs : Delay;
    E->Period = Delay;
  }
  E->Deadline = SaturatingAdd(Now(), Delay);
  E->TimerArmed = true;
  gNoTimerBefore = std::min(gNoTimerBefore, E->Deadline);
  core::gTimerMayBeArmed = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Handle) {
  core::Event *E = Lookup(Handle);
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SignalMembers(E);
  DispatchAtCurrent();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Handle) {
  core::Event *E = Lookup(Handle);
  if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  DispatchTimers();
  // The timers' notifications may have closed it.
  if (Lookup(Handle) != E) {
    return EFI_INVALID_PARAMETER;
  }
  if (!E->Signaled && (E->Type & EVT_NOTIFY_WAIT) != 0) {
    core::QueueNotify(E);
    DispatchAtCurrent();
    if (Lookup(Handle) != E) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (!E->Signaled) {
    return EFI_NOT_READY;
  }
  E->Signaled = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index) {
  if (NumberOfEvents == 0 || Events == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (CurrentTpl() != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  for (UINTN I = 0; I < NumberOfEvents; ++I) {
    core::Event *E = Lookup(Events[I]);
    if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) {
      *Index = I;
      return EFI_INVALID_PARAMETER;
    }
  }
  for (;;) {
    for (UINTN I = 0; I < NumberOfEvents; ++I) {
      EFI_STATUS Status = CheckEvent(Events[I]);
      if (Status != EFI_NOT_READY) {
        *Index = I;
        return Status;
      }
    }
    core::Idle();
  }
}

void SetCloseEventHandler(void (*Handler)(EFI_EVENT Event)) {
  gCloseHandler = Handler;
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Handle) {
  core::Event *E = Lookup(Handle);
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  core::UnqueueNotify(E);
  // A protocol notify registration goes with its event.
  if (gCloseHandler != nullptr) {
    gCloseHandler(Handle);
  }
  E->Signature = 0;
  if (RecentSlot(E) == E) {
    RecentSlot(E) = nullptr;
  }
  uint64_t Seq = E->Sequence;
  gLive.erase(E);
  gEvents.erase(Seq);
  return EFI_SUCCESS;
}

} // namespace platform
