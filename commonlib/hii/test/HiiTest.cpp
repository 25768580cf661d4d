// Package lists, languages and strings over the hosted platform's HII database and string
// protocol, and the layout of a built package list as the database receives it.
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"

#include "commonlib/hii/test/EnglishOnlyStrings.h"
#include "commonlib/hii/test/GreetingsStrings.h"
#include "commonlib/hii/test/KeywordsStrings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the package list, language and string routines against a newly created hosted platform and
// compares their results as plain text. The fixture builds the platform, captures its service
// tables and finds the HII protocols before a test body starts. The string tests publish a
// generated package and then look up, store or withdraw through the returned handle. The package
// list tests instead point ModuleHiiDatabase at a recorder and check the raw bytes it received.
// Returned pool strings pass through Take, which copies and then releases them; the narrowing
// keeps one byte per character, so it suits ASCII text.
std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; *Text != 0; ++Text) {
    Out.push_back(char(*Text));
  }
  return Out;
}

// Takes a pool string as text, "<none>" for NULL.
std::string Take(CHAR16 *Text) {
  if (Text == nullptr) {
    return "<none>";
  }
  std::string Out = Narrow(Text);
  ReleasePool(Text);
  return Out;
}

std::string Take(CHAR8 *Text) {
  if (Text == nullptr) {
    return "<none>";
  }
  std::string Out(Text);
  ReleasePool(Text);
  return Out;
}

struct HiiFixture : ::testing::Test {
  platform::Platform *P = nullptr;
  // The order matters: the tables can be captured only once the platform exists, and the protocol
  // search comes after the capture. A failed ASSERT here keeps the test body from running with
  // null protocols.
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(platform::ConfigureRuntime({}, Error)) << Error;
    P = &platform::CreatePlatform();
    CaptureServiceTables(nullptr, &P->SystemTable);
    CaptureRuntimeServices(nullptr, &P->SystemTable);
    ASSERT_EQ(FindHiiProtocols(nullptr, &P->SystemTable), EFI_SUCCESS);
    ASSERT_NE(ModuleHiiString, nullptr);
    ASSERT_NE(ModuleHiiDatabase, nullptr);
  }

  // Size is passed separately from the text so that a test can store the value without its
  // terminator, for example "fr-FR" with 5 bytes instead of 6.
  void SetPlatformLang(const void *Data, size_t Size) {
    ASSERT_EQ(P->RuntimeServices.SetVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE,
                                             EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                 EFI_VARIABLE_RUNTIME_ACCESS,
                                             Size, const_cast<void *>(Data)),
              EFI_SUCCESS);
  }
};

using HiiStringTest = HiiFixture;

TEST_F(HiiStringTest, PublishedListReportsItsLanguagesAndWithdrawsOnce) {
  EFI_HII_HANDLE Handle =
      PublishHiiPackageList(&GreetingsPackageListGuid, nullptr, GreetingsStringPackages, nullptr);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(Take(ListHiiLanguages(Handle)), "en-US;fr-FR");
  EXPECT_EQ(WithdrawHiiPackageList(Handle), EFI_SUCCESS);
  // The handle is dead after the first withdrawal. A second withdrawal must fail, and the language
  // list and string lookup must give NULL instead of stale data.
  EXPECT_NE(WithdrawHiiPackageList(Handle), EFI_SUCCESS);
  EXPECT_EQ(Take(ListHiiLanguages(Handle)), "<none>");
  EXPECT_EQ(Take(LookUpHiiString(Handle, STR_HELLO, "en-US")), "<none>");
}

TEST_F(HiiStringTest, PublishingWithoutADatabaseGivesNoListInsteadOfACrash) {
  EFI_HII_DATABASE_PROTOCOL *Saved = ModuleHiiDatabase;
  ModuleHiiDatabase = nullptr;
  // EXPECT rather than ASSERT lets the test go on after a failure, so the saved database pointer
  // is put back either way.
  EXPECT_EQ(
      PublishHiiPackageList(&GreetingsPackageListGuid, nullptr, GreetingsStringPackages, nullptr),
      nullptr);
  ModuleHiiDatabase = Saved;
}

