// The start-up list: after the core services and tables are in place, each platform area
// installs its services here, one line per area (e.g. `InstallHandleServices(P.BootServices);`),
// in the order they depend on each other. Each install function resets its area's state first,
// since tests create a new platform in the same process.
#include "platform/startup/Startup.h"
#include "platform/acpi/AcpiTables.h"
#include "platform/bootmanager/BootManager.h"
#include "platform/collation/CollationProtocols.h"
#include "platform/console/Console.h"
#include "platform/decompress/DecompressProtocol.h"
#include "platform/devicepath/DevicePathProtocols.h"
#include "platform/disk/DiskDrivers.h"
#include "platform/firmwarevolume/FirmwareVolume.h"
#include "platform/forms/FormsBrowser.h"
#include "platform/graphics/GraphicsOutput.h"
#include "platform/handles/HandleServices.h"
#include "platform/hii/HiiDatabase.h"
#include "platform/identify/IdentifyDoubles.h"
#include "platform/images/ImageServices.h"
#include "platform/logo/LogoPlacement.h"
#include "platform/network/Network.h"
#include "platform/pcd/PcdStandIn.h"
#include "platform/pci/PciServices.h"
#include "platform/ports/Hardware.h"
#include "platform/ramdisk/RamDiskStandIn.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/smbios/SmbiosTables.h"
#include "platform/statuscode/StatusCode.h"
#include "platform/varrules/VariableRules.h"

namespace platform {

void StartPlatformServices(Platform &P) {
  InstallHandleServices(P.BootServices);
  InstallDevicePathProtocols(&P.BootServices);
  InstallCollationProtocols(&P.BootServices);
  InstallDecompressProtocol(&P.BootServices);
  InstallHiiProtocols(P);
  InstallFormsBrowser(P);
  InstallImageServices(P);
  InstallPcdStandIn(P);
  InstallStatusCode(P);
  StartHardware(P);
  InstallPciServices(P);
  InstallRuntimeServices(P);
  InstallVariableRules(P);
  InstallFirmwareVolume(P);
  InstallBootManager(P);
  InstallDiskDrivers(&P.BootServices);
  InstallIdentifyDoubles(P);
  InstallRamDiskStandIn(P);
  StartNetwork(P);
  StartConsole(P);
  InstallGraphicsOutput(P);
  InstallSmbiosTables(P);
  InstallLogoPlacement(P);
  InstallAcpiTables(P);
}

Platform &CreatePlatform(const PlatformConfig &Config) {
  Platform &P = CreateCorePlatform(Config);
  StartPlatformServices(P);
  UpdateTableCrcs();
  return P;
}

} // namespace platform
