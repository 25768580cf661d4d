// The command-line processor end to end over a stub shell: what probe commands receive for each
// kind of line (arguments, streams), what reaches "lasterror" and the messages, the bytes that
// redirected output leaves in files and variables, and pipes.
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/cmdline/test/ProcessorFixture.h"
#include "shell/core/registry/CommandState.h"

namespace proctest {
namespace {

// The calls as "name(arg,arg) input>output", joined by "; ".
std::string Summary(const std::vector<ProbeCall> &Calls) {
  std::string Out;
  for (const ProbeCall &C : Calls) {
    if (!Out.empty()) {
      Out += "; ";
    }
    Out += Narrow(C.Name) + "(";
    // Argv[0] is skipped because the name is already printed from Name; "probe a b" thus gives
    // "probe(a,b)" and a command without arguments gives "cat()".
    for (size_t I = 1; I < C.Argv.size(); ++I) {
      Out += (I > 1 ? "," : "") + Narrow(C.Argv[I]);
    }
    // Only the kinds of the two streams are shown, so a row cannot tell what text went through
    // them; the pipe and variable tests compare Read for that.
    Out += ") " + C.StdIn + ">" + C.StdOut;
  }
  return Out;
}

struct Row {
  const char *Shows;
  const char16_t *Line;
  // The processor's own result, not the command's: "fail" gives EFI_SUCCESS here and leaves its 2
  // in LastError, and an unknown command alone on a line gives EFI_SUCCESS with 0xE, while the
  // same failure in a pipe is returned as EFI_NOT_FOUND.
  EFI_STATUS Status;
  const char *Calls;
  const char *LastError; // "0x7" when nothing stored it
  const char *Messages;
};

// Operators match only with a blank on both sides, so "a>b" stays one argument. The line is cut at
// its first operator: in "probe a > out.txt trailing" that is offset 7, which leaves "probe a" and
// drops the word after the target. In "probe > a > b" the first " > " is at offset 5 and the
// search resumes at its closing blank, offset 7; it finds the second at 9 and gives EFI_NOT_FOUND,
// the 14 in the message.
const Row Rows[] = {
    {"plain command", u"probe a b", EFI_SUCCESS, "probe(a,b) console>console", "0x0", ""},
    {"comment", u"probe a # b", EFI_SUCCESS, "probe(a) console>console", "0x0", ""},
    {"comment inside quotes leaves an unclosed quote", u"probe \"a # b\"", EFI_INVALID_PARAMETER,
     "", "0x7", "command error 2"},
    {"escaped comment", u"probe a^#b", EFI_SUCCESS, "probe(a#b) console>console", "0x0", ""},
    {"quoted operator", u"probe \"a > b\"", EFI_SUCCESS, "probe(a > b) console>console", "0x0", ""},
    {"glued operator", u"probe a>b", EFI_SUCCESS, "probe(a>b) console>console", "0x0", ""},
    {"output file", u"probe a > out.txt trailing", EFI_SUCCESS, "probe(a) console>file", "0x0", ""},
    {"escaped pipe", u"probe a ^| b", EFI_SUCCESS, "probe(a,|,b) console>console", "0x0", ""},
    {"quoted pipe", u"probe \"a|b\"", EFI_SUCCESS, "probe(a|b) console>console", "0x0", ""},
    {"pipe", u"probe a | cat", EFI_SUCCESS, "probe(a) console>pipe; cat() pipe>console", "0x0", ""},
    {"ascii pipe", u"probe a |a cat", EFI_SUCCESS, "probe(a) console>pipe; cat() pipe>console",
     "0x0", ""},
    {"nested pipes", u"probe a | cat | cat", EFI_SUCCESS,
     "probe(a) console>pipe; cat() pipe>pipe; cat() pipe>console", "0x0", ""},
    {"pipe and its own output redirection", u"probe a > o.txt | cat", EFI_INVALID_PARAMETER, "",
     "0x7", "unable to redirect; command error 2; invalid pipe"},
    {"pipe with the right side redirected", u"probe a | cat > o.txt", EFI_SUCCESS,
     "probe(a) console>pipe; cat() pipe>file", "0x0", ""},
    {"line starting with a pipe", u"| cat", EFI_INVALID_PARAMETER, "", "0x7", "invalid pipe"},
    {"line ending with a pipe", u"probe a |", EFI_INVALID_PARAMETER, "", "0x7", "invalid pipe"},
    {"unknown command in a pipe runs nothing", u"probe a | nosuch", EFI_NOT_FOUND, "", "0xE",
     "not recognized 'nosuch'"},
    {"unknown command", u"nosuch a", EFI_SUCCESS, "", "0xE", "not recognized 'nosuch'"},
    {"unknown command with a long name", u"no\"such command whose^ name runs\"onandon a",
     EFI_SUCCESS, "", "0xE", "not recognized 'nosuch command whose name runsonandon'"},
    {"failing command", u"fail", EFI_SUCCESS, "fail() console>console", "0x2", ""},
    {"command that leaves lasterror", u"quiet", EFI_SUCCESS, "quiet() console>console", "0x7", ""},
    {"help request", u"probe -? x", EFI_SUCCESS, "help(probe,-?,x) console>console", "0x0", ""},
    {"question mark that is no help request", u"probe a? b", EFI_SUCCESS,
     "probe(a?,b) console>console", "0x0", ""},
    {"alias", u"ll x", EFI_SUCCESS, "probe(-l,x) console>console", "0x0", ""},
    {"command name wins over an alias", u"fail", EFI_SUCCESS, "fail() console>console", "0x2", ""},
    {"variables", u"probe %path% %PATH% ^%path% 50% %%", EFI_SUCCESS,
     "probe(fs0:\\bin,%path%,50%,%%) console>console", "0x0", ""},
    {"mapping change", u"fs1:", EFI_SUCCESS, "", "0x7", ""},
    {"unknown mapping", u"fs9:", EFI_NOT_FOUND, "", "0x7", "invalid mapping 'fs9:'"},
    {"text after the first colon", u"fs0:x:", EFI_SUCCESS, "", "0xE", "not recognized 'fs0:x:'"},
    {"blank before the colon", u"\"fs 0:\"", EFI_SUCCESS, "", "0xE", "not recognized 'fs 0:'"},
    {"repeated operator", u"probe > a > b", EFI_NOT_FOUND, "", "0x7",
     "redundant redirection; command error 14"},
    {"read-only variable target", u"probe >v lasterror", EFI_INVALID_PARAMETER, "", "0x7",
     "unable to redirect; command error 2"},
    {"directory named like a command", u"tools", EFI_NOT_FOUND, "", "0xE",
     "not recognized 'tools'; command error 14"},
    {"unclosed quote", u"probe \"a", EFI_INVALID_PARAMETER, "", "0x7", "command error 2"},
};

using CommandLineProcessorTest = ProcessorTest;

TEST_F(CommandLineProcessorTest, EachLineReachesItsCommandWithItsArgumentsAndStreams) {
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Shows);
    S.Calls.clear();
    S.Messages.clear();
    // Assigning the whole map also drops the "debuglasterror" of the row before. The preset 0x7
    // shows whether a line stored a result at all: a refused line has to leave it there, while a
    // successful command replaces it with 0x0.
    S.Variables = {{u"path", u"fs0:\\bin"}, {u"lasterror", u"0x7"}};
    // "ll" brings its own argument, which must come before those typed. "fail" is both a command
    // and an alias of "probe", so a call of probe in its row would mean that the alias had won.
    S.Aliases = {{u"ll", u"probe -l"}, {u"fail", u"probe"}};
    S.Files.clear();
    // The same path is entered as a file and as a directory for the row "tools": the name can be
    // found, yet the line must end in EFI_NOT_FOUND instead of starting an image.
    S.Files[u"FS0:\\TOOLS.EFI"] = {};
    S.Directories = {u"FS0:\\TOOLS.EFI"};
    EXPECT_EQ(Run(R.Line), R.Status);
    EXPECT_EQ(Summary(S.Calls), R.Calls);
    EXPECT_EQ(LastError(), R.LastError);
    EXPECT_EQ(Joined(S.Messages), R.Messages);
    // Indexing creates an empty entry when nothing was stored; reading that as 0x7, the value
    // preset in "lasterror", lets one expected column serve both variables. They must therefore be
    // stored together and with the same value.
    EXPECT_EQ(S.Variables[u"debuglasterror"].empty() ? "0x7"
                                                     : Narrow(S.Variables[u"debuglasterror"]),
              R.LastError);
  }
  // The mapping is not reset between rows, so this checks that "fs1:" took effect and that no
  // later row, such as the failing "fs9:" or "fs0:x:", moved it. A new row that changes the
  // mapping after that one would alter this result.
  EXPECT_EQ(S.CurrentMapping, u"FS1:");
}

