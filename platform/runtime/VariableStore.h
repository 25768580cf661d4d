// The variable services: non-volatile variables in an efivarfs-layout directory, volatile ones in
// memory, with the attribute rules, size limits and enumeration order of the UEFI variable
// services.
#pragma once

#include "platform/runtime/VariableFile.h"
#include "uefi/SystemTable.h"

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Sizes the store enforces. A variable's size is its name (UCS-2 with terminator) plus its data.
struct VariableLimits {
  uint64_t MaxVariableSize = 64 * 1024;
  uint64_t NonVolatileStoreSize = 1024 * 1024;
  uint64_t VolatileStoreSize = 1024 * 1024;
};

class VariableStore {
public:
  // Loads the store from Directory (created when missing); an empty Directory keeps non-volatile
  // variables in memory for this run only. Volatile variables always start empty. False with
  // Error set when the directory cannot be used.
  bool Open(const std::string &Directory, const VariableLimits &Limits, std::string &Error);

  // The runtime services' GetVariable, GetNextVariableName, SetVariable and QueryVariableInfo.
  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                 VOID *Data) const;
  EFI_STATUS GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) const;
  EFI_STATUS Set(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                 const VOID *Data);
  EFI_STATUS QueryInfo(UINT32 Attributes, UINT64 *MaximumStorageSize, UINT64 *RemainingSize,
                       UINT64 *MaximumVariableSize) const;

  // The directory behind the store (closed when there is none).
  VariableDirectory &Files() { return Directory; }

  // After ExitBootServices: variables without runtime access are hidden, and only non-volatile
  // runtime variables can be written.
  void EnterRuntime() { AtRuntime = true; }

private:
  struct Key {
    std::u16string Name;
    EFI_GUID Guid;
  };
  // A name and GUID the caller owns: look-ups compare it with the stored keys as it is, without
  // copying the name.
  struct KeyView {
    std::u16string_view Name;
    const EFI_GUID &Guid;
  };
  // GUID first, then the name; transparent, so that find takes a KeyView.
  struct KeyOrder {
    using is_transparent = void;
    static int Compare(const EFI_GUID &GuidA, std::u16string_view NameA, const EFI_GUID &GuidB,
                       std::u16string_view NameB) {
      int G = std::memcmp(&GuidA, &GuidB, sizeof(EFI_GUID));
      return G != 0 ? G : NameA.compare(NameB);
    }
    template <typename A, typename B> bool operator()(const A &L, const B &R) const {
      return Compare(L.Guid, L.Name, R.Guid, R.Name) < 0;
    }
  };
  struct Value {
    UINT32 Attributes = 0;
    bool Persistent = false; // held in the directory (or would be, without one)
    std::vector<uint8_t> Data;
  };

  uint64_t Used(bool Persistent) const;
  bool Visible(const Value &V) const;
  EFI_STATUS CheckCallerAttributes(UINT32 Attributes) const;
  using Map = std::map<Key, Value, KeyOrder>;
  EFI_STATUS Delete(Map::iterator It);

  // The cost of a variable against the store's capacity: its name and data.
  static uint64_t Cost(const Key &K, const Value &V);

  Map Variables;
  uint64_t UsedBytes[2] = {0, 0}; // the costs of the volatile and the persistent variables
  VariableDirectory Directory;
  VariableLimits Limits;
  bool AtRuntime = false;
};

} // namespace platform