TEST_F(HiiStringTest, LookUpTakesCallerThenPlatformThenFirstLanguage) {
  EFI_HII_HANDLE Handle =
      PublishHiiPackageList(&GreetingsPackageListGuid, nullptr, GreetingsStringPackages, nullptr);
  ASSERT_NE(Handle, nullptr);
  // Each row sets up the platform language, asks for one string and names the text that must win.
  // With "fr-FR" set, a caller asking for "en-GB" still gets "Hello", because en-US shares its
  // primary language and the caller is served before the platform. A caller asking for "ja"
  // matches nothing, so the platform's French answers with "Bonjour".
  struct Case {
    const char *Name;
    const char *PlatformLang; // NULL: unset
    size_t PlatformLangSize;  // bytes stored; without the NUL when shorter than the text (the
                              // value read is then followed by whatever the pool holds)
    const char *Language;
    EFI_STRING_ID Id;
    const char *Expected;
  } Cases[] = {
      {"unset, no language: first", nullptr, 0, nullptr, STR_HELLO, "Hello"},
      {"unset, caller fr", nullptr, 0, "fr", STR_HELLO, "Bonjour"},
      {"unset, caller unknown: first", nullptr, 0, "de-DE", STR_BYE, "Goodbye"},
      {"set fr-FR, no language", "fr-FR", 6, nullptr, STR_BYE, "Au revoir"},
      {"set fr-FR, caller en-GB", "fr-FR", 6, "en-GB", STR_HELLO, "Hello"},
      {"set fr-FR, caller unknown", "fr-FR", 6, "ja", STR_HELLO, "Bonjour"},
      {"set fr-FR without NUL", "fr-FR", 5, nullptr, STR_HELLO, "Bonjour"},
      {"set fr without NUL", "fr", 2, nullptr, STR_HELLO, "Bonjour"},
      {"set but unknown: first", "de-DE", 6, nullptr, STR_HELLO, "Hello"},
      {"unknown string id", nullptr, 0, nullptr, 99, "<none>"},
  };
  for (const Case &C : Cases) {
    if (C.PlatformLang != nullptr) {
      SetPlatformLang(C.PlatformLang, C.PlatformLangSize);
    } else {
      // A size of 0 deletes the variable, so a value stored by an earlier row cannot leak into
      // this one. The status is ignored because there may be nothing to delete.
      P->RuntimeServices.SetVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
    }
    EXPECT_EQ(Take(LookUpHiiString(Handle, C.Id, C.Language)), C.Expected) << C.Name;
  }
  WithdrawHiiPackageList(Handle);
}

TEST_F(HiiStringTest, SingleLanguagePackageAnswersInItsLanguage) {
  EFI_HII_HANDLE Handle = PublishHiiPackageList(&EnglishOnlyPackageListGuid, nullptr,
                                                EnglishOnlyStringPackages, nullptr);
  ASSERT_NE(Handle, nullptr);
  // The platform asks for French, which this package lacks, so the lookup without a language has
  // to fall through to the package's first language.
  SetPlatformLang("fr-FR", 6);
  EXPECT_EQ(Take(LookUpHiiString(Handle, STR_ONLY, nullptr)), "Only English");
  EXPECT_EQ(Take(LookUpHiiString(Handle, STR_ONLY, "en")), "Only English");
  WithdrawHiiPackageList(Handle);
}

TEST_F(HiiStringTest, StoreCreatesInEveryDisplayLanguageAndSkipsPrivateOnes) {
  EFI_HII_HANDLE Handle =
      PublishHiiPackageList(&KeywordsPackageListGuid, nullptr, KeywordsStringPackages, nullptr);
  ASSERT_NE(Handle, nullptr);
  ASSERT_EQ(Take(ListHiiLanguages(Handle)), "en-US;fr-FR;x-UEFI-ns");
  // String id 0 asks for a new string, and a NULL language list means the list's own display
  // languages: en-US and fr-FR get the text, x-UEFI-ns does not.
  EFI_STRING_ID Id = StoreHiiString(Handle, 0, u"Fresh", nullptr);
  ASSERT_NE(Id, 0);
  // The new string must get an id of its own and not take over one that the package already uses.
  EXPECT_NE(Id, STR_NAME);
  EXPECT_EQ(Take(LookUpHiiString(Handle, Id, "en-US")), "Fresh");
  EXPECT_EQ(Take(LookUpHiiString(Handle, Id, "fr-FR")), "Fresh");
  EXPECT_EQ(Take(LookUpHiiString(Handle, Id, "x-UEFI-ns")), "<none>");

  // Named languages are used as given, private ones included.
  EXPECT_EQ(StoreHiiString(Handle, STR_NAME, u"yName", "x-UEFI-ns"), STR_NAME);
  EXPECT_EQ(Take(LookUpHiiString(Handle, STR_NAME, "x-UEFI-ns")), "yName");
  // Storing under the private language must leave the English text of the same id as it was.
  EXPECT_EQ(Take(LookUpHiiString(Handle, STR_NAME, "en-US")), "Name");
  WithdrawHiiPackageList(Handle);
}

