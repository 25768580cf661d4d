// Start-up of the platform's HII database: a fresh database for each platform, its protocols
// on a handle of their own.
#include "platform/core/Platform.h"
#include "platform/hii/HiiDatabase.h"

namespace platform {
namespace {

// The database of the current platform. Replaced, not kept, when a new platform starts: the
// handles and pool of the old one are gone with it.
std::unique_ptr<hii::HiiDatabase> &CurrentDatabase() {
  static std::unique_ptr<hii::HiiDatabase> Db;
  return Db;
}

} // namespace

EFI_STATUS InstallHiiProtocols(Platform &P) {
  EFI_BOOT_SERVICES &Bs = P.BootServices;
  std::unique_ptr<hii::HiiDatabase> &Db = CurrentDatabase();
  Db = hii::CreateHiiDatabase(&Bs);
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
