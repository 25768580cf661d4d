// Address classes and conversions against Python's ipaddress (see make_netaddr_corpus.py), the
// ones-complement sum against RFC 1071's examples, and the Part's edge cases as a table.
#include "commonlib/netaddr/NetAddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the address functions against a tab-separated corpus file and against small tables of
// literal values. Corpus reads the file anew on each call and keeps the rows whose first column
// equals Kind, so a test's own data starts at Row[1]. A file that cannot be opened yields no rows,
// which is why the corpus tests assert a minimum row count before looping. TextOf, HexOf and
// HexValue translate between the hex columns and the types the functions take, and
// CheckConversions runs the shared loop for both text conversions.
std::vector<std::vector<std::string>> Corpus(const std::string &Kind) {
  std::ifstream In(FW_NETADDR_CORPUS);
  std::vector<std::vector<std::string>> Rows;
  for (std::string Line; std::getline(In, Line);) {
    std::istringstream Columns(Line);
    std::vector<std::string> Row;
    for (std::string Field; std::getline(Columns, Field, '\t');) {
      Row.push_back(Field);
    }
    if (!Row.empty() && Row[0] == Kind) {
      Rows.push_back(Row);
    }
  }
  return Rows;
}

// Each pair of hex digits becomes one 16-bit character, so "312e" gives "1." and a text may hold a
// tab without splitting its column. A lone "-" stands for the empty text.
std::u16string TextOf(const std::string &Hex) {
  std::u16string Out;
  for (size_t I = 0; Hex != "-" && I + 1 < Hex.size(); I += 2) {
    Out.push_back(char16_t(std::stoi(Hex.substr(I, 2), nullptr, 16)));
  }
  return Out;
}

std::string HexOf(const UINT8 *Bytes, size_t Size) {
  std::string Out;
  // Room for two digits and the terminating NUL.
  char Two[3];
  for (size_t I = 0; I < Size; ++I) {
    std::snprintf(Two, sizeof(Two), "%02x", Bytes[I]);
    Out += Two;
  }
  return Out;
}

UINT32 HexValue(const std::string &Hex) {
  return UINT32(std::stoul(Hex, nullptr, 16));
}

// Size is the address width in bytes. The function returns void because ASSERT_GT needs a plain
// return; a failed assertion leaves this function.
template <size_t Size, typename Convert> void CheckConversions(const char *Kind, Convert Fn) {
  auto Rows = Corpus(Kind);
  ASSERT_GT(Rows.size(), 500u) << "corpus missing: " << FW_NETADDR_CORPUS;
  int Wrong = 0;
  for (const auto &Row : Rows) {
    std::u16string Text = TextOf(Row[1]);
    UINT8 Address[Size];
    // The fill makes a write visible: a refused IPv4 text must still read back as "eeeeeeee".
    std::memset(Address, 0xEE, Size);
    EFI_STATUS Status = Fn(Text.c_str(), Address);
    bool Accepted = Row[2] == "1";
    std::string Why;
    // The status must match exactly, so a refusal with a different error code also counts as
    // wrong. Row[3] is looked at only for accepted texts.
    if (Status != (Accepted ? EFI_SUCCESS : EFI_INVALID_PARAMETER)) {
      Why = Accepted ? "refused, Python accepts" : "accepted, Python refuses";
    } else if (Accepted && HexOf(Address, Size) != Row[3]) {
      Why = "bytes " + HexOf(Address, Size) + ", Python " + Row[3];
    } else if (!Accepted && HexOf(Address, Size) != std::string(2 * Size, 'e')) {
      Why = "a refused text changed the address";
    }
    // Wrong counts each bad row, but just the first ten are printed; the total appears in the
    // final check.
    if (!Why.empty() && ++Wrong <= 10) {
      ADD_FAILURE() << Kind << " \"" << std::string(Text.begin(), Text.end()) << "\": " << Why;
    }
  }
  EXPECT_EQ(Wrong, 0) << "of " << Rows.size();
}

TEST(NetAddress, Ip4TextConversionAgreesWithPythonIpaddress) {
  CheckConversions<4>("ip4", ConvertTextToIp4);
}

TEST(NetAddress, Ip6TextConversionAgreesWithPythonIpaddress) {
  CheckConversions<16>("ip6", ConvertTextToIp6);
}

TEST(NetAddress, NetmaskPrefixLengthsAgreeWithPythonIpaddress) {
  auto Rows = Corpus("mask");
  ASSERT_GT(Rows.size(), 300u);
  for (const auto &Row : Rows) {
    EXPECT_EQ(FindNetmaskPrefixLength(HexValue(Row[1])), std::stoul(Row[2])) << "mask " << Row[1];
  }
}

TEST(NetAddress, UnicastRefusesTheSubnetAddressesPythonIpaddressNames) {
  auto Rows = Corpus("host");
  ASSERT_GT(Rows.size(), 1000u);
  for (const auto &Row : Rows) {
    UINT32 Address = HexValue(Row[1]);
    UINTN Length = std::stoul(Row[2]);
    // Shifting a 32-bit value by 32 is undefined, so length 0 gets its mask directly. Length 24
    // shifts by 8 and gives 0xFFFFFF00.
    UINT32 Mask = Length == 0 ? 0 : UINT32(0xFFFFFFFFu << (32 - Length));
    bool Subnet = Address == HexValue(Row[3]) || Address == HexValue(Row[4]);
    bool Expected = Address != 0 && Address != 0xFFFFFFFFu && !Subnet;
    EXPECT_EQ(IsValidUnicastIp4(Address, Mask), Expected ? TRUE : FALSE) << Row[1] << "/" << Row[2];
  }
}

