// Test image: the common library's constructors in their start-up order, then a report of what
// they found, written to the debug UART that the first of them programmed, and a string of its
// own package list published and looked up in French.
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/io/DebugUart.h"
#include "commonlib/io/PortIo.h"
#include "commonlib/pool/ConfigurationTable.h"
#include "commonlib/pool/DebugSwitch.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/runtime/ImageEntry.h"
#include "tests/commonlib-entry/images/ProbeStrings.h"

namespace {

// Does no work and succeeds, so it only fills its place in the constructor table.
EFI_STATUS EFIAPI StatelessLibrary(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return EFI_SUCCESS;
}

constexpr UINT16 kUart = 0x3F8;
constexpr UINT16 kLineStatus = kUart + 5;
constexpr UINT8 kTransmitterReady = 0x20;

// Waits for the transmitter before each character, with no time limit. The divisor latch must
// already be closed, or the characters would go into the divisor. Line ends are sent as given, so
// callers write "\r\n" themselves.
void SerialWrite(const char *Text) {
  for (; *Text != 0; ++Text) {
    while ((ReadPort8(kLineStatus) & kTransmitterReady) == 0) {
    }
    WritePort8(kUart, UINT8(*Text));
  }
}

const char *Found(const VOID *Pointer) {
  return Pointer != nullptr ? "found" : "missing";
}

} // namespace

// The common library's constructors in their start-up order.
const ImageLibrary gImageLibraries[] = {
    {StartDebugOutput, nullptr},        //
    {CaptureServiceTables, nullptr},    //
    {FindDevicePathUtilities, nullptr}, //
    {CaptureRuntimeServices, nullptr},  //
    {StatelessLibrary, nullptr},        //
    {FindHiiProtocols, nullptr},        //
    {CacheHobList, nullptr},            //
    {FindDxeServicesTable, nullptr},    //
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Each captured global must equal what the entry point received, or what the system table holds
  // now; a single difference reports "wrong".
  bool Captured = ModuleImageHandle == ImageHandle && ModuleSystemTable == SystemTable &&
                  ModuleBootServices == SystemTable->BootServices &&
                  ModuleRuntimeServices == SystemTable->RuntimeServices;
  // This line goes out before the string lookup, so the log still shows the tables when the lookup
  // fails.
  SerialWrite("tables:");
  SerialWrite(Captured ? " services=captured" : " services=wrong");
  SerialWrite(" hob=");
  SerialWrite(Found(ModuleHobList));
  SerialWrite(" dxe=");
  SerialWrite(Found(ModuleDxeServices));
  SerialWrite(" devpath=");
  SerialWrite(Found(ModuleDevicePathUtilities));
  SerialWrite(" hii=");
  // One word covers both protocols, so "missing" can mean that either of them was not found.
  SerialWrite(ModuleHiiString != nullptr && ModuleHiiDatabase != nullptr ? "found" : "missing");
  SerialWrite(IsDebugCodeOn() ? " debug=on\r\n" : " debug=off\r\n");

  EFI_HII_HANDLE Strings =
      PublishHiiPackageList(&ProbePackageListGuid, ImageHandle, ProbeStringPackages, nullptr);
  if (Strings == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The list is withdrawn before the result is checked, so it does not stay published on the
  // failure path. The greeting is read after that and released below, so it has to be a pool
  // buffer of its own.
  CHAR16 *Greeting = LookUpHiiString(Strings, STR_PROBE_GREETING, "fr");
  WithdrawHiiPackageList(Strings);
  if (Greeting == nullptr) {
    return EFI_NOT_FOUND;
  }
  SerialWrite("string: ");
  for (CHAR16 *C = Greeting; *C != 0; ++C) {
    // Narrowing to char keeps the text intact because the expected greeting, "Bonjour", is plain
    // ASCII.
    char One[2] = {char(*C), 0};
    SerialWrite(One);
  }
  SerialWrite("\r\n");
  ReleasePool(Greeting);
  return EFI_SUCCESS;
}
