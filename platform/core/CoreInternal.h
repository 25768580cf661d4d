// What the core platform's files share among themselves (not for other platform areas): the
// event record, the notification queue, and each piece's install and reset functions.
#pragma once

#include "platform/core/Platform.h"

#include <cstdint>

namespace platform::core {

// An event record; EFI_EVENT values are pointers to these (checked against the live set).
struct Event {
  static constexpr uint32_t kSignature = 0x746e7665; // "evnt"
  uint32_t Signature = kSignature;
  uint32_t Type = 0;
  EFI_TPL NotifyTpl = 0;
  EFI_EVENT_NOTIFY Notify = nullptr;
  void *Context = nullptr;
  bool HasGroup = false;
  EFI_GUID Group{};
  uint64_t Sequence = 0; // creation order: groups are signalled and timers fired in it
  bool Signaled = false;
  bool Queued = false;
  bool TimerArmed = false;
  uint64_t Deadline = 0; // ns on the platform clock
  uint64_t Period = 0;   // ns; 0 for a one-shot
  uintptr_t Creator = 0; // the code address that created it
};

// Notification queue (Tpl.cpp).
void QueueNotify(Event *E);
void UnqueueNotify(Event *E);
// Runs every queued notification above Level, highest level first and in signal order within a
// level, then sets the TPL to Level.
void DispatchAbove(EFI_TPL Level);
void ResetTpl();

// Events and timers (Events.cpp).
// Set while a timer may be armed (Events.cpp) and while the watchdog is (Misc.cpp). The first is
// a bound: a cancelled or closed timer leaves it set until the timers are next walked. While
// both are clear nothing can be due, so the services check no timers and read no clock.
inline bool gTimerMayBeArmed = false;
inline bool gWatchdogArmed = false;
inline bool TimersMayBeDue() {
  return gTimerMayBeArmed || gWatchdogArmed;
}
void ResetEvents();
// Signals timers whose deadline has passed and fires an expired watchdog (queues the timers'
// notifications, no dispatch). The caller checks that the TPL lets timers fire.
void CheckTimers();
// The earliest deadline of an armed timer or the watchdog; false when none.
bool NextDeadline(uint64_t &Deadline);
void SignalGroup(const EFI_GUID &Group);
void StopTimers();

// Watchdog (Misc.cpp): fires it when its deadline has passed; reports its deadline.
void CheckWatchdog(uint64_t Now);
bool WatchdogDeadline(uint64_t &Deadline);

// Clock (Clock.cpp).
void ResetClock(bool Virtual);
// A clock tick for the tick handler (SetTickHandler), when one is due.
void Tick();
// Waits for something to happen: at most until the next deadline (the virtual clock jumps to it).
void Idle();

// Memory (Memory.cpp, Pool.cpp).
bool ResetMemory(uint64_t RamSize);
void ResetPool();
// Pages for the pool's own use: FreePages refuses them, only FreePoolPages gives them back.
EFI_STATUS AllocatePoolPages(EFI_MEMORY_TYPE Type, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS FreePoolPages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
// Inline: the pool checks it on every allocation.
inline bool ValidAllocationType(UINT32 Type) {
  if (Type >= EfiMaxMemoryType && Type < 0x70000000) {
    return false;
  }
  return Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
         Type != EfiUnacceptedMemoryType;
}

// Tables and the rest (Tables.cpp, Misc.cpp, DxeServices.cpp, HobList.cpp, BootServicesTable.cpp).
void ResetConfigurationTables();
void ResetMisc();
void InstallDxeServices(Platform &P);
void InstallHobList(Platform &P);
// The boot services table with the core's members and EFI_UNSUPPORTED stubs for the others.
EFI_BOOT_SERVICES CoreBootServices();
void InstallBasicConsole(Platform &P);
bool BootServicesExited();

} // namespace platform::core
