// The configuration variable of one controller, named by its MAC text: a checksum, an item
// count, one 12-byte entry per saved item {data offset, reserved, size, type} and the items'
// data packed downward from the end (the first item's data last). The checksum makes the
// ones-complement sum of the whole variable 0xFFFF.
//
// A variable that fails its checksum, or whose entry table does not fit in it, is deleted (the
// caller then writes the defaults). Entries that name an unknown or volatile item, or data
// outside the variable, are skipped.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "net/ipv4/Ipv4Driver.h"

namespace {

struct VariableEntry {
  UINT16 Offset;
  UINT16 Reserved;
  UINT32 Size;
  UINT32 Type;
};
static_assert(sizeof(VariableEntry) == 12);

constexpr UINTN kVariableHeader = 4; // checksum, count
constexpr UINT32 kVariableAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

BOOLEAN Saved(const Ipv4SettingItem &Item) {
  return (Item.Flags & kItemVolatile) == 0 && !EFI_ERROR(Item.Status) && Item.Data != nullptr &&
         Item.DataSize != 0;
}

EFI_STATUS DeleteVariable(const CHAR16 *Name) {
  return ModuleRuntimeServices->SetVariable(Name, &EFI_IP4_CONFIG2_PROTOCOL_GUID, 0, 0, nullptr);
}

} // namespace

EFI_STATUS LoadConfig2Variable(const CHAR16 *VariableName, Ipv4SettingsState *State) {
  const CHAR16 *Name = VariableName;
  const EFI_GUID *Guid = &EFI_IP4_CONFIG2_PROTOCOL_GUID;
  UINTN Size = 0;
  EFI_STATUS Status = ModuleRuntimeServices->GetVariable(Name, Guid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  PoolPointer<UINT8> Variable(static_cast<UINT8 *>(ObtainPool(Size)));
  if (!Variable) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ModuleRuntimeServices->GetVariable(Name, Guid, nullptr, &Size, Variable.Get());
  UINT16 Count = 0;
  if (!EFI_ERROR(Status) && Size >= kVariableHeader) {
    MoveBytes(&Count, Variable.Get() + 2, sizeof(Count));
  }
  if (EFI_ERROR(Status) || Size < kVariableHeader ||
      kVariableHeader + UINTN(Count) * sizeof(VariableEntry) > Size ||
      ChecksumBlock16(Variable.Get(), UINT32(Size)) != 0xFFFF) {
    DeleteVariable(VariableName);
    return EFI_NOT_FOUND;
  }
  for (UINT16 I = 0; I < Count; ++I) {
    VariableEntry Entry;
    MoveBytes(&Entry, Variable.Get() + kVariableHeader + I * sizeof(VariableEntry), sizeof(Entry));
    if (Entry.Type >= Ip4Config2DataTypeMaximum || UINT64(Entry.Offset) + Entry.Size > Size) {
      continue;
    }
    Ipv4SettingItem &Item = State->Items[Entry.Type];
    if ((Item.Flags & kItemVolatile) != 0) {
      continue;
    }
    const UINT8 *Data = Variable.Get() + Entry.Offset;
    if ((Item.Flags & kItemFixed) != 0) {
      if (Entry.Size != Item.DataSize) {
        continue;
      }
      MoveBytes(Item.Data, Data, Entry.Size);
    } else {
      VOID *Copy = Entry.Size != 0 ? DuplicateIntoPool(Entry.Size, Data) : nullptr;
      if (Copy == nullptr) {
        continue;
      }
      if (Item.Data != nullptr) {
        ReleasePool(Item.Data); // loaded before: the new data replaces it
      }
      Item.Data = Copy;
      Item.DataSize = Entry.Size;
    }
    Item.Status = EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SaveConfig2Variable(const CHAR16 *VariableName, Ipv4SettingsState *State) {
  UINTN Count = 0;
  UINTN Size = kVariableHeader;
  for (const Ipv4SettingItem &Item : State->Items) {
    if (Saved(Item)) {
      ++Count;
      Size += sizeof(VariableEntry) + Item.DataSize;
    }
  }
  PoolPointer<UINT8> Variable(static_cast<UINT8 *>(ObtainZeroedPool(Size)));
  if (!Variable) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT16 Count16 = UINT16(Count);
  MoveBytes(Variable.Get() + 2, &Count16, sizeof(Count16));
  UINTN Next = 0;
  UINTN End = Size;
  for (UINT32 Type = 0; Type < Ip4Config2DataTypeMaximum; ++Type) {
    const Ipv4SettingItem &Item = State->Items[Type];
    if (!Saved(Item)) {
      continue;
    }
    End -= Item.DataSize;
    VariableEntry Entry = {UINT16(End), 0, UINT32(Item.DataSize), Type};
    MoveBytes(Variable.Get() + kVariableHeader + Next * sizeof(Entry), &Entry, sizeof(Entry));
    MoveBytes(Variable.Get() + End, Item.Data, Item.DataSize);
    ++Next;
  }
  UINT16 Checksum = UINT16(~ChecksumBlock16(Variable.Get(), UINT32(Size)));
  MoveBytes(Variable.Get(), &Checksum, sizeof(Checksum));
  return ModuleRuntimeServices->SetVariable(VariableName, &EFI_IP4_CONFIG2_PROTOCOL_GUID,
                                            kVariableAttributes, Size, Variable.Get());
}