// Absence is written as an empty vector, so a row cannot describe an existing file of zero bytes.
struct FileRow {
  const char *Shows;
  const char16_t *Line;
  EFI_STATUS Status;
  Bytes Before; // o.txt before the line; empty: no such file
  Bytes After;  // o.txt after it; empty: no such file
};

// A refused row has equal Before and After: the refusal must come without harm to the old content,
// even for " > ", which would otherwise replace it. Files are compared by full path without regard
// to case, which is why "O.TXT" and "fs0:\o.txt" both count as "o.txt".
const FileRow FileRows[] = {
    {"replace writes the mark", u"probe hi > o.txt", EFI_SUCCESS, Ascii("old"),
     Ucs2(u"hi\r\n", true)},
    {"ascii replace", u"probe hi >a o.txt", EFI_SUCCESS, Ucs2(u"old", true), Ascii("hi\r\n")},
    {"append to a new file writes the mark first",
     u"probe hi >> o.txt",
     EFI_SUCCESS,
     {},
     Ucs2(u"hi\r\n", true)},
    {"append keeps one mark", u"probe hi 1>> o.txt", EFI_SUCCESS, Ucs2(u"a\r\n", true),
     Ucs2(u"a\r\nhi\r\n", true)},
    {"ascii append", u"probe hi >>a o.txt", EFI_SUCCESS, Ascii("a\r\n"), Ascii("a\r\nhi\r\n")},
    {"ascii append to a marked file is refused", u"probe hi >>a o.txt", EFI_INVALID_PARAMETER,
     Ucs2(u"a", true), Ucs2(u"a", true)},
    {"unicode append to an unmarked file is refused", u"probe hi >> o.txt", EFI_INVALID_PARAMETER,
     Ascii("a"), Ascii("a")},
    {"error stream", u"probe hi 2> o.txt", EFI_SUCCESS, {}, Ucs2(u"err\r\n", true)},
    {"output and error on one file", u"probe hi > o.txt 2> O.TXT", EFI_INVALID_PARAMETER,
     Ascii("a"), Ascii("a")},
    {"input and output on one file by different texts", u"cat < o.txt > fs0:\\o.txt",
     EFI_INVALID_PARAMETER, Ucs2(u"in", true), Ucs2(u"in", true)},
    {"input", u"cat < o.txt", EFI_SUCCESS, Ucs2(u"in", true), Ucs2(u"in", true)},
    {"quoted target", u"probe hi > \"o.txt\"", EFI_SUCCESS, {}, Ucs2(u"hi\r\n", true)},
};

