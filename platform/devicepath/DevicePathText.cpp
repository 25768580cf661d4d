// Encodings shared by the device path text forms: EISA ids, IP addresses and GUIDs.
#include "platform/devicepath/DevicePathText.h"

#include <cstdio>

namespace platform::dptext {
namespace {

// Hex digits of exactly Count characters into Value.
bool ParseHexField(std::u16string_view Text, size_t Count, uint64_t &Value) {
  // A wrong length leaves Value untouched and a bad digit leaves it half built, so callers use it
  // only on true. The longest field read here has 12 digits, 48 bits, which fits.
  if (Text.size() != Count) {
    return false;
  }
  Value = 0;
  for (char16_t C : Text) {
    int D = HexDigit(C);
    if (D < 0) {
      return false;
    }
    Value = (Value << 4) | uint64_t(D);
  }
  return true;
}

} // namespace

// A null result means the type has no generic name; the to-text side then writes "Path(" with the
// type number instead.
const char *GenericNameOfType(uint8_t Type) {
  switch (Type) {
  case HARDWARE_DEVICE_PATH:
    return "HardwarePath";
  case ACPI_DEVICE_PATH:
    return "AcpiPath";
  case MESSAGING_DEVICE_PATH:
    return "Msg";
  case MEDIA_DEVICE_PATH:
    return "MediaPath";
  case BBS_DEVICE_PATH:
    return "BbsPath";
  default:
    return nullptr;
  }
}

std::optional<uint32_t> EisaIdFromText(std::u16string_view Text) {
  if (Text.size() != 7) {
    return std::nullopt;
  }
  uint32_t Vendor = 0;
  for (int I = 0; I < 3; ++I) {
    if (Text[I] < u'A' || Text[I] > u'Z') {
      return std::nullopt;
    }
    // Each letter takes five bits, counted from '@' as 0, so 'A' is 1. "PNP" gives (16 << 10) |
    // (14 << 5) | 16 = 0x41D0.
    Vendor = (Vendor << 5) | uint32_t(Text[I] - u'@');
  }
  uint64_t Product;
  if (!ParseHexField(Text.substr(3), 4, Product)) {
    return std::nullopt;
  }
  // The product number fills the upper half: "PNP0A03" becomes 0x0A0341D0.
  return uint32_t(Product << 16) | Vendor;
}

std::string Ipv4Text(const uint8_t Address[4]) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%u.%u.%u.%u", Address[0], Address[1], Address[2], Address[3]);
  return Text;
}

std::string Ipv6Text(const uint8_t Address[16]) {
  uint16_t Groups[8];
  for (int I = 0; I < 8; ++I) {
    Groups[I] = uint16_t((Address[2 * I] << 8) | Address[2 * I + 1]);
  }
  // The longest run of two or more zero groups (the first of equal runs) becomes "::".
  int BestStart = -1, BestLength = 1;
  for (int I = 0; I < 8;) {
    if (Groups[I] != 0) {
      ++I;
      continue;
    }
    int J = I;
    while (J < 8 && Groups[J] == 0) {
      ++J;
    }
    // BestLength starts at 1 and the test is strict, so a lone zero group stays "0" and a later
    // run of equal length does not replace the first.
    if (J - I > BestLength) {
      BestStart = I;
      BestLength = J - I;
    }
    I = J;
  }
  std::string Text;
  char Group[8];
  for (int I = 0; I < 8; ++I) {
    if (I == BestStart) {
      Text += "::";
      I += BestLength - 1;
      continue;
    }
    if (!Text.empty() && Text.back() != ':') {
      Text += ':';
    }
    std::snprintf(Group, sizeof Group, "%x", Groups[I]);
    Text += Group;
  }
  return Text;
}

bool ParseIpv4(std::u16string_view Text, uint8_t Address[4]) {
  size_t Pos = 0;
  for (int I = 0; I < 4; ++I) {
    if (I > 0) {
      if (Pos >= Text.size() || Text[Pos] != u'.') {
        return false;
      }
      ++Pos;
    }
    unsigned Value = 0;
    size_t Digits = 0;
    // Up to four digits are taken so that the count check can refuse the fourth; this also caps
    // Value at 9999. Leading zeros are accepted and read as decimal.
    while (Pos < Text.size() && Text[Pos] >= u'0' && Text[Pos] <= u'9' && Digits < 4) {
      Value = Value * 10 + unsigned(Text[Pos] - u'0');
      ++Pos;
      ++Digits;
    }
    if (Digits == 0 || Digits > 3 || Value > 255) {
      return false;
    }
    Address[I] = uint8_t(Value);
  }
  return Pos == Text.size();
}

