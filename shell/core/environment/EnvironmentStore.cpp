// The environment store over the runtime variable services.
//
// The environment list mirrors the store's shell variables in the order they came, and is indexed
// by a hash table of its names (chained through the records), so that a lookup costs the same
// however many variables there are. Every change of the list goes through this file and keeps the
// index with it; each record also carries a number that rises along the list, so that callers
// can tell which of two records comes first without walking it.
#include "shell/core/environment/EnvironmentStore.h"

#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/environment/ShellVariableGuids.h"
#include "shell/core/support/lib/StringEdits.h"

#include <stddef.h>

namespace {

// Keeps two separate copies of the shell's variables: the firmware's variable store and a list in
// memory. LoadEnvironmentList fills the list from the store through SnapshotShellVariables. After
// that, SetEnvEntry and RemoveEnvEntry change only the list, while RestoreShellVariables and
// ApplyExecuteEnvironment change only the store, so a caller that wants both in step has to update
// both. Lookups by name go through FindEntryCounted, which uses the hash index when there is one.
// A record is linked into the list before it is indexed, and taken out of the index before it is
// freed.
constexpr UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNonVolatileAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

ListLink gEnvironmentList; // zero at load: made an empty list on first use

ListLink *EnvironmentList() {
  return StaticListHead(&gEnvironmentList);
}

// The name index: a power-of-two count of buckets (pool), none before the first record.
EnvEntry **gBuckets;
// Zero exactly when gBuckets is null; otherwise a power of two, which BucketOf's mask depends on.
UINTN gBucketCount;
// The number of records chained in the buckets; IndexEntry compares it with gBucketCount to decide
// when to grow.
UINTN gIndexed;
// Not reset when the list is freed or reloaded, so later records still get higher numbers than
// earlier ones.
UINT64 gLastOrder;

// Takes a count instead of looking for a NUL, so that a name inside a longer text can be hashed in
// place. The last step folds high bits down, because BucketOf keeps only the lowest bits.
UINTN HashName(const CHAR16 *Name, UINTN Chars) {
  UINT64 Hash = 0xcbf29ce484222325ULL;
  for (UINTN I = 0; I < Chars; ++I) {
    Hash = (Hash ^ Name[I]) * 0x100000001b3ULL;
  }
  return UINTN(Hash ^ (Hash >> 29));
}

// Needs buckets to exist. With 64 of them the mask is 63. It returns the address of the chain's
// head rather than the head, so that callers can insert or unlink there.
EnvEntry **BucketOf(const CHAR16 *Name, UINTN Chars) {
  return &gBuckets[HashName(Name, Chars) & (gBucketCount - 1)];
}

// Indexes every record of the list in buckets enough for them all; false (the old index kept)
// when the buckets cannot be had.
bool RebuildIndex() {
  UINTN Records = 0;
  for (EnvEntry &Entry : ListRange<EnvEntry, &EnvEntry::Link>(EnvironmentList())) {
    (void)Entry;
    ++Records;
  }
  // At least 64 buckets, doubled until there is one per record: 64 records stay at 64, and 65 get
  // 128.
  UINTN Count = 64;
  while (Count < Records) {
    Count *= 2;
  }
  auto *Buckets = static_cast<EnvEntry **>(ObtainZeroedPool(Count * sizeof(EnvEntry *)));
  if (Buckets == nullptr) {
    return false;
  }
  // The old buckets go only once the new ones are in hand, so a failed allocation leaves a working
  // index.
  if (gBuckets != nullptr) {
    ReleasePool(gBuckets);
  }
  gBuckets = Buckets;
  gBucketCount = Count;
  gIndexed = 0;
  // Each record's NextInBucket is overwritten on the way in, so links left from the old buckets do
  // no harm.
  for (EnvEntry &Entry : ListRange<EnvEntry, &EnvEntry::Link>(EnvironmentList())) {
    EnvEntry **Bucket = BucketOf(Entry.Name, CountWideChars(Entry.Name));
    Entry.NextInBucket = *Bucket;
    *Bucket = &Entry;
    ++gIndexed;
  }
  return true;
}

// Numbers and indexes a record that was just linked at the back of the list. Without buckets
// (memory ran out) lookups walk the list.
void IndexEntry(EnvEntry *Entry) {
  Entry->Order = ++gLastOrder;
  Entry->NextInBucket = nullptr;
  // Grows when each bucket has one record on average: with 64 indexed, the 65th brings 128
  // buckets. RebuildIndex walks the list, so the record has to be linked already. If growing
  // fails, the record joins the old buckets below and the next addition tries again.
  if ((gBuckets == nullptr || gIndexed >= gBucketCount) && RebuildIndex()) {
    return; // the new record is in
  }
  if (gBuckets == nullptr) {
    return;
  }
  EnvEntry **Bucket = BucketOf(Entry->Name, CountWideChars(Entry->Name));
  Entry->NextInBucket = *Bucket;
  *Bucket = Entry;
  ++gIndexed;
}

// Walks the addresses of the links, so the first record of a chain and a later one are unlinked
// the same way. It hashes Entry->Name, so it has to run before the record is freed.
void UnindexEntry(EnvEntry *Entry) {
  if (gBuckets == nullptr) {
    return;
  }
  for (EnvEntry **At = BucketOf(Entry->Name, CountWideChars(Entry->Name)); *At != nullptr;
       At = &(*At)->NextInBucket) {
    if (*At == Entry) {
      *At = Entry->NextInBucket;
      --gIndexed;
      return;
    }
  }
}

// Frees only the bucket array; the records stay in the list and lookups walk it until the index is
// rebuilt.
void DropIndex() {
  if (gBuckets != nullptr) {
    ReleasePool(gBuckets);
  }
  gBuckets = nullptr;
  gBucketCount = 0;
  gIndexed = 0;
}

// Neither unlinks nor unindexes the record; RemoveEnvEntry does both before calling it.
void FreeEntry(EnvEntry *Entry) {
  if (Entry == nullptr) {
    return;
  }
  ReleasePool(Entry->Name);
  ReleasePool(Entry->Value);
  ReleasePool(Entry);
}

// The NUL test makes it a whole-name match: with Chars 4, "path" matches "path" but not "pathext".
// It comes second, so Name[Chars] is read only after the first Chars characters have matched.
bool IsNamed(const EnvEntry &Entry, const CHAR16 *Name, UINTN Chars) {
  return CompareWideCount(Entry.Name, Name, Chars) == 0 && Entry.Name[Chars] == 0;
}

EnvEntry *FindEntryCounted(const CHAR16 *Name, UINTN Chars) {
  if (gBuckets == nullptr) {
    for (EnvEntry &Entry : ListRange<EnvEntry, &EnvEntry::Link>(EnvironmentList())) {
      if (IsNamed(Entry, Name, Chars)) {
        return &Entry;
      }
    }
    return nullptr;
  }
  for (EnvEntry *E = *BucketOf(Name, Chars); E != nullptr; E = E->NextInBucket) {
    if (IsNamed(*E, Name, Chars)) {
      return E;
    }
  }
  return nullptr;
}

EnvEntry *FindEntry(const CHAR16 *Name) {
  return FindEntryCounted(Name, CountWideChars(Name));
}

// A new record with pool copies of Name and Value (both NUL-terminated); NULL when memory runs
// out.
EnvEntry *NewEntry(const CHAR16 *Name, UINTN NameChars, const CHAR16 *Value, UINTN ValueChars,
                   UINT32 Attributes) {
  auto *Entry = static_cast<EnvEntry *>(ObtainZeroedPool(sizeof(EnvEntry)));
  if (Entry == nullptr) {
    return nullptr;
  }
  Entry->Attributes = Attributes;
  // One character more than the text, from zeroed pool: MoveBytes below leaves it alone, and it
  // serves as the NUL.
  Entry->Name = static_cast<CHAR16 *>(ObtainZeroedPool((NameChars + 1) * sizeof(CHAR16)));
  Entry->Value = static_cast<CHAR16 *>(ObtainZeroedPool((ValueChars + 1) * sizeof(CHAR16)));
  if (Entry->Name == nullptr || Entry->Value == nullptr) {
    FreeEntry(Entry);
    return nullptr;
  }
  MoveBytes(Entry->Name, Name, NameChars * sizeof(CHAR16));
  MoveBytes(Entry->Value, Value, ValueChars * sizeof(CHAR16));
  return Entry;
}

// A SetVariable call with no attributes and no data deletes the variable.
EFI_STATUS DeleteShellVariable(const CHAR16 *Name) {
  return ModuleRuntimeServices->SetVariable(const_cast<CHAR16 *>(Name), &SHELL_VARIABLE_GUID, 0, 0,
                                            nullptr);
}

} // namespace

