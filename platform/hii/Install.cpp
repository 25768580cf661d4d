// Start-up of the platform's HII database: one database for the process, its protocols on a
// handle of their own.
#include "platform/core/Platform.h"
#include "platform/hii/HiiDatabase.h"

namespace platform {

EFI_STATUS InstallHiiProtocols(Platform &P) {
  EFI_BOOT_SERVICES &Bs = P.BootServices;
  if (Bs.InstallProtocolInterface == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // The database lives as long as the process: images may hold its handles to the end.
  static hii::HiiDatabase *Db = hii::CreateHiiDatabase(&Bs).release();
  EFI_HANDLE Handle = nullptr;
  const struct {
    const EFI_GUID *Guid;
    VOID *Interface;
  } Protocols[] = {
      {&EFI_HII_DATABASE_PROTOCOL_GUID, &Db->Interfaces.Database},
      {&EFI_HII_STRING_PROTOCOL_GUID, &Db->Interfaces.String},
      {&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, &Db->Interfaces.ConfigRouting},
  };
  for (const auto &Protocol : Protocols) {
    EFI_STATUS S = Bs.InstallProtocolInterface(&Handle, Protocol.Guid, EFI_NATIVE_INTERFACE,
                                               Protocol.Interface);
    if (EFI_ERROR(S)) {
      return S;
    }
  }
  return EFI_SUCCESS;
}

} // namespace platform
