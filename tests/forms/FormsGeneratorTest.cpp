// The forms-package generator: the bytes it writes for a small source, and the sources it
// refuses with a message naming the line.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// STR_A and STR_B come out as string ids 1 and 2 in declaration order, and the expected opcode
// bytes below rely on that.
const char *kStrings = "guid: 3C6E6A52-5B4D-4E2A-9C1F-7A2B3D4E5F61\n"
                       "languages: en-US \"English\"\n"
                       "STR_A\n  en-US: \"a\"\nSTR_B\n  en-US: \"b\"\n";

harness::ProcessResult Generate(const harness::ScratchDir &Dir, const std::string &Forms) {
  harness::WriteFile(Dir / "T.strings", kStrings);
  harness::WriteFile(Dir / "T.forms", "strings: T.strings\n" + Forms);
  const std::string Generator = std::string(FW_SOURCE_DIR) + "/tools/formsgen.py";
  return harness::RunProcess(
      {"/usr/bin/env", "python3", Generator, Dir / "T.forms", "--package", Dir / "T.ifr"});
}

// Takes ints so that values above 127, such as 0x80 | 23, can be listed without a narrowing error,
// and builds by push_back so that zero bytes stay in the string instead of ending it.
std::string Bytes(std::initializer_list<int> B) {
  std::string S;
  for (int V : B) {
    S.push_back(char(V));
  }
  return S;
}

TEST(FormsGenerator, ASmallSourceBecomesTheOpcodesItNames) {
  harness::ScratchDir Dir;
  auto R =
      Generate(Dir, "formset guid=00000001-0002-0003-0405-060708090a0b title=STR_A help=STR_B {\n"
                    "  varstore id=1 guid=00000001-0002-0003-0405-060708090a0b name=V size=2\n"
                    "  form id=1 title=STR_B {\n"
                    "    checkbox qid=0x10 prompt=STR_A help=STR_B var=1 offset=1 "
                    "flags=callback default\n"
                    "  }\n"
                    "}\n");
  ASSERT_EQ(R.Exit, 0) << R.Err;
  // The first three GUID fields are stored little-endian and the last eight bytes in written
  // order: 00000001-0002-0003 gives 1 0 0 0, 2 0, 3 0, then 4 to 11 follow as they stand.
  std::string Guid = Bytes({1, 0, 0, 0, 2, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11});
  // Each opcode is its code, then a byte with the length in the low seven bits and 0x80 set when
  // it opens a scope. The formset is 2 + 16 + 2 + 2 + 1 = 23 bytes, and the two closing 0x29
  // opcodes end the form and the formset.
  std::string Want = Bytes({0x3a, 0, 0, 0x02}) + // the package header
                     Bytes({0x0e, 0x80 | 23}) + Guid + Bytes({1, 0, 2, 0, 0}) +       // formset
                     Bytes({0x24, 24}) + Guid + Bytes({1, 0, 2, 0, 'V', 0}) +         // varstore
                     Bytes({0x01, 0x80 | 6, 1, 0, 2, 0}) +                            // form
                     Bytes({0x06, 14, 1, 0, 2, 0, 0x10, 0, 1, 0, 1, 0, 0x04, 0x01}) + // checkbox
                     Bytes({0x29, 2, 0x29, 2});
  // The package length counts its own header, here 4 + 23 + 24 + 6 + 14 + 4 = 75, so the first
  // byte is set from the finished string. One byte is enough while the package stays under 256.
  Want[0] = char(Want.size());
  EXPECT_EQ(harness::ReadFile(Dir / "T.ifr"), Want);
}

TEST(FormsGenerator, RefusesWhatWouldMakeABadPackage) {
  const std::string Set =
      "formset guid=00000001-0002-0003-0405-060708090a0b title=STR_A help=STR_B {\n"
      "  varstore id=1 guid=00000001-0002-0003-0405-060708090a0b name=V size=2\n"
      "  form id=1 title=STR_B {\n";
  const std::string Close = "  }\n}\n";
  struct Row {
    const char *Name;
    std::string Source;
    const char *Message;
  } Rows[] = {
      {"an opcode over 127 bytes",
       "formset guid=00000001-0002-0003-0405-060708090a0b title=STR_A help=STR_B {\n"
       "  varstore id=1 guid=00000001-0002-0003-0405-060708090a0b name=" +
           std::string(110, 'N') + " size=2\n}\n",
       "T.forms:3: opcode of 133 bytes is over 127"},
      {"a scope left open", Set + "  }\n", "T.forms:2: the scope of formset is never closed"},
      {"a brace too many", Set + Close + "}\n", "T.forms:7: '}' closes no scope"},
      {"a question id twice",
       Set +
           "    checkbox qid=5 prompt=STR_A help=STR_A\n    checkbox qid=5 prompt=STR_A "
           "help=STR_A\n" +
           Close,
       "T.forms:6: question id 0x5 is used twice"},
      {"a field outside its varstore",
       Set + "    numeric qid=5 prompt=STR_A help=STR_A var=1 offset=1 size=2\n" + Close,
       "T.forms:5: field at 1 of 2 bytes is outside varstore 1 of 2 bytes"},
      {"a varstore not declared",
       Set + "    checkbox qid=5 prompt=STR_A help=STR_A var=2 offset=0\n" + Close,
       "T.forms:5: varstore 2 is not declared"},
      {"an unknown string", Set + "    text prompt=STR_C\n" + Close,
       "T.forms:5: unknown string STR_C"},
      {"an unknown keyword", Set + "    slider qid=5\n" + Close,
       "T.forms:5: unknown keyword slider"},
      {"an argument an opcode does not take", Set + "    text prompt=STR_A colour=red\n" + Close,
       "T.forms:5: text does not take colour"},
  };
  // Each row gets a new directory, so a T.ifr found at the end can only come from that row's own
  // run. A refusal has to exit with 1, name the line and leave no package behind.
  for (const Row &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    harness::ScratchDir Dir;
    auto R = Generate(Dir, Row.Source);
    EXPECT_EQ(R.Exit, 1);
    EXPECT_NE(R.Err.find(Row.Message), std::string::npos) << R.Err;
    EXPECT_FALSE(harness::FileExists(Dir / "T.ifr"));
  }
}

} // namespace
