// The setup application's image entry: the library constructors in order, RunSetupMain, and the
// destructors.
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/io/DebugUart.h"
#include "commonlib/pool/ConfigurationTable.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/runtime/ImageEntry.h"
#include "setup/app/Bmm.h"
#include "setup/app/BootManagerMenu.h"
#include "setup/app/DeviceManager.h"
#include "setup/app/Setup.h"
#include "setup/fileexplorer/FileExplorer.h"
#include "setup/helpers/SetupHelpers.h"

SETUP_HELPER_SETTINGS(
    0, 0x07, 0, {0x462caa21, 0x7614, 0x4503, {0x83, 0x6e, 0x8a, 0xb6, 0xf4, 0x66, 0x23, 0x31}});

namespace {

EFI_STATUS EFIAPI NothingToConstruct(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return EFI_SUCCESS;
}

} // namespace

// The file explorer, device manager, boot manager menu and boot maintenance manager join this
// list (constructors after the DXE services table, destructors in reverse) as they are built.
const ImageLibrary gImageLibraries[] = {
    {StartDebugOutput, nullptr},
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindDevicePathUtilities, nullptr},
    {NothingToConstruct, nullptr},
    {CacheHobList, nullptr},
    {FindHiiProtocols, nullptr},
    {FindDxeServicesTable, nullptr},
    {FileExplorerConstructor, FileExplorerDestructor},
    {ConstructDeviceManager, DestructDeviceManager},
    {BootManagerMenuConstructor, BootManagerMenuDestructor},
    {InitializeBmm, ReleaseBmm},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return RunSetupMain(ImageHandle, SystemTable);
}
