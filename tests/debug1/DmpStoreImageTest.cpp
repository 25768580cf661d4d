// dmpstore on the shell image, in both image forms: listings by pattern and GUID, deletion, and
// dump files written by "dmpstore -s" read by an independent Python reader (its CRC from zlib),
// files that reader writes loaded by "dmpstore -l", and damaged files that set nothing.
#include "tests/bcfg/BcfgFixture.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bcfgtest::ExpectContains;

// The same GUID in two spellings: lower case for efivar, the Python reader and the store's file
// names, upper case for what dmpstore prints. Change both together.
const std::string kVendor = "3c9a1d2e-7f40-4b6a-9e15-2d8c0b4f6a71";
const std::string kVendorUpper = "3C9A1D2E-7F40-4B6A-9E15-2D8C0B4F6A71";
const std::string kGlobalUpper = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";

// The caller passes the reader's own arguments, starting with "read" or "write"; the interpreter
// and script path are put in front.
harness::ProcessResult DumpFile(std::vector<std::string> Argv) {
  Argv.insert(Argv.begin(), {"python3", FW_SOURCE_DIR "/tests/debug1/dumpfile.py"});
  return bcfgtest::Tool(Argv);
}

// The records the reader printed, sorted.
std::vector<std::string> SortedRecords(const std::string &Text) {
  // Inserting at upper_bound keeps the list sorted as it grows, which makes the comparison
  // independent of the order in which variables are enumerated. Duplicates are kept, so a record
  // saved twice still shows up.
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string Record; std::getline(In, Record);) {
    Out.insert(std::upper_bound(Out.begin(), Out.end(), Record), Record);
  }
  return Out;
}

// A store with two global variables and one of a vendor GUID that no name is registered for.
void FillStore(const bcfgtest::VariableStore &Store) {
  // The length is given because the value contains a zero byte, which would otherwise end the
  // string. The two bytes are the little-endian number 1, for Boot0001.
  Store.Write("BootOrder", std::string("\x01\x00", 2));
  Store.Write("Boot0001", "option");
  harness::ScratchDir Work;
  harness::WriteFile(Work / "v", "vendor data");
  // Attributes 3, without runtime access, differ from the global variables' 7, so the listings can
  // show that each variable's own attributes are printed.
  auto R = Store.Peer({"efivar", "-w", "-n", kVendor + "-Vendor", "-t", "3", "-f", Work / "v"});
  // A failed ASSERT leaves just this helper; the calling test goes on with an incomplete store.
  ASSERT_EQ(R.Exit, 0) << R.Err;
}

bool HavePeers() {
  return bcfgtest::HaveTools({"efivar", "python3"});
}

