// The hosted platform's HII database: package lists under HII handles, with the database,
// string and configuration routing protocols that serve them.
#pragma once

#include "platform/hii/PackageList.h"
#include "platform/hii/StringPackage.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/HiiConfigRouting.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiString.h"

#include <list>
#include <memory>
#include <string>

namespace platform {

struct Platform;

namespace hii {

inline constexpr UINT32 kPackageListSignature = SIGNATURE_32('H', 'I', 'P', 'L');
inline constexpr UINT32 kNotifySignature = SIGNATURE_32('H', 'I', 'N', 'F');
inline constexpr UINT32 kDatabaseSignature = SIGNATURE_32('H', 'I', 'D', 'B');

// The string packages of a list, decoded, with where each sits among the list's packages.
struct DecodedStrings {
  std::vector<StringTable> Tables;
  std::vector<size_t> Index;
};

// A published package list; its address is the EFI_HII_HANDLE.
struct PackageListRecord {
  UINT32 Signature = kPackageListSignature;
  EFI_GUID Guid{};
  EFI_HANDLE DriverHandle = nullptr;
  std::vector<Package> Packages; // in list order, without the end package
  // Packages' strings decoded on first use; every change to Packages drops it (PackagesChanged).
  std::unique_ptr<const DecodedStrings> Strings;
};

// To be called after every change to List's packages: the decoded strings are stale.
inline void PackagesChanged(PackageListRecord &List) {
  List.Strings.reset();
}

// A registered notification; its address is the notify handle.
struct NotifyRecord {
  UINT32 Signature = kNotifySignature;
  UINT8 PackageType = 0;
  EFI_GUID PackageGuid{};
  EFI_HII_DATABASE_NOTIFY Function = nullptr;
  EFI_HII_DATABASE_NOTIFY_TYPE Types = 0;
};

struct HiiDatabase;

// The published interfaces, in a plain structure so that an interface pointer leads back to
// its database by a fixed offset and a signature check.
struct HiiInterfaces {
  UINT32 Signature = kDatabaseSignature;
  EFI_HII_DATABASE_PROTOCOL Database{};
  EFI_HII_STRING_PROTOCOL String{};
  EFI_HII_CONFIG_ROUTING_PROTOCOL ConfigRouting{};
  HiiDatabase *Owner = nullptr;
};

struct HiiDatabase {
  HiiInterfaces Interfaces;
  // Pool memory for callers, driver handles' device paths and configuration access protocols.
  EFI_BOOT_SERVICES *BootServices = nullptr;
  std::list<std::unique_ptr<PackageListRecord>> Lists;
  std::list<std::unique_ptr<NotifyRecord>> Notifies;
};

// Creates a database whose protocols allocate caller-owned results from BootServices' pool and
// look driver handles up through its HandleProtocol and LocateDevicePath (which may be absent).
std::unique_ptr<HiiDatabase> CreateHiiDatabase(EFI_BOOT_SERVICES *BootServices);

// The database behind one of its protocol interfaces; NULL for a foreign pointer.
HiiDatabase *DatabaseOf(const EFI_HII_DATABASE_PROTOCOL *This);
HiiDatabase *DatabaseOf(const EFI_HII_STRING_PROTOCOL *This);
HiiDatabase *DatabaseOf(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This);

// The record of Handle when it is a package list of Db; NULL otherwise.
PackageListRecord *FindPackageList(HiiDatabase &Db, EFI_HII_HANDLE Handle);

// Calls the notifications registered for Type events on Package of List.
void NotifyPackage(HiiDatabase &Db, PackageListRecord &List, const Package &Package,
                   EFI_HII_DATABASE_NOTIFY_TYPE Type);

// A pool copy of Size bytes from the boot services; NULL when out of memory.
VOID *PoolCopy(HiiDatabase &Db, const VOID *Data, UINTN Size);
VOID FreePool(HiiDatabase &Db, VOID *Buffer);

void FillDatabaseProtocol(EFI_HII_DATABASE_PROTOCOL &Protocol);
void FillStringProtocol(EFI_HII_STRING_PROTOCOL &Protocol);
void FillConfigRoutingProtocol(EFI_HII_CONFIG_ROUTING_PROTOCOL &Protocol);

} // namespace hii

// Creates the platform's HII database (dropping the previous platform's) and installs its
// database, string and configuration routing protocols on a new handle; results for callers
// come from P's pool. Needs the handle database in place. Fails with the status of
// InstallProtocolInterface.
EFI_STATUS InstallHiiProtocols(Platform &P);

} // namespace platform
