// A boot services table for the handle database's tests: pool from the host heap, a TPL that is
// only tracked, and events that count their signals.
#pragma once

#include "platform/handles/HandleServices.h"

#include <cstdlib>
#include <map>

namespace platform::test {

struct TestServices {
  EFI_BOOT_SERVICES BS{};
  static inline EFI_TPL Tpl = TPL_APPLICATION;
  static inline std::map<EFI_EVENT, int> Signals;

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
    *Buffer = std::malloc(Size);
    return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
    std::free(Buffer);
    return EFI_SUCCESS;
  }
  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL New) {
    EFI_TPL Old = Tpl;
    Tpl = New;
    return Old;
  }
  static VOID EFIAPI RestoreTPL(EFI_TPL Old) { Tpl = Old; }
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
    // A notification signalled below TPL_NOTIFY could run in the middle of a change.
    if (Tpl < TPL_NOTIFY) {
      std::abort();
    }
    ++Signals[Event];
    return EFI_SUCCESS;
  }

  TestServices() {
    Tpl = TPL_APPLICATION;
    Signals.clear();
    BS.AllocatePool = AllocatePool;
    BS.FreePool = FreePool;
    BS.RaiseTPL = RaiseTPL;
    BS.RestoreTPL = RestoreTPL;
    BS.SignalEvent = SignalEvent;
    InstallHandleServices(BS);
  }
};

} // namespace platform::test
