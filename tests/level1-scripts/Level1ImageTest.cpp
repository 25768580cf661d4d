// The level 1 script commands in a started image of either form, with a host folder as fs0::
// each row's scripts run from "main.nsh", and what they print (messages included) is compared
// with the row's expected text.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs small scripts in the real image and compares the whole log they leave with a fixed text.
// Each test hands a table of rows to RunCases, which plays every row in every image form, with
// fresh folders each time, so rows share no files or variables. Words such as "never" in a say
// line mark places that must not be reached: as the whole log is compared, one stray line fails
// the row. A row keeps only a pointer to its expected text, so that text must outlive the RunCases
// call.
struct ScriptCase {
  const char *Name;
  // "main.nsh", then further files as name and text.
  std::vector<std::pair<std::string, std::string>> Files;
  const char *Expected; // lines without their "\r"
};

// Puts "\r" before every "\n": "a\nb\n" becomes "a\r\nb\r\n". The input must not hold "\r\n"
// already, as that would come out with two "\r".
std::string WithCr(const std::string &Lf) {
  std::string Out;
  for (char C : Lf) {
    if (C == '\n') {
      Out += '\r';
    }
    Out += C;
  }
  return Out;
}

void RunCases(const std::vector<ScriptCase> &Cases) {
  for (const std::string &Image : harness::ImageForms("level1probe")) {
    for (const ScriptCase &Case : Cases) {
      // Names the image form and the row in a failure, since all rows fail at the same two checks
      // below.
      SCOPED_TRACE(Image + ": " + Case.Name);
      harness::ScratchDir Dir, Vars;
      // The scripts go into a subfolder that becomes the file system, which keeps the screen file
      // out of reach of the scripts' file patterns.
      std::filesystem::create_directory(Dir / "fs");
      for (const auto &[Name, Text] : Case.Files) {
        harness::WriteFile(Dir / ("fs/" + Name), Text);
      }
      harness::ProcessResult R = harness::RunProcess({harness::RunnerPath(), "--console", "script",
                                                      "--screen", Dir / "screen.txt", "--vars",
                                                      Vars.Path(), "--fs", Dir / "fs", Image});
      // A runner that fails ends this RunCases call, so the remaining rows are not run; a log that
      // merely differs lets them go on.
      ASSERT_EQ(R.Exit, 0) << R.Err;
      EXPECT_EQ(harness::ReadFile(Dir / "fs/log.txt"), WithCr(Case.Expected));
    }
  }
}

// The search for a label goes from the goto line to the end of the script and then on from the
// top. Failure is fatal to the script, unlike a refused shift or stall: the message is followed by
// a script error and nothing more is run.
TEST(Level1Image, GotoFindsLabelsBelowThenAboveAndNeverInsideALoop) {
  // In the third row two ":down" labels lie below the goto; the nearer one wins and prints
  // "first", and the jump to "twice2" then passes over the second one. In the fourth row the label
  // does exist, but inside a loop that the goto is not part of, so it counts as missing.
  RunCases({
      {"forward past lines, label case ignored",
       {{"main.nsh", "say one\ngoto Skip\nsay never\n:SKIP\nsay two\n"}},
       "one\ntwo\n"},
      {"a label above the goto line through the wrap-around",
       {{"main.nsh", "goto start\n:again\nsay again\ngoto end\n:start\nsay start\n"
                     "goto again\n:end\nsay end\n"}},
       "start\nagain\nend\n"},
      {"the first label after the goto line wins, then the first from the top",
       {{"main.nsh", ":twice\nsay top\ngoto down\n:down\nsay first\ngoto twice2\n:down\n"
                     "say second\n:twice2\n"}},
       "top\nfirst\n"},
      {"a label inside a for loop is not found from outside",
       {{"main.nsh", "goto inside\nfor %a in x\n:inside\nsay in\nendfor\nsay never\n"}},
       "No matching ':inside' for 'Goto' statement found. Line: 1\n"
       "Script Error Status: Aborted (line number 1)\n"},
      {"goto needs exactly one label",
       {{"main.nsh", "goto\nsay never\n"}},
       "goto: Too few arguments\nScript Error Status: Aborted (line number 1)\n"},
      {"goto refuses a second label",
       {{"main.nsh", "goto a b\n"}},
       "goto: Too many arguments\nScript Error Status: Aborted (line number 1)\n"},
      {"goto refuses a flag",
       {{"main.nsh", "goto -x\n"}},
       "goto: Unknown flag - '-x'\nScript Error Status: Aborted (line number 1)\n"},
  });
}