TEST_F(CommandLineProcessorTest, RedirectedOutputLeavesTheseBytes) {
  for (const FileRow &R : FileRows) {
    SCOPED_TRACE(R.Shows);
    // All rows use the same file name, so a file left by the previous row would turn "append to a
    // new file" into an append to an old one.
    S.Files.clear();
    if (!R.Before.empty()) {
      PutFile(u"o.txt", R.Before);
    }
    EXPECT_EQ(Run(R.Line), R.Status);
    // Existence is checked first and without creating an entry, so that a missing file is reported
    // as such and not as a difference in bytes.
    EXPECT_EQ(HasFile(u"o.txt"), !R.After.empty());
    if (!R.After.empty()) {
      EXPECT_EQ(File(u"o.txt"), R.After);
    }
  }
}

TEST_F(CommandLineProcessorTest, OutputToNulIsDiscardedAndCreatesNoFile) {
  EXPECT_EQ(Run(u"probe hi > nul"), EFI_SUCCESS);
  EXPECT_TRUE(S.Files.empty());
  // Only the output stream goes to NUL. The probe's error text still reaches the console, and the
  // absence of "hi" shows that the output was dropped and not sent there.
  EXPECT_EQ(S.ConsoleOut, u"err\r\n");
}

TEST_F(CommandLineProcessorTest, VariablesTakeOutputAndGiveInput) {
  S.Variables[u"v"] = u"old";
  EXPECT_EQ(Run(u"probe new >v v"), EFI_SUCCESS);
  // The variable holds the bare text; the byte order mark appears only when it is read back as
  // standard input, as the comparison of Read below expects.
  EXPECT_EQ(S.Variables[u"v"], u"new\r\n");
  EXPECT_EQ(Run(u"probe more 1>>v v"), EFI_SUCCESS);
  EXPECT_EQ(S.Variables[u"v"], u"new\r\nmore\r\n");
  EXPECT_EQ(Run(u"probe x 2>v e"), EFI_SUCCESS);
  EXPECT_EQ(S.Variables[u"e"], u"err\r\n");

  S.Calls.clear();
  EXPECT_EQ(Run(u"cat <v v"), EFI_SUCCESS);
  ASSERT_EQ(S.Calls.size(), 1u);
  EXPECT_EQ(S.Calls[0].StdIn, "variable");
  EXPECT_EQ(S.Calls[0].Read, Ucs2(u"new\r\nmore\r\n", true));

  S.Calls.clear();
  EXPECT_EQ(Run(u"cat <v unset"), EFI_INVALID_PARAMETER);
  // The output file opened before the refusal is closed again (the fixture counts open files).
  EXPECT_EQ(Run(u"cat > o.txt <v unset"), EFI_INVALID_PARAMETER);
  // "keep" is not among the names that IsReadOnlyShellVariable knows, so CheckRedirectionPlan lets
  // it pass; the refusal has to come from its being non-volatile.
  S.NonVolatile[u"keep"] = true;
  S.Variables[u"keep"] = u"k";
  EXPECT_EQ(Run(u"probe x >v keep"), EFI_INVALID_PARAMETER);
  // "v" is set at this point, so the line is not refused for an unset input. The reason is the
  // output and input pair in CheckRedirectionPlan, which finds the same variable name on both
  // sides.
  EXPECT_EQ(Run(u"probe x >v v <v v"), EFI_INVALID_PARAMETER);
  // None of the four refused lines since the last clear may have run its command; redirection has
  // to succeed before the command starts.
  EXPECT_TRUE(S.Calls.empty());
  EXPECT_EQ(S.Variables[u"keep"], u"k");
}

