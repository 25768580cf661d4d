// A boot services table that only has pool services, over malloc, counting what is live and
// failing the Nth allocation on request: for the packet and route tests and the packet fuzzer.
#pragma once

#include "commonlib/pool/ServiceTables.h"

#include <cstdlib>
#include <set>

namespace nettest {

struct PoolCounts {
  std::set<void *> Live;
  long Allocations = 0;
  long FailAt = -1; // the allocation (counted from 0) that fails; -1 none
  bool BadFree = false;
};

inline PoolCounts &Counts() {
  static PoolCounts C;
  return C;
}

inline EFI_STATUS EFIAPI CountingAllocate(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  PoolCounts &C = Counts();
  if (C.Allocations++ == C.FailAt) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  C.Live.insert(*Buffer);
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI CountingFree(VOID *Buffer) {
  PoolCounts &C = Counts();
  if (C.Live.erase(Buffer) == 0) {
    C.BadFree = true; // a double or foreign free: reported, not performed
    return EFI_INVALID_PARAMETER;
  }
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Installs the counting table as the module's boot services for its lifetime.
class CountingPool {
public:
  CountingPool() {
    Services.AllocatePool = CountingAllocate;
    Services.FreePool = CountingFree;
    Saved = ModuleBootServices;
    ModuleBootServices = &Services;
    Counts() = PoolCounts{};
  }
  ~CountingPool() {
    for (void *P : Counts().Live) {
      std::free(P);
    }
    Counts() = PoolCounts{};
    ModuleBootServices = Saved;
  }
  CountingPool(const CountingPool &) = delete;
  CountingPool &operator=(const CountingPool &) = delete;

  size_t Live() const { return Counts().Live.size(); }
  long Allocations() const { return Counts().Allocations; }
  bool BadFree() const { return Counts().BadFree; }
  void FailAt(long N) { Counts().FailAt = N; }

private:
  EFI_BOOT_SERVICES Services{};
  EFI_BOOT_SERVICES *Saved = nullptr;
};

} // namespace nettest
