// comp on the shell image against cmp -l on a table of file pairs, in both image forms: every
// difference comp reports starts where cmp -l finds one, with the same bytes, and a file that
// ends first is where cmp reports its end.
#include "tests/bcfg/BcfgFixture.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bcfgtest::ExpectContains;

// Position counts from 1, as cmp -l does, so a difference in the very first byte is at 1.
struct Difference {
  unsigned long Position = 0;
  std::vector<int> First, Second; // the bytes each block shows; empty at the end of a file
};

// The differences in comp's output: "Difference #N:", then for each file "FileN: name" and
// "  POSITION: XX XX ... [<EOF>]    *text*".
std::vector<Difference> ParseComp(const std::string &Output) {
  // Works as a small state machine over the lines: a "Difference #" line opens an entry and clears
  // the file counter, a "File" line advances it, and a dump line fills the block that the counter
  // selects. Lines that fit none of these, such as the closing summary, are skipped.
  std::vector<Difference> Out;
  std::istringstream In(Output);
  int File = 0;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind("Difference #", 0) == 0) {
      Out.emplace_back();
      File = 0;
    } else if (Line.rfind("File", 0) == 0) {
      ++File;
    } else if (!Out.empty() && Line.size() > 11 && Line[10] == ':') {
      // The offset takes columns 2 to 9 and the colon column 10, so "  00000001: 30 31" gives 1.
      // Both files' lines store it in the same field, and the second file's value is the one that
      // stays.
      Out.back().Position = std::stoul(Line.substr(2, 8), nullptr, 16);
      // The bytes end at the first '*', which opens the text column. Cutting there keeps
      // characters of the text from being read as hex.
      std::istringstream Bytes(Line.substr(11, Line.find('*') - 11));
      for (std::string Byte; Bytes >> Byte && Byte != "<EOF>";) {
        (File == 1 ? Out.back().First : Out.back().Second).push_back(std::stoi(Byte, nullptr, 16));
      }
    }
  }
  return Out;
}

// cmp -l: differing positions with both bytes, and the position after which a file ended (0 if
// neither did).
struct CmpListing {
  // Ordered by position, so begin() is the lowest differing byte; the test relies on that.
  std::map<unsigned long, std::pair<int, int>> Bytes;
  unsigned long EndAfter = 0;
};

// cmp lists differing bytes on its standard output and the early end of a file on its error
// output, so both are joined before parsing. The exit code is left unchecked because cmp also
// exits nonzero when the files merely differ.
CmpListing RunCmp(const std::string &A, const std::string &B) {
  CmpListing L;
  auto R = bcfgtest::Tool({"cmp", "-l", A, B});
  std::istringstream In(R.Out + R.Err);
  for (std::string Line; std::getline(In, Line);) {
    size_t After = Line.find(" after byte ");
    if (After != std::string::npos) {
      // The searched text is 12 characters long, so the number starts right behind it; stoul stops
      // at the first character that is not a digit.
      L.EndAfter = std::stoul(Line.substr(After + 12));
      continue;
    }
    std::istringstream Fields(Line);
    unsigned long Position = 0;
    std::string X, Y;
    if (Fields >> Position >> X >> Y) {
      // cmp -l prints the position in decimal but the bytes in octal: 0x5A appears as 132.
      L.Bytes[Position] = {std::stoi(X, nullptr, 8), std::stoi(Y, nullptr, 8)};
    }
  }
  return L;
}

// Since 7 is odd, the values repeat only after 256 bytes, so the bytes of a 200-byte file are all
// different and a block shown from the wrong offset cannot match by chance.
std::string Pattern(size_t Size) {
  std::string Out;
  for (size_t I = 0; I < Size; ++I) {
    Out += char(I * 7 + 3);
  }
  return Out;
}

// Takes the text by value, so the caller's base stays unchanged. XOR with a nonzero value
// guarantees that a flipped byte differs; an offset listed twice would be restored. Offsets must
// lie within the text.
std::string Flipped(std::string Text, const std::vector<size_t> &At) {
  for (size_t I : At) {
    Text[I] = char(Text[I] ^ 0x5A);
  }
  return Text;
}