// Position 0 starts as the script's own name, so after one shift it holds the first argument. A
// position with nothing to move into it must read as an empty string.
TEST(Level1Image, ShiftMovesArgumentsDownAndKeepsEverySlotAString) {
  // In the last row positions 0 to 9 hold the script name and the words 1 to 9; 10 and 11 have no
  // position. The first shift leaves 9 in position 8 and nothing in position 9, not the word 10.
  // The second moves that empty string down, so position 8 is empty as well.
  RunCases({
      {"two arguments leave the old second one in position 1",
       {{"main.nsh", "run.nsh a b\n"}, {"run.nsh", "shift\nsay [%0] [%1] [%2]\n"}},
       "[a] [b] []\n"},
      {"a script with only its name cannot shift and goes on",
       {{"main.nsh", "run.nsh\n"}, {"run.nsh", "shift\nsay still %0\n"}},
       "shift: Too few arguments\nstill FS0:\\run.nsh\n"},
      {"eleven arguments: the word the engine did not keep becomes empty",
       {{"main.nsh", "run.nsh 1 2 3 4 5 6 7 8 9 10 11\n"},
        {"run.nsh", "shift\nsay [%0] [%8] [%9]\nshift\nsay [%0] [%8] [%9]\n"}},
       "[1] [9] []\n[2] [] []\n"},
  });
}

// With /b only the script that holds the exit ends, and its caller sees the code in lasterror.
// Without /b the caller ends too, so the expected log of that row is empty.
TEST(Level1Image, ExitEndsTheInnerScriptWithItsCodeOrRefusesANonNumber) {
  // "abc" has no "0x" but is read as 0xABC, whereas "xyz" fits neither base. The refused exit does
  // not end the script: the next line runs and shows 0x2, the error left by the exit command
  // itself.
  RunCases({
      {"exit /b with a hexadecimal code",
       {{"main.nsh", "run.nsh\nsay after %lasterror%\n"},
        {"run.nsh", "say in\nexit /b 0x10\nsay never\n"}},
       "in\nafter 0x10\n"},
      {"a code valid only as hexadecimal is read as hexadecimal",
       {{"main.nsh", "run.nsh\nsay after %lasterror%\n"}, {"run.nsh", "exit /B abc\n"}},
       "after 0xABC\n"},
      {"exit without /b ends every script",
       {{"main.nsh", "run.nsh\nsay never\n"}, {"run.nsh", "exit 3\nsay never\n"}},
       ""},
      {"a code that is no number is refused and the script goes on",
       {{"main.nsh", "exit /b xyz\nsay %lasterror%\n"}},
       "exit: Invalid argument - 'xyz'\n0x2\n"},
  });
}

// One script holds one good stall and four bad ones. Each bad one prints its own message and the
// script goes on, which the closing "end" proves.
TEST(Level1Image, StallWaitsOrRefusesItsArgument) {
  RunCases({
      {"stall with and without its argument",
       {{"main.nsh", "stall 100\nsay waited\nstall\nstall 1 2\nstall x\nstall -q\nsay end\n"}},
       "waited\nstall: Too few arguments\nstall: Too many arguments\n"
       "stall: Invalid argument - 'x'\nstall: Unknown flag - '-q'\nend\n"},
  });
}

