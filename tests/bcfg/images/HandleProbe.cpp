// Handle probe for the bcfg tests: prints, in hexadecimal, the place in the handle database
// (counting from 1, the order in which the shell numbers handles on first use) of the load test
// driver's controller and of the driver image that manages it.
#include "commonlib/runtime/ImageEntry.h"
#include "tests/runtime-services/images/ImageOutput.h"
#include "tests/testdriver/TestDriverProtocols.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {

// The 1-based place of Handle among Handles; 0 when it is not there.
UINTN PlaceOf(EFI_HANDLE Handle, const EFI_HANDLE *Handles, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) {
    if (Handles[I] == Handle) {
      return I + 1;
    }
  }
  return 0;
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *St) {
  EFI_BOOT_SERVICES *Bs = St->BootServices;
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(Bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Controller = nullptr;
  UINTN Size = sizeof(Controller);
  if (EFI_ERROR(
          Bs->LocateHandle(ByProtocol, &TEST_LOAD_CONTROLLER_GUID, nullptr, &Size, &Controller))) {
    image::Print(St, u"probe: no controller\r\n");
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Driver = nullptr;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Opens = nullptr;
  UINTN OpenCount = 0;
  if (!EFI_ERROR(Bs->OpenProtocolInformation(Controller, &TEST_LOAD_CONTROLLER_GUID, &Opens,
                                             &OpenCount))) {
    for (UINTN I = 0; I < OpenCount; ++I) {
      if ((Opens[I].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        Driver = Opens[I].AgentHandle;
      }
    }
    Bs->FreePool(Opens);
  }
  image::Print(St, u"probe: controller ");
  image::PrintHex(St, PlaceOf(Controller, Handles, Count), 2);
  image::Print(St, u" driver ");
  image::PrintHex(St, PlaceOf(Driver, Handles, Count), 2);
  image::Print(St, u"\r\n");
  Bs->FreePool(Handles);
  return EFI_SUCCESS;
}
