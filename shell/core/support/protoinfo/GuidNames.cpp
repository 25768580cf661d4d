// GUID names: registered names, the look-ups by GUID and by name, and the string package.
#include "shell/core/support/protoinfo/GuidNames.h"

#include "commonlib/hii/HiiStrings.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/registry/Collation.h"

#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/ProtocolInfoStrings.h"

namespace {

// Maps protocol GUIDs to names and dump functions, and names back to GUIDs. Two built-in tables
// and one growable array of registered rows are searched linearly. Rows hold string ids, so
// turning one into text needs the string package, which is published on the first request. The
// registered array and the package handle are module state: the constructor resets them and the
// destructor releases them. Look-ups by GUID try registered rows first, while look-ups by name try
// them last.
GuidNameEntry *RegisteredNames = nullptr;
UINTN RegisteredCount = 0;
EFI_HII_HANDLE PackageHandle = nullptr;

// Pointer and count are cleared together, so later searches see an empty table and not freed
// memory.
void ForgetRegisteredNames() {
  if (RegisteredNames != nullptr) {
    ReleasePool(RegisteredNames);
  }
  RegisteredNames = nullptr;
  RegisteredCount = 0;
}

const GuidNameEntry *FindIn(const GuidNameEntry *Table, UINTN Count, const EFI_GUID *Guid) {
  for (UINTN I = 0; I < Count; ++I) {
    if (IsSameGuid(&Table[I].Guid, Guid)) {
      return &Table[I];
    }
  }
  return nullptr;
}

const GuidNameEntry *MatchName(const GuidNameEntry *Table, UINTN Count, const CHAR16 *Name16,
                               const CHAR8 *Language8) {
  for (UINTN I = 0; I < Count; ++I) {
    // Each candidate name is a new pool string, freed by the guard before the next row is tried.
    PoolPointer<CHAR16> Name(LookUpHiiString(ProtocolInfoHiiHandle(), Table[I].NameId, Language8));
    if (Name && StriColl(Name.Get(), Name16) == 0) {
      return &Table[I];
    }
  }
  return nullptr;
}

} // namespace

EFI_STATUS EFIAPI ProtocolInfoConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RegisteredNames = nullptr;
  RegisteredCount = 0;
  PackageHandle = nullptr;
  ForgetHandleIndexes();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProtocolInfoDestructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ForgetRegisteredNames();
  if (PackageHandle != nullptr) {
    WithdrawHiiPackageList(PackageHandle);
    // Cleared so that a later request publishes the package again rather than using a withdrawn
    // handle.
    PackageHandle = nullptr;
  }
  return EFI_SUCCESS;
}

EFI_HII_HANDLE ProtocolInfoHiiHandle() {
  if (PackageHandle == nullptr) {
    PackageHandle = PublishHiiPackageList(&ProtocolInfoPackageListGuid, ModuleImageHandle,
                                          ProtocolInfoStringPackages, nullptr);
  }
  return PackageHandle;
}

CHAR16 *LookUpProtocolInfoString(EFI_STRING_ID Id) {
  EFI_HII_HANDLE Handle = ProtocolInfoHiiHandle();
  return Handle == nullptr ? nullptr : LookUpHiiString(Handle, Id, nullptr);
}

const GuidNameEntry *FindGuidNameEntry(const EFI_GUID *Guid) {
  if (Guid == nullptr) {
    return nullptr;
  }
  // Searching registered rows first lets a registration replace both the name and the dump of a
  // built-in GUID.
  const GuidNameEntry *Entry = FindIn(RegisteredNames, RegisteredCount, Guid);
  if (Entry == nullptr) {
    Entry = FindIn(HostGuidNames, HostGuidNameCount, Guid);
  }
  if (Entry == nullptr) {
    Entry = FindIn(MainGuidNames, MainGuidNameCount, Guid);
  }
  return Entry;
}

CHAR16 *LookUpGuidName(const EFI_GUID *Guid, const CHAR8 *Language8) {
  const GuidNameEntry *Entry = FindGuidNameEntry(Guid);
  EFI_HII_HANDLE Handle = ProtocolInfoHiiHandle();
  if (Entry == nullptr || Handle == nullptr) {
    return nullptr;
  }
  return LookUpHiiString(Handle, Entry->NameId, Language8);
}

EFI_STATUS LookUpGuidByName(const CHAR16 *Name16, const CHAR8 *Language8, EFI_GUID **Guid) {
  if (Name16 == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Publishes the package before MatchName reads names from it.
  if (ProtocolInfoHiiHandle() == nullptr) {
    return EFI_NOT_FOUND;
  }
  const GuidNameEntry *Entry = MatchName(HostGuidNames, HostGuidNameCount, Name16, Language8);
  if (Entry == nullptr) {
    Entry = MatchName(MainGuidNames, MainGuidNameCount, Name16, Language8);
  }
  if (Entry == nullptr) {
    Entry = MatchName(RegisteredNames, RegisteredCount, Name16, Language8);
  }
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Guid = const_cast<EFI_GUID *>(&Entry->Guid);
  return EFI_SUCCESS;
}

EFI_STATUS AddRegisteredGuidName(const EFI_GUID *Guid, EFI_STRING_ID NameId, PROTOCOL_DUMP Dump) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Growing may move the array, so a row or GUID pointer into it from an earlier look-up must not
  // be used after an add.
  auto *Grown = static_cast<GuidNameEntry *>(
      ResizePool(RegisteredCount * sizeof(GuidNameEntry),
                 (RegisteredCount + 1) * sizeof(GuidNameEntry), RegisteredNames));
  if (Grown == nullptr) {
    ForgetRegisteredNames();
    return EFI_OUT_OF_RESOURCES;
  }
  RegisteredNames = Grown;
  // Duplicates are accepted: a GUID added twice has two rows, and FindIn returns the earlier one.
  RegisteredNames[RegisteredCount++] = {.NameId = NameId, .Guid = *Guid, .Dump = Dump};
  return EFI_SUCCESS;
}

EFI_STATUS ListKnownGuids(EFI_GUID *Guids, UINTN *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Needed = HostGuidNameCount + MainGuidNameCount + RegisteredCount;
  // The count is checked before Guids, so a caller can pass NULL with a count of 0 to learn the
  // size: with 2 registered names that is 3 + 280 + 2 = 285.
  if (*Count < Needed) {
    *Count = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Guids == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Out = 0;
  for (UINTN I = 0; I < HostGuidNameCount; ++I) {
    AssignGuid(&Guids[Out++], &HostGuidNames[I].Guid);
  }
  for (UINTN I = 0; I < MainGuidNameCount; ++I) {
    AssignGuid(&Guids[Out++], &MainGuidNames[I].Guid);
  }
  for (UINTN I = 0; I < RegisteredCount; ++I) {
    AssignGuid(&Guids[Out++], &RegisteredNames[I].Guid);
  }
  *Count = Needed;
  return EFI_SUCCESS;
}

CHAR16 *DumpProtocolInfo(EFI_HANDLE Handle, const EFI_GUID *Guid, BOOLEAN Verbose) {
  if (Handle == nullptr || Guid == nullptr) {
    return nullptr;
  }
  // Only the first row found is consulted, so a registered row without a dump hides the built-in
  // dump of the same GUID.
  const GuidNameEntry *Entry = FindGuidNameEntry(Guid);
  if (Entry == nullptr || Entry->Dump == nullptr) {
    return nullptr;
  }
  return Entry->Dump(Handle, Verbose);
}
