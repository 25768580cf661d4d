// Address classes, conversions and the ones-complement sum.
#include "commonlib/netaddr/NetAddress.h"

#include "commonlib/strings/AddressParse.h"

namespace {

// Entry n is the mask with the n high bits set.
constexpr UINT32 MaskOfLength(UINTN Length) {
  // Length 0 is picked out because shifting a 32-bit value by 32 is undefined. Length 24 shifts by
  // 8 and gives 0xFFFFFF00.
  return Length == 0 ? 0 : UINT32(0xFFFFFFFFu << (32 - Length));
}

using AddressParser = EFI_STATUS (*)(const CHAR16 *, const CHAR16 **, UINT8 *, UINT8 *);

template <UINTN Size>
EFI_STATUS ConvertWholeText(AddressParser Parse, const CHAR16 *Text16, UINT8 *Address) {
  if (Text16 == nullptr || Address == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Parsing into a local keeps Address unchanged when the text is refused, including when the
  // parser stops before the terminator.
  UINT8 Parsed[Size];
  const CHAR16 *End = nullptr;
  if (Parse(Text16, &End, Parsed, nullptr) != EFI_SUCCESS || *End != 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN I = 0; I < Size; ++I) {
    Address[I] = Parsed[I];
  }
  return EFI_SUCCESS;
}

} // namespace

UINTN FindNetmaskPrefixLength(UINT32 Mask32) {
  for (UINTN Length = 0; Length <= 32; ++Length) {
    if (MaskOfLength(Length) == Mask32) {
      return Length;
    }
  }
  // 33 means that the one bits are not contiguous from the top, as in 0xFF00FF00.
  return 33;
}

BOOLEAN IsValidUnicastIp4(UINT32 Address32, UINT32 Mask32) {
  if (Address32 == 0 || Address32 == 0xFFFFFFFFu) {
    return FALSE;
  }
  UINTN Length = FindNetmaskPrefixLength(Mask32);
  if (Length >= 31) {
    return TRUE;
  }
  // 0xC0A801FF under 0xFFFFFF00 leaves Host 0xFF, which equals ~Mask32, the subnet's broadcast
  // address; Host 0 is the subnet itself.
  UINT32 Host = Address32 & ~Mask32;
  return Host != 0 && Host != ~Mask32 ? TRUE : FALSE;
}

BOOLEAN IsIp6Unspecified(const UINT8 Address[16]) {
  for (UINTN I = 0; I < 16; ++I) {
    if (Address[I] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN IsIp6LinkLocal(const UINT8 Address[16]) {
  if (Address[0] != 0xFE || Address[1] != 0x80) {
    return FALSE;
  }
  // Bytes 2 to 7 must be zero too, so this accepts FE80::/64; the last eight bytes are free.
  for (UINTN I = 2; I < 8; ++I) {
    if (Address[I] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS ConvertTextToIp4(const CHAR16 *Text16, UINT8 Address[4]) {
  return ConvertWholeText<4>(ParseIp4Text, Text16, Address);
}

EFI_STATUS ConvertTextToIp6(const CHAR16 *Text16, UINT8 Address[16]) {
  return ConvertWholeText<16>(ParseIp6Text, Text16, Address);
}

UINT16 AddOnesComplement16(UINT16 A16, UINT16 B16) {
  UINT32 Sum = UINT32(A16) + UINT32(B16);
  // The carry is added back in: 0xFFFF + 2 is 0x10001 and gives 2. The largest sum, 0x1FFFE, gives
  // 0xFFFF, so one fold is enough.
  return UINT16((Sum & 0xFFFF) + (Sum >> 16));
}