EFI_STATUS IsVolatileVariable(const CHAR16 *Name, BOOLEAN *Volatile) {
  if (Name == nullptr || Volatile == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Attributes = 0;
  UINTN Size = 0;
  // Asks with a size of 0 and no buffer. An existing variable with data answers
  // EFI_BUFFER_TOO_SMALL and its size, and the second call then reads the whole value just to get
  // the attributes; the value is thrown away.
  EFI_STATUS Status = ModuleRuntimeServices->GetVariable(
      const_cast<CHAR16 *>(Name), &SHELL_VARIABLE_GUID, &Attributes, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) {
    *Volatile = TRUE;
    return EFI_SUCCESS;
  }
  if (Status == EFI_BUFFER_TOO_SMALL) {
    PoolPointer<UINT8> Buffer(ObtainZeroedPool(Size));
    if (!Buffer) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = ModuleRuntimeServices->GetVariable(const_cast<CHAR16 *>(Name), &SHELL_VARIABLE_GUID,
                                                &Attributes, &Size, Buffer.Get());
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  return EFI_SUCCESS;
}

EFI_STATUS SnapshotShellVariables(ListLink *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN NameBufferSize = 128;
  PoolPointer<CHAR16> Name(ObtainZeroedPool(NameBufferSize));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN ValueSize = 1024;
  EFI_STATUS Status;
  for (;;) {
    EFI_GUID Guid;
    // The service overwrites NameSize with the size of the name it found, so each round starts
    // again from the full capacity.
    UINTN NameSize = NameBufferSize;
    Status = ModuleRuntimeServices->GetNextVariableName(&NameSize, Name.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The larger of double the buffer and the size asked for: from 128 bytes, a need of 200
      // gives 256 and a need of 300 gives 300.
      UINTN Grown = NameBufferSize * 2 > NameSize ? NameBufferSize * 2 : NameSize;
      // The service finds the next variable from the name in the buffer, so the old contents have
      // to survive the move to a larger one.
      CHAR16 *Larger = static_cast<CHAR16 *>(ResizePool(NameBufferSize, Grown, Name.Get()));
      if (Larger == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      // The old block was handed to ResizePool, so its pointer is let go before Reset takes the
      // new one.
      Name.Release();
      Name.Reset(Larger);
      NameBufferSize = Grown;
      NameSize = NameBufferSize;
      Status = ModuleRuntimeServices->GetNextVariableName(&NameSize, Name.Get(), &Guid);
    }
    // The normal end of the enumeration and the only way out that keeps the records; the breaks
    // lead to the cleanup below the loop.
    if (Status == EFI_NOT_FOUND) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    // Variables of other vendors are passed over, but their names stay in the buffer because the
    // enumeration continues from them.
    if (!IsSameGuid(&Guid, &SHELL_VARIABLE_GUID)) {
      continue;
    }

    PoolPointer<EnvEntry> Entry(ObtainZeroedPool(sizeof(EnvEntry)));
    // The two extra zero bytes end the value with a NUL even when the stored data has none, as is
    // the case for values written by RestoreShellVariables.
    PoolPointer<CHAR16> Value(ObtainZeroedPool(ValueSize + 2));
    if (!Entry || !Value) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    UINTN DataSize = ValueSize;
    Status = ModuleRuntimeServices->GetVariable(Name.Get(), &SHELL_VARIABLE_GUID,
                                                &Entry.Get()->Attributes, &DataSize, Value.Get());
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The grown size is kept for the variables that follow: a value of 1500 bytes raises 1024 to
      // 2048, and one of 5000 raises it to 5000.
      ValueSize = ValueSize * 2 > DataSize ? ValueSize * 2 : DataSize;
      Value.Reset(static_cast<CHAR16 *>(ObtainZeroedPool(ValueSize + 2)));
      if (!Value) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      DataSize = ValueSize;
      Status = ModuleRuntimeServices->GetVariable(Name.Get(), &SHELL_VARIABLE_GUID,
                                                  &Entry.Get()->Attributes, &DataSize, Value.Get());
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    Entry.Get()->Name =
        static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Name.Get()), Name.Get()));
    if (Entry.Get()->Name == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    // The last step that could fail is behind, so ownership now moves from the pool pointers to
    // the record and from there to List. Until here, leaving the loop lets them free the value and
    // the record.
    Entry.Get()->Value = Value.Release();
    LinkAtBack(List, &Entry.Release()->Link);
  }
  FreeEnvEntries(List);
  return Status;
}

EFI_STATUS RestoreShellVariables(ListLink *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ListLink Current;
  MakeEmptyList(&Current);
  EFI_STATUS Status = SnapshotShellVariables(&Current);
  // Old variables go before new ones are written, since SetVariable refuses to change the
  // attributes of an existing variable and a name may turn from non-volatile to volatile.
  for (EnvEntry &Entry : ListRange<EnvEntry, &EnvEntry::Link>(&Current)) {
    Status = DeleteShellVariable(Entry.Name);
  }
  FreeEnvEntries(&Current);

  for (EnvEntry &Entry : ListRange<EnvEntry, &EnvEntry::Link>(List)) {
    // Only the non-volatile bit is carried over; any other attribute of the record is dropped.
    UINT32 Attributes = (Entry.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? kNonVolatileAttributes
                                                                            : kVolatileAttributes;
    // Stored without the NUL: "abc" measures 8 bytes and 6 are written.
    Status = ModuleRuntimeServices->SetVariable(Entry.Name, &SHELL_VARIABLE_GUID, Attributes,
                                                MeasureWideString(Entry.Value) - sizeof(CHAR16),
                                                Entry.Value);
  }
  // The records are used up whatever the status, so the caller must not touch them afterwards.
  FreeEnvEntries(List);
  return Status;
}

EFI_STATUS ApplyExecuteEnvironment(CHAR16 **Entries) {
  if (Entries == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ListLink Records;
  MakeEmptyList(&Records);
  for (CHAR16 **At = Entries; *At != nullptr; ++At) {
    // An entry without "=" names a variable with an empty value, which leaves none.
    const CHAR16 *Text = *At;
    UINTN NameChars = 0;
    // Splits at the first "=" only: "a=b=c" gives the name "a" and the value "b=c".
    while (Text[NameChars] != 0 && Text[NameChars] != u'=') {
      ++NameChars;
    }
    const CHAR16 *Value = Text[NameChars] == u'=' ? Text + NameChars + 1 : Text + NameChars;
    EnvEntry *Entry = NewEntry(Text, NameChars, Value, CountWideChars(Value), kVolatileAttributes);
    if (Entry == nullptr) {
      RestoreShellVariables(&Records);
      return EFI_OUT_OF_RESOURCES;
    }
    LinkAtBack(&Records, &Entry->Link);
  }
  return RestoreShellVariables(&Records);
}

EFI_STATUS FindEnvEntry(const CHAR16 *Name, CHAR16 **Value, UINTN *Size, UINT32 *Attributes) {
  if (Name == nullptr || Value == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EnvEntry *Entry = FindEntry(Name);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN ValueSize = MeasureWideString(Entry->Value);
  *Value = static_cast<CHAR16 *>(DuplicateIntoPool(ValueSize, Entry->Value));
  // On this failure *Value is already NULL, while *Size and *Attributes are untouched.
  if (*Value == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Size = ValueSize;
  if (Attributes != nullptr) {
    *Attributes = Entry->Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SetEnvEntry(const CHAR16 *Name, const CHAR16 *Value, UINTN Size, UINT32 Attributes) {
  if (Name == nullptr || Value == nullptr || Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Keep the copy NUL-terminated even when Size covers no NUL.
  UINTN Chars = Size / sizeof(CHAR16);
  PoolPointer<CHAR16> Copy(ObtainZeroedPool((Chars + 1) * sizeof(CHAR16)));
  if (!Copy) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Copied before the old value is released, so Value may point into the record being replaced.
  MoveBytes(Copy.Get(), Value, Chars * sizeof(CHAR16));
  // A known name is changed in place: the record keeps its position, its Order and its bucket,
  // since none of them depends on the value.
  if (EnvEntry *Entry = FindEntry(Name)) {
    ReleasePool(Entry->Value);
    Entry->Value = Copy.Release();
    Entry->Attributes = Attributes;
    return EFI_SUCCESS;
  }
  PoolPointer<EnvEntry> Entry(ObtainZeroedPool(sizeof(EnvEntry)));
  PoolPointer<CHAR16> NameCopy(CopyTextIntoPool(Name));
  if (!Entry || !NameCopy) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Entry.Get() = {.Link = {},
                  .Name = NameCopy.Release(),
                  .Value = Copy.Release(),
                  .Attributes = Attributes,
                  .Order = 0,
                  .NextInBucket = nullptr};
  EnvEntry *Added = Entry.Release();
  // Linked first, because IndexEntry may rebuild the index from the list and return without adding
  // the record itself.
  LinkAtBack(EnvironmentList(), &Added->Link);
  IndexEntry(Added);
  return EFI_SUCCESS;
}

EFI_STATUS RemoveEnvEntry(const CHAR16 *Name) {
  if (Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EnvEntry *Entry = FindEntry(Name);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The index is left first, while the name can still be hashed, then the list; only then is the
  // memory freed.
  UnindexEntry(Entry);
  UnlinkNode(&Entry->Link);
  FreeEntry(Entry);
  return EFI_SUCCESS;
}

const EnvEntry *LookUpEnvEntry(const CHAR16 *Name, UINTN Chars) {
  return Name == nullptr ? nullptr : FindEntryCounted(Name, Chars);
}

EFI_STATUS LoadEnvironmentList() {
  ListLink *List = MakeEmptyList(EnvironmentList());
  DropIndex();
  EFI_STATUS Status = SnapshotShellVariables(List);
  // SnapshotShellVariables links its records without IndexEntry, so their numbers are given here
  // and the index is built in one go. If no buckets can be had, lookups walk the list.
  for (EnvEntry &Entry : ListRange<EnvEntry, &EnvEntry::Link>(List)) {
    Entry.Order = ++gLastOrder;
  }
  RebuildIndex();
  return Status;
}

void FreeEnvironmentList() {
  // Dropped first, so that no bucket is left pointing at a freed record.
  DropIndex();
  FreeEnvEntries(EnvironmentList());
  MakeEmptyList(EnvironmentList());
}

const ListLink *GetEnvironmentList() {
  return EnvironmentList();
}

void FreeEnvEntries(ListLink *List) {
  DrainList<EnvEntry, &EnvEntry::Link>(List, FreeEntry);
}
