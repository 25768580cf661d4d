// Configuration strings: the header ("GUID=", "&NAME=", "&PATH=" in hexadecimal), hexadecimal
// numbers and byte runs, and the split of multi-strings into their parts.
#pragma once

#include "uefi/Base.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::hii {

using ConfigText = std::u16string_view;

struct ConfigHeader {
  size_t Begin = 0; // the 'G' of "GUID="
  size_t End = 0;   // the '&' or NUL after the path digits
  std::vector<UINT8> Guid;
  std::u16string Name;
  std::vector<UINT8> Path;
};

bool StartsWithAt(ConfigText S, size_t Pos, ConfigText Prefix);

// The index of the next '&' at or after Pos, or the end of S.
size_t FieldEnd(ConfigText S, size_t Pos);

// Reads field Name ("&WIDTH=" and so on) at S[Pos]: Digits are the text up to the next '&'
// or the end, where Pos moves. False when the field's name is not at Pos.
bool ParseField(ConfigText S, size_t &Pos, ConfigText Name, ConfigText &Digits);

// Parses the header at S[Pos]: 32 GUID digits, 4 digits per name character, 2 per path byte
// (the path's form is not checked here). False for any other text.
bool ParseConfigHeader(ConfigText S, size_t Pos, ConfigHeader &Out);

// Parses Digits as a hexadecimal number of at most 16 significant digits. False when a digit
// is not hexadecimal, there is none, or the value does not fit 64 bits.
bool ParseHexNumber(ConfigText Digits, UINT64 &Value);

// Parses Digits as pairs of hexadecimal digits, one byte each, in order.
bool ParseHexBytes(ConfigText Digits, std::vector<UINT8> &Out);

// Two lower-case digits per byte, in order.
std::u16string HexBytes(const UINT8 *Data, size_t Size);

// The start of each part of a multi-string: where S begins with "GUID=", and after each '&'
// that is followed by "GUID=".
std::vector<size_t> PartStarts(ConfigText S);

// Case-insensitive comparison of hexadecimal texts.
bool SameHex(ConfigText A, ConfigText B);

} // namespace platform::hii
