// Creating the core of the platform: the RAM, the tables placed in it and the core members.
#include "platform/core/Platform.h"

#include "platform/core/Clock.h"
#include "platform/core/CoreInternal.h"
#include "platform/core/Events.h"
#include "platform/core/Memory.h"
#include "platform/core/Misc.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace platform {
namespace {

// Points into the simulated RAM, which owns the storage, so it is never deleted. It is null until
// CreateCorePlatform has placed the object.
Platform *gPlatform = nullptr;
char16_t gVendor[] = u"Hosted platform";

} // namespace

Platform &CreateCorePlatform(const PlatformConfig &Config) {
  // Cleared before the resets, because the old object lies in RAM that ResetMemory replaces; a
  // call to Current() in between aborts instead of using it.
  gPlatform = nullptr;
  core::ResetEvents();
  core::ResetTpl();
  // The pool only forgets its slabs and returns no pages, so it needs nothing from the RAM that is
  // reset below.
  core::ResetPool();
  core::ResetConfigurationTables();
  core::ResetMisc();
  core::ResetClock(Config.VirtualClock);
  if (!core::ResetMemory(Config.RamSize)) {
    std::fprintf(stderr, "platform: cannot reserve %" PRIu64 " bytes of RAM below 4 GiB\n",
                 Config.RamSize);
    std::exit(2);
  }

  EFI_PHYSICAL_ADDRESS At = 0;
  if (EFI_ERROR(AllocatePages(AllocateAnyPages, EfiRuntimeServicesData,
                              EFI_SIZE_TO_PAGES(sizeof(Platform)), &At))) {
    std::fprintf(stderr, "platform: the RAM is too small for the system table\n");
    std::exit(2);
  }
  // The empty braces zero the members without initializers, so table entries not filled in below
  // are null.
  Platform &P = *new (reinterpret_cast<void *>(At)) Platform{};
  // Set before the install steps below, so that code they run can already use Current().
  gPlatform = &P;
  P.Config = Config;

  P.BootServices = core::CoreBootServices();
  P.RuntimeServices.Hdr = {.Signature = EFI_RUNTIME_SERVICES_SIGNATURE,
                           .Revision = EFI_SYSTEM_TABLE_REVISION,
                           .HeaderSize = sizeof(EFI_RUNTIME_SERVICES),
                           .CRC32 = 0,
                           .Reserved = 0};
  P.SystemTable.Hdr = {.Signature = EFI_SYSTEM_TABLE_SIGNATURE,
                       .Revision = EFI_SYSTEM_TABLE_REVISION,
                       .HeaderSize = sizeof(EFI_SYSTEM_TABLE),
                       .CRC32 = 0,
                       .Reserved = 0};
  P.SystemTable.FirmwareVendor = gVendor;
  P.SystemTable.FirmwareRevision = 0x00010000;
  P.SystemTable.BootServices = &P.BootServices;
  P.SystemTable.RuntimeServices = &P.RuntimeServices;
  core::InstallBasicConsole(P);
  core::InstallDxeServices(P);
  // Runs after the header fields and table pointers above are set, as the CRCs cover them.
  UpdateTableCrcs();
  core::InstallHobList(P);
  return P;
}

Platform &Current() {
  if (gPlatform == nullptr) {
    std::fprintf(stderr, "platform: used before CreatePlatform\n");
    std::abort();
  }
  return *gPlatform;
}

int ExitCodeFromStatus(EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    return 0;
  }
  // Keeps the low seven bits and drops the error bit, which returns as 0x80:
  // EFI_INVALID_PARAMETER, error 2, gives 130, while warning 2 gives 2.
  int Code = int(Status & 0x7F);
  return EFI_ERROR(Status) ? (0x80 | Code) : Code;
}

} // namespace platform
