// The string protocol over string packages of our generator and of other sources: lookups per
// language, the block types, new and changed strings, and refused packages.
#include "platform/hii/test/HiiFixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace hiitest {
namespace {

// en-US and fr-FR, as the generator lays them out: ids 1 and 2, then the language's own name.
Bytes TwoLanguageList() {
  // Ids are not stored in the blocks; they follow from position. Hello is 1, Bye 2 and English 3,
  // and the tests below rely on that order in both languages.
  Bytes En = Ucs2Block(u"Hello");
  Bytes E2 = Ucs2Block(u"Bye");
  Bytes E3 = Ucs2Block(u"English");
  En.insert(En.end(), E2.begin(), E2.end());
  En.insert(En.end(), E3.begin(), E3.end());
  En.push_back(EFI_HII_SIBT_END);
  Bytes Fr = Ucs2Block(u"Bonjour");
  Bytes F2 = Ucs2Block(u"Salut");
  Bytes F3 = Ucs2Block(u"Fran\u00e7ais");
  Fr.insert(Fr.end(), F2.begin(), F2.end());
  Fr.insert(Fr.end(), F3.begin(), F3.end());
  Fr.push_back(EFI_HII_SIBT_END);
  // The first tag is the package's own language, the one GetLanguages lists; fr-CA behind the
  // semicolon comes back from GetSecondaryLanguages alone. The 3 matches the id at which the
  // language's name stands.
  return PackageList({StringPackage("en-US", En, 3), StringPackage("fr-FR;fr-CA", Fr, 3)});
}

TEST_F(HiiTest, TwoLanguagePackageAnswersEachLanguageAndRefusesAMissingOne) {
  EFI_HII_HANDLE H = Publish(TwoLanguageList());
  EXPECT_EQ(Get(H, "en-US", 1), u"Hello");
  EXPECT_EQ(Get(H, "fr-FR", 1), u"Bonjour");
  EXPECT_EQ(Get(H, "FR-fr", 2), u"Salut"); // tags compare without case
  EXPECT_EQ(Get(H, "fr-FR", 3), u"Fran\u00e7ais");
  EXPECT_EQ(Languages(H), "en-US;fr-FR");

  EFI_STATUS S;
  // A language the list lacks and an id no package has are told apart: the first gives
  // EFI_INVALID_LANGUAGE, the second EFI_NOT_FOUND.
  Get(H, "de-DE", 1, &S);
  EXPECT_EQ(S, EFI_INVALID_LANGUAGE);
  Get(H, "en", 1, &S); // no prefix matching: choosing a fallback is the caller's business
  EXPECT_EQ(S, EFI_INVALID_LANGUAGE);
  // Id 4 is one past the last string, and 0 lies below the first id, which is 1.
  Get(H, "en-US", 4, &S);
  EXPECT_EQ(S, EFI_NOT_FOUND);
  Get(H, "en-US", 0, &S);
  EXPECT_EQ(S, EFI_NOT_FOUND);
  // The address of a local variable stands in for a handle the database never gave out, so it must
  // be refused as unknown.
  Get(reinterpret_cast<EFI_HII_HANDLE>(&S), "en-US", 1, &S);
  EXPECT_EQ(S, EFI_NOT_FOUND);
}

TEST_F(HiiTest, GetStringSizesTheBufferAndChecksItsArguments) {
  EFI_HII_HANDLE H = Publish(TwoLanguageList());
  CHAR16 Buf[16];
  UINTN Size = 11; // one byte short of "Hello" and its terminator
  EXPECT_EQ(Strings->GetString(Strings, "en-US", H, 1, Buf, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // Sizes are in bytes and count the terminator: (5 + 1) * 2 = 12. The refused call has written
  // that back, so the next one passes Size on unchanged and succeeds.
  EXPECT_EQ(Size, 12u);
  EXPECT_EQ(Strings->GetString(Strings, "en-US", H, 1, Buf, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buf), u"Hello");
  // A null buffer is an error when Size claims room behind it. With Size 0, as in the GetLanguages
  // call below, it is a valid way to ask for the size.
  Size = 4;
  EXPECT_EQ(Strings->GetString(Strings, "en-US", H, 1, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Strings->GetString(Strings, nullptr, H, 1, Buf, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Strings->GetString(Strings, "en-US", H, 1, Buf, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  Size = 0;
  EXPECT_EQ(Strings->GetLanguages(Strings, H, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  // sizeof of the literal counts its terminating zero, as the protocol does: 11 characters and one
  // more make 12.
  EXPECT_EQ(Size, sizeof("en-US;fr-FR"));
}

TEST_F(HiiTest, SecondaryLanguagesComeFromThePackagesLanguageField) {
  EFI_HII_HANDLE H = Publish(TwoLanguageList());
  char Buf[32];
  UINTN Size = sizeof Buf;
  EXPECT_EQ(Strings->GetSecondaryLanguages(Strings, H, "fr-FR", Buf, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Buf, "fr-CA");
  // Size is both input and output, so it is set again before each call.
  Size = sizeof Buf;
  // A language without secondary ones is a success with an empty text, unlike a language that is
  // missing from the list.
  EXPECT_EQ(Strings->GetSecondaryLanguages(Strings, H, "en-US", Buf, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Buf, "");
  Size = sizeof Buf;
  EXPECT_EQ(Strings->GetSecondaryLanguages(Strings, H, "de-DE", Buf, &Size), EFI_INVALID_LANGUAGE);
  Size = 1;
  EXPECT_EQ(Strings->GetSecondaryLanguages(Strings, H, "fr-FR", Buf, &Size), EFI_BUFFER_TOO_SMALL);
  // The five characters of "fr-CA" and the terminator. These are 8-bit characters, so here the
  // count equals the bytes.
  EXPECT_EQ(Size, 6u);
}

TEST_F(HiiTest, NewStringReservesItsIdInEveryLanguageAndSetStringFillsIt) {
  EFI_HII_HANDLE H = Publish(TwoLanguageList());
  EFI_STRING_ID Id = 0;
  std::u16string Text = u"Added";
  ASSERT_EQ(Strings->NewString(Strings, H, &Id, "en-US", nullptr, Text.data(), nullptr),
            EFI_SUCCESS);
  // The list ends at id 3 in both languages, so the new string gets 4.
  EXPECT_EQ(Id, 4);
  EXPECT_EQ(Get(H, "en-US", 4), u"Added");
  EFI_STATUS S;
  Get(H, "fr-FR", 4, &S);
  // Id 4 gave EFI_NOT_FOUND before NewString ran. Now that it exists in English, a French lookup
  // blames the language instead, which tells the caller that a translation is missing rather than
  // the string.
  EXPECT_EQ(S, EFI_INVALID_LANGUAGE); // reserved there, not yet set

  std::u16string French = u"Ajout\u00e9";
  ASSERT_EQ(Strings->SetString(Strings, H, Id, "fr-FR", French.data(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(H, "fr-FR", 4), French);
  EXPECT_EQ(Get(H, "en-US", 4), u"Added");
  EXPECT_EQ(Get(H, "fr-FR", 1), u"Bonjour"); // the others are untouched

  // The next id is above the reserved one in every language; ids past the end cannot be set.
  EFI_STRING_ID Next = 0;
  ASSERT_EQ(Strings->NewString(Strings, H, &Next, "fr-FR", nullptr, French.data(), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Next, 5);
  // Ids 4 and 5 are now taken, so 6 is the first one past the end.
  EXPECT_EQ(Strings->SetString(Strings, H, 6, "en-US", Text.data(), nullptr), EFI_NOT_FOUND);
  // SetString changes existing packages and adds no language, in contrast to NewString, which does
  // when given an unknown one.
  EXPECT_EQ(Strings->SetString(Strings, H, 1, "de-DE", Text.data(), nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Strings->SetString(Strings, H, 1, "en-US", nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// Strings are read many times between changes; every change to the list shows at once.
TEST_F(HiiTest, StringsReadBeforeAChangeOfTheListShowTheChange) {
  EFI_HII_HANDLE H = Publish(TwoLanguageList());
  // This read must come before the change: if the implementation kept anything from it, the second
  // read would return the stale Hello.
  ASSERT_EQ(Get(H, "en-US", 1), u"Hello");
  std::u16string Changed = u"Howdy";
  ASSERT_EQ(Strings->SetString(Strings, H, 1, "en-US", Changed.data(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(H, "en-US", 1), u"Howdy");

  EFI_STRING_ID Id = 0;
  std::u16string Hallo = u"Hallo";
  ASSERT_EQ(Strings->NewString(Strings, H, &Id, "de-DE", nullptr, Hallo.data(), nullptr),
            EFI_SUCCESS);
  // The package NewString adds for German goes behind the existing ones, so the language order
  // stays stable for callers.
  EXPECT_EQ(Languages(H), "en-US;fr-FR;de-DE");
  EXPECT_EQ(Get(H, "de-DE", Id), u"Hallo");

  // An update that brings a string package replaces all three.
  Bytes Blocks = Ucs2Block(u"Replaced");
  Blocks.push_back(EFI_HII_SIBT_END);
  Bytes Update = PackageList({StringPackage("en-GB", Blocks, 1)});
  ASSERT_EQ(Database->UpdatePackageList(Database, H, AsList(Update)), EFI_SUCCESS);
  EXPECT_EQ(Languages(H), "en-GB");
  EXPECT_EQ(Get(H, "en-GB", 1), u"Replaced");
  EFI_STATUS S;
  Get(H, "en-US", 1, &S);
  // The old languages are gone together with their packages; nothing read earlier through this
  // handle may still answer.
  EXPECT_EQ(S, EFI_INVALID_LANGUAGE);

  // A list published after another was removed answers with its own strings, wherever its
  // record lands.
  ASSERT_EQ(Database->RemovePackageList(Database, H), EFI_SUCCESS);
  EFI_HII_HANDLE Again = Publish(TwoLanguageList());
  EXPECT_EQ(Get(Again, "en-US", 1), u"Hello");
  EXPECT_EQ(Languages(Again), "en-US;fr-FR");
}

TEST_F(HiiTest, NewStringInAnUnknownLanguageAddsAPackageWithItsName) {
  EFI_HII_HANDLE H = Publish(TwoLanguageList());
  EFI_STRING_ID Id = 0;
  std::u16string Text = u"Hallo";
  ASSERT_EQ(Strings->NewString(Strings, H, &Id, "de-DE", u"Deutsch", Text.data(), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Id, 4);
  EXPECT_EQ(Languages(H), "en-US;fr-FR;de-DE");
  EXPECT_EQ(Get(H, "de-DE", 4), u"Hallo");
  // The language's name is stored right behind the new string, so one call uses two ids in the
  // German package: 4 for the text and 5 for the name.
  EXPECT_EQ(Get(H, "de-DE", 5), u"Deutsch");
  EFI_STATUS S;
  Get(H, "de-DE", 1, &S);
  // Ids 1 to 3 exist in the other languages but have no German text, hence the language error and
  // not EFI_NOT_FOUND.
  EXPECT_EQ(S, EFI_INVALID_LANGUAGE);
}

TEST_F(HiiTest, EditedPackagesExportAndLoadAgain) {
  EFI_HII_HANDLE H = Publish(TwoLanguageList());
  EFI_STRING_ID Id = 0;
  std::u16string Text = u"Kept";
  ASSERT_EQ(Strings->NewString(Strings, H, &Id, "en-US", nullptr, Text.data(), nullptr),
            EFI_SUCCESS);
  // The first call, with no room at all, fetches the size; the second fills a buffer of exactly
  // that many bytes.
  UINTN Size = 0;
  ASSERT_EQ(Database->ExportPackageLists(Database, H, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes Exported(Size);
  ASSERT_EQ(Database->ExportPackageLists(Database, H, &Size, AsList(Exported)), EFI_SUCCESS);
  // The original goes before its copy is published, so the answers below can come from the
  // exported bytes alone.
  ASSERT_EQ(Database->RemovePackageList(Database, H), EFI_SUCCESS);
  EFI_HII_HANDLE Again = Publish(Exported);
  EXPECT_EQ(Get(Again, "en-US", Id), u"Kept");
  EXPECT_EQ(Get(Again, "fr-FR", 2), u"Salut");
  // The id reserved in French survives the trip: the next new string does not reuse it.
  EFI_STRING_ID Next = 0;
  ASSERT_EQ(Strings->NewString(Strings, Again, &Next, "fr-FR", nullptr, Text.data(), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Next, Id + 1);
}

// A package with every block type a foreign producer may use.
Bytes OtherSourcesList() {
  // The blocks are appended in id order, and the number behind each is the id it receives. A block
  // that takes more or fewer ids than intended shifts every string after it, and the test's
  // lookups would then fail.
  Bytes B;
  auto Add = [&](Bytes X) { B.insert(B.end(), X.begin(), X.end()); };
  Add(Ucs2Block(u"one"));                 // 1
  // A skip block holds no text but moves the next id on by its count, so the following block is
  // number 4.
  Add({EFI_HII_SIBT_SKIP1, 2});           // 2, 3 absent
  Add({EFI_HII_SIBT_DUPLICATE, 1, 0});    // 4 = 1
  // The count is 16 bits, low byte first. The two texts follow back to back, without block headers
  // of their own.
  Add({EFI_HII_SIBT_STRINGS_UCS2, 2, 0}); // 5, 6
  Add(Ucs2z(u"five"));
  Add(Ucs2z(u"six"));
  // The count is 0x0100, low byte first, so 256 ids are passed over: 7 + 256 = 263 is the next
  // one.
  Add({EFI_HII_SIBT_SKIP2, 0x00, 0x01});         // 7 .. 262 absent
  // The length byte covers the whole block: type, second type, the length itself and two bytes of
  // data make 5. Extensions take no id.
  Add({EFI_HII_SIBT_EXT1, 0x77, 5, 0xAA, 0xBB}); // an unknown extension, skipped
  // A font, then strings in it: one UCS-2, one compressed.
  Bytes Font = {EFI_HII_SIBT_EXT2, EFI_HII_SIBT_FONT, 0, 0, 3, 19, 0, 1, 0, 0, 0};
  Bytes Name = Ucs2z(u"Sys");
  Font.insert(Font.end(), Name.begin(), Name.end());
  // The length can be filled in only once the name is appended. It counts the whole block, 11
  // fixed bytes and 8 for "Sys" with its terminator, so 19, which fits the low byte.
  Font[2] = UINT8(Font.size());
  Add(Font);
  // The 3 is the font id declared in the block above, not a count; the text takes its size, style
  // and name from there.
  Add({EFI_HII_SIBT_STRING_UCS2_FONT, 3}); // 263
  Add(Ucs2z(u"bold"));
  // 264: compressed: ASCII, a byte of the default window 0 (U+00E9), a quoted unit.
  Add({EFI_HII_SIBT_STRING_SCSU_FONT, 3, 'c', 'a', 'f', 0xE9, 0x0E, 0x20, 0xAC, 0});
  // 265 .. 266: two compressed texts, the second switching to the Cyrillic window.
  Add({EFI_HII_SIBT_STRINGS_SCSU, 2, 0, 'o', 'k', 0, 0x12, 0x90, 0xB0, 0});
  Add({EFI_HII_SIBT_END});
  return PackageList({StringPackage("en-US", B)});
}

TEST_F(HiiTest, StringBlocksOfOtherSourcesDecode) {
  EFI_HII_HANDLE H = Publish(OtherSourcesList());

  EXPECT_EQ(Get(H, "en-US", 1), u"one");
  EXPECT_EQ(Get(H, "en-US", 4), u"one");
  EXPECT_EQ(Get(H, "en-US", 5), u"five");
  EXPECT_EQ(Get(H, "en-US", 6), u"six");
  // Finding this text at 263 shows that the wide skip was counted in full and that the extension
  // and font blocks used no id.
  EXPECT_EQ(Get(H, "en-US", 263), u"bold");
  // 0xE9 is 0x69 into the window that starts at U+0080, giving U+00E9. The two bytes after the
  // quote tag 0x0E form one unit, high byte first: U+20AC.
  EXPECT_EQ(Get(H, "en-US", 264), u"caf\u00e9\u20ac");
  EXPECT_EQ(Get(H, "en-US", 265), u"ok");
  // The tag 0x12 selects the window at U+0400, so 0x90 becomes 0x0400 + 0x10 = U+0410 and 0xB0
  // becomes U+0430.
  EXPECT_EQ(Get(H, "en-US", 266), u"\u0410\u0430");
  // Both ids of the short skip, the two ends of the long one, and the first id past the last
  // string.
  for (EFI_STRING_ID Absent : {2, 3, 7, 262, 267}) {
    EFI_STATUS S;
    Get(H, "en-US", Absent, &S);
    EXPECT_EQ(S, EFI_NOT_FOUND) << Absent;
  }

  CHAR16 Buf[8];
  UINTN Size = sizeof Buf;
  EFI_FONT_INFO *Info = nullptr;
  ASSERT_EQ(Strings->GetString(Strings, "en-US", H, 263, Buf, &Size, &Info), EFI_SUCCESS);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->FontSize, 19);
  EXPECT_EQ(Info->FontStyle, EFI_HII_FONT_STYLE_BOLD);
  EXPECT_EQ(std::u16string(Info->FontName), u"Sys");
  // The font information is a pool allocation that passes to the caller, so the test frees it
  // after each call that returns one.
  Bs.FreePool(Info);
  Size = sizeof Buf;
  ASSERT_EQ(Strings->GetString(Strings, "en-US", H, 1, Buf, &Size, &Info), EFI_SUCCESS);
  // Info still holds the pointer freed above, so this also checks that the call overwrites it with
  // null for a string without a font.
  EXPECT_EQ(Info, nullptr);

  // A change re-encodes the package; the font stays with its string.
  std::u16string Text = u"uno";
  ASSERT_EQ(Strings->SetString(Strings, H, 1, "en-US", Text.data(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(H, "en-US", 1), u"uno");
  // Id 4 was a duplicate of id 1, yet it keeps the old text: changing a string must not change
  // others that referred to it.
  EXPECT_EQ(Get(H, "en-US", 4), u"one");
  EXPECT_EQ(Get(H, "en-US", 264), u"caf\u00e9\u20ac");
  Size = sizeof Buf;
  ASSERT_EQ(Strings->GetString(Strings, "en-US", H, 264, Buf, &Size, &Info), EFI_SUCCESS);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(std::u16string(Info->FontName), u"Sys");
  Bs.FreePool(Info);
}

TEST_F(HiiTest, MalformedStringPackagesAreRefused) {
  struct Case {
    const char *What;
    Bytes Package;
    EFI_STATUS Status;
  };
  // The smallest well-formed package: one text, an empty second unit pair as terminator, and the
  // end block. The variants below each damage one property of such a package.
  Bytes Good = StringPackage("en-US", {EFI_HII_SIBT_STRING_UCS2, 'A', 0, 0, 0, EFI_HII_SIBT_END});
  Bytes LongHeader = Good;
  // Offset 4, right behind the 4-byte package header, holds the length of the string header. One
  // more than the whole package is the smallest value that is too long.
  platform::hii::Write32(LongHeader.data() + 4, UINT32(Good.size() + 1));
  Bytes NoLanguageEnd = Good;
  // The language text starts at offset 46, so a header of 48 bytes covers just "en" and no
  // terminator.
  platform::hii::Write32(NoLanguageEnd.data() + 4, 48); // header ends inside "en-US"
  Bytes Windowed = StringPackage("en-US", {EFI_HII_SIBT_STRING_SCSU, 'A', 0, EFI_HII_SIBT_END});
  // Offset 12 is where the package's own window table begins. The package is still well formed,
  // which is why EFI_UNSUPPORTED is expected and not EFI_INVALID_PARAMETER.
  Windowed[12] = 0x80;
  // Some cases turn on a single number. The second extension states 1 byte although its header
  // alone takes 3. The first states 0x40 bytes where 5 are left. For the id limit, a skip of
  // 0xFFFF uses up ids 1 to 65535, so the further skip of 1 goes past what a 16-bit id can hold.
  std::vector<Case> Cases = {
      {"a text without its terminator",
       StringPackage("en-US", {EFI_HII_SIBT_STRING_UCS2, 'A', 0, 'B'}), EFI_INVALID_PARAMETER},
      {"blocks without an end block", StringPackage("en-US", Ucs2Block(u"A")),
       EFI_INVALID_PARAMETER},
      {"an unknown block type", StringPackage("en-US", {0x55, EFI_HII_SIBT_END}),
       EFI_INVALID_PARAMETER},
      {"a count running past the package",
       StringPackage("en-US", {EFI_HII_SIBT_STRINGS_UCS2, 3, 0, 'A', 0, 0, 0, EFI_HII_SIBT_END}),
       EFI_INVALID_PARAMETER},
      {"a skip cut short", StringPackage("en-US", {EFI_HII_SIBT_SKIP2, 1}), EFI_INVALID_PARAMETER},
      {"an extension longer than the package",
       StringPackage("en-US", {EFI_HII_SIBT_EXT2, 0x77, 0x40, 0, EFI_HII_SIBT_END}),
       EFI_INVALID_PARAMETER},
      {"an extension shorter than its header",
       StringPackage("en-US", {EFI_HII_SIBT_EXT1, 0x77, 1, EFI_HII_SIBT_END}),
       EFI_INVALID_PARAMETER},
      {"more than 65535 ids",
       StringPackage("en-US",
                     {EFI_HII_SIBT_SKIP2, 0xFF, 0xFF, EFI_HII_SIBT_SKIP1, 1, EFI_HII_SIBT_END}),
       EFI_INVALID_PARAMETER},
      {"compressed text with a reserved tag",
       StringPackage("en-US", {EFI_HII_SIBT_STRING_SCSU, 0x0C, 'A', 0, EFI_HII_SIBT_END}),
       EFI_INVALID_PARAMETER},
      {"compressed text without its terminator",
       StringPackage("en-US", {EFI_HII_SIBT_STRING_SCSU, 'A', 'B'}), EFI_INVALID_PARAMETER},
      {"a header longer than the package", LongHeader, EFI_INVALID_PARAMETER},
      {"a language running past the header", NoLanguageEnd, EFI_INVALID_PARAMETER},
      {"compressed text under a package's own windows", Windowed, EFI_UNSUPPORTED},
  };
  for (const Case &C : Cases) {
    Bytes List = PackageList({C.Package});
    EFI_HII_HANDLE H = nullptr;
    EXPECT_EQ(Database->NewPackageList(Database, AsList(List), nullptr, &H), C.Status) << C.What;
  }
  // The undamaged package must load, otherwise the refusals above could come from something all
  // the cases share.
  Bytes List = PackageList({Good});
  EFI_HII_HANDLE H = nullptr;
  EXPECT_EQ(Database->NewPackageList(Database, AsList(List), nullptr, &H), EFI_SUCCESS);
}

TEST_F(HiiTest, TheGeneratorsPackageListLoadsAndAnswers) {
  // The file is a product of the generator's own test build and must exist before this test runs.
  // Binary mode keeps its bytes unchanged.
  std::ifstream File(FW_GEN_DIR "/tests/build/hello/HelloStrings.hpl", std::ios::binary);
  ASSERT_TRUE(File.good());
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  Bytes List((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  EFI_HII_HANDLE H = Publish(List);
  ASSERT_NE(H, nullptr);
  EXPECT_EQ(Languages(H), "en-US;fr-FR");
  EXPECT_EQ(Get(H, "en-US", 1), u"Hello\r\n");
  EXPECT_EQ(Get(H, "fr-FR", 1), u"Bonjour\r\n");
  EXPECT_EQ(Get(H, "en-US", 2), u"He said \"yes\"\ttab");
  EXPECT_EQ(Get(H, "fr-FR", 2), u"He said \"yes\"\ttab"); // taken from the first language
  EXPECT_EQ(Get(H, "fr-FR", 3), u"premier second");
  EXPECT_EQ(Get(H, "fr-FR", 4), u"Fran\u00e7ais"); // the language's own name comes last
  EXPECT_EQ(Get(H, "en-US", 4), u"English");
}

} // namespace
} // namespace hiitest

namespace hiitest {
namespace {

// Publishes List and, when the database takes it, reads back everything it can; a list the
// database takes must be one it can serve without reading outside it.
void Exercise(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_STRING_PROTOCOL *Strings,
              const Bytes &List) {
  EFI_HII_HANDLE H = nullptr;
  // Refusal is a good outcome for a damaged list, and nothing was stored that would need removing.
  if (EFI_ERROR(Database->NewPackageList(Database, AsList(List), nullptr, &H))) {
    return;
  }
  char Languages[256] = {};
  // The byte held back stays zero, so strtok finds an end even if the call fills the rest.
  UINTN Size = sizeof Languages - 1;
  if (!EFI_ERROR(Strings->GetLanguages(Strings, H, Languages, &Size))) {
    // strtok cuts the buffer in place and remembers its position between calls, so the loop body
    // must not use strtok itself.
    for (char *L = std::strtok(Languages, ";"); L != nullptr; L = std::strtok(nullptr, ";")) {
      // The ids cover the start of both source lists and the area around the long skip in
      // OtherSourcesList, including one id past its end.
      for (EFI_STRING_ID Id : {1, 2, 3, 4, 5, 6, 262, 263, 264, 265, 266, 267}) {
        CHAR16 Text[64];
        Size = sizeof Text;
        // The status is ignored on purpose: a damaged string may well fail, and what counts is
        // that the attempt stays within the list.
        Strings->GetString(Strings, L, H, Id, Text, &Size, nullptr);
      }
    }
  }
  Size = 0;
  if (Database->ExportPackageLists(Database, H, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
    Bytes Out(Size);
    // Once the database has named a size, an export into exactly that many bytes has to succeed.
    EXPECT_EQ(Database->ExportPackageLists(Database, H, &Size, AsList(Out)), EFI_SUCCESS);
  }
  // Removing the list lets the next damaged one start from the same database state.
  EXPECT_EQ(Database->RemovePackageList(Database, H), EFI_SUCCESS);
}

TEST_F(HiiTest, DamagedAndTruncatedListsAreRefusedOrServedWithinTheirBytes) {
  std::ifstream File(FW_GEN_DIR "/tests/build/hello/HelloStrings.hpl", std::ios::binary);
  ASSERT_TRUE(File.good());
  const Bytes Good((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  // Every byte replaced by values that hit lengths, block types and terminators.
  for (const Bytes &Original : {Good, OtherSourcesList()}) {
    for (size_t I = 0; I < Original.size(); ++I) {
      for (UINT8 V : {0x00, 0x01, 0x0F, 0x14, 0x7F, 0xFF}) {
        // A fresh copy for each value keeps the damage to one byte at a time.
        Bytes L = Original;
        L[I] = V;
        Exercise(Database, Strings, L);
      }
    }
  }
  // Every shorter list whose header claims just the bytes there are: no end package, so none
  // may be taken.
  for (size_t N = sizeof(EFI_HII_PACKAGE_LIST_HEADER); N < Good.size(); ++N) {
    Bytes L(Good.begin(), Good.begin() + N);
    // The list's length field follows the 16-byte GUID. It is corrected to N so that the missing
    // end package is the reason for the refusal, not a length that disagrees with the bytes.
    platform::hii::Write32(L.data() + 16, UINT32(N));
    EFI_HII_HANDLE H = nullptr;
    EXPECT_EQ(Database->NewPackageList(Database, AsList(L), nullptr, &H), EFI_INVALID_PARAMETER)
        << N;
  }
}

} // namespace
} // namespace hiitest