// Comparisons are numeric unless /s asks for strings, and the two can disagree: 10 is greater than
// 9 as a number, but as a string "10" sorts before "9". Rows with an else check that the other
// branch ran, not merely that nothing was printed.
TEST(Level1Image, IfRunsTheBranchItsConditionChooses) {
  // -1 is below 0 when signed, yet as an unsigned number it is the largest value, so "ult" takes
  // the else branch. "abc eq ABC" holds without /i because both are the hexadecimal number 0xABC.
  // The error functions put class bits on top of the number: 14 becomes 0x800000000000000E. In the
  // last row the inner else must not be mistaken for the outer one, or "never" would be printed.
  RunCases({
      {"every operator, signed, unsigned, numeric and as strings",
       {{"main.nsh", "if 10 gt 9 then\n say gt\nendif\n"
                     "if /s 10 gt 9 then\n say never\nelse\n say s-gt\nendif\n"
                     "if -1 lt 0 then\n say lt\nendif\n"
                     "if -1 ult 0 then\n say never\nelse\n say ult\nendif\n"
                     "if 0x10 eq 16 then\n say eq\nendif\n"
                     "if abc eq ABC then\n say hex\nendif\n"
                     "if /s abc eq ABC then\n say never\nendif\n"
                     "if /i /s abc eq ABC then\n say i-s\nendif\n"
                     "if /s b gt a and b ge b and a le a and a lt b and a ne b then\n"
                     " say strings\nendif\n"
                     "if 5 ne 6 and 3 ugt 2 and 2 uge 2 and 2 ule 3 and 2 ult 3 then\n"
                     " say unsigned\nendif\n"
                     "if a == b or c == c then\n say or\nendif\n"
                     "if a == a and b == c then\n say never\nelse\n say and\nendif\n"
                     "IF x == x THEN\n say upper\nENDIF\n"}},
       "gt\ns-gt\nlt\nult\neq\nhex\ni-s\nstrings\nunsigned\nor\nand\nupper\n"},
      {"file, number and error-class tests",
       {{"main.nsh", "if exist a.txt then\n say exist\nendif\n"
                     "if exist(a.txt) then\n say exist()\nendif\n"
                     "if not exist b.txt then\n say not\nendif\n"
                     "if exists(*.txt) then\n say pattern\nendif\n"
                     "if available(a.txt) then\n say available\nendif\n"
                     "if isint(0x1F) and not isint(x1) then\n say isint\nendif\n"
                     "if profile(Driver1) then\n say never\nendif\n"
                     "if efierror(14) == 0x800000000000000E then\n say efierror\nendif\n"
                     "if 0xA000000000000001 == pierror(1) then\n say pierror\nendif\n"
                     "if oemerror(0x2) eq 0xC000000000000002 then\n say oemerror\nendif\n"},
        {"a.txt", "a"}},
       "exist\nexist()\nnot\npattern\navailable\nisint\nefierror\npierror\noemerror\n"},
      {"a false outer branch skips inner blocks, their else included",
       {{"main.nsh", "if a == b then\n if c == c then\n  say never\n else\n  say never\n endif\n"
                     " say never\nelse\n say outer-else\n if c == c then\n  say inner\n endif\n"
                     "endif\nsay done\n"}},
       "outer-else\ninner\ndone\n"},
  });
}

