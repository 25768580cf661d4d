// The services pointer below the interrupt table, for host tests: the fixture's current record.
#include "pei/foundation/test/FoundationFixture.h"

const EFI_PEI_SERVICES **ReadServicesPointerBelowIdt() {
  return FoundationFixture::Current();
}

VOID WriteServicesPointerBelowIdt(const EFI_PEI_SERVICES **PeiServices) {
  FoundationFixture::Current() = PeiServices;
}
