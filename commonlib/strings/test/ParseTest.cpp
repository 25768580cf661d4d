// Number, address, hex-byte and GUID parsers: the order of their checks, where End is left,
// and that a refusal stores nothing.
#include "commonlib/strings/AddressParse.h"
#include "commonlib/strings/HexParse.h"
#include "commonlib/strings/NumberParse.h"
#include "commonlib/strings/StringLimits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Drives each parser from a table of texts with the expected status, output and stopping offset.
// Outputs start with marker values, so a store on a refused address or hex text shows up as a
// changed marker. RunAddressCases serves both address families and uses Hex to compare bytes. The
// number parsers differ from the others: on overflow they do store a value, all ones, and leave
// End at the digit that did not fit.
constexpr UINT64 kAllOnes = ~UINT64(0);

// One text for either number parser; Hex picks which one runs. Value and End are checked for
// overflow rows as well as successful ones.
struct NumberCase {
  const char *Name;
  const char16_t *Text;
  bool Hex;
  EFI_STATUS Status;
  UINT64 Value;
  int End; // offset into Text
};

TEST(NumberParse, SkipsBlanksAndZerosAndStopsAtTheFirstNonDigit) {
  // In "  007x" the blanks take offsets 0 and 1, the zeros 2 and 3 and the 7 offset 4, so End is
  // 5. For two to the 64, the first 19 digits give 1844674407370955161; ten times that plus 6 is
  // one too many, so End stays at offset 19. A hex text with 'x' but no zero before it puts End
  // back at the start, before any blanks.
  const NumberCase Cases[] = {
      {"blanks, zeros, then digits", u"  007x", false, EFI_SUCCESS, 7, 5},
      {"tab before the number", u"\t42 ", false, EFI_SUCCESS, 42, 3},
      {"all ones fits", u"18446744073709551615", false, EFI_SUCCESS, kAllOnes, 20},
      {"two to the 64 overflows at the last digit", u"18446744073709551616", false, EFI_UNSUPPORTED,
       kAllOnes, 19},
      {"no digit at all", u"  abc", false, EFI_SUCCESS, 0, 2},
      {"only zeros", u"000", false, EFI_SUCCESS, 0, 3},
      {"empty", u"", false, EFI_SUCCESS, 0, 0},
      {"'x' without a leading zero", u"x1F", true, EFI_SUCCESS, 0, 0},
      {"blank then 'x' without a leading zero", u" x1F", true, EFI_SUCCESS, 0, 0},
      {"'0x' prefix", u"0x1F", true, EFI_SUCCESS, 0x1F, 4},
      {"'0X' alone ends after the 'X'", u" 0X", true, EFI_SUCCESS, 0, 3},
      {"either case", u"\t 0001fAg", true, EFI_SUCCESS, 0x1FA, 8},
      {"sixteen digits fit", u"FFFFFFFFFFFFFFFF", true, EFI_SUCCESS, kAllOnes, 16},
      {"the seventeenth digit overflows", u"FFFFFFFFFFFFFFFF0", true, EFI_UNSUPPORTED, kAllOnes,
       16},
      {"zeros do not count towards overflow", u"0000000000000000000001", true, EFI_SUCCESS, 1, 22},
  };
  for (const auto &C : Cases) {
    // Not the result of any row, so a missing store cannot pass.
    UINT64 Value = 12345;
    const CHAR16 *End = nullptr;
    EFI_STATUS Status =
        C.Hex ? ParseWideHex(C.Text, &End, &Value) : ParseWideDecimal(C.Text, &End, &Value);
    EXPECT_EQ(Status, C.Status) << C.Name;
    EXPECT_EQ(Value, C.Value) << C.Name;
    EXPECT_EQ(End - C.Text, C.End) << C.Name;
    // The other two hex entry points must agree with ParseWideHex. The null end pointer shows that
    // End is optional, and ConvertWideHexToNumber has no status, so an overflow is seen only as
    // all ones.
    UINT64 Again = 0;
    if (C.Hex) {
      EXPECT_EQ(ParseWideHex64(C.Text, nullptr, &Again), C.Status) << C.Name;
      EXPECT_EQ(Again, C.Value) << C.Name;
      EXPECT_EQ(ConvertWideHexToNumber(C.Text), C.Value) << C.Name;
    }
  }
}

