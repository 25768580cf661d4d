// Test application for the boot manager's driver health pass. Its load options pick the case:
//   collect   the records the collection gives, one line each: the controller's name (or
//             "driver" for a driver-level record), the child's name, the status and the number of
//             messages, then "records N"
//   messages  PrintHealthMessages of every record
//   repair    RepairUnhealthyDrivers (0), then "pass done" (a reset ends the run before it)
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "setup/bootmanager/DriverHealth.h"
#include "setup/helpers/SetupHelpers.h"
#include "tests/realprograms/images/OptionWords.h"

SETUP_HELPER_SETTINGS(
    0, 0x07, 0, {0x2e7b4c19, 0x8d36, 0x4a5f, {0xb0, 0x4c, 0x1d, 0x6e, 0x93, 0x2a, 0x7f, 0x58}});

namespace {

const CHAR16 *const kStatusNames[] = {u"healthy", u"repair",    u"configuration",
                                      u"failed",  u"reconnect", u"reboot"};

UINTN CountMessages(const EFI_DRIVER_HEALTH_HII_MESSAGE *List) {
  UINTN N = 0;
  for (; List != nullptr && List[N].HiiHandle != nullptr; ++N) {
  }
  return N;
}

VOID PrintRecords(BOOLEAN MessagesOnly) {
  UINTN Count = 0;
  DriverHealthRecord *Records = CollectDriverHealthRecords(&Count);
  for (UINTN I = 0; I < Count; ++I) {
    const DriverHealthRecord &R = Records[I];
    if (MessagesOnly) {
      PrintHealthMessages(&R);
      continue;
    }
    PoolPointer<CHAR16> Controller(
        R.ControllerHandle != nullptr
            ? LookUpControllerName(R.DriverHandle, R.ControllerHandle, nullptr)
            : nullptr);
    PoolPointer<CHAR16> Child(
        R.ChildHandle != nullptr
            ? LookUpControllerName(R.DriverHandle, R.ControllerHandle, R.ChildHandle)
            : nullptr);
    PrintToConsole(
        u"record %s | %s | %s | %d%s\r\n", Controller ? Controller.Get() : u"driver",
        Child ? Child.Get() : u"-", R.HealthStatus < 6 ? kStatusNames[R.HealthStatus] : u"?",
        UINT32(CountMessages(R.MessageList)), R.FormHiiHandle != nullptr ? u" form" : u"");
  }
  PrintToConsole(u"records %d\r\n", UINT32(Count));
  FreeDriverHealthRecords(Records, Count);
}

} // namespace

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindDevicePathUtilities, nullptr},
    {FindHiiProtocols, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Image)))) {
    return EFI_INVALID_PARAMETER;
  }
  if (LoadOptionsContain(*Image, u"collect")) {
    PrintRecords(FALSE);
  } else if (LoadOptionsContain(*Image, u"messages")) {
    PrintRecords(TRUE);
  } else if (LoadOptionsContain(*Image, u"repair")) {
    RepairUnhealthyDrivers(0);
    PrintToConsole(u"pass done\r\n");
  } else {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
