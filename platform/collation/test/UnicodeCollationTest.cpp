// The Unicode collation protocols: patterns, comparison, case conversion and FAT names.
#include "platform/collation/CollationProtocols.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

EFI_UNICODE_COLLATION_PROTOCOL &C = UnicodeCollation2();

TEST(UnicodeCollation, MetaiMatchFollowsTheWildcardRules) {
  struct Case {
    const char16_t *String;
    const char16_t *Pattern;
    bool Matches;
  };
  const Case Cases[] = {
      {u"", u"", true},
      {u"", u"*", true},
      {u"", u"?", false},
      {u"a", u"", false},
      {u"README.TXT", u"*.txt", true},    // letters match without case
      {u"readme.txt", u"READ?E.*", true}, // '?' is exactly one character
      {u"readme", u"read?e?", false},
      {u"abc", u"a*c", true},
      {u"abc", u"a*b", false},
      {u"abcbc", u"a*bc", true}, // '*' gives back what the rest needs
      {u"ab", u"a**b*", true},
      {u"x.efi", u"[a-z].efi", true}, // a range
      {u"X.efi", u"[a-z].efi", true}, // ranges ignore case too
      {u"1.efi", u"[a-z].efi", false},
      {u"b", u"[abc]", true}, // a set of characters
      {u"d", u"[abc]", false},
      {u"-", u"[a-]", true},     // a '-' that ends the set is itself
      {u"q", u"[a-cp-r]", true}, // several ranges
      {u"*", u"[*]", true},      // metacharacters in a set are plain
      {u"a", u"[a", false},      // an unclosed set matches nothing
      {u"ab", u"[a-b]?", true},
      {u"\u00c4rger", u"\u00e4*", true}, // case folding beyond ASCII
      {u"\u03a9mega", u"\u03c9MEGA", true},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*a*a*c", false},
  };
  for (const Case &T : Cases) {
    SCOPED_TRACE(std::string(T.Pattern, T.Pattern + std::char_traits<char16_t>::length(T.Pattern)));
    EXPECT_EQ(bool(C.MetaiMatch(&C, T.String, T.Pattern)), T.Matches);
  }
}

TEST(UnicodeCollation, StriCollComparesWithoutCase) {
  struct Case {
    const char16_t *A;
    const char16_t *B;
    int Sign;
  };
  const Case Cases[] = {
      {u"abc", u"ABC", 0},       {u"abc", u"abd", -1}, {u"b", u"A", 1},
      {u"ab", u"abc", -1},       {u"", u"", 0},        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},
      {u"\u03a9", u"\u03c9", 0}, {u"a_", u"aZ", 1}, // compared in upper case: '_' sorts after the
                                                    // letters
  };
  for (const Case &T : Cases) {
    INTN R = C.StriColl(&C, T.A, T.B);
    EXPECT_EQ((R > 0) - (R < 0), T.Sign);
    INTN Back = C.StriColl(&C, T.B, T.A);
    EXPECT_EQ((Back > 0) - (Back < 0), -T.Sign);
  }
}

// StriColl against its plain form, both strings upper-cased by StrUpr and compared: the same
// value (not only the same sign) for every character against its own case forms and a few
// others (every ASCII character for the first 256), alone and after a common prefix.
TEST(UnicodeCollation, StriCollGivesThePlainFormsValueForEveryCharacter) {
  auto Plain = [](std::u16string A, std::u16string B) {
    C.StrUpr(&C, A.data());
    C.StrUpr(&C, B.data());
    size_t I = 0;
    while (A[I] != 0 && A[I] == B[I]) {
      ++I;
    }
    return INTN(A[I]) - INTN(B[I]);
  };
  size_t Mismatches = 0;
  for (char32_t Code = 1; Code <= 0xffff; ++Code) {
    char16_t Ch = char16_t(Code);
    std::u16string Upper(1, Ch), Lower(1, Ch);
    C.StrUpr(&C, Upper.data());
    C.StrLwr(&C, Lower.data());
    std::vector<char16_t> Partners{Ch,    Upper[0], Lower[0], 0x80, 0xff, 0x178,
                                   0x3a3, 0x3c2,    u'a',     u'Z', u'_', u'@'};
    for (char16_t Ascii = 1; Code < 0x100 && Ascii < 0x80; ++Ascii) {
      Partners.push_back(Ascii);
    }
    for (char16_t Other : Partners) {
      for (const auto &[A, B] :
           {std::pair{std::u16string(1, Ch), std::u16string(1, Other)},
            std::pair{u"ab" + std::u16string(1, Ch) + u"z", u"AB" + std::u16string(1, Other)}}) {
        if (C.StriColl(&C, A.c_str(), B.c_str()) != Plain(A, B) ||
            C.StriColl(&C, B.c_str(), A.c_str()) != Plain(B, A)) {
          ++Mismatches;
          ADD_FAILURE() << "characters " << unsigned(Ch) << " and " << unsigned(Other);
        }
      }
      if (Mismatches > 10) {
        return;
      }
    }
  }
}

