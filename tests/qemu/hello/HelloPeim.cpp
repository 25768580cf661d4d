// The "hello" PEIM of the early-boot machine tests: it greets on the serial port and leaves a
// GUID hand-off block behind, which the DXE IPL stand-in's document shows.
#include "commonlib/runtime/PeimEntry.h"
#include "pi/PeiServices.h"
#include "platform/qemu/report/MachineReport.h"

PEIM_WITHOUT_LIBRARIES();

namespace {
constexpr EFI_GUID kHelloHobGuid = {
    0x6c2f1a8e, 0x41d3, 0x4b7e, {0x9a, 0x52, 0x0e, 0x4d, 0x7b, 0x31, 0x88, 0x05}};
}

EFI_STATUS EFIAPI PeimMain(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  WriteSerialText("hello from a PEIM\r\n");
  VOID *Hob = nullptr;
  EFI_STATUS Status =
      (*PeiServices)
          ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE), &Hob);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  static_cast<EFI_HOB_GUID_TYPE *>(Hob)->Name = kHelloHobGuid;
  return EFI_SUCCESS;
}