bool ParseIpv6(std::u16string_view Text, uint8_t Address[16]) {
  // Groups before "::" collect in Head and those after it in Tail, because the place of the later
  // ones is known only once they have been counted.
  uint16_t Head[8], Tail[8];
  int HeadCount = 0, TailCount = 0;
  bool Compressed = false;
  size_t Pos = 0;
  if (Text.substr(0, 2) == u"::") {
    Compressed = true;
    Pos = 2;
  }
  while (Pos < Text.size()) {
    if (HeadCount + TailCount >= 8) {
      return false;
    }
    size_t Start = Pos;
    // A dotted IPv4 address may stand for the last two groups.
    std::u16string_view Rest = Text.substr(Start);
    if (Rest.find(u':') == Rest.npos && Rest.find(u'.') != Rest.npos) {
      uint8_t V4[4];
      // The dotted form fills two groups, so at most six may come before it.
      if (HeadCount + TailCount > 6 || !ParseIpv4(Rest, V4)) {
        return false;
      }
      uint16_t *Groups = Compressed ? Tail : Head;
      int &Count = Compressed ? TailCount : HeadCount;
      Groups[Count++] = uint16_t(V4[0] << 8 | V4[1]);
      Groups[Count++] = uint16_t(V4[2] << 8 | V4[3]);
      break;
    }
    uint32_t Value = 0;
    while (Pos < Text.size() && HexDigit(Text[Pos]) >= 0 && Pos - Start < 4) {
      Value = (Value << 4) | uint32_t(HexDigit(Text[Pos]));
      ++Pos;
    }
    // Refuses an empty group, such as the one in ":1", and a group with a fifth hex digit.
    if (Pos == Start || (Pos < Text.size() && HexDigit(Text[Pos]) >= 0)) {
      return false;
    }
    (Compressed ? Tail[TailCount++] : Head[HeadCount++]) = uint16_t(Value);
    if (Pos == Text.size()) {
      break;
    }
    if (Text[Pos] != u':') {
      return false;
    }
    ++Pos;
    if (Pos < Text.size() && Text[Pos] == u':') {
      if (Compressed) {
        return false;
      }
      Compressed = true;
      ++Pos;
    } else if (Pos == Text.size()) {
      return false; // a trailing single ':'
    }
  }
  int Total = HeadCount + TailCount;
  // A "::" has to stand for at least one group, so seven explicit groups are the limit with it;
  // without it exactly eight are needed. Empty text fails here with a total of 0.
  if (Compressed ? Total > 7 : Total != 8) {
    return false;
  }
  uint16_t Groups[8] = {};
  for (int I = 0; I < HeadCount; ++I) {
    Groups[I] = Head[I];
  }
  for (int I = 0; I < TailCount; ++I) {
    // Tail groups are aligned to the end: "fe80::1" puts fe80 at index 0 and 1 at index 7, with
    // the zeros from the initializer between them.
    Groups[8 - TailCount + I] = Tail[I];
  }
  for (int I = 0; I < 8; ++I) {
    Address[2 * I] = uint8_t(Groups[I] >> 8);
    Address[2 * I + 1] = uint8_t(Groups[I]);
  }
  return true;
}

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

bool ParseGuid(std::u16string_view Text, EFI_GUID &Guid) {
  if (Text.size() != 36 || Text[8] != u'-' || Text[13] != u'-' || Text[18] != u'-' ||
      Text[23] != u'-') {
    return false;
  }
  uint64_t A, B, C, D, E;
  if (!ParseHexField(Text.substr(0, 8), 8, A) || !ParseHexField(Text.substr(9, 4), 4, B) ||
      !ParseHexField(Text.substr(14, 4), 4, C) || !ParseHexField(Text.substr(19, 4), 4, D) ||
      !ParseHexField(Text.substr(24, 12), 12, E)) {
    return false;
  }
  // Guid is written only after the five fields have parsed, so a failed parse leaves it unchanged.
  Guid.Data1 = uint32_t(A);
  Guid.Data2 = uint16_t(B);
  Guid.Data3 = uint16_t(C);
  Guid.Data4[0] = uint8_t(D >> 8);
  Guid.Data4[1] = uint8_t(D);
  for (int I = 0; I < 6; ++I) {
    // E holds 48 bits with the first text byte on top: the shift runs from 40 for Data4[2] down to
    // 0 for Data4[7].
    Guid.Data4[2 + I] = uint8_t(E >> (40 - 8 * I));
  }
  return true;
}

} // namespace platform::dptext
