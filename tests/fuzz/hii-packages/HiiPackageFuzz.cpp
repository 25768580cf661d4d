// Fuzz target: arbitrary bytes as the package list an image hands to NewPackageList. The database
// must refuse it or keep it, and then answer for it (exports, languages and strings) and let it
// go, reading nothing outside what it was given.
#include "platform/startup/Startup.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiString.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Services {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
};

Services &Hii() {
  static Services S = [] {
    platform::PlatformConfig Config;
    Config.RamSize = uint64_t(64) << 20;
    Config.VirtualClock = true;
    platform::Platform &P = platform::CreatePlatform(Config);
    Services Found;
    VOID *I = nullptr;
    P.BootServices.LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, &I);
    Found.Database = static_cast<EFI_HII_DATABASE_PROTOCOL *>(I);
    P.BootServices.LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, nullptr, &I);
    Found.Strings = static_cast<EFI_HII_STRING_PROTOCOL *>(I);
    return Found;
  }();
  return S;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    return 0;
  }
  Services &S = Hii();
  // The list's own length says how far it goes; it is kept honest so that the caller's buffer is
  // what the database may read, as a sound image's resource section is.
  std::vector<uint8_t> List(Data, Data + Size);
  UINT32 Length = UINT32(Size);
  std::memcpy(List.data() + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &Length, 4);
  EFI_HII_HANDLE Handle = nullptr;
  auto *Header = reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data());
  if (S.Database->NewPackageList(S.Database, Header, nullptr, &Handle) != EFI_SUCCESS) {
    return 0;
  }
  UINTN Bytes = 0;
  if (S.Database->ExportPackageLists(S.Database, Handle, &Bytes, nullptr) == EFI_BUFFER_TOO_SMALL) {
    std::vector<uint8_t> Out(Bytes);
    S.Database->ExportPackageLists(S.Database, Handle, &Bytes,
                                   reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out.data()));
  }
  char Languages[256];
  UINTN LanguagesSize = sizeof(Languages);
  S.Strings->GetLanguages(S.Strings, Handle, Languages, &LanguagesSize);
  for (EFI_STRING_ID Id = 1; Id < 8; ++Id) {
    CHAR16 Text[512];
    UINTN TextSize = sizeof(Text);
    S.Strings->GetString(S.Strings, "en-US", Handle, Id, Text, &TextSize, nullptr);
  }
  S.Database->RemovePackageList(S.Database, Handle);
  return 0;
}
