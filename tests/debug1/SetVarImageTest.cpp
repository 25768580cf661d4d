// setvar on the shell image against the bytes and attributes efivar -p shows, in both image
// forms: every data item form, attributes of new and existing variables, and refusals.
#include "tests/bcfg/BcfgFixture.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

using bcfgtest::ExpectContains;

// Passed with -guid by the first test; the second test omits -guid and so works on the global
// variables.
const std::string kVendor = "5f0b2e7a-3c41-4d8e-9a6b-1e2d7c408b13";

// efivar -p of a variable: its attribute lines and its value as hexadecimal pairs.
struct EfivarDump {
  // Lines joined with a comma after each, the last one included.
  std::string Attributes;
  // Each pair is followed by a blank, so a one-byte value reads "ab ".
  std::string Hex;
};

// Parses the output in two phases: tab-indented lines before "Value:" are attributes, later ones
// are dump rows. A failing efivar is recorded as a test failure, but parsing goes on and the
// caller still gets a dump to compare.
EfivarDump Efivar(const bcfgtest::VariableStore &Store, const std::string &Guid,
                  const std::string &Name) {
  auto R = Store.Peer({"efivar", "-p", "-n", Guid + "-" + Name});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EfivarDump Dump;
  std::istringstream In(R.Out);
  bool InValue = false;
  for (std::string Line; std::getline(In, Line);) {
    if (Line == "Value:") {
      InValue = true;
    } else if (InValue && Line.size() > 10) {
      // The bytes start at column 10, after the row's offset, and end at the '|' that opens the
      // text column. The length check above keeps substr within the line.
      std::istringstream Pairs(Line.substr(10, Line.find('|') - 10));
      for (std::string Pair; Pairs >> Pair;) {
        Dump.Hex += Pair + " ";
      }
    } else if (!InValue && !Line.empty() && Line[0] == '\t') {
      Dump.Attributes += Line.substr(1) + ",";
    }
  }
  return Dump;
}

TEST(Debug1Commands, SetVarWritesTheBytesEfivarShows) {
  if (!bcfgtest::HaveTools({"efivar"})) {
    GTEST_SKIP() << "efivar missing";
  }
  // Items is typed on the command line as it stands; Hex is what efivar has to show for all of
  // those items joined in order.
  struct Case {
    const char *Name;
    const char *Items;
    const char *Hex;
  };
  // A number takes the smallest of 1, 2, 4 or 8 bytes that fits its digits, low byte first:
  // 0x12345 gives 45 23 01 00, and a bare 0x adds nothing. Unprefixed text is read as hex bytes if
  // it has an even count of hex digits, so 0102 gives 01 02, while 102 and abcg are stored as
  // ASCII. S stores one byte a character, L two, both without a terminator. Paths end with the
  // node 7f ff 04 00.
  const Case Cases[] = {
      {"Numbers", "=0x1 =0x1234 =0x12345 =0x123456789 =0x",
       "01 34 12 45 23 01 00 89 67 45 23 01 00 00 00 "},
      {"ByteStrings", "=H0102 =0102 =102", "01 02 01 02 31 30 32 "},
      {"Texts", "=Sabc =Labc =abcg", "61 62 63 61 00 62 00 63 00 61 62 63 67 "},
      {"Path", "=PPciRoot(0)/Pci(1,0)",
       "02 01 0c 00 d0 41 03 0a 00 00 00 00 01 01 06 00 00 01 7f ff 04 00 "},
      {"DashPath", "=--Pci(2,1)", "01 01 06 00 01 02 7f ff 04 00 "},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    bcfgtest::VariableStore Store;
    std::string Script = "fs0:\n";
    for (const Case &C : Cases) {
      Script +=
          std::string("setvar ") + C.Name + " -guid " + kVendor + " -nv -rt " + C.Items + "\n";
    }
    // One shell run writes every variable; efivar then reads them from the host side.
    bcfgtest::Session S = bcfgtest::RunScript(Shell, Volume, Store, Script);
    ASSERT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      EfivarDump Dump = Efivar(Store, kVendor, C.Name);
      EXPECT_EQ(Dump.Hex, C.Hex);
      // -bs was not given, yet boot service access is there alongside the two requested
      // attributes.
      EXPECT_EQ(Dump.Attributes, "Non-Volatile,Boot Service Access,Runtime Service Access,");
    }
  }
}

