// The HII database protocol: package lists published, updated, listed, exported and removed,
// with the notifications registered for package events.
#include "platform/hii/HiiDatabase.h"

#include "platform/core/Records.h"
#include "platform/hii/HiiBytes.h"
#include "uefi/DevicePath.h"

#include <cstddef>

namespace platform::hii {
namespace {

// The database behind one of its published interfaces (Member names which), or null.
template <auto Member, typename Interface> HiiDatabase *OwnerOf(Interface *This) {
  // Steps back from the interface to its enclosing HiiInterfaces by Member's offset and checks
  // kDatabaseSignature. Owner is the back pointer CreateHiiDatabase sets.
  HiiInterfaces *I = RecordFromInterface<HiiInterfaces, Member, kDatabaseSignature>(This);
  return I != nullptr ? I->Owner : nullptr;
}

// Handle is only compared with the addresses of live records and never dereferenced, so a stale or
// foreign handle simply gives null.
NotifyRecord *FindNotify(HiiDatabase &Db, EFI_HANDLE Handle) {
  for (auto &N : Db.Notifies) {
    if (N.get() == Handle) {
      return N.get();
    }
  }
  return nullptr;
}

bool HasDevicePathPackage(const PackageListRecord &List) {
  for (const Package &P : List.Packages) {
    if (PackageType(P.data()) == EFI_HII_PACKAGE_DEVICE_PATH) {
      return true;
    }
  }
  return false;
}

// The device path package of DriverHandle's device path, when it has a sound one.
bool DriverDevicePathPackage(HiiDatabase &Db, EFI_HANDLE DriverHandle, Package &Out) {
  EFI_BOOT_SERVICES *Bs = Db.BootServices;
  // Without a driver handle or a HandleProtocol service there is nothing to look up;
  // NewPackageList then publishes the list as it came, without failing.
  if (DriverHandle == nullptr || Bs == nullptr || Bs->HandleProtocol == nullptr) {
    return false;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface)) ||
      Interface == nullptr) {
    return false;
  }
  // A package length has 24 bits and counts its own 4-byte header, so the path may take at most
  // 0xFFFFFF - 4 bytes.
  constexpr UINTN kLimit = 0xFFFFFF - 4;
  const auto *Path = static_cast<const UINT8 *>(Interface);
  UINTN Size = MeasureDevicePath(Path, kLimit);
  if (Size == 0) {
    return false;
  }
  // The header is written in place, so its 4 bytes must exist first. A path of one 4-byte end node
  // gives an 8-byte package.
  Out.assign(4, 0);
  WritePackageHeader(Out.data(), UINT32(Size + 4), EFI_HII_PACKAGE_DEVICE_PATH);
  Out.insert(Out.end(), Path, Path + Size);
  return true;
}

// A package's type key: its type, and for GUID packages its GUID.
bool SameKind(const Package &A, const Package &B) {
  if (PackageType(A.data()) != PackageType(B.data())) {
    return false;
  }
  // Reading the GUID at offset 4 relies on ValidatePackage having refused GUID packages too short
  // to hold one. Other types match by type alone, so two string packages in different languages
  // are the same kind.
  return PackageType(A.data()) != EFI_HII_PACKAGE_TYPE_GUID ||
         ReadGuid(A.data() + 4) == ReadGuid(B.data() + 4);
}

// Guid is dereferenced for the GUID type without a check; ListPackageLists refuses that type
// without a GUID before it gets here. The ALL type matches even a list that holds no packages.
bool ListMatches(const PackageListRecord &List, UINT8 Type, const EFI_GUID *Guid) {
  if (Type == EFI_HII_PACKAGE_TYPE_ALL) {
    return true;
  }
  for (const Package &P : List.Packages) {
    if (PackageType(P.data()) == Type &&
        (Type != EFI_HII_PACKAGE_TYPE_GUID || ReadGuid(P.data() + 4) == *Guid)) {
      return true;
    }
  }
  return false;
}

