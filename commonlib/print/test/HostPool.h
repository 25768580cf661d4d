// Boot services whose pool comes from the host heap, for the tests of the front ends that
// allocate.
#pragma once

#include "commonlib/pool/ServiceTables.h"
#include "uefi/SystemTable.h"

#include <cstddef>
#include <cstdlib>

namespace printtest {

// Boot services with host-heap pool, counting what was obtained and released; installed as the
// library's captured tables for the lifetime of the object.
class HostPool {
public:
  HostPool() {
    Active = this;
    Services.AllocatePool = &Allocate;
    Services.FreePool = &Free;
    Table.BootServices = &Services;
    ModuleSystemTable = &Table;
    ModuleBootServices = &Services;
  }
  ~HostPool() {
    ModuleSystemTable = nullptr;
    ModuleBootServices = nullptr;
    Active = nullptr;
  }

  EFI_SYSTEM_TABLE Table{};
  EFI_BOOT_SERVICES Services{};
  int Allocations = 0;
  int Releases = 0;
  size_t LastSize = 0;
  bool Fail = false;

private:
  static inline HostPool *Active = nullptr;

  static EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    if (Active->Fail || Type != EfiBootServicesData) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Buffer = std::malloc(Size);
    ++Active->Allocations;
    Active->LastSize = Size;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Free(VOID *Buffer) {
    std::free(Buffer);
    ++Active->Releases;
    return EFI_SUCCESS;
  }
};

} // namespace printtest