TEST(NetAddress, UnicastEdgeCases) {
  // Addresses and masks are in host order, so 0xC0A80100 is 192.168.1.0. Its host part under
  // 0xFFFFFF00 is 0, and that of 0xC0A801FF is 0xFF, all ones; the holed mask skips this test and
  // accepts the first address.
  struct Case {
    const char *What;
    UINT32 Address, Mask;
    BOOLEAN Expected;
  } Cases[] = {
      {"network address of a /24", 0xC0A80100, 0xFFFFFF00, FALSE},
      {"broadcast address of a /24", 0xC0A801FF, 0xFFFFFF00, FALSE},
      {"host of a /24", 0xC0A80101, 0xFFFFFF00, TRUE},
      {"either address of a /31", 0x0A000000, 0xFFFFFFFE, TRUE},
      {"a /32", 0x0A000000, 0xFFFFFFFF, TRUE},
      {"a mask with a hole", 0xC0A80100, 0xFFFF00FF, TRUE},
      {"0.0.0.0 under /31", 0, 0xFFFFFFFE, FALSE},
      {"0.0.0.0 under a holed mask", 0, 0xFFFF00FF, FALSE},
      {"255.255.255.255 under /32", 0xFFFFFFFF, 0xFFFFFFFF, FALSE},
      {"255.255.255.255 under /0", 0xFFFFFFFF, 0, FALSE},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(IsValidUnicastIp4(C.Address, C.Mask), C.Expected) << C.What;
  }
  EXPECT_EQ(FindNetmaskPrefixLength(0xFFFFFF00), 24u);
  EXPECT_EQ(FindNetmaskPrefixLength(0xFFFF00FF), 33u); // 255.255.0.255
}

TEST(NetAddress, ConversionAcceptsAndIgnoresAPrefix) {
  UINT8 Four[4] = {};
  EXPECT_EQ(ConvertTextToIp4(u"192.168.7.9/24", Four), EFI_SUCCESS);
  EXPECT_EQ(HexOf(Four, 4), "c0a80709");
  // The trailing space is refused because the whole text has to be an address.
  EXPECT_EQ(ConvertTextToIp4(u"192.168.7.9 ", Four), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConvertTextToIp4(nullptr, Four), EFI_INVALID_PARAMETER);
  UINT8 Sixteen[16] = {};
  EXPECT_EQ(ConvertTextToIp6(u"fe80::1/64", Sixteen), EFI_SUCCESS);
  EXPECT_EQ(HexOf(Sixteen, 16), "fe800000000000000000000000000001");
}

TEST(NetAddress, Ip6Classes) {
  UINT8 Address[16] = {};
  EXPECT_TRUE(IsIp6Unspecified(Address));
  EXPECT_FALSE(IsIp6LinkLocal(Address));
  Address[15] = 1; // ::1
  EXPECT_FALSE(IsIp6Unspecified(Address));
  Address[0] = 0xFE;
  Address[1] = 0x80; // fe80::1
  EXPECT_TRUE(IsIp6LinkLocal(Address));
  Address[7] = 1; // fe80:0:0:1::1 lies outside fe80::/64
  EXPECT_FALSE(IsIp6LinkLocal(Address));
  // Byte 7 is cleared again so that the second byte alone decides: 0x81 still lies in fe80::/10,
  // but the check wants exactly FE 80.
  Address[7] = 0;
  Address[1] = 0x81;
  EXPECT_FALSE(IsIp6LinkLocal(Address));
}

// RFC 1071, section 3: the words 0001 f203 f4f5 f6f7 sum to ddf2 with the end-around carry.
TEST(NetAddress, OnesComplementSumMatchesRfc1071) {
  const UINT16 Words[] = {0x0001, 0xF203, 0xF4F5, 0xF6F7};
  UINT16 Sum = 0;
  // The running sums are 0001, f204, then 1e6f9 folded to e6fa, then 1ddf1 folded to ddf2.
  for (UINT16 Word : Words) {
    Sum = AddOnesComplement16(Sum, Word);
  }
  EXPECT_EQ(Sum, 0xDDF2);
  // The byte-swapped words give the byte-swapped sum (byte-order independence, section 2.B).
  Sum = 0;
  for (UINT16 Word : Words) {
    // Word is promoted to int before the shift, so the cast is what drops the bits above 15.
    Sum = AddOnesComplement16(Sum, UINT16((Word >> 8) | (Word << 8)));
  }
  EXPECT_EQ(Sum, 0xF2DD);
  // 0xFFFF + 1 is 0x10000; the carry added back to 0 gives 1.
  EXPECT_EQ(AddOnesComplement16(0xFFFF, 0x0001), 0x0001);
  EXPECT_EQ(AddOnesComplement16(0x8000, 0x8000), 0x0001);
  EXPECT_EQ(AddOnesComplement16(0x1234, 0), 0x1234);
}

} // namespace