// Validates and completes the record on its own first, so each failure return leaves the database
// untouched; only then is it linked in and announced.
EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                 const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                 EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || PackageList == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Record = std::make_unique<PackageListRecord>();
  EFI_STATUS S = SplitPackageList(PackageList, Record->Packages);
  if (EFI_ERROR(S)) {
    return S;
  }
  std::memcpy(&Record->Guid, &PackageList->PackageListGuid, sizeof(EFI_GUID));
  Record->DriverHandle = DriverHandle;
  // One driver publishes one list per GUID; a second would make its strings ambiguous.
  for (const auto &Other : Db->Lists) {
    // Lists published without a driver handle are exempt and may share a GUID. UpdatePackageList
    // never takes over the GUID of its new list, so the pair stays unique after updates too.
    if (DriverHandle != nullptr && Other->DriverHandle == DriverHandle &&
        Other->Guid == Record->Guid) {
      return EFI_INVALID_PARAMETER;
    }
  }
  Package PathPackage;
  // A device path package the caller supplied wins; the driver's own path is added only when the
  // list has none.
  if (!HasDevicePathPackage(*Record) && DriverDevicePathPackage(*Db, DriverHandle, PathPackage)) {
    Record->Packages.push_back(std::move(PathPackage));
  }
  // Taken before the move, which leaves Record null. The record itself stays at this address until
  // it is removed, which is what lets the address serve as the handle.
  PackageListRecord *List = Record.get();
  Db->Lists.push_back(std::move(Record));
  *Handle = List;
  // The handle is valid while the notifications run; they get copies of the packages, so a
  // notification that changes the database cannot pull a package from under the loop.
  std::vector<Package> Added = List->Packages;
  for (const Package &P : Added) {
    NotifyPackage(*Db, *List, P, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
    if (FindPackageList(*Db, *Handle) == nullptr) {
      break;
    }
  }
  return EFI_SUCCESS;
}