TEST(NumberParse, RefusesNullAndOverlongTextBeforeTouchingEnd) {
  // End starts at an unrelated string; finding it there afterwards proves that the parameter
  // checks run before End is written.
  const CHAR16 *Sentinel = u"sentinel";
  const CHAR16 *End = Sentinel;
  UINT64 Value = 5;
  EXPECT_EQ(ParseWideDecimal(nullptr, &End, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseWideHex(u"1", &End, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(End, Sentinel);
  // With no status to return, null or overlong text gives 0, the same as text without digits.
  EXPECT_EQ(ConvertWideHexToNumber(nullptr), 0u);

  // Too long wins over the overflow that the digits would also cause.
  std::u16string Long(MaxWideStringLength + 1, u'9');
  EXPECT_EQ(ParseWideDecimal(Long.c_str(), &End, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(End, Sentinel);
  EXPECT_EQ(Value, 5u);
  EXPECT_EQ(ConvertWideHexToNumber(Long.c_str()), 0u);
  // Now the text is exactly MaxWideStringLength long, the longest accepted, so the digits are read
  // and overflow.
  Long.pop_back();
  EXPECT_EQ(ParseWideDecimal(Long.c_str(), &End, &Value), EFI_UNSUPPORTED);
  // Nineteen nines are below two to the 64 (about 1.8e19); the twentieth nine is the one that does
  // not fit.
  EXPECT_EQ(End, Long.c_str() + 19);
}

// Expected result of one address text. For a refusal only Name, Text and Status are used, so those
// rows carry nullptr and zeros in the other fields.
struct AddressCase {
  const char *Name;
  const char16_t *Text;
  EFI_STATUS Status;
  const char *Bytes; // hex, on success
  // 0xFF means that no prefix length was read.
  UINT8 Prefix;
  int End;
};

std::string Hex(const UINT8 *Bytes, size_t Size) {
  std::string Out;
  for (size_t I = 0; I < Size; ++I) {
    // Two digits and the terminating NUL that snprintf writes.
    char Pair[3];
    std::snprintf(Pair, sizeof(Pair), "%02x", Bytes[I]);
    Out += Pair;
  }
  return Out;
}

template <size_t Size, typename Parser>
void RunAddressCases(Parser Parse, const AddressCase *Cases, size_t Count) {
  for (size_t I = 0; I < Count; ++I) {
    const AddressCase &C = Cases[I];
    UINT8 Address[Size];
    // 0xEE prints as "ee", so an untouched address of four bytes prints as eight 'e' characters,
    // which the refusal check below relies on.
    std::memset(Address, 0xEE, Size);
    UINT8 Prefix = 0xEE;
    const CHAR16 *End = nullptr;
    EXPECT_EQ(Parse(C.Text, &End, Address, &Prefix), C.Status) << C.Name;
    if (C.Status != EFI_SUCCESS) {
      EXPECT_EQ(Hex(Address, Size), std::string(Size * 2, 'e')) << C.Name << ": stored";
      EXPECT_EQ(Prefix, 0xEE) << C.Name;
      // End is not checked after a refusal, so these tables promise nothing about it.
      continue;
    }
    EXPECT_EQ(Hex(Address, Size), C.Bytes) << C.Name;
    EXPECT_EQ(Prefix, C.Prefix) << C.Name;
    EXPECT_EQ(End - C.Text, C.End) << C.Name;
  }
}

TEST(ParseIp4Text, ReadsAddressesAndPrefixes) {
  const AddressCase Cases[] = {
      {"prefix", u"10.0.0.1/24", EFI_SUCCESS, "0a000001", 24, 11},
      {"no prefix", u"192.168.1.254", EFI_SUCCESS, "c0a801fe", 0xFF, 13},
      {"number above 255", u"10.0.0.256", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"three numbers", u"10.0.0", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"prefix above 32", u"10.0.0.1/33", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"blank before a number", u"10. 0.0.1", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"empty number", u"10..0.1", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"overflowing number", u"1.2.3.99999999999999999999", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"leading zeros are skipped", u"010.0.0.001", EFI_SUCCESS, "0a000001", 0xFF, 11},
      {"a '/' without digits ends the text after it", u"1.2.3.4/", EFI_SUCCESS, "01020304", 0xFF,
       8},
      {"the last prefix counts", u"1.2.3.4/8/16", EFI_SUCCESS, "01020304", 16, 12},
      {"a final '/' keeps the prefix read", u"1.2.3.4/24/x", EFI_SUCCESS, "01020304", 24, 11},
      {"other text ends the address", u"1.2.3.4.5", EFI_SUCCESS, "01020304", 0xFF, 7},
  };
  // Size cannot be deduced from the arguments, so the call names the address length in bytes.
  RunAddressCases<4>(ParseIp4Text, Cases, std::size(Cases));
  UINT8 Address[4];
  EXPECT_EQ(ParseIp4Text(nullptr, nullptr, Address, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseIp4Text(u"1.2.3.4", nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Only the text and the address buffer are required; End and the prefix may be null.
  EXPECT_EQ(ParseIp4Text(u"1.2.3.4", nullptr, Address, nullptr), EFI_SUCCESS);
}

TEST(ParseIp6Text, ReadsGroupsGapsAndPrefixes) {
  // A gap stands for the zero groups that bring the total to eight, and for at least one:
  // "fe80::1" has two groups, so the gap fills six, while four groups on each side leave it none
  // and are refused. Unlike the IPv4 parser, a '/' without digits is an error here. A single ':'
  // after the eighth group is left unread, so End is 15.
  const AddressCase Cases[] = {
      {"gap in the middle", u"fe80::1", EFI_SUCCESS, "fe800000000000000000000000000001", 0xFF, 7},
      {"only a gap", u"::", EFI_SUCCESS, "00000000000000000000000000000000", 0xFF, 2},
      {"eight groups", u"1:2:3:4:5:6:7:8", EFI_SUCCESS, "00010002000300040005000600070008", 0xFF,
       15},
      {"gap at the end", u"1:2::", EFI_SUCCESS, "00010002000000000000000000000000", 0xFF, 5},
      {"gap for one group", u"1:2:3:4:5:6:7::", EFI_SUCCESS, "00010002000300040005000600070000",
       0xFF, 15},
      {"prefix after the gap", u"fe80::/64", EFI_SUCCESS, "fe800000000000000000000000000000", 64,
       9},
      {"prefix after a group", u"::1/128", EFI_SUCCESS, "00000000000000000000000000000001", 128, 7},
      {"a ':' after the eighth group ends the text", u"1:2:3:4:5:6:7:8:", EFI_SUCCESS,
       "00010002000300040005000600070008", 0xFF, 15},
      {"other text after the gap ends it", u"1::g", EFI_SUCCESS, "00010000000000000000000000000000",
       0xFF, 3},
      {"two gaps", u"1::2::3", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"five digits", u"12345::", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"gap after eight groups", u"1:2:3:4:5:6:7:8::", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"gap with eight groups", u"1:2:3:4::5:6:7:8", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"seven groups without a gap", u"1:2:3:4:5:6:7", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"single leading ':'", u":1::", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"three colons", u"1:::2", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"trailing single ':'", u"1:2:", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"prefix above 128", u"::/129", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"prefix without digits", u"1::/", EFI_UNSUPPORTED, nullptr, 0, 0},
      {"empty", u"", EFI_UNSUPPORTED, nullptr, 0, 0},
  };
  RunAddressCases<16>(ParseIp6Text, Cases, std::size(Cases));
  UINT8 Address[16];
  EXPECT_EQ(ParseIp6Text(nullptr, nullptr, Address, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseIp6Text(u"::", nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST(ParseHexBytes, ChecksInOrderAndWritesNothingOnRefusal) {
  // Length counts characters and BufferSize counts bytes, so a length of 4 needs 2 bytes.
  struct Case {
    const char *Name;
    const char16_t *Text;
    UINTN Length;
    bool NullBuffer;
    UINTN BufferSize;
    EFI_STATUS Status;
  };
  // Rows named "before" break two rules at once, and the status tells which check came first.
  // "abc" with length 3 is odd and has no buffer room, yet gives EFI_INVALID_PARAMETER; "zzzz"
  // with one byte of room gives EFI_BUFFER_TOO_SMALL before its letters are judged.
  const Case Cases[] = {
      {"NULL buffer before NULL string", nullptr, 2, true, 0, EFI_INVALID_PARAMETER},
      {"NULL string", nullptr, 2, false, 8, EFI_INVALID_PARAMETER},
      {"length above the bound before odd", u"zz", MaxWideStringLength + 2, false, 0,
       EFI_INVALID_PARAMETER},
      {"odd length before a small buffer", u"abc", 3, false, 0, EFI_INVALID_PARAMETER},
      {"small buffer before a non-hex character", u"zzzz", 4, false, 1, EFI_BUFFER_TOO_SMALL},
      {"non-hex character", u"12z4", 4, false, 2, EFI_UNSUPPORTED},
      {"a NUL inside the length is not hex", u"12", 4, false, 2, EFI_UNSUPPORTED},
      {"pairs become bytes", u"0aF7zz", 4, false, 2, EFI_SUCCESS},
      {"length 0", u"", 0, false, 0, EFI_SUCCESS},
  };
  for (const auto &C : Cases) {
    UINT8 Buffer[8];
    std::memset(Buffer, 0xEE, sizeof(Buffer));
    EXPECT_EQ(ParseHexBytes(C.Text, C.Length, C.NullBuffer ? nullptr : Buffer, C.BufferSize),
              C.Status)
        << C.Name;
    // "12z4" starts with a valid pair, yet not even that byte may be stored, so the digits have to
    // be checked before writing. Length 0 succeeds and also writes nothing.
    if (C.Status != EFI_SUCCESS || C.Length == 0) {
      EXPECT_EQ(Hex(Buffer, 8), "eeeeeeeeeeeeeeee") << C.Name;
    }
  }
  // The third byte lies past the size passed in and must keep its 0xEE.
  UINT8 Buffer[3] = {0, 0, 0xEE};
  ASSERT_EQ(ParseHexBytes(u"0aF7", 4, Buffer, 2), EFI_SUCCESS);
  EXPECT_EQ(Hex(Buffer, 3), "0af7ee");
}

TEST(ParseGuidText, ReadsTheFieldsInTheirOwnByteOrder) {
  EFI_GUID Guid;
  // Parsing stops after the 36 characters of the GUID, so the text behind it is ignored, and
  // digits may be in either case.
  ASSERT_EQ(ParseGuidText(u"8be4DF61-93CA-11d2-AA0D-00E098032B8Cjunk", &Guid), EFI_SUCCESS);
  // The first three groups are read as numbers; the last two are eight bytes in text order, so
  // AA0D becomes 0xAA, 0x0D.
  const EFI_GUID Expected = {
      0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  EXPECT_TRUE(Guid == Expected);

  // The first text is still 36 characters long, so only the check for the '-' can refuse it.
  const char16_t *Refused[] = {
      u"8BE4DF61-93CA-11D2-AA0D00E098032B8C0", // a '-' missing
      u"8BE4DF61-93CA-11D2-AA0D-00E098032B8G", // not hex
      u"8BE4DF61-93CA-11D2-AA0D-00E098032B8",  // one digit short
      u"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}", u"8BE4DF6", u"",
  };
  for (const auto *Text : Refused) {
    EFI_GUID Kept = Expected;
    EXPECT_EQ(ParseGuidText(Text, &Kept), EFI_UNSUPPORTED);
    EXPECT_TRUE(Kept == Expected);
  }
  EXPECT_EQ(ParseGuidText(nullptr, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseGuidText(u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
