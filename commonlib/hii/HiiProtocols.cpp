// Locating the HII protocols at image entry.
#include "commonlib/hii/HiiProtocols.h"

// Looks up five HII protocols through the boot services and keeps them in globals for the rest of
// the image. FindHiiProtocols has to run before code that uses these pointers; until then they are
// null.
EFI_HII_STRING_PROTOCOL *ModuleHiiString;
EFI_HII_DATABASE_PROTOCOL *ModuleHiiDatabase;
EFI_HII_CONFIG_ROUTING_PROTOCOL *ModuleHiiConfigRouting;
EFI_HII_FONT_PROTOCOL *ModuleHiiFont;
EFI_HII_IMAGE_PROTOCOL *ModuleHiiImage;

namespace {

template <typename T>
void Locate(EFI_BOOT_SERVICES *Services, const EFI_GUID &Guid, T *&Interface) {
  VOID *Found = nullptr;
  // A failed search is not passed on: it stores null, so a missing protocol does not stop the
  // remaining searches.
  if (EFI_ERROR(Services->LocateProtocol(&Guid, nullptr, &Found))) {
    Found = nullptr;
  }
  Interface = static_cast<T *>(Found);
}

} // namespace

EFI_STATUS EFIAPI FindHiiProtocols(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Services = SystemTable->BootServices;
  Locate(Services, EFI_HII_STRING_PROTOCOL_GUID, ModuleHiiString);
  Locate(Services, EFI_HII_DATABASE_PROTOCOL_GUID, ModuleHiiDatabase);
  Locate(Services, EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, ModuleHiiConfigRouting);
  Locate(Services, EFI_HII_FONT_PROTOCOL_GUID, ModuleHiiFont);
  Locate(Services, EFI_HII_IMAGE_PROTOCOL_GUID, ModuleHiiImage);
  return EFI_SUCCESS;
}
