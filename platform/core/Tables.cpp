// The system table's configuration table and the table header CRCs.
#include "platform/core/CoreInternal.h"
#include "platform/core/Crc32.h"
#include "platform/core/Events.h"
#include "platform/core/Memory.h"
#include "platform/core/Misc.h"

#include <cstring>

namespace platform {
namespace {

// The entries live in runtime services data pool, grown in steps so that a pointer an image
// keeps to the array stays valid across most additions.
constexpr UINTN kTableStep = 16;
// Number of entries the current array has room for, as opposed to NumberOfTableEntries, which
// counts those in use. Zero means that no array has been allocated, so the first addition
// allocates 16.
UINTN gCapacity = 0;

} // namespace

namespace core {

// Frees nothing and leaves the system table alone. Its entry count and array pointer must be
// cleared as well, or the next addition would work on the old array.
void ResetConfigurationTables() {
  gCapacity = 0;
}

} // namespace core

void UpdateTableCrc(EFI_TABLE_HEADER &Hdr) {
  // The CRC field lies inside the bytes being summed, so it has to be zero during the calculation.
  Hdr.CRC32 = 0;
  Hdr.CRC32 = Crc32(&Hdr, Hdr.HeaderSize);
}

void UpdateTableCrcs() {
  Platform &P = Current();
  UpdateTableCrc(P.BootServices.Hdr);
  UpdateTableCrc(P.RuntimeServices.Hdr);
  UpdateTableCrc(P.DxeServices.Hdr);
  UpdateTableCrc(P.SystemTable.Hdr);
}

VOID *FindConfigurationTable(const EFI_GUID &Guid) {
  EFI_SYSTEM_TABLE &St = Current().SystemTable;
  for (UINTN I = 0; I < St.NumberOfTableEntries; ++I) {
    if (St.ConfigurationTable[I].VendorGuid == Guid) {
      return St.ConfigurationTable[I].VendorTable;
    }
  }
  return nullptr;
}

// A known GUID with a table replaces the pointer, a known GUID with null removes the entry, and an
// unknown GUID with a table appends one.
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SYSTEM_TABLE &St = Current().SystemTable;
  UINTN Count = St.NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *Entries = St.ConfigurationTable;
  UINTN Found = Count;
  for (UINTN I = 0; I < Count; ++I) {
    if (Entries[I].VendorGuid == *Guid) {
      Found = I;
      break;
    }
  }
  if (Found < Count && Table != nullptr) {
    Entries[Found].VendorTable = Table;
  } else if (Found < Count) {
    // Closes the gap and keeps the order: with Count 5 and Found 1, three entries move down. The
    // capacity stays.
    std::memmove(&Entries[Found], &Entries[Found + 1], (Count - Found - 1) * sizeof *Entries);
    --St.NumberOfTableEntries;
  } else if (Table == nullptr) {
    return EFI_NOT_FOUND;
  } else {
    if (Count == gCapacity) {
      VOID *Grown = nullptr;
      UINTN NewCapacity = gCapacity + kTableStep;
      // A failure returns before anything is changed, so the old array stays published.
      if (EFI_ERROR(AllocatePool(EfiRuntimeServicesData, NewCapacity * sizeof *Entries, &Grown))) {
        return EFI_OUT_OF_RESOURCES;
      }
      if (Entries != nullptr) {
        std::memcpy(Grown, Entries, Count * sizeof *Entries);
        FreePool(Entries);
      }
      Entries = static_cast<EFI_CONFIGURATION_TABLE *>(Grown);
      St.ConfigurationTable = Entries;
      gCapacity = NewCapacity;
    }
    Entries[Count].VendorGuid = *Guid;
    Entries[Count].VendorTable = Table;
    ++St.NumberOfTableEntries;
  }
  // The count and array pointer may have changed, so the CRC is renewed before the event group is
  // signaled and its listeners find a consistent table.
  UpdateTableCrc(St.Hdr);
  SignalEventGroup(*Guid);
  return EFI_SUCCESS;
}

} // namespace platform