TEST_F(HiiStringTest, StoreStopsAtTheFirstFailureAndNeedsALanguage) {
  EFI_HII_HANDLE Handle =
      PublishHiiPackageList(&GreetingsPackageListGuid, nullptr, GreetingsStringPackages, nullptr);
  ASSERT_NE(Handle, nullptr);
  // The languages are handled in order: en-US is changed, zz-ZZ fails because the list does not
  // have it, and fr-FR is never reached. The result is 0 although the first change stays in place,
  // as the next two lookups show.
  EXPECT_EQ(StoreHiiString(Handle, STR_HELLO, u"Hi", "en-US;zz-ZZ;fr-FR"), 0);
  EXPECT_EQ(Take(LookUpHiiString(Handle, STR_HELLO, "en-US")), "Hi");
  EXPECT_EQ(Take(LookUpHiiString(Handle, STR_HELLO, "fr-FR")), "Bonjour");
  EXPECT_EQ(StoreHiiString(Handle, STR_HELLO, u"Hi", ""), 0);
  WithdrawHiiPackageList(Handle);
}

// A database that keeps the package list it is given.
struct RecordingDatabase {
  EFI_HII_DATABASE_PROTOCOL Protocol{};
  // The recorded state is static because the protocol entry is a plain function pointer and has no
  // object to reach. The constructor resets it, so one recorder should be in use at a time.
  static inline std::vector<uint8_t> Received;
  static inline int Calls;
  static inline EFI_STATUS Answer;
  static EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *,
                                          const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE,
                                          EFI_HII_HANDLE *Handle) {
    ++Calls;
    auto *Bytes = reinterpret_cast<const uint8_t *>(List);
    // Copies as many bytes as the header claims, so the recorded size also tests the length field
    // that the publisher wrote.
    Received.assign(Bytes, Bytes + List->PackageLength);
    *Handle = reinterpret_cast<EFI_HII_HANDLE>(0x1234);
    // The handle has been filled in even when Answer is an error, so the refusal test also shows
    // that the publisher does not pass on a handle from a failed call.
    return Answer;
  }
  RecordingDatabase() {
    Protocol.NewPackageList = NewPackageList;
    Received.clear();
    Calls = 0;
    Answer = EFI_SUCCESS;
  }
};

// Length counts the 4-byte prefix and must be at least 4, since the prefix is written over the
// fill. Block(100, 0xA1) therefore carries 96 bytes of 0xA1.
std::vector<uint8_t> Block(uint32_t Length, uint8_t Fill) {
  std::vector<uint8_t> B(Length, Fill);
  std::memcpy(B.data(), &Length, 4);
  return B;
}

using PackageListTest = HiiFixture;

TEST_F(PackageListTest, BlocksAreJoinedBehindTheHeaderAndBeforeTheEndPackage) {
  RecordingDatabase Db;
  ModuleHiiDatabase = &Db.Protocol;
  std::vector<uint8_t> First = Block(100, 0xA1), Second = Block(60, 0xB2);
  const EFI_GUID Guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  EXPECT_EQ(PublishHiiPackageList(&Guid, nullptr, First.data(), Second.data(), nullptr),
            reinterpret_cast<EFI_HII_HANDLE>(0x1234));
  // 20 bytes of header, 96 and 56 bytes of block data and a 4-byte end package make 176; the
  // length prefixes of the blocks are not copied.
  ASSERT_EQ(Db.Received.size(), 176u);
  EXPECT_EQ(std::memcmp(Db.Received.data(), &Guid, 16), 0);
  uint32_t Length;
  std::memcpy(&Length, &Db.Received[16], 4);
  EXPECT_EQ(Length, 176u);
  EXPECT_EQ(std::vector<uint8_t>(Db.Received.begin() + 20, Db.Received.begin() + 116),
            std::vector<uint8_t>(96, 0xA1));
  EXPECT_EQ(std::vector<uint8_t>(Db.Received.begin() + 116, Db.Received.begin() + 172),
            std::vector<uint8_t>(56, 0xB2));
  // The end package is a 24-bit length of 4 followed by the type byte 0xDF, in little-endian
  // order.
  EXPECT_EQ(std::vector<uint8_t>(Db.Received.begin() + 172, Db.Received.end()),
            (std::vector<uint8_t>{0x04, 0x00, 0x00, 0xDF}));
}

TEST_F(PackageListTest, NothingToPublishOrARefusalGivesNoHandle) {
  RecordingDatabase Db;
  ModuleHiiDatabase = &Db.Protocol;
  // A block of length 4 is only its own prefix and so adds no data.
  std::vector<uint8_t> Empty = Block(4, 0);
  EXPECT_EQ(PublishHiiPackageList(&GreetingsPackageListGuid, nullptr, Empty.data(), nullptr),
            nullptr);
  // The second NULL already ends the block list, so there are no blocks at all.
  EXPECT_EQ(PublishHiiPackageList(&GreetingsPackageListGuid, nullptr, nullptr), nullptr);
  EXPECT_EQ(Db.Calls, 0);

  Db.Answer = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(
      PublishHiiPackageList(&GreetingsPackageListGuid, nullptr, GreetingsStringPackages, nullptr),
      nullptr);
  // The refused list was offered once and not tried again.
  EXPECT_EQ(Db.Calls, 1);
}

} // namespace