TEST(Debug1Commands, DmpStoreListsByPatternAndGuidAndDeletes) {
  if (!HavePeers()) {
    GTEST_SKIP() << "efivar or python3 missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    bcfgtest::VariableStore Store;
    FillStore(Store);
    // One session, in which order matters: the listings need the variables that "-d boot*" then
    // deletes. The commands after it are refused for their arguments.
    bcfgtest::Session S = bcfgtest::RunScript(Shell, Volume, Store,
                                              "fs0:\n"
                                              "dmpstore\n"
                                              "dmpstore bOOt*\n"
                                              "dmpstore -guid " +
                                                  kVendorUpper +
                                                  "\n"
                                                  "echo %lasterror%\n"
                                                  "dmpstore -all -sfo Vendor\n"
                                                  "dmpstore nothing*\n"
                                                  "echo %lasterror%\n"
                                                  "dmpstore -sfo nothing\n"
                                                  "dmpstore -d boot*\n"
                                                  "dmpstore -all -guid " +
                                                  kVendorUpper +
                                                  "\n"
                                                  "dmpstore -s a -l b\n"
                                                  "dmpstore -d -s a\n"
                                                  "dmpstore -sfo -l a\n"
                                                  "dmpstore -guid 1234\n"
                                                  "dmpstore a b\n"
                                                  "dmpstore -s\n");
    ASSERT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
    // Without -all or -guid: the global variables only, last enumerated first.
    std::string Plain = bcfgtest::CommandOutput(S.Transcript, "dmpstore");
    // The vendor variable is in the store, so its absence shows that the plain listing keeps to
    // the global GUID.
    EXPECT_EQ(Plain.find("Vendor"), std::string::npos) << Plain;
    ExpectContains(Plain, "Variable NV+RT+BS 'EFIGlobalVariable:BootOrder' DataSize = 0x02\n"
                          "  00000000: 01 00                                            *..*\n");
    ExpectContains(Plain, "Variable NV+RT+BS 'EFIGlobalVariable:Boot0001' DataSize = 0x06\n");
    // The odd capitals show that the pattern ignores case.
    std::string Pattern = bcfgtest::CommandOutput(S.Transcript, "dmpstore bOOt*");
    ExpectContains(Pattern, "EFIGlobalVariable:BootOrder");
    ExpectContains(Pattern, "EFIGlobalVariable:Boot0001");
    // A GUID without a registered name is shown as it is; 0x03 is NV+BS.
    ExpectContains(S.Transcript, "Variable NV+BS '" + kVendorUpper +
                                     ":Vendor' DataSize = 0x0B\n"
                                     "  00000000: 76 65 6E 64 6F 72 20 64-61 74 61 ");
    // The number of spaces before the text column is left out of the check. The error code shows
    // that a GUID alone, without a name, is enough to match.
    ExpectContains(S.Transcript, "*vendor data*\nFS0:\\> echo %lasterror%\n0x0\n");
    // -all reaches the vendor GUID, which a bare name would not. In this format the data is one
    // run of lower-case hex, and attributes and size have no leading zeros: 0x3 and 0xB where the
    // plain listing has 0x0B.
    ExpectContains(S.Transcript, "dmpstore -all -sfo Vendor\nShellCommand,\"dmpstore\"\n"
                                 "VariableInfo,\"Vendor\",\"" +
                                     kVendorUpper +
                                     "\",\"0x3\",\"0xB\",\"76656e646f722064617461\"\n");
    // The message names the GUID that was searched, here the global one used by default.
    ExpectContains(S.Transcript, "dmpstore nothing*\ndmpstore: No matching variables found. Guid " +
                                     kGlobalUpper +
                                     ", Name nothing*\nFS0:\\> echo %lasterror%\n0xE\n");
    // The table header is printed even when nothing matches.
    ExpectContains(S.Transcript, "dmpstore -sfo nothing\nShellCommand,\"dmpstore\"\n"
                                 "dmpstore: No matching variables found. Guid " +
                                     kGlobalUpper + ", Name nothing\n");
    // The pattern boot* takes both variables; the store is then examined from outside, since a
    // printed "Success" alone would not prove the deletion.
    ExpectContains(S.Transcript, "Delete variable '" + kGlobalUpper + ":Boot0001': Success\n");
    EXPECT_FALSE(Store.Has("Boot0001"));
    EXPECT_FALSE(Store.Has("BootOrder"));
    ExpectContains(S.Transcript, "dmpstore: Flags conflict with - '-all' and '-guid'\n");
    // The message has its own fixed order of flags, although the command gave -s first.
    ExpectContains(S.Transcript, "dmpstore: Flags conflict with - '-l' and '-s'\n");
    ExpectContains(S.Transcript, "dmpstore: Flags conflict with - '-l or -s' and '-d'\n");
    ExpectContains(S.Transcript, "dmpstore: Flags conflict with - '-l or -s' and '-sfo'\n");
    ExpectContains(S.Transcript, "dmpstore: Invalid argument - '1234'\n");
    ExpectContains(S.Transcript, "dmpstore a b\ndmpstore: Too many arguments.\n");
    ExpectContains(S.Transcript, "dmpstore -s\ndmpstore: Missing argument for flag - '-s'\n");
    // The commands that combined "-s a" with another flag must be refused before the file is
    // created.
    EXPECT_FALSE(harness::FileExists(Volume / "a"));
  }
}

