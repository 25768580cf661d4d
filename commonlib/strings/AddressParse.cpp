// IPv4 and IPv6 address parsing on top of the number parsers.
#include "commonlib/strings/AddressParse.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/strings/CharClass.h"
#include "commonlib/strings/NumberParse.h"

namespace {

// Reads a decimal number that starts with a digit right at Cursor and is at most Limit.
bool ReadDecimalAt(const CHAR16 *&Cursor, UINT64 Limit, UINT64 *Value) {
  if (!IsDigitChar(*Cursor)) {
    return false;
  }
  if (ParseWideDecimal(Cursor, &Cursor, Value) != EFI_SUCCESS) {
    return false;
  }
  return *Value <= Limit;
}

void StoreResult(const CHAR16 **End, const CHAR16 *Cursor, UINT8 *PrefixLength, UINT8 Prefix) {
  if (End != nullptr) {
    *End = Cursor;
  }
  if (PrefixLength != nullptr) {
    *PrefixLength = Prefix;
  }
}

} // namespace

EFI_STATUS ParseIp4Text(const CHAR16 *String, const CHAR16 **End, UINT8 Address[4],
                        UINT8 *PrefixLength) {
  if (String == nullptr || Address == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Cursor = String;
  UINT8 Bytes[4];
  for (int Index = 0; Index < 4; ++Index) {
    UINT64 Value;
    if (!ReadDecimalAt(Cursor, 255, &Value)) {
      return EFI_UNSUPPORTED;
    }
    Bytes[Index] = UINT8(Value);
    if (Index < 3) {
      if (*Cursor != u'.') {
        return EFI_UNSUPPORTED;
      }
      ++Cursor;
    }
  }
  UINT8 Prefix = kNoPrefixLength;
  while (*Cursor == u'/') {
    ++Cursor;
    if (!IsDigitChar(*Cursor)) {
      break;
    }
    UINT64 Value;
    if (!ReadDecimalAt(Cursor, 32, &Value)) {
      return EFI_UNSUPPORTED;
    }
    Prefix = UINT8(Value);
  }
  MoveBytes(Address, Bytes, sizeof(Bytes));
  StoreResult(End, Cursor, PrefixLength, Prefix);
  return EFI_SUCCESS;
}

EFI_STATUS ParseIp6Text(const CHAR16 *String, const CHAR16 **End, UINT8 Address[16],
                        UINT8 *PrefixLength) {
  if (String == nullptr || Address == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Groups[16];
  UINTN GroupCount = 0;
  bool HasGap = false;
  UINTN GapAt = 0; // groups before the "::"
  UINT8 Prefix = kNoPrefixLength;
  const CHAR16 *Cursor = String;

  // Where a group may follow without being required: at the start and after "::".
  bool GroupOptional = true;
  if (Cursor[0] == u':') {
    if (Cursor[1] != u':') {
      return EFI_UNSUPPORTED; // a single leading ':'
    }
    HasGap = true;
    Cursor += 2;
  } else {
    GroupOptional = false;
  }
  for (;;) {
    if (!IsHexDigitChar(*Cursor)) {
      if (!GroupOptional) {
        return EFI_UNSUPPORTED;
      }
      // After "::" the text may end, take a prefix, or go on with a group; a further ':'
      // would start a second gap or an empty group.
      if (*Cursor == u':') {
        return EFI_UNSUPPORTED;
      }
      break;
    }
    const CHAR16 *GroupStart = Cursor;
    UINT64 Value;
    if (GroupCount == 8 || ParseWideHex(Cursor, &Cursor, &Value) != EFI_SUCCESS ||
        Cursor - GroupStart > 4) {
      return EFI_UNSUPPORTED;
    }
    Groups[GroupCount * 2] = UINT8(Value >> 8);
    Groups[GroupCount * 2 + 1] = UINT8(Value);
    ++GroupCount;
    GroupOptional = false;
    if (Cursor[0] != u':') {
      break; // '/' or the end of the text
    }
    if (Cursor[1] == u':') {
      if (HasGap || GroupCount == 8) {
        return EFI_UNSUPPORTED;
      }
      HasGap = true;
      GapAt = GroupCount;
      Cursor += 2;
      GroupOptional = true;
      continue;
    }
    if (GroupCount == 8) {
      break; // a ':' after the eighth group ends the text
    }
    ++Cursor;
  }
  if (*Cursor == u'/') {
    ++Cursor;
    UINT64 Value;
    if (!ReadDecimalAt(Cursor, 128, &Value)) {
      return EFI_UNSUPPORTED;
    }
    Prefix = UINT8(Value);
  }
  if (HasGap ? GroupCount >= 8 : GroupCount != 8) {
    return EFI_UNSUPPORTED;
  }
  // Groups before the gap, zeros for the gap, the groups after it at the end.
  UINT8 Bytes[16];
  ZeroBytes(Bytes, sizeof(Bytes));
  UINTN Before = HasGap ? GapAt : GroupCount;
  MoveBytes(Bytes, Groups, Before * 2);
  MoveBytes(Bytes + 16 - (GroupCount - Before) * 2, Groups + Before * 2, (GroupCount - Before) * 2);
  MoveBytes(Address, Bytes, sizeof(Bytes));
  StoreResult(End, Cursor, PrefixLength, Prefix);
  return EFI_SUCCESS;
}