// Each of these mistakes aborts the script. The number in the error is that of the script line at
// fault, so a row that fails on its second line also shows that the first was accepted.
TEST(Level1Image, IfElseAndEndifRefuseWhatTheyCannotRead) {
  RunCases({
      {"exist without a name",
       {{"main.nsh", "if exist then\n say x\nendif\n"}},
       "Syntax after analyzing exist(s)\nScript Error Status: Aborted (line number 1)\n"},
      {"then followed by a word",
       {{"main.nsh", "if a == a then x\nendif\n"}},
       "if: Then cannot be followed by anything\n"
       "Script Error Status: Aborted (line number 1)\n"},
      {"no then",
       {{"main.nsh", "if a == a\nendif\n"}},
       "No matching 'Then' for 'If' statement found. Line: 1\n"
       "Script Error Status: Aborted (line number 1)\n"},
      {"an unknown operator",
       {{"main.nsh", "say first\nif a xx b then\nendif\n"}},
       "first\nBinary operator not found first in 'xx'\n"
       "Script Error Status: Aborted (line number 2)\n"},
      {"a malformed error-class function",
       {{"main.nsh", "if efierror(x) == 1 then\nendif\n"}},
       "Syntax after analyzing efierror\nScript Error Status: Aborted (line number 1)\n"},
      {"if without endif",
       {{"main.nsh", "if a == a then\nsay never\n"}},
       "No matching 'EndIf' for 'If' statement found. Line: 1\n"
       "Script Error Status: Aborted (line number 1)\n"},
      {"if with too few words",
       {{"main.nsh", "if a\n"}},
       "if: Too few arguments\nScript Error Status: Aborted (line number 1)\n"},
      {"else without if",
       {{"main.nsh", "else\nendif\n"}},
       "No matching 'If' for 'Else' statement found. Line: 1\n"
       "Script Error Status: Aborted (line number 1)\n"},
      {"endif with an argument",
       {{"main.nsh", "if a == a then\nendif x\n"}},
       "if: Too many arguments\nScript Error Status: Aborted (line number 2)\n"},
      {"endif without if",
       {{"main.nsh", "endif\n"}},
       "No matching 'If' for 'EndIf' statement found. Line: 1\n"
       "Script Error Status: Aborted (line number 1)\n"},
  });
}

// A range includes both ends, and without a step it counts towards its end, so (3 1) gives 3, 2,
// 1. Values are printed in decimal even when the range is written in hexadecimal.
TEST(Level1Image, ForRunsOverRangesItemsAndFiles) {
  // The range (1 10 4) gives 1, 5 and 9, since 13 would pass the end. A pattern without a match
  // stays as written, as "q*.zz" shows. In the nested row the goto leaves the inner loop at "2 y";
  // on pass 3 that loop must begin again at x instead of resuming after y. In the last row the
  // inner loop stops when its counter reaches 3, and the outer body then sees that 3, not its own
  // item.
  RunCases({
      {"ranges up, down, single, stepped, hexadecimal and with a blank before ')'",
       {{"main.nsh", "for %a run (1 3)\n say %a\nendfor\nfor %a run (3 1)\n say %a\nendfor\n"
                     "for %a run (3 1 -1)\n say %a\nendfor\nfor %a run (5 5)\n say %a\nendfor\n"
                     "for %a run (1 10 4)\n say %a\nendfor\n"
                     "for %a run (0x10 0x12)\n say %a\nendfor\n"
                     "for %a run (1 2 )\n say %a\nendfor\nsay end\n"}},
       "1\n2\n3\n3\n2\n1\n3\n2\n1\n5\n1\n5\n9\n16\n17\n18\n1\n2\nend\n"},
      {"items, a quoted item with a blank, file patterns with and without a match",
       {{"main.nsh", "for %a in a \"b c\" d\n say [%a]\nendfor\n"
                     "for %f in x*.txt q*.zz\n say %f\nendfor\n"},
        {"x1.txt", "x"}},
       "[a]\n[b c]\n[d]\nFS0:\\x1.txt\nq*.zz\n"},
      {"nested loops and ifs across a goto; the left loop starts over",
       {{"main.nsh", "for %a run (1 3)\n for %b in x y\n  if %b == y then\n"
                     "   if %a == 2 then\n    goto next\n   endif\n  endif\n  say %a %b\n"
                     " endfor\n :next\nendfor\nsay end\n"}},
       "1 x\n1 y\n2 x\n3 x\n3 y\nend\n"},
      // The inner line escapes its variable, which the processor would otherwise replace.
      {"the same index variable in an outer and an inner loop",
       {{"main.nsh", "for %a in outer\n for ^%a run (1 2)\n  say in %a\n endfor\n"
                     " say after %a\nendfor\n"}},
       "in 1\nin 2\nafter 3\n"},
  });
}

