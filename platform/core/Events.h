// Task priority levels, events, timers and the boot services members behind them.
//
// There are no threads: timers are checked and their notifications dispatched whenever a
// service is called (CheckEvent, WaitForEvent, Stall, RestoreTPL) and whenever
// platform code calls DispatchTimers (consoles do while they poll for keys). Notifications run
// when the TPL drops below their level: highest level first, in signal order within a level.
// The members below are the boot services members themselves; platform code may call them.
#pragma once

#include "uefi/SystemTable.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

// Raising to a level below the current one, or restoring to a level above it, is refused: the
// TPL stays as it is and a diagnostic goes to standard error.
EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl);
VOID EFIAPI RestoreTPL(EFI_TPL OldTpl);

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                              VOID *NotifyContext, EFI_EVENT *Event);
EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                const VOID *NotifyContext, const EFI_GUID *EventGroup,
                                EFI_EVENT *Event);
EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
EFI_STATUS EFIAPI WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event);
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event);
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event);

// The current TPL. It has the members' calling convention so that members can ask it without
// the register saves a call into host convention code costs them.
EFI_TPL EFIAPI CurrentTpl();

// Signals the timers whose time has come and runs the notifications above the current TPL.
void DispatchTimers();

// The events still open that were created from code in [Base, Base + Size): an image's, with
// the base and size of its loaded image protocol. For tests that check what an image leaves.
std::vector<EFI_EVENT> OpenEventsCreatedIn(const void *Base, uint64_t Size);

// Signals every event of a group (ready-to-boot and the like) and dispatches as SignalEvent does.
void SignalEventGroup(const EFI_GUID &Group);

// Installs what WaitForEvent does when no event is ready. The handler gets the longest time (ns)
// it may wait before the next timer is due (UINT64_MAX when none is armed) and may return
// earlier, e.g. when a key arrives; it returns true when something may have become ready, so
// that the events are checked again before the virtual clock moves. Without a handler (or with
// an empty function) the platform sleeps up to 10 ms on the host clock; on the virtual clock it
// jumps to the next deadline, or moves 1 ms when no timer is armed. CreatePlatform clears it.
void SetIdleHandler(std::function<bool(uint64_t MaxWaitNs)> Handler);

// Installs what runs on the platform's clock ticks, as a firmware's keyboard driver polls on its
// timer (the console takes the keys that arrived, so that a key's notification fires while the
// image is busy and reads nothing). The timer dispatch calls it once the clock moved a tick
// (1 ms) since the last call, and every 64 dispatches when the clock stands still (the virtual
// clock while nothing waits). On the host clock the precise clock is looked at only when the
// kernel's coarse clock moved or every 16 dispatches, so a tick may come up to one kernel tick
// or 16 dispatches late. CreatePlatform clears it.
void SetTickHandler(std::function<void()> Handler);

// Installs what CloseEvent does with a valid event before it goes: the handle database drops the
// protocol notify registrations that signal it, so that a closed event is never signalled.
// CreatePlatform clears it.
void SetCloseEventHandler(void (*Handler)(EFI_EVENT Event));

} // namespace platform