TEST(Debug1Commands, SetVarShowsAndKeepsTheAttributesOfExistingVariables) {
  if (!bcfgtest::HaveTools({"efivar"})) {
    GTEST_SKIP() << "efivar missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    bcfgtest::VariableStore Store;
    Store.Write("Existing", std::string("\x10\x20\x30", 3));
    // The store starts with only Existing in it. The lines for Bad are each refused for a
    // different reason, so that one check at the end covers them all.
    bcfgtest::Session S = bcfgtest::RunScript(Shell, Volume, Store,
                                              "fs0:\n"
                                              "setvar Existing\n"
                                              "setvar Existing =0xAB\n"
                                              "setvar BootOnly -bs =Sx\n"
                                              "setvar Nothing =0x1\n"
                                              "echo %lasterror%\n"
                                              "setvar Missing\n"
                                              "echo %lasterror%\n"
                                              "setvar Bad =0x12345678901234567\n"
                                              "setvar Bad =H123\n"
                                              "setvar Bad 12\n"
                                              "setvar Bad -guid 1234 =0x1\n"
                                              "setvar Bad -nv -nv =0x1\n"
                                              "setvar\n"
                                              "echo %lasterror%\n");
    ASSERT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
    // In upper case because the expected texts hold the GUID as setvar prints it.
    const std::string Global = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
    ExpectContains(S.Transcript,
                   "setvar Existing\n" + Global + " - Existing - 0003 Bytes\n10 20 30 \n");
    // Written again without -nv: still non-volatile.
    EfivarDump Dump = Efivar(Store, bcfgtest::kGlobal, "Existing");
    // The new single byte replaces all three old ones.
    EXPECT_EQ(Dump.Hex, "ab ");
    EXPECT_EQ(Dump.Attributes, "Non-Volatile,Boot Service Access,Runtime Service Access,");
    // A volatile variable never reaches the store; attributes 0 are refused by SetVariable.
    EXPECT_FALSE(Store.Has("BootOnly"));
    ExpectContains(S.Transcript, "setvar Nothing =0x1\nsetvar: Unable to set - " + Global +
                                     " - Nothing\nFS0:\\> echo %lasterror%\n0xF\n");
    ExpectContains(S.Transcript,
                   "setvar Missing\nsetvar: Unable to get - " + Global + " - Missing\n");
    // 17 hex digits don't fit in 64 bits. The bad item is named first, then the command reports
    // that nothing was set.
    ExpectContains(S.Transcript, "setvar: Invalid argument - '0x12345678901234567'\n"
                                 "setvar: Unable to set - " +
                                     Global + " - Bad\n");
    // H demands whole bytes, and three digits leave half of one.
    ExpectContains(S.Transcript, "setvar: Invalid argument - 'H123'\nsetvar: Unable to set - ");
    // Data has to start with '=', so a bare 12 is refused.
    ExpectContains(S.Transcript, "setvar: Invalid argument - '12'\nsetvar: Unable to set - ");
    // The prompt follows at once: a bad GUID ends the command without the "Unable to set" line
    // that bad data brings.
    ExpectContains(S.Transcript, "setvar Bad -guid 1234 =0x1\nsetvar: Invalid argument - '1234'\n"
                                 "FS0:\\> ");
    ExpectContains(S.Transcript, "setvar: Duplicate flag - '-nv'\n");
    ExpectContains(S.Transcript, "setvar\nsetvar: Too few arguments.\nFS0:\\> echo %lasterror%\n"
                                 "0x2\n");
    // No refused line may leave a variable behind, not even a partly parsed one.
    EXPECT_FALSE(Store.Has("Bad"));
  }
}

} // namespace