// The list stays in the database while its notifications run, so they can still look the handle
// up; only afterwards is the record dropped.
EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *List = FindPackageList(*Db, Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::vector<Package> Removed = List->Packages;
  for (const Package &P : Removed) {
    NotifyPackage(*Db, *List, P, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
    if (FindPackageList(*Db, Handle) == nullptr) {
      return EFI_SUCCESS; // a notification removed it already
    }
  }
  // Erasing the list entry destroys the record with it, and from here on FindPackageList no longer
  // knows the handle.
  Db->Lists.remove_if([&](const auto &R) { return R.get() == List; });
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                    const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || PackageList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *List = FindPackageList(*Db, Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The new packages are split and validated into a local vector, so a malformed list is refused
  // before the published one is changed.
  std::vector<Package> Incoming;
  EFI_STATUS S = SplitPackageList(PackageList, Incoming);
  if (EFI_ERROR(S)) {
    return S;
  }
  // Every package of a kind the new list brings goes, then everything the new list holds comes.
  std::vector<Package> Kept, Removed;
  // With two string packages and one forms package in the list, an update bringing a single string
  // package moves both old string packages to Removed and leaves the forms package in Kept.
  for (Package &P : List->Packages) {
    bool Replaced = false;
    for (const Package &N : Incoming) {
      Replaced |= SameKind(P, N);
    }
    (Replaced ? Removed : Kept).push_back(std::move(P));
  }
  // The loop above moved the packages out and left empty shells behind, so Kept must take their
  // place before anything reads the list again.
  List->Packages = std::move(Kept);
  // Must come before the notifications, which could otherwise read strings decoded from packages
  // that are already gone.
  PackagesChanged(*List);
  // Unlike in RemovePackageList, the packages have already left the list when their removal is
  // announced; Removed keeps their bytes alive for the calls.
  for (const Package &P : Removed) {
    NotifyPackage(*Db, *List, P, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
    // A notification removed the whole list, so List dangles and the incoming packages have
    // nowhere to go.
    if (FindPackageList(*Db, Handle) == nullptr) {
      return EFI_NOT_FOUND;
    }
  }
  // Copied rather than moved, because the loop below still reads Incoming. Inserting at the end
  // puts new packages behind the kept ones.
  List->Packages.insert(List->Packages.end(), Incoming.begin(), Incoming.end());
  // Needed a second time: a removal notification may have had the strings decoded again since the
  // first call.
  PackagesChanged(*List);
  for (const Package &P : Incoming) {
    NotifyPackage(*Db, *List, P, EFI_HII_DATABASE_NOTIFY_ADD_PACK);
    if (FindPackageList(*Db, Handle) == nullptr) {
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                   const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                   EFI_HII_HANDLE *Handle) {
  HiiDatabase *Db = DatabaseOf(This);
  // A GUID must be given exactly when the GUID type is asked for. A null Handle is accepted only
  // with a length of 0, the call that asks for the size.
  if (Db == nullptr || HandleBufferLength == nullptr ||
      (*HandleBufferLength != 0 && Handle == nullptr) ||
      ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HII_HANDLE> Found;
  for (const auto &List : Db->Lists) {
    if (ListMatches(*List, PackageType, PackageGuid)) {
      Found.push_back(List.get());
    }
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  // Read before the caller's length is overwritten with the need, which is reported on success and
  // on a short buffer alike. With 8-byte handles, three matches need 24 bytes, and a length of 16
  // gets EFI_BUFFER_TOO_SMALL.
  UINTN Available = *HandleBufferLength;
  *HandleBufferLength = Needed;
  if (Available < Needed) {
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Handle, Found.data(), Needed);
  return EFI_SUCCESS;
}

// Works in two passes: the first adds up sizes and answers a short buffer without running
// notifications, the second notifies, looks each list up again and copies it out.
EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                     UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<PackageListRecord *> Chosen;
  if (Handle != nullptr) {
    PackageListRecord *List = FindPackageList(*Db, Handle);
    if (List == nullptr) {
      return EFI_NOT_FOUND;
    }
    Chosen.push_back(List);
  } else {
    for (const auto &List : Db->Lists) {
      Chosen.push_back(List.get());
    }
  }
  UINTN Needed = 0;
  for (const PackageListRecord *List : Chosen) {
    // The 4 extra bytes are the end package, which the stored packages leave out. Packages of 30
    // and 12 bytes under the 20-byte header make 20 + 4 + 42 = 66.
    Needed += sizeof(EFI_HII_PACKAGE_LIST_HEADER) + 4;
    for (const Package &P : List->Packages) {
      Needed += P.size();
    }
  }
  UINTN Available = *BufferSize;
  *BufferSize = Needed;
  if (Available < Needed) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // Each list is exported after its notifications ran, so that they can still change it.
  auto *Out = reinterpret_cast<UINT8 *>(Buffer);
  UINTN Pos = 0;
  for (const auto *Wanted : Chosen) {
    // Notifications for an earlier list may have removed this one. Wanted may therefore dangle and
    // serves only as an address to compare.
    PackageListRecord *List = FindPackageList(*Db, const_cast<PackageListRecord *>(Wanted));
    if (List == nullptr) {
      continue;
    }
    std::vector<Package> Exported = List->Packages;
    for (const Package &P : Exported) {
      NotifyPackage(*Db, *List, P, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK);
    }
    // This list's own notifications may have removed it, so it is looked up once more before its
    // packages are read.
    List = FindPackageList(*Db, const_cast<PackageListRecord *>(Wanted));
    if (List == nullptr) {
      continue;
    }
    std::vector<UINT8> Bytes = JoinPackageList(List->Guid, List->Packages);
    // Pos never passes Available, so the subtraction cannot wrap. With 100 bytes available and 66
    // used, a 40-byte list exceeds the remaining 34 and the size reported is 106.
    if (Bytes.size() > Available - Pos) {
      *BufferSize = Pos + Bytes.size(); // a notification made the list grow
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Out + Pos, Bytes.data(), Bytes.size());
    Pos += Bytes.size();
  }
  *BufferSize = Pos;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                        const EFI_GUID *PackageGuid,
                                        EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                        EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                        EFI_HANDLE *NotifyHandle) {
  HiiDatabase *Db = DatabaseOf(This);
  constexpr EFI_HII_DATABASE_NOTIFY_TYPE kKnown =
      EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK |
      EFI_HII_DATABASE_NOTIFY_EXPORT_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK;
  // At least one event bit is required and bits outside kKnown are refused. NotifyPackage compares
  // the GUID of GUID registrations, so that type must come with one.
  if (Db == nullptr || PackageNotifyFn == nullptr || NotifyHandle == nullptr || NotifyType == 0 ||
      (NotifyType & ~kKnown) != 0 ||
      ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  auto N = std::make_unique<NotifyRecord>();
  N->PackageType = PackageType;
  if (PackageGuid != nullptr) {
    std::memcpy(&N->PackageGuid, PackageGuid, sizeof(EFI_GUID));
  }
  N->Function = PackageNotifyFn;
  N->Types = NotifyType;
  *NotifyHandle = N.get();
  // The handle was taken from N beforehand, since this move leaves N null.
  Db->Notifies.push_back(std::move(N));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This,
                                          EFI_HANDLE NotificationHandle) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (NotificationHandle == nullptr || FindNotify(*Db, NotificationHandle) == nullptr) {
    return EFI_NOT_FOUND;
  }
  // This may happen while NotifyPackage is running, even from the notification being withdrawn: it
  // looks up each target before calling it and does not touch the record afterwards.
  Db->Notifies.remove_if([&](const auto &N) { return N.get() == NotificationHandle; });
  return EFI_SUCCESS;
}

// This platform carries no keyboard layout packages' consumer: no layout is ever current.
EFI_STATUS EFIAPI FindKeyboardLayouts(EFI_HII_DATABASE_PROTOCOL *, UINT16 *KeyGuidBufferLength,
                                      EFI_GUID *) {
  return KeyGuidBufferLength == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetKeyboardLayout(EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *,
                                    UINT16 *KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT *) {
  return KeyboardLayoutLength == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SetKeyboardLayout(EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *KeyGuid) {
  return KeyGuid == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetPackageListHandle(EFI_HII_DATABASE_PROTOCOL *This,
                                       EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || DriverHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An unknown list handle is an invalid parameter here, whereas EFI_NOT_FOUND means that the list
  // exists but was published without a driver.
  PackageListRecord *List = FindPackageList(*Db, PackageListHandle);
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (List->DriverHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  *DriverHandle = List->DriverHandle;
  return EFI_SUCCESS;
}

} // namespace

HiiDatabase *DatabaseOf(const EFI_HII_DATABASE_PROTOCOL *This) {
  return OwnerOf<&HiiInterfaces::Database>(This);
}
HiiDatabase *DatabaseOf(const EFI_HII_STRING_PROTOCOL *This) {
  return OwnerOf<&HiiInterfaces::String>(This);
}
HiiDatabase *DatabaseOf(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This) {
  return OwnerOf<&HiiInterfaces::ConfigRouting>(This);
}

// Compares addresses without dereferencing Handle, so callers can use it after a notification to
// learn whether their list survived. A null handle matches nothing.
PackageListRecord *FindPackageList(HiiDatabase &Db, EFI_HII_HANDLE Handle) {
  for (auto &L : Db.Lists) {
    if (L.get() == Handle) {
      return L.get();
    }
  }
  return nullptr;
}

// P must outlive the calls, even if a notification changes the list; the callers here therefore
// pass packages from vectors of their own, not from List.Packages.
void NotifyPackage(HiiDatabase &Db, PackageListRecord &List, const Package &P,
                   EFI_HII_DATABASE_NOTIFY_TYPE Type) {
  UINT8 PType = PackageType(P.data());
  EFI_GUID Guid{};
  if (PType == EFI_HII_PACKAGE_TYPE_GUID) {
    Guid = ReadGuid(P.data() + 4);
  }
  // Registrations may change while notifications run: call what was registered at the start,
  // skipping any that has been withdrawn meanwhile.
  std::vector<NotifyRecord *> Targets;
  // Types is a mask: a registration for new and remove events is called for either, but not for an
  // add event.
  for (auto &N : Db.Notifies) {
    if ((N->Types & Type) != 0 && N->PackageType == PType &&
        (PType != EFI_HII_PACKAGE_TYPE_GUID || N->PackageGuid == Guid)) {
      Targets.push_back(N.get());
    }
  }
  for (NotifyRecord *N : Targets) {
    // A withdrawn record is already destroyed, so its pointer may be compared but not read.
    if (FindNotify(Db, N) == nullptr) {
      continue;
    }
    N->Function(PType, PType == EFI_HII_PACKAGE_TYPE_GUID ? &Guid : nullptr,
                reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(P.data()), &List, Type);
  }
}

// The copy belongs to whoever receives it and goes back through the boot services' FreePool.
// Missing boot services and a failed allocation both give null.
VOID *PoolCopy(HiiDatabase &Db, const VOID *Data, UINTN Size) {
  VOID *Buffer = nullptr;
  if (Db.BootServices == nullptr ||
      EFI_ERROR(Db.BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  std::memcpy(Buffer, Data, Size);
  return Buffer;
}

VOID FreePool(HiiDatabase &Db, VOID *Buffer) {
  if (Buffer != nullptr && Db.BootServices != nullptr) {
    Db.BootServices->FreePool(Buffer);
  }
}

void FillDatabaseProtocol(EFI_HII_DATABASE_PROTOCOL &P) {
  P = {
      .NewPackageList = NewPackageList,
      .RemovePackageList = RemovePackageList,
      .UpdatePackageList = UpdatePackageList,
      .ListPackageLists = ListPackageLists,
      .ExportPackageLists = ExportPackageLists,
      .RegisterPackageNotify = RegisterPackageNotify,
      .UnregisterPackageNotify = UnregisterPackageNotify,
      .FindKeyboardLayouts = FindKeyboardLayouts,
      .GetKeyboardLayout = GetKeyboardLayout,
      .SetKeyboardLayout = SetKeyboardLayout,
      .GetPackageListHandle = GetPackageListHandle,
  };
}

std::unique_ptr<HiiDatabase> CreateHiiDatabase(EFI_BOOT_SERVICES *BootServices) {
  auto Db = std::make_unique<HiiDatabase>();
  Db->BootServices = BootServices;
  // The database lives on the heap, so this address holds when the unique_ptr is moved. It must be
  // set before an interface is used, as DatabaseOf returns Owner.
  Db->Interfaces.Owner = Db.get();
  FillDatabaseProtocol(Db->Interfaces.Database);
  FillStringProtocol(Db->Interfaces.String);
  FillConfigRoutingProtocol(Db->Interfaces.ConfigRouting);
  return Db;
}

} // namespace platform::hii