TEST(UnicodeCollation, StrLwrAndStrUprConvertInPlace) {
  char16_t Text[] = u"Hello \u00c0\u00e9 Stra\u00dfe \u0178\u017d\u0416";
  C.StrLwr(&C, Text);
  EXPECT_EQ(std::u16string(Text), u"hello \u00e0\u00e9 stra\u00dfe \u00ff\u017e\u0436");
  C.StrUpr(&C, Text);
  EXPECT_EQ(std::u16string(Text), u"HELLO \u00c0\u00c9 STRA\u00dfE \u0178\u017d\u0416");
}

TEST(UnicodeCollation, FatToStrReadsOemNamesUpToSizeOrNul) {
  struct Case {
    std::string Fat;
    UINTN Size;
    std::u16string Text;
  };
  const Case Cases[] = {
      {"README  ", 8, u"README  "},
      {"ABCDEFGH", 3, u"ABC"},
      {std::string("AB\0CD", 5), 5, u"AB"},
      {"\x80\xe1\x9c", 3, u"\u00c7\u00df\u00a3"}, // code page 437 upper half
      {"X", 0, u""},
  };
  for (const Case &T : Cases) {
    std::vector<char16_t> Out(T.Size + 1, u'#');
    C.FatToStr(&C, T.Size, T.Fat.data(), Out.data());
    EXPECT_EQ(std::u16string(Out.data()), T.Text);
  }
}

TEST(UnicodeCollation, StrToFatUpperCasesAndReportsSubstitutions) {
  struct Case {
    const char16_t *Text;
    UINTN Size;
    std::string Fat;
    bool Substituted;
  };
  const Case Cases[] = {
      {u"readme", 8, "README", false},
      {u"a+b", 8, "A_B", true},    // not allowed in short names
      {u"a.b c", 8, "ABC", false}, // dots and spaces are dropped
      {u"\u00e9t\u00e9", 8, "\x90T\x90", false},
      {u"\u00e1", 8, "\xa0", false}, // no upper case in the code page: kept as is
      {u"\u20ac", 8, "_", true},     // not in the code page
      {u"x\x01", 8, "X_", true},     // control characters
      {u"toolongname", 8, "TOOLONGN", false},
  };
  for (const Case &T : Cases) {
    char Fat[16];
    std::memset(Fat, '#', sizeof Fat);
    EXPECT_EQ(bool(C.StrToFat(&C, T.Text, T.Size, Fat)), T.Substituted);
    EXPECT_EQ(std::string(Fat, T.Fat.size()), T.Fat);
    EXPECT_EQ(Fat[T.Fat.size()], '#'); // nothing written past the name
  }
}

TEST(UnicodeCollation, BothProtocolsNameTheirLanguageAndAreInstalled) {
  EXPECT_STREQ(UnicodeCollation().SupportedLanguages, "eng");
  EXPECT_STREQ(UnicodeCollation2().SupportedLanguages, "en");

  static std::vector<std::pair<EFI_GUID, void *>> Installed;
  static int Handle;
  Installed.clear();
  EFI_BOOT_SERVICES Bs{};
  Bs.InstallProtocolInterface = [](EFI_HANDLE *H, const EFI_GUID *Guid, EFI_INTERFACE_TYPE,
                                   VOID *Interface) EFIAPI -> EFI_STATUS {
    if (*H == nullptr) {
      *H = &Handle;
    }
    Installed.push_back({*Guid, Interface});
    return EFI_SUCCESS;
  };
  ASSERT_EQ(InstallCollationProtocols(&Bs), EFI_SUCCESS);
  ASSERT_EQ(Installed.size(), 2u);
  EXPECT_TRUE(Installed[0].first == EFI_UNICODE_COLLATION_PROTOCOL_GUID);
  EXPECT_EQ(Installed[0].second, &UnicodeCollation());
  EXPECT_TRUE(Installed[1].first == EFI_UNICODE_COLLATION_PROTOCOL2_GUID);
  EXPECT_EQ(Installed[1].second, &UnicodeCollation2());
}

TEST(UnicodeCollation, ThePlatformPublishesBothProtocolsAtStartUp) {
  EFI_BOOT_SERVICES &Bs = CreatePlatform().BootServices;
  void *Found = nullptr;
  ASSERT_EQ(Bs.LocateProtocol(&EFI_UNICODE_COLLATION_PROTOCOL_GUID, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &UnicodeCollation());
  ASSERT_EQ(Bs.LocateProtocol(&EFI_UNICODE_COLLATION_PROTOCOL2_GUID, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &UnicodeCollation2());
}

} // namespace
} // namespace platform
