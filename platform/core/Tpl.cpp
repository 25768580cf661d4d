// Task priority levels and the queue of pending notifications, one FIFO per level.
#include "platform/core/CoreInternal.h"
#include "platform/core/Events.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <deque>

namespace platform {
namespace {

EFI_TPL gTpl = TPL_APPLICATION;
std::array<std::deque<core::Event *>, TPL_HIGH_LEVEL + 1> gQueue;
// Bit L is set while gQueue[L] holds a notification, so that a RestoreTPL with nothing pending
// (nearly every one) looks at one word instead of every level.
uint64_t gPending = 0;

void NotePending(EFI_TPL Level) {
  if (gQueue[Level].empty()) {
    gPending &= ~(uint64_t(1) << Level);
  } else {
    gPending |= uint64_t(1) << Level;
  }
}

// The highest level above Level with a pending notification, or 0.
EFI_TPL HighestPendingAbove(EFI_TPL Level) {
  uint64_t Above = Level >= TPL_HIGH_LEVEL ? 0 : gPending & ~((uint64_t(2) << Level) - 1);
  return Above == 0 ? 0 : EFI_TPL(63 - __builtin_clzll(Above));
}

} // namespace

namespace core {

void ResetTpl() {
  gTpl = TPL_APPLICATION;
  for (auto &Q : gQueue) {
    Q.clear();
  }
  gPending = 0;
}

void QueueNotify(Event *E) {
  if (E->Queued || E->Notify == nullptr || E->NotifyTpl > TPL_HIGH_LEVEL) {
    return;
  }
  E->Queued = true;
  gQueue[E->NotifyTpl].push_back(E);
  NotePending(E->NotifyTpl);
}

void UnqueueNotify(Event *E) {
  if (!E->Queued) {
    return;
  }
  auto &Q = gQueue[E->NotifyTpl];
  Q.erase(std::remove(Q.begin(), Q.end(), E), Q.end());
  E->Queued = false;
  NotePending(E->NotifyTpl);
}

void DispatchAbove(EFI_TPL Level) {
  for (EFI_TPL L = HighestPendingAbove(Level); L != 0; L = HighestPendingAbove(Level)) {
    Event *E = gQueue[L].front();
    gQueue[L].pop_front();
    NotePending(L);
    E->Queued = false;
    if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) {
      E->Signaled = false;
    }
    // The notification runs at its own level; it may raise and restore, signal or close events
    // (itself included), so nothing of E is touched after the call.
    gTpl = L;
    E->Notify(E, E->Context);
  }
  gTpl = Level;
}

} // namespace core

EFI_TPL EFIAPI CurrentTpl() {
  return gTpl;
}

namespace {

// The paths of RaiseTPL and RestoreTPL that call other code. They have the members' calling
// convention so that the members reach them by a jump: a member that calls host convention
// code saves the ten registers that convention clobbers on every call, the fast path's too.
[[gnu::noinline]] EFI_TPL EFIAPI RefuseRaise(EFI_TPL NewTpl) {
  std::fprintf(stderr, "platform: RaiseTPL(%" PRIu64 ") refused at TPL %" PRIu64 "\n",
               uint64_t(NewTpl), uint64_t(gTpl));
  return gTpl;
}

[[gnu::noinline]] VOID EFIAPI RestoreAndDispatch(EFI_TPL OldTpl) {
  if (OldTpl > gTpl) {
    std::fprintf(stderr, "platform: RestoreTPL(%" PRIu64 ") refused at TPL %" PRIu64 "\n",
                 uint64_t(OldTpl), uint64_t(gTpl));
    return;
  }
  if (OldTpl < TPL_HIGH_LEVEL) {
    core::CheckTimers();
  }
  core::DispatchAbove(OldTpl);
}

} // namespace

EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
  EFI_TPL Old = gTpl;
  if (NewTpl < Old || NewTpl > TPL_HIGH_LEVEL) {
    return RefuseRaise(NewTpl);
  }
  gTpl = NewTpl;
  return Old;
}

VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) {
  // Nearly every restore only sets the level: nothing can be due and nothing waits above it.
  if (OldTpl <= gTpl && !core::TimersMayBeDue() && HighestPendingAbove(OldTpl) == 0) {
    gTpl = OldTpl;
    return;
  }
  RestoreAndDispatch(OldTpl);
}

} // namespace platform
