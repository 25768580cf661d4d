// Until the boot manager library and the front page's class gotos are in the application, the
// pieces that need them answer EFI_UNSUPPORTED: no boot option menu, no deletions or additions,
// no boot from a file and no maintenance-class gotos.
#include "setup/app/Bmm.h"

VOID RefreshBmmBootOptions() {}

EFI_STATUS BuildBootOptionMenu(BmmPrivate *) {
  FreeBmmList(&gBootOptionMenu);
  return EFI_UNSUPPORTED;
}

EFI_STATUS DeleteMarkedBootOptions() {
  return EFI_UNSUPPORTED;
}

EFI_STATUS DeleteMarkedDriverOptions() {
  return EFI_UNSUPPORTED;
}

EFI_STATUS AddBootOption(BmmPrivate *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS AddDriverOption(BmmPrivate *, EFI_HII_HANDLE, const CHAR16 *, const CHAR16 *, UINT8) {
  return EFI_UNSUPPORTED;
}

BOOLEAN BootFromFile(EFI_DEVICE_PATH_PROTOCOL *) {
  return FALSE;
}

VOID AppendMaintenanceClassGotos(EFI_HII_HANDLE, const EFI_GUID *, IfrOpStream *) {}
