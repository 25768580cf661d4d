// The checked way back from a pointer the platform handed out to the record behind it.
//
// An interface the platform publishes is a member of a record of its own; the record carries a
// four-character signature in a member named Signature. RecordFromInterface finds the record
// from the member's address and accepts it only when the signature matches, so a foreign or
// stale pointer gives null instead of a record. A record that a live set tracks passes a check
// that runs before anything of the record is read, so that a pointer to a freed record is never
// followed. RecordFromHandle does the same for an opaque handle that is the record's own address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace platform {

// Accepts every record: for records that no live set tracks.
struct AnyRecord {
  template <typename Record> bool operator()(const Record *) const { return true; }
};

// Byte offset of Member in Record; works for records that are not standard layout (no object is
// built or read).
template <typename Record, typename Type> std::ptrdiff_t MemberOffset(Type Record::*Member) {
  union Probe {
    Probe() {}
    ~Probe() {}
    Record R;
  } P;
  return reinterpret_cast<const char *>(&(P.R.*Member)) - reinterpret_cast<const char *>(&P.R);
}

// The record of type Record whose member Member (an interface) is at This, when Live accepts it
// and its Signature member is Signature; null otherwise (and for a null This).
template <typename Record, auto Member, uint32_t Signature, typename Interface,
          typename LiveCheck = AnyRecord>
Record *RecordFromInterface(Interface *This, LiveCheck Live = {}) {
  static_assert(std::is_member_object_pointer_v<decltype(Member)>);
  if (This == nullptr) {
    return nullptr;
  }
  auto *Bytes = reinterpret_cast<char *>(const_cast<std::remove_cv_t<Interface> *>(This));
  auto *R = reinterpret_cast<Record *>(Bytes - MemberOffset<Record>(Member));
  if (!Live(static_cast<const Record *>(R)) || R->Signature != Signature) {
    return nullptr;
  }
  return R;
}

// The record of type Record at Handle (a handle that is the record's address), when Live accepts
// it and its Signature member is Signature; null otherwise (and for a null Handle).
template <typename Record, uint32_t Signature, typename LiveCheck = AnyRecord>
Record *RecordFromHandle(const void *Handle, LiveCheck Live = {}) {
  if (Handle == nullptr) {
    return nullptr;
  }
  auto *R = static_cast<Record *>(const_cast<void *>(Handle));
  if (!Live(static_cast<const Record *>(R)) || R->Signature != Signature) {
    return nullptr;
  }
  return R;
}

} // namespace platform
