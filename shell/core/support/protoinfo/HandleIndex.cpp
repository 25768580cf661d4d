// The handle number list, built from the handle database on first use.
#include "shell/core/support/protoinfo/HandleIndex.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"

namespace {

// Gives handles lasting numbers by keeping a linked list of handle and number pairs. Either
// look-up first fills the list from the handle database if that has not been done, then searches
// it and checks with boot services that the handle still exists. The counter only moves forward
// between resets, so a dropped number is not handed out again.
ListLink IndexList;
BOOLEAN ListBuilt = FALSE;
UINT64 NextIndex = 0;

using IndexEntries = ListRange<HandleIndexEntry, &HandleIndexEntry::Link>;

BOOLEAN HandleExists(EFI_HANDLE Handle) {
  EFI_GUID **Protocols = nullptr;
  UINTN Count = 0;
  if (ModuleBootServices->ProtocolsPerHandle(Handle, &Protocols, &Count) != EFI_SUCCESS) {
    return FALSE;
  }
  ReleasePool(Protocols);
  return TRUE;
}

HandleIndexEntry *AppendEntry(EFI_HANDLE Handle) {
  auto *Entry = static_cast<HandleIndexEntry *>(ObtainZeroedPool(sizeof(HandleIndexEntry)));
  if (Entry == nullptr) {
    return nullptr;
  }
  Entry->Handle = Handle;
  Entry->Index = NextIndex++;
  LinkAtBack(&IndexList, &Entry->Link);
  return Entry;
}

// Numbers every handle of the system once, in handle-database order.
void BuildList() {
  if (ListBuilt) {
    return;
  }
  // Set before the work, so a failure is not retried; handles missed here are numbered one by one
  // in GetHandleIndex.
  ListBuilt = TRUE;
  MakeEmptyList(&IndexList);
  // Numbers start at 1 because 0 means no handle; three handles get 1 to 3 and leave NextIndex at
  // 4.
  NextIndex = 1;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (ModuleBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles) !=
      EFI_SUCCESS) {
    return;
  }
  PoolPointer<EFI_HANDLE> Guard(Handles);
  for (UINTN I = 0; I < Count; ++I) {
    if (AppendEntry(Handles[I]) == nullptr) {
      return;
    }
  }
}

} // namespace

UINT64 GetHandleIndex(EFI_HANDLE Handle) {
  if (Handle == nullptr) {
    return 0;
  }
  BuildList();
  for (HandleIndexEntry &Entry : IndexEntries(&IndexList)) {
    if (Entry.Handle != Handle) {
      continue;
    }
    if (HandleExists(Handle)) {
      return Entry.Index;
    }
    // Returning right after the release keeps the loop from stepping through the freed entry.
    UnlinkNode(&Entry.Link);
    ReleasePool(&Entry);
    return 0;
  }
  if (!HandleExists(Handle)) {
    return 0;
  }
  HandleIndexEntry *Entry = AppendEntry(Handle);
  return Entry == nullptr ? 0 : Entry->Index;
}

EFI_HANDLE GetHandleByIndex(UINT64 Index) {
  BuildList();
  if (Index == 0 || Index >= NextIndex) {
    return nullptr;
  }
  for (HandleIndexEntry &Entry : IndexEntries(&IndexList)) {
    if (Entry.Index != Index) {
      continue;
    }
    if (Entry.Handle != nullptr && !HandleExists(Entry.Handle)) {
      // The entry stays with a NULL handle, so a reused handle value is numbered anew.
      Entry.Handle = nullptr;
    }
    return Entry.Handle;
  }
  return nullptr;
}

void ForgetHandleIndexes() {
  ListBuilt = FALSE;
  NextIndex = 0;
}