// A bad loop head aborts the script before the body runs. Some rows sit right beside an accepted
// form: a blank before the closing bracket is allowed after two numbers but not after a step.
TEST(Level1Image, ForAndEndforRefuseBadLoops) {
  RunCases({
      {"a range number of seven characters",
       {{"main.nsh", "for %a run (1234567 1)\nendfor\n"}},
       "The argument '(1234567 1)' is incorrect. Line: 1\n"
       "Script Error Status: Aborted (line number 1)\n"},
      {"a blank after the step",
       {{"main.nsh", "for %a run (1 5 2 )\nendfor\n"}},
       "The argument '(1 5 2 )' is incorrect. Line: 1\n"
       "Script Error Status: Aborted (line number 1)\n"},
      {"a step of 0 would never end",
       {{"main.nsh", "for %a run (1 5 0)\nendfor\n"}},
       "The argument '(1 5 0)' is incorrect. Line: 1\n"
       "Script Error Status: Aborted (line number 1)\n"},
      {"neither in nor run",
       {{"main.nsh", "for %a of x\nendfor\n"}},
       "The argument 'of' is incorrect. Line: 1\nScript Error Status: Aborted (line number 1)\n"},
      {"an index variable without its %",
       {{"main.nsh", "for a in x\nendfor\n"}},
       "The script's Indexvar 'a' is incorrect\nScript Error Status: Aborted (line number 1)\n"},
      {"an index variable of two letters",
       {{"main.nsh", "for %ab in x\nendfor\n"}},
       "The script's Indexvar '%ab' is incorrect\nScript Error Status: Aborted (line number 1)\n"},
      {"an empty index variable",
       {{"main.nsh", "for \"\" in x\nendfor\n"}},
       "The script's Indexvar '' is incorrect\nScript Error Status: Aborted (line number 1)\n"},
      {"for without endfor",
       {{"main.nsh", "say first\nfor %a in x\n"}},
       "first\nNo matching 'EndFor' for 'For' statement found. Line: 2\n"
       "Script Error Status: Aborted (line number 2)\n"},
      {"endfor with an argument",
       {{"main.nsh", "for %a in x\nendfor x\n"}},
       "endfor: Too many arguments\nScript Error Status: Aborted (line number 2)\n"},
      {"endfor without for",
       {{"main.nsh", "endfor\n"}},
       "No matching 'For' for 'EndFor' statement found. Line: 1\n"
       "Script Error Status: Aborted (line number 1)\n"},
  });
}

// The text of the loop variable changes length between passes, so each value must replace the
// former one completely: "x" after "longer" may leave nothing of the longer word behind.
TEST(Level1Image, LoopVariablesGrowAndShrinkAndGoNegative) {
  // The range (1 -2) crosses zero and gains a sign, and (-0x10 -0xe) counts upwards from -16 to
  // -14, losing no digit or sign on the way.
  RunCases({
      {"numbers gaining and losing digits, through zero and below it",
       {{"main.nsh", "for %a run (9 11)\n say %a\nendfor\nfor %a run (11 9)\n say %a\nendfor\n"
                     "for %a run (1 -2)\n say %a\nendfor\nfor %a run (-0x10 -0xe)\n say %a\n"
                     "endfor\n"}},
       "9\n10\n11\n11\n10\n9\n1\n0\n-1\n-2\n-16\n-15\n-14\n"},
      {"items of changing length",
       {{"main.nsh", "for %a in longer x \"two words\" y\n say [%a]\nendfor\n"}},
       "[longer]\n[x]\n[two words]\n[y]\n"},
  });
  // The list and its expected log are built together: ten items of 6 characters and thirty of 7,
  // blanks included, make 270 characters. Each item brings its own leading blank, so the list can
  // follow "in" directly.
  std::string Items, Said;
  for (int Item = 0; Item < 40; ++Item) {
    Items += " item" + std::to_string(Item);
    Said += "item" + std::to_string(Item) + "\n";
  }
  // Said is a named variable because the row keeps only the pointer from c_str().
  RunCases({{"forty items, far more text than the first buffer holds",
             {{"main.nsh", "for %a in" + Items + "\n say %a\nendfor\n"}},
             Said.c_str()}});
}

