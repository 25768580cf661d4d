// Load test probe: an application that reports whether the load test driver's controller and
// its started protocol are in the handle database, and how often the driver started.
#include "commonlib/runtime/ImageEntry.h"
#include "tests/runtime-services/images/ImageOutput.h"
#include "tests/testdriver/TestDriverProtocols.h"

IMAGE_WITHOUT_LIBRARIES();

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *St) {
  VOID *Marker = nullptr;
  TEST_LOAD_STARTED_PROTOCOL *Started = nullptr;
  bool HasController =
      !EFI_ERROR(St->BootServices->LocateProtocol(&TEST_LOAD_CONTROLLER_GUID, nullptr, &Marker));
  bool HasStarted = !EFI_ERROR(St->BootServices->LocateProtocol(
      &TEST_LOAD_STARTED_GUID, nullptr, reinterpret_cast<VOID **>(&Started)));
  image::Print(St, HasController ? u"probe: controller present, " : u"probe: no controller, ");
  if (HasStarted) {
    image::Print(St, u"started ");
    image::PrintDecimal(St, Started->Starts);
    image::Print(St, u" time(s)\r\n");
  } else {
    image::Print(St, u"not started\r\n");
  }
  return EFI_SUCCESS;
}
