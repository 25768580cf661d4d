// Configuration string syntax: headers, hexadecimal fields and multi-string parts.
#include "platform/hii/ConfigString.h"

#include "platform/core/HexDigit.h"

namespace platform::hii {

// Pos moves only on success and then rests on the '&' or the end, so calls chain when each later
// Name carries its own leading '&'. Digits is a view into S, may be empty, and is not checked for
// hexadecimal here.
bool ParseField(ConfigText S, size_t &Pos, ConfigText Name, ConfigText &Digits) {
  if (!StartsWithAt(S, Pos, Name)) {
    return false;
  }
  size_t Begin = Pos + Name.size();
  Pos = FieldEnd(S, Begin);
  Digits = S.substr(Begin, Pos - Begin);
  return true;
}

bool StartsWithAt(ConfigText S, size_t Pos, ConfigText Prefix) {
  // The bound is tested first because substr throws when Pos lies past the end.
  return Pos <= S.size() && S.substr(Pos, Prefix.size()) == Prefix;
}

size_t FieldEnd(ConfigText S, size_t Pos) {
  size_t End = S.find(u'&', Pos);
  return End == ConfigText::npos ? S.size() : End;
}

bool ParseConfigHeader(ConfigText S, size_t Pos, ConfigHeader &Out) {
  Out = ConfigHeader{};
  Out.Begin = Pos;
  ConfigText Guid, Name, Path;
  // An empty name or path passes. A failure can leave Out partly filled.
  if (!ParseField(S, Pos, u"GUID=", Guid) || Guid.size() != 32 || !ParseHexBytes(Guid, Out.Guid) ||
      !ParseField(S, Pos, u"&NAME=", Name) || Name.size() % 4 != 0 ||
      !ParseField(S, Pos, u"&PATH=", Path) || !ParseHexBytes(Path, Out.Path)) {
    return false;
  }
  for (size_t I = 0; I < Name.size(); I += 4) {
    UINT64 C;
    if (!ParseHexNumber(Name.substr(I, 4), C)) {
      return false;
    }
    // Four digits make one character, high digit first: "0041" gives 0x41, 'A'.
    Out.Name.push_back(char16_t(C));
  }
  Out.End = Pos;
  return true;
}

bool ParseHexNumber(ConfigText Digits, UINT64 &Value) {
  if (Digits.empty()) {
    return false;
  }
  Value = 0;
  for (char16_t C : Digits) {
    int V = HexDigit(C);
    // Testing the top four bits before the shift lets any number of leading zeros through, while
    // "1" and sixteen zeros fails at the seventeenth digit.
    if (V < 0 || (Value >> 60) != 0) {
      return false;
    }
    Value = (Value << 4) | UINT64(V);
  }
  return true;
}

bool ParseHexBytes(ConfigText Digits, std::vector<UINT8> &Out) {
  // Empty input succeeds with no bytes; a bad pair leaves the bytes before it in Out.
  Out.clear();
  if (Digits.size() % 2 != 0) {
    return false;
  }
  for (size_t I = 0; I < Digits.size(); I += 2) {
    int Hi = HexDigit(Digits[I]);
    int Lo = HexDigit(Digits[I + 1]);
    if (Hi < 0 || Lo < 0) {
      return false;
    }
    Out.push_back(UINT8((Hi << 4) | Lo));
  }
  return true;
}

std::u16string HexBytes(const UINT8 *Data, size_t Size) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string Out;
  for (size_t I = 0; I < Size; ++I) {
    Out.push_back(kDigits[Data[I] >> 4]);
    Out.push_back(kDigits[Data[I] & 0xF]);
  }
  return Out;
}

std::vector<size_t> PartStarts(ConfigText S) {
  std::vector<size_t> Starts;
  if (StartsWithAt(S, 0, u"GUID=")) {
    Starts.push_back(0);
  }
  for (size_t Pos = S.find(u"&GUID="); Pos != ConfigText::npos; Pos = S.find(u"&GUID=", Pos + 1)) {
    // The + 1 skips the joining '&', so the start is on the 'G', where ParseConfigHeader expects
    // it.
    Starts.push_back(Pos + 1);
  }
  return Starts;
}

bool SameHex(ConfigText A, ConfigText B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t I = 0; I < A.size(); ++I) {
    // Without the sign test, two equal non-hexadecimal texts could match.
    if (HexDigit(A[I]) < 0 || HexDigit(A[I]) != HexDigit(B[I])) {
      return false;
    }
  }
  return true;
}

} // namespace platform::hii
