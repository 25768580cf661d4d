// Records recovered from a member they embed: a list link, or an interface whose record carries a
// signature. One place computes the member's offset and one place checks the signature, so no
// caller casts a bare pointer back to its record.
#pragma once

#include "uefi/Base.h"

// Byte offset of Member inside Record. The address is taken inside an unconstructed union, so no
// object exists and no null pointer is formed; the compiler folds it to a constant.
template <typename Record, typename Field> UINTN MemberOffset(Field Record::*Member) {
  union Storage {
    Storage() {}
    ~Storage() {}
    Record Object;
    UINT8 Byte;
  } S;
  return static_cast<UINTN>(reinterpret_cast<const UINT8 *>(&(S.Object.*Member)) -
                            reinterpret_cast<const UINT8 *>(&S.Object));
}

// The record that embeds *Pointer as its Member; the caller knows Pointer is such a member.
template <typename Record, auto Member, typename Field> Record *RecordOfMember(Field *Pointer) {
  return reinterpret_cast<Record *>(reinterpret_cast<UINT8 *>(Pointer) - MemberOffset(Member));
}

// The record behind the interface This (its Member), or NULL when This is NULL or the record's
// Signature is not Record::SignatureValue: a foreign interface is never taken for ours.
template <typename Record, auto Member, typename Interface>
Record *RecordFromInterface(Interface *This) {
  if (This == nullptr) {
    return nullptr;
  }
  Record *R = RecordOfMember<Record, Member>(This);
  return R->Signature == Record::SignatureValue ? R : nullptr;
}
