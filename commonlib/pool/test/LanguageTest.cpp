// Language choice in both modes: prefixes, dropped subtags, candidate order, and lists that end
// in the middle of a code.
#include "commonlib/pool/Language.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Runs PickBestLanguage over literal language lists in both modes and compares the pool string it
// returns as text. SetUp captures the hosted platform's boot services first, since results come
// from the pool and go back to it. Take copies each result into a std::string and releases the
// buffer, so the expectations never hold pool memory.
struct LanguageTest : ::testing::Test {
  void SetUp() override { CaptureServiceTables(nullptr, &platform::CreatePlatform().SystemTable); }

  // The pool result as text ("<none>" for NULL), released.
  static std::string Take(CHAR8 *Result) {
    // A std::string cannot be built from NULL, and there is no buffer to release.
    if (Result == nullptr) {
      return "<none>";
    }
    std::string Text(Result);
    ReleasePool(Result);
    return Text;
  }
};

// Each candidate list ends with a nullptr. "en-GB" matches nothing as it stands; without its last
// subtag it is "en", a prefix of "en-US".
TEST_F(LanguageTest, RfcModeMatchesByPrefixThenBySubtagDroppingInCandidateOrder) {
  const char *Supported = "en-US;fr-FR";
  struct Case {
    const char *Name;
    // A copy of the text, because Take has already released the pool buffer by the time the loop
    // compares it.
    std::string Result;
    std::string Expected;
  } Cases[] = {
      {"prefix", Take(PickBestLanguage(Supported, FALSE, "fr", nullptr)), "fr-FR"},
      {"exact", Take(PickBestLanguage(Supported, FALSE, "en-US", nullptr)), "en-US"},
      {"subtag dropped", Take(PickBestLanguage(Supported, FALSE, "en-GB", nullptr)), "en-US"},
      {"case matters", Take(PickBestLanguage(Supported, FALSE, "EN", nullptr)), "<none>"},
      {"longer than entry", Take(PickBestLanguage(Supported, FALSE, "en-US-x", nullptr)), "en-US"},
      {"second candidate", Take(PickBestLanguage(Supported, FALSE, "de", "fr-FR", nullptr)),
       "fr-FR"},
      {"list as candidate", Take(PickBestLanguage(Supported, FALSE, "de", Supported, nullptr)),
       "en-US"},
      {"first candidate wins", Take(PickBestLanguage(Supported, FALSE, "fr", "en", nullptr)),
       "fr-FR"},
      {"empty candidate", Take(PickBestLanguage(Supported, FALSE, "", nullptr)), "<none>"},
      {"empty then real", Take(PickBestLanguage(Supported, FALSE, "", "en", nullptr)), "en-US"},
      {"no candidates", Take(PickBestLanguage(Supported, FALSE, nullptr)), "<none>"},
      {"no match", Take(PickBestLanguage(Supported, FALSE, "de-DE", "ja", nullptr)), "<none>"},
      {"empty entries skipped", Take(PickBestLanguage(";;de;", FALSE, "de", nullptr)), "de"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Result, C.Expected) << C.Name;
  }
}

// The list has no separators: "engfra" is read as "eng" and "fra". Only three characters of a
// candidate count, so "frau" still finds "fra".
TEST_F(LanguageTest, IsoModeComparesThreeLetterCodes) {
  EXPECT_EQ(Take(PickBestLanguage("engfra", TRUE, "fra", nullptr)), "fra");
  EXPECT_EQ(Take(PickBestLanguage("engfra", TRUE, "deu", "eng", nullptr)), "eng");
  EXPECT_EQ(Take(PickBestLanguage("engfra", TRUE, "frau", nullptr)), "fra");
  EXPECT_EQ(Take(PickBestLanguage("engfra", TRUE, "deu", nullptr)), "<none>");
  EXPECT_EQ(Take(PickBestLanguage("engfra", TRUE, "", nullptr)), "<none>");
}

TEST_F(LanguageTest, IsoModeStopsBeforeAnIncompleteTrailingCode) {
  // Exactly sized, so that a read past the terminator is caught by the sanitizers.
  const char Text[] = "engfr";
  // Six bytes: the five letters and the NUL.
  auto List = std::make_unique<char[]>(sizeof Text);
  std::memcpy(List.get(), Text, sizeof Text);
  EXPECT_EQ(Take(PickBestLanguage(List.get(), TRUE, "fra", nullptr)), "<none>");
  // The left-over "fr" is no entry, even for a candidate that spells exactly the same.
  EXPECT_EQ(Take(PickBestLanguage(List.get(), TRUE, "fr", nullptr)), "<none>");
  EXPECT_EQ(Take(PickBestLanguage(List.get(), TRUE, "fr", "eng", nullptr)), "eng");
}

} // namespace
