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

// The highest level above Level with a pending notification, or 0.
EFI_TPL HighestPendingAbove(EFI_TPL Level) {
  for (EFI_TPL L = TPL_HIGH_LEVEL; L > Level; --L) {
    if (!gQueue[L].empty()) {
      return L;
    }
  }
  return 0;
}

} // namespace

namespace core {

void ResetTpl() {
  gTpl = TPL_APPLICATION;
  for (auto &Q : gQueue) {
    Q.clear();
  }
}

void QueueNotify(Event *E) {
  if (E->Queued || E->Notify == nullptr || E->NotifyTpl > TPL_HIGH_LEVEL) {
    return;
  }
  E->Queued = true;
  gQueue[E->NotifyTpl].push_back(E);
}

void UnqueueNotify(Event *E) {
  if (!E->Queued) {
    return;
  }
  auto &Q = gQueue[E->NotifyTpl];
  Q.erase(std::remove(Q.begin(), Q.end(), E), Q.end());
  E->Queued = false;
}

void DispatchAbove(EFI_TPL Level) {
  for (EFI_TPL L = HighestPendingAbove(Level); L != 0; L = HighestPendingAbove(Level)) {
    Event *E = gQueue[L].front();
    gQueue[L].pop_front();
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

EFI_TPL CurrentTpl() {
  return gTpl;
}

EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
  EFI_TPL Old = gTpl;
  if (NewTpl < Old || NewTpl > TPL_HIGH_LEVEL) {
    std::fprintf(stderr, "platform: RaiseTPL(%" PRIu64 ") refused at TPL %" PRIu64 "\n",
                 uint64_t(NewTpl), uint64_t(Old));
    return Old;
  }
  gTpl = NewTpl;
  return Old;
}

VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) {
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

} // namespace platform
