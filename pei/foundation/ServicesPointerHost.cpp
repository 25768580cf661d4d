// The host form's stand-in for the services pointer below the interrupt table: a Linux process
// has no interrupt table of its own, so the weak definitions answer NULL and store nothing; a
// host test that needs the pointer defines both functions itself.
#include "pei/foundation/FoundationState.h"

__attribute__((weak)) const EFI_PEI_SERVICES **ReadServicesPointerBelowIdt() {
  return nullptr;
}

__attribute__((weak)) VOID WriteServicesPointerBelowIdt(const EFI_PEI_SERVICES **) {}
