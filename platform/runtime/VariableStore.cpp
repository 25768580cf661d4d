// The variable services over an efivarfs-layout directory and a volatile in-memory set.
#include "platform/runtime/VariableStore.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr UINT32 kAuthenticationAttributes = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                             EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                                             EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
constexpr UINT32 kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_APPEND_WRITE | kAuthenticationAttributes;

std::u16string_view NameOf(const CHAR16 *Name) {
  return std::u16string_view(Name);
}

uint64_t NameBytes(std::u16string_view Name) {
  return (uint64_t(Name.size()) + 1) * 2;
}

// A host file system that is full, or will not take a file that large, is a full store.
EFI_STATUS StatusFromErrno(int Error) {
  return Error == ENOSPC || Error == EDQUOT || Error == EFBIG ? EFI_OUT_OF_RESOURCES
                                                              : EFI_DEVICE_ERROR;
}

// Checks shared by SetVariable and QueryVariableInfo on the attributes a caller passes.
EFI_STATUS CheckBootTimeAttributes(UINT32 Attributes) {
  if ((Attributes & ~kKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Without authentication support there is no way to honour these; the hardware error record
  // store is not provided.
  if ((Attributes & (kAuthenticationAttributes | EFI_VARIABLE_HARDWARE_ERROR_RECORD)) != 0) {
    return EFI_UNSUPPORTED;
  }
  // Every variable is reachable from boot services; runtime access builds on it.
  if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS VariableStore::CheckCallerAttributes(UINT32 Attributes) const {
  if (EFI_STATUS Status = CheckBootTimeAttributes(Attributes); EFI_ERROR(Status)) {
    return Status;
  }
  constexpr UINT32 kRuntimeWritable = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS;
  if (AtRuntime && (Attributes & kRuntimeWritable) != kRuntimeWritable) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

bool VariableStore::Visible(const Value &V) const {
  return !AtRuntime || (V.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

bool VariableStore::Open(const std::string &Path, const VariableLimits &NewLimits,
                         std::string &Error) {
  Variables.clear();
  UsedBytes[0] = UsedBytes[1] = 0;
  Directory.Close();
  Limits = NewLimits;
  AtRuntime = false;
  if (Path.empty()) {
    return true;
  }
  if (!Directory.Open(Path, Error)) {
    return false;
  }
  for (auto &Entry : Directory.ReadAll()) {
    Value V;
    V.Attributes = Entry.Attributes;
    V.Persistent = true;
    V.Data = std::move(Entry.Data);
    auto [It, Added] = Variables.emplace(Key{std::move(Entry.Name), Entry.Guid}, std::move(V));
    if (Added) {
      UsedBytes[1] += Cost(It->first, It->second);
    }
  }
  return true;
}

uint64_t VariableStore::Cost(const Key &K, const Value &V) {
  return NameBytes(K.Name) + V.Data.size();
}

// Kept up to date by every change, so that a write costs the same however many variables
// there are.
uint64_t VariableStore::Used(bool Persistent) const {
  return UsedBytes[Persistent ? 1 : 0];
}

EFI_STATUS VariableStore::Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                              UINTN *DataSize, VOID *Data) const {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = Variables.find(KeyView{NameOf(Name), *Guid});
  if (It == Variables.end() || !Visible(It->second)) {
    return EFI_NOT_FOUND;
  }
  const Value &V = It->second;
  // The attributes come back with a too-small answer too, so one probe tells size and kind.
  if (*DataSize < V.Data.size()) {
    *DataSize = V.Data.size();
    if (Attributes != nullptr) {
      *Attributes = V.Attributes;
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data, V.Data.data(), V.Data.size());
  *DataSize = V.Data.size();
  if (Attributes != nullptr) {
    *Attributes = V.Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) const {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The previous name must end inside the buffer the caller says it has.
  UINTN Chars = *NameSize / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Chars && Name[Length] != 0) {
    ++Length;
  }
  if (Length == Chars) {
    return EFI_INVALID_PARAMETER;
  }
  Map::const_iterator Next;
  if (Length == 0) {
    Next = Variables.begin();
  } else {
    auto It = Variables.find(KeyView{std::u16string_view(Name, Length), *Guid});
    if (It == Variables.end() || !Visible(It->second)) {
      return EFI_INVALID_PARAMETER;
    }
    Next = std::next(It);
  }
  while (Next != Variables.end() && !Visible(Next->second)) {
    ++Next;
  }
  if (Next == Variables.end()) {
    return EFI_NOT_FOUND;
  }
  UINTN Needed = UINTN(NameBytes(Next->first.Name));
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, Next->first.Name.c_str(), Needed);
  *NameSize = Needed;
  *Guid = Next->first.Guid;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Delete(Map::iterator It) {
  if (It->second.Persistent && Directory.IsOpen()) {
    std::string FileName;
    // A loaded variable always has a valid file name: it came from one.
    VariableFileName(It->first.Name, It->first.Guid, FileName);
    int Error = Directory.Remove(FileName);
    if (Error != 0 && Error != ENOENT) {
      return EFI_DEVICE_ERROR;
    }
  }
  UsedBytes[It->second.Persistent ? 1 : 0] -= Cost(It->first, It->second);
  Variables.erase(It);
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                              UINTN DataSize, const VOID *Data) {
  if (Name == nullptr || Guid == nullptr || Name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  Key K{std::u16string(NameOf(Name)), *Guid};
  auto It = Variables.find(K);
  bool Exists = It != Variables.end();
  if (Exists && !Visible(It->second)) {
    // Out of reach at runtime, and its attributes can never match a runtime caller's.
    return Attributes == 0 ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  if (Attributes == 0) {
    if (Exists && AtRuntime && (It->second.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      return EFI_INVALID_PARAMETER; // volatile variables are read-only at runtime
    }
    return Exists ? Delete(It) : EFI_NOT_FOUND;
  }
  if (EFI_STATUS Status = CheckCallerAttributes(Attributes); EFI_ERROR(Status)) {
    return Status;
  }
  if (DataSize != 0 && Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  UINT32 Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // A variable keeps its attributes for life; only deleting it frees them.
  if (Exists && It->second.Attributes != Stored) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize == 0) {
    if (Append) {
      return EFI_SUCCESS;
    }
    return Exists ? Delete(It) : EFI_NOT_FOUND;
  }

  // A file another tool left without the non-volatile bit still lives in the directory.
  bool Persistent = Exists ? It->second.Persistent : (Stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  std::string FileName;
  if (Persistent && !VariableFileName(K.Name, K.Guid, FileName)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> NewData;
  uint64_t OldCost = 0;
  if (Exists) {
    OldCost = NameBytes(K.Name) + It->second.Data.size();
    if (Append) {
      NewData = It->second.Data;
    }
  }
  auto Bytes = static_cast<const uint8_t *>(Data);
  NewData.insert(NewData.end(), Bytes, Bytes + DataSize);
  uint64_t NewCost = NameBytes(K.Name) + NewData.size();
  if (NewCost > Limits.MaxVariableSize) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Capacity = Persistent ? Limits.NonVolatileStoreSize : Limits.VolatileStoreSize;
  if (Used(Persistent) - OldCost + NewCost > Capacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Persistent && Directory.IsOpen()) {
    if (int Error = Directory.Write(FileName, Stored, NewData.data(), NewData.size())) {
      return StatusFromErrno(Error);
    }
  }
  Value &V = Variables[K];
  V.Attributes = Stored;
  V.Persistent = Persistent;
  V.Data = std::move(NewData);
  UsedBytes[Persistent ? 1 : 0] += NewCost - OldCost;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryInfo(UINT32 Attributes, UINT64 *MaximumStorageSize,
                                    UINT64 *RemainingSize, UINT64 *MaximumVariableSize) const {
  if (MaximumStorageSize == nullptr || RemainingSize == nullptr || MaximumVariableSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = CheckCallerAttributes(Attributes & ~EFI_VARIABLE_APPEND_WRITE);
      EFI_ERROR(Status)) {
    return Status;
  }
  bool Persistent = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  uint64_t Capacity = Persistent ? Limits.NonVolatileStoreSize : Limits.VolatileStoreSize;
  uint64_t InUse = Used(Persistent);
  *MaximumStorageSize = Capacity;
  *RemainingSize = InUse >= Capacity ? 0 : Capacity - InUse;
  *MaximumVariableSize = Limits.MaxVariableSize;
  return EFI_SUCCESS;
}

} // namespace platform
