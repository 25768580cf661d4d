// The PEI services pointer in the 8 bytes below the interrupt table, where every early-boot image
// finds it.
#include "pei/foundation/FoundationState.h"

namespace {

struct __attribute__((packed)) InterruptTableRegister {
  UINT16 Limit;
  UINT64 Base;
};

UINT64 SlotBelowIdt() {
  InterruptTableRegister Idtr = {.Limit = 0, .Base = 0};
  __asm__ volatile("sidt %0" : "=m"(Idtr));
  return Idtr.Base - sizeof(UINT64);
}

} // namespace

const EFI_PEI_SERVICES **ReadServicesPointerBelowIdt() {
  return *reinterpret_cast<const EFI_PEI_SERVICES ***>(SlotBelowIdt());
}

VOID WriteServicesPointerBelowIdt(const EFI_PEI_SERVICES **PeiServices) {
  *reinterpret_cast<const EFI_PEI_SERVICES ***>(SlotBelowIdt()) = PeiServices;
}