// Every pass of a loop asks the same searches from the same lines; what they found before must
// never answer for another script, another place or another label.
TEST(Level1Image, BlockAndLabelSearchesStayRightAcrossScriptsAndPasses) {
  // In the first row the block of a.nsh ends on its fourth line and that of b.nsh on its sixth; an
  // end remembered from a.nsh would lose "e2". In the goto row the same line must find "one",
  // "two" and "one" again. The long labels have 70 characters, and one of them is missing so that
  // the message has to carry it whole. Expected texts made with c_str() here belong to temporaries
  // that live until this call returns, so the table cannot be moved into a variable as it stands.
  RunCases({
      // Lines of one width: the second script's lines take the first one's memory.
      {"the same script twice, then one of the same shape whose blocks end elsewhere",
       {{"main.nsh", "a.nsh\na.nsh\nb.nsh\n"},
        {"a.nsh", "for %a run (1 2)\n if %a == 1 then\n         say a%a\n           endif\n"
                  "         say b%a\n          endfor\n"},
        {"b.nsh", "for %a run (1 2)\n if %a == 2 then\n         say c%a\n         say d%a\n"
                  "         say e%a\n           endif\n          endfor\n"}},
       "a1\nb1\nb2\na1\nb1\nb2\nc2\nd2\ne2\n"},
      {"a script called from a loop with the caller's very lines",
       {{"main.nsh", "for %a run (1 2)\n if %a == 1 then\n  inner.nsh\n endif\nendfor\nsay end\n"},
        {"inner.nsh", "for %a run (1 2)\n if %a == 1 then\n  say inner %a\n endif\nendfor\n"}},
       "inner 1\nend\n"},
      {"identical lines at different places of one script",
       {{"main.nsh", "for %a in x y\n if %a == x then\n  say first %a\n endif\n"
                     " if %a == x then\n else\n  say second %a\n endif\nendfor\n"
                     "for %a in x y\n if %a == x then\n  say third %a\n endif\nendfor\n"}},
       "first x\nsecond y\nthird x\n"},
      {"one goto line looking for a different label on each pass",
       {{"main.nsh", "for %a in one two one\n goto %a\n :one\n say one\n goto next\n :two\n"
                     " say two\n :next\nendfor\n"}},
       "one\ntwo\none\n"},
      {"a label of seventy characters, found and then missed",
       {{"main.nsh", "goto " + std::string(70, 'L') + "\nsay never\n:" + std::string(70, 'l') +
                         "\nsay found\ngoto " + std::string(70, 'M') + "\n"}},
       ("found\nNo matching ':" + std::string(70, 'M') +
        "' for 'Goto' statement found. Line: 5\nScript Error Status: Aborted (line number 5)\n")
           .c_str()},
      // Bytes of an ASCII script stand for the characters U+0080 to U+00FF; the collation folds
      // them.
      {"labels beyond ASCII compare without case, short and long",
       {{"main.nsh", "goto caf\xe9\nsay never\n:CAF\xc9\nsay short\ngoto " +
                         std::string(70, '\xe9') + "\nsay never\n:" + std::string(70, '\xc9') +
                         "\nsay long\n"}},
       "short\nlong\n"},
      {"a goto out of an inner loop on every pass of the outer one",
       {{"main.nsh", "for %b run (1 2)\n for %a in x y\n  say %b %a\n  goto out\n endfor\n"
                     " :out\n if %b == 1 then\n  say again\n else\n  say last\n endif\nendfor\n"}},
       "1 x\nagain\n2 x\nlast\n"},
  });
}

} // namespace