TEST(Debug1Commands, DmpStoreSavesFilesAPythonReaderReadsAndLoadsWhatItWrites) {
  if (!HavePeers()) {
    GTEST_SKIP() << "efivar or python3 missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    bcfgtest::VariableStore Store;
    FillStore(Store);
    // The reader's complete output for this file is compared below, so leftovers of the old
    // content would make the test fail.
    harness::WriteFile(Volume / "old.bin", "an older file that is replaced");
    bcfgtest::Session S = bcfgtest::RunScript(Shell, Volume, Store,
                                              "fs0:\n"
                                              "dmpstore -s global.bin\n"
                                              "dmpstore -guid " +
                                                  kVendorUpper + " -s old.bin\n");
    ASSERT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
    ExpectContains(S.Transcript, "Save variable to file: global.bin.\nVariable ");
    // While saving, the GUID is printed in digits, where the plain listing shows the name
    // EFIGlobalVariable.
    ExpectContains(S.Transcript,
                   "Variable NV+RT+BS '" + kGlobalUpper + ":BootOrder' DataSize = 0x02\n");
    auto Read = DumpFile({"read", Volume / "global.bin"});
    ASSERT_EQ(Read.Exit, 0) << Read.Err;
    // With the console variables the platform writes: its console device in each.
    const std::string Console = "0104140046dac5a4e4bf314390f3e1e19a16bd887fff0400";
    // Carries its commas so that it fits between a record's name and its attributes.
    const std::string Global = ",8be4df61-93ca-11d2-aa0d-00e098032b8c,";
    // The full list is compared, so a variable that is missing or extra fails. 0x7 is nonvolatile
    // with boot and runtime access; the Dev variables have 0x6 because they are volatile. The
    // expected entries must stay in sorted order, "Boot0001" before "BootOrder" as '0' sorts
    // before 'O'.
    EXPECT_EQ(SortedRecords(Read.Out),
              (std::vector<std::string>{
                  "Boot0001" + Global + "0x7,6f7074696f6e", "BootOrder" + Global + "0x7,0100",
                  "ConIn" + Global + "0x7," + Console, "ConInDev" + Global + "0x6," + Console,
                  "ConOut" + Global + "0x7," + Console, "ConOutDev" + Global + "0x6," + Console,
                  "ErrOut" + Global + "0x7," + Console, "ErrOutDev" + Global + "0x6," + Console}));
    Read = DumpFile({"read", Volume / "old.bin"});
    ASSERT_EQ(Read.Exit, 0) << Read.Err;
    EXPECT_EQ(Read.Out, "Vendor," + kVendor + ",0x3,76656e646f722064617461\n");

    // Records the Python writer made: loaded in file order, a pattern or GUID picks some.
    bcfgtest::VariableStore Fresh;
    // The three records differ on purpose: First matches both the vendor GUID and F*, Second has
    // no data, and Third belongs to the global GUID.
    ASSERT_EQ(
        DumpFile({"write", Volume / "made.bin", "First," + kVendor + ",7,0102",
                  "Second," + kVendor + ",3,", "Third,8be4df61-93ca-11d2-aa0d-00e098032b8c,7,ff"})
            .Exit,
        0);
    // The first load combines a GUID with a pattern, the second takes everything, so First is set
    // twice in the same store.
    S = bcfgtest::RunScript(Shell, Volume, Fresh,
                            "fs0:\n"
                            "dmpstore -guid " +
                                kVendorUpper +
                                " F* -l made.bin\n"
                                "dmpstore -all -l made.bin\n"
                                "echo %lasterror%\n");
    ASSERT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
    // The prompt directly after First shows that the other two records were passed over without a
    // message.
    ExpectContains(S.Transcript, "F* -l made.bin\nLoad and set variables from file: made.bin.\n"
                                 "Variable NV+RT+BS '" +
                                     kVendorUpper + ":First' DataSize = 0x02\nFS0:\\> ");
    // Setting a variable with no data means deleting it, and Second does not exist, so this record
    // fails. The reason behind the colon is not checked.
    ExpectContains(S.Transcript,
                   "dmpstore -all -l made.bin\nLoad and set variables from file: made.bin.\n"
                   "Variable NV+RT+BS '" +
                       kVendorUpper + ":First' DataSize = 0x02\nVariable NV+BS '" + kVendorUpper +
                       ":Second' DataSize = 0x00\ndmpstore: Failed to set variable Second: ");
    // Loading goes on after the failed record: Third is still set, and the command as a whole ends
    // with 0x0.
    ExpectContains(S.Transcript, "Variable NV+RT+BS '" + kGlobalUpper +
                                     ":Third' DataSize = 0x01\nFS0:\\> echo %lasterror%\n0x0\n");
    // The store keeps a variable as a file: four bytes of attributes, low byte first, then the
    // data. The explicit length 6 keeps the zero bytes from ending the string.
    EXPECT_EQ(harness::ReadFile(Fresh.Path() + "/First-" + kVendor),
              std::string("\x07\0\0\0\x01\x02", 6));
    EXPECT_EQ(Fresh.Data("Third"), "\xff");
  }
}