TEST(Debug1Commands, CompReportsTheDifferencesCmpFinds) {
  if (!bcfgtest::HaveTools({"cmp"})) {
    GTEST_SKIP() << "cmp missing";
  }
  // EveryEighth holds 0, 8, ... 192, which is 25 separate differences; Run holds the 20 adjacent
  // offsets 30 to 49.
  std::vector<size_t> EveryEighth, Run;
  for (size_t I = 0; I < 200; I += 8) {
    EveryEighth.push_back(I);
  }
  for (size_t I = 30; I < 50; ++I) {
    Run.push_back(I);
  }
  // Differences is the number of blocks comp reports, not the number of bytes cmp lists: the
  // 20-byte run counts as one. A BlockBytes of 0 means that the size is worked out from the tail
  // of the longer second file.
  struct Case {
    const char *Name;
    std::string Second;
    const char *Options;
    size_t Differences;
    size_t BlockBytes; // bytes of the first block of each file
  };
  const std::string Base = Pattern(200);
  // The rows without options pin the defaults, 10 differences and 4 bytes a block. A block is
  // shorter where the file ends, so the last byte alone gives 1.
  const std::vector<Case> Cases = {
      {"equal", Base, "", 0, 0},
      {"the first byte", Flipped(Base, {0}), "", 1, 4},
      {"three bytes apart", Flipped(Base, {10, 50, 190}), "", 3, 4},
      {"a run longer than the block", Flipped(Base, Run), "", 1, 4},
      {"the last byte", Flipped(Base, {199}), "", 1, 1},
      {"a longer second file", Base + "tail!", "", 1, 0},
      {"a longer second file of zeros", Base + std::string(9, '\0'), "", 1, 0},
      {"a shorter second file", Base.substr(0, 150), "", 1, 4},
      {"25 differences, limited to 10", Flipped(Base, EveryEighth), "", 10, 4},
      {"25 differences, all", Flipped(Base, EveryEighth), " -n all -s 2", 25, 2},
      {"25 differences, 3 of 8 bytes", Flipped(Base, EveryEighth), " -n 3 -s 8", 3, 8},
  };
  // One session per image form runs all the cases: each gets its own file, b0.bin onwards, and its
  // own echo of the error code.
  for (const std::string &Shell : harness::ImageForms("shell")) {
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "a.bin", Base);
    std::string Script = "fs0:\n";
    for (size_t I = 0; I < Cases.size(); ++I) {
      harness::WriteFile(Volume / ("b" + std::to_string(I) + ".bin"), Cases[I].Second);
      Script += "comp a.bin b" + std::to_string(I) + ".bin" + Cases[I].Options + "\n";
      Script += "echo %lasterror%\n";
    }
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume, Script);
    for (size_t I = 0; I < Cases.size(); ++I) {
      const Case &C = Cases[I];
      SCOPED_TRACE(Shell + ": " + C.Name);
      std::string Second = "b" + std::to_string(I) + ".bin";
      std::string Output =
          bcfgtest::CommandOutput(S.Transcript, "comp a.bin " + Second + C.Options);
      std::vector<Difference> Reported = ParseComp(Output);
      ASSERT_EQ(Reported.size(), C.Differences) << Output;
      CmpListing Cmp = RunCmp(Volume / "a.bin", Volume / Second);
      // comp shows a block where cmp lists single bytes, so just the start of each block is
      // compared.
      for (const Difference &D : Reported) {
        if (!D.First.empty() && !D.Second.empty()) {
          // Checked with count first, since operator[] would insert a missing position with zero
          // bytes and spoil the later look at the lowest one.
          ASSERT_EQ(Cmp.Bytes.count(D.Position), 1u) << "position " << D.Position << "\n" << Output;
          EXPECT_EQ(D.First[0], Cmp.Bytes[D.Position].first);
          EXPECT_EQ(D.Second[0], Cmp.Bytes[D.Position].second);
        } else {
          // An empty block means that this file has ended. With a second file of 150 bytes cmp
          // says "after byte 150" and comp must report position 151.
          EXPECT_EQ(D.Position, Cmp.EndAfter + 1) << Output;
        }
      }
      if (!Reported.empty()) {
        const Difference &First = Reported.front();
        // The first report has to be the lowest position, so a difference that comp passed over at
        // the start is caught as well.
        EXPECT_EQ(First.Position, Cmp.Bytes.empty() ? Cmp.EndAfter + 1 : Cmp.Bytes.begin()->first);
        // The larger of the two blocks is taken because an ended file shows none. For the longer
        // second files, 5 or 9 extra bytes both give min(4, extra) = 4. The 200 is the size of
        // Base; the shorter file has a nonzero BlockBytes, so the subtraction never wraps.
        EXPECT_EQ(std::max(First.First.size(), First.Second.size()),
                  C.BlockBytes != 0 ? C.BlockBytes : std::min<size_t>(4, C.Second.size() - 200));
      }
      ExpectContains(Output, C.Differences == 0 ? "[no differences encountered]\n"
                                                : "[difference(s) encountered] \n");
      // Joining the output to the next prompt proves that nothing else was printed in between, and
      // ties the error code to this very comparison.
      ExpectContains(S.Transcript, Output + "FS0:\\> echo %lasterror%\n" +
                                       (C.Differences == 0 ? "0x0\n" : "0x1B\n"));
    }
  }
}

// c.bin differs from a.bin in its first byte, so the run with -s 16 shows a block from position 1;
// a.bin and b.bin are equal, so the refusals that name them come from the arguments alone.
TEST(Debug1Commands, CompRefusesBadArgumentsAndMissingFiles) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "a.bin", "0123456789");
    harness::WriteFile(Volume / "b.bin", "0123456789");
    harness::WriteFile(Volume / "c.bin", "abcdefghij");
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume,
                                               "fs0:\n"
                                               "comp a.bin c.bin -s 16\n"
                                               "comp a.bin\n"
                                               "comp a.bin b.bin c.bin\n"
                                               "comp x.bin y.bin\n"
                                               "echo %lasterror%\n"
                                               "comp a.bin b.bin -n 0 -s 0\n"
                                               "comp a.bin b.bin -n\n"
                                               "echo %lasterror%\n");
    // The block is lowered to the larger file's size.
    ExpectContains(S.Transcript, "File1: a.bin\n  00000001: 30 31 32 33 34 35 36 37 38 39    "
                                 "*0123456789*\n");
    ExpectContains(S.Transcript, "comp a.bin\ncomp: Too few arguments.\n");
    ExpectContains(S.Transcript, "comp a.bin b.bin c.bin\ncomp: Too many arguments.\n");
    // Both missing files are named in one run: comp does not stop at the first.
    ExpectContains(S.Transcript, "comp x.bin y.bin\ncomp: File not found - 'x.bin'\n"
                                 "comp: File not found - 'y.bin'\nFS0:\\> echo %lasterror%\n0xE\n");
    // Likewise both bad flag values are reported by a single command.
    ExpectContains(S.Transcript, "comp: Bad value - '0' for flag - '-n'\n"
                                 "comp: Bad value - '0' for flag - '-s'\n");
    ExpectContains(S.Transcript, "comp a.bin b.bin -n\ncomp: Missing argument for flag - '-n'\n"
                                 "FS0:\\> echo %lasterror%\n0x2\n");
  }
}

} // namespace