TEST_F(CommandLineProcessorTest, PipeCarriesUnicodeOrAsciiText) {
  EXPECT_EQ(Run(u"probe a b | cat"), EFI_SUCCESS);
  // An assertion that ends the test, because Calls[1] below would be out of range if the right
  // side of the pipe had not run.
  ASSERT_EQ(S.Calls.size(), 2u);
  EXPECT_EQ(S.Calls[1].Read, Ucs2(u"a b\r\n", true));
  S.Calls.clear();
  EXPECT_EQ(Run(u"probe a b |a cat"), EFI_SUCCESS);
  ASSERT_EQ(S.Calls.size(), 2u);
  // The ASCII pipe delivers one byte per character and no mark, unlike the Unicode pipe above.
  EXPECT_EQ(S.Calls[1].Read, Ascii("a b\r\n"));
}

TEST_F(CommandLineProcessorTest, FailedErrorAdapterStopsTheCommand) {
  S.FailErrorAdapter = true;
  EXPECT_EQ(Run(u"probe x 2> e.txt"), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(S.Calls.empty());
  // The adapter's failure is passed on unchanged: 9 is EFI_OUT_OF_RESOURCES without its error bit,
  // the same status that Run returns.
  EXPECT_EQ(Joined(S.Messages), "unable to redirect; command error 9");
}

TEST_F(CommandLineProcessorTest, ExitStatusCarriesTheWholeResult) {
  EFI_STATUS Exit = 0;
  EXPECT_EQ(Run(u"fail", &Exit), EFI_SUCCESS);
  // A command returns a small shell status without the error bit; bit 63 is added so that
  // EFI_ERROR holds for the caller, while "lasterror" shows plain 0x2.
  EXPECT_EQ(Exit, SHELL_INVALID_PARAMETER | (1ull << 63));
  EXPECT_EQ(Run(u"probe", &Exit), EFI_SUCCESS);
  // Exit still held the error of "fail" before this line, so zero proves that success is written
  // too.
  EXPECT_EQ(Exit, 0u);

  // An image that fails stays an error for the caller; "lasterror" keeps the low bits.
  PutFile(u"app.efi", {});
  S.ImageStatus = EFI_NOT_FOUND;
  EXPECT_EQ(Run(u"app a", &Exit), EFI_SUCCESS);
  EXPECT_EQ(Exit, EFI_NOT_FOUND);
  EXPECT_TRUE(EFI_ERROR(Exit));
  EXPECT_EQ(S.StartedImage, u"FS0:\\APP.EFI");
  EXPECT_EQ(LastError(), "0xE");

  // Here the command's 3 comes back as Run's own result, without bit 63, so EFI_ERROR is false for
  // it; Exit carries the same 3 with the bit set.
  EXPECT_EQ(Run(u"exit", &Exit), EFI_STATUS(3));
  EXPECT_TRUE(IsExitRequested());
  EXPECT_EQ(Exit, 3u | (1ull << 63));
}

TEST_F(CommandLineProcessorTest, ScriptsRunByFullPathWithTheWholeLine) {
  PutFile(u"s.nsh", {});
  EXPECT_EQ(Run(u"s a \"b c\""), EFI_SUCCESS);
  // The stub records the path, a bar and the line. The quotes must still be there, since the
  // script receives the line as typed and not the split arguments.
  EXPECT_EQ(S.ScriptRun, u"FS0:\\S.NSH|s a \"b c\"");
}

TEST_F(CommandLineProcessorTest, InsideAScriptOnlyFlowFailuresAndAbortsEndIt) {
  S.InScript = true;
  S.ScriptLine = 4;
  EXPECT_EQ(Run(u"fail"), EFI_SUCCESS);
  EXPECT_EQ(Run(u"goto there"), EFI_SUCCESS);
  EXPECT_TRUE(S.Messages.empty());
  EXPECT_EQ(Run(u"goto missing"), EFI_ABORTED);
  EXPECT_EQ(Run(u"abort"), EFI_ABORTED);
  // One message for each of the two aborted lines and none for "fail" or "goto there"; 21 is
  // EFI_ABORTED without its error bit, and 4 is the ScriptLine set above.
  EXPECT_EQ(Joined(S.Messages), "script error 21 line 4; script error 21 line 4");
  S.Messages.clear();
  // Outside a script the same unclosed quote returns EFI_INVALID_PARAMETER and prints "command
  // error 2"; here it gives success and no message. A repeated redirection operator, by contrast,
  // is still returned as an error, with the script line in its message.
  EXPECT_EQ(Run(u"probe \"a"), EFI_SUCCESS);
  EXPECT_EQ(Run(u"probe > a > b"), EFI_NOT_FOUND);
  EXPECT_EQ(Joined(S.Messages), "redundant redirection; script error 14 line 4");
}

} // namespace
} // namespace proctest