TEST(Debug1Commands, DmpStoreLoadsNothingFromADamagedFile) {
  if (!HavePeers()) {
    GTEST_SKIP() << "efivar or python3 missing";
  }
  harness::ScratchDir Made;
  // Two records, so that damage in the second can show whether the first was already set.
  ASSERT_EQ(DumpFile({"write", Made / "good.bin", "Alpha," + kVendor + ",7,0a0b0c",
                      "Beta," + kVendor + ",7,0d"})
                .Exit,
            0);
  const std::string Good = harness::ReadFile(Made / "good.bin");
  auto Le32 = bcfgtest::Le32;
  // A record with a good CRC over sizes that lie, made here byte by byte.
  auto Forged = [&](uint32_t NameSize, uint32_t DataSize, const std::string &Rest) {
    // The checksum covers both size fields and everything after them, and is appended as the last
    // four bytes. With it correct, a forged record can be refused only for its sizes or its name.
    harness::ScratchDir Work;
    std::string Body = Le32(NameSize) + Le32(DataSize) + Rest;
    harness::WriteFile(Work / "body", Body);
    auto R = bcfgtest::Tool({"python3", "-c",
                             "import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()))",
                             Work / "body"});
    return Body + Le32(uint32_t(std::stoul(R.Out)));
  };
  // Four bytes of name, two 16-bit characters with no terminator, followed by 20 zero bytes where
  // the GUID (16) and the attributes (4) belong.
  std::string NoNul = Forged(4, 0, "ab" + std::string("cd") + std::string(20, '\0'));
  struct Case {
    const char *Name;
    std::string Bytes;
  };
  std::vector<Case> Cases;
  // The offsets fall into different fields: the name size at 0, the data size at 5, the name at 9
  // and the GUID at 30. The last byte of the file lies in the checksum of the second record,
  // behind a first record that is intact.
  for (size_t At : {size_t(0), size_t(5), size_t(9), size_t(30), Good.size() - 1}) {
    std::string Flipped = Good;
    Flipped[At] = char(Flipped[At] ^ 0x01);
    Cases.push_back({"one byte flipped", Flipped});
  }
  Cases.push_back({"trailing bytes", Good + "xyz"});
  // Removes three of the four checksum bytes of the last record.
  Cases.push_back({"a cut record", Good.substr(0, Good.size() - 3)});
  // Claims nearly 2 GB of data with a single byte following.
  Cases.push_back({"a data size beyond the file", Good + Forged(4, 0x7FFFFFF0, "a")});
  // The two sizes add up to 0x100000010, which is 0x10 in 32 bits, so a sum kept in 32 bits would
  // look small enough to fit the file.
  Cases.push_back({"sizes that wrap in 32 bits", Good + Forged(0xFFFFFFF0, 0x20, "")});
  Cases.push_back({"an empty name", Good + Forged(0, 0, std::string(20, '\0'))});
  Cases.push_back({"a name without its NUL", Good + NoNul});
  for (const std::string &Shell : harness::ImageForms("shell")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(Shell + ": " + C.Name);
      harness::ScratchDir Volume;
      // A fresh store for each case, so that Alpha could come only from the file being loaded.
      bcfgtest::VariableStore Store;
      harness::WriteFile(Volume / "bad.bin", C.Bytes);
      bcfgtest::Session S = bcfgtest::RunScript(
          Shell, Volume, Store, "fs0:\ndmpstore -all -l bad.bin\necho %lasterror%\n");
      ExpectContains(S.Transcript, "Load and set variables from file: bad.bin.\n"
                                   "dmpstore: Incorrect file format.\n"
                                   "dmpstore: No matching variables found.\n"
                                   "FS0:\\> echo %lasterror%\n0xE\n");
      // In the cases with a good first record this is the decisive check: the whole file has to be
      // examined before the first variable is set.
      EXPECT_FALSE(harness::FileExists(Store.Path() + "/Alpha-" + kVendor));
    }
    harness::ScratchDir Volume;
    bcfgtest::VariableStore Store;
    // An empty file is no format error. The load line is followed at once by the message that
    // nothing matched, which names the default GUID because -all is not given.
    harness::WriteFile(Volume / "empty.bin", "");
    bcfgtest::Session S =
        bcfgtest::RunScript(Shell, Volume, Store,
                            "fs0:\ndmpstore -l empty.bin\necho %lasterror%\ndmpstore -l fs0:\\\n");
    ExpectContains(S.Transcript, "Load and set variables from file: empty.bin.\n"
                                 "dmpstore: No matching variables found. Guid " +
                                     kGlobalUpper + "\nFS0:\\> echo %lasterror%\n0xE\n");
    ExpectContains(S.Transcript, "dmpstore: The file 'fs0:\\' is a directory.\n");
  }
}

} // namespace
