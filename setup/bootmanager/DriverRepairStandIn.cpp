// Until the driver health code comes, a boot has no drivers to repair.
#include "setup/bootmanager/BootManagerLib.h"

VOID RepairUnhealthyDrivers(UINTN) {}
