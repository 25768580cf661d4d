// Scripts run through the engine over the stub shell: arguments, labels, echo, line numbers in
// error messages, what ends a script, and exits that end only the inner one of nested scripts.
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/cmdline/test/ProcessorFixture.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/support/lib/ShellBinding.h"

namespace proctest {
namespace {

// The calls as "name(arg,arg)", joined by "; ".
std::string Calls(const std::vector<ProbeCall> &Calls) {
  std::string Out;
  // Argv[0] is left out because the name stands before the bracket: a call of probe with the words
  // a and b gives "probe(a,b)", and one with no words gives "probe()". An empty word still shows,
  // as a comma with nothing after it.
  for (const ProbeCall &C : Calls) {
    Out += (Out.empty() ? "" : "; ") + Narrow(C.Name) + "(";
    for (size_t I = 1; I < C.Argv.size(); ++I) {
      Out += (I > 1 ? "," : "") + Narrow(C.Argv[I]);
    }
    Out += ")";
  }
  return Out;
}

// The script text in one of the four file forms.
Bytes ScriptFile(const std::u16string &Text, bool Mark, bool Crlf) {
  std::u16string Ends;
  // Without the mark each character is narrowed to one byte, so the plain form holds only texts
  // whose characters fit in a byte. With it the text goes through Ucs2.
  for (char16_t C : Text) {
    if (C == u'\n' && Crlf) {
      Ends += u'\r';
    }
    Ends += C;
  }
  return Mark ? Ucs2(Ends, true) : Bytes(Ends.begin(), Ends.end());
}

struct ScriptEngineTest : ProcessorTest {
  void SetUp() override {
    ProcessorTest::SetUp();
    S.RealScripts = true;
  }
};

TEST_F(ScriptEngineTest, RunsEachFormWithArgumentsLabelsAndFileLineNumbers) {
  const std::u16string Script = u"probe %0 %1 %2 %3\n"
                                u"\n"
                                u"# a comment line\n"
                                u"  # blanks, then a comment\n"
                                u":label\n"
                                u"^:colon x\n"
                                u"probe \"%2\" # trailing\n"
                                u"probe > a > b\n"
                                u"probe never\n";
  for (bool Mark : {false, true}) {
    for (bool Crlf : {false, true}) {
      SCOPED_TRACE(std::string(Mark ? "mark" : "ascii") + (Crlf ? " crlf" : " lf"));
      // Calls and messages pile up over the four passes unless they are emptied before each run.
      S.Calls.clear();
      S.Messages.clear();
      PutFile(u"s.nsh", ScriptFile(Script, Mark, Crlf));
      EXPECT_EQ(Run(u"s.nsh one \"two words\""), EFI_SUCCESS);
      // "%3" was not given and becomes a pair of quotes, hence the empty last word. "%2" carries
      // its own quotes: alone it stays one word, but inside another pair the quotes close at once
      // and the blank splits it into two.
      EXPECT_EQ(Calls(S.Calls), "probe(FS0:\\S.NSH,one,two words,); probe(two,words)");
      EXPECT_EQ(Joined(S.Messages),
                "not recognized ':colon'; redundant redirection; script error 14 line 8");
    }
  }
}

TEST_F(ScriptEngineTest, TwelveWordsPassOnlyTheFirstTen) {
  PutFile(u"s.nsh", Ascii("@probe %0 %9 %10\n"));
  EXPECT_EQ(Run(u"s 1 2 3 4 5 6 7 8 9 10 11"), EFI_SUCCESS);
  // The last "10" is no tenth argument: "%10" is read as "%1" followed by a plain 0, and "%1" is
  // 1. Words past index 9 are never copied into the script's record.
  EXPECT_EQ(Calls(S.Calls), "probe(FS0:\\S.NSH,9,10)");
}

TEST_F(ScriptEngineTest, EchoOffPersistsAndAtRunsOneLineQuietly) {
  SetEchoState(TRUE);
  PutFile(u"q.nsh", Ascii("@echoed\nechoed\n@echo -off\nechoed\n"));
  EXPECT_EQ(Run(u"q"), EFI_SUCCESS);
  // "@echoed" runs with echo off and then gets the old state back, so the plain second line sees
  // it on. "@echo -off" is matched by its exact text and is not undone.
  EXPECT_EQ(Calls(S.Calls), "echoed(off); echoed(on); echo(-off); echoed(off)");
  // The outermost script gives back the echo state it found; a nested one does not.
  EXPECT_TRUE(GetEchoState());
  S.Calls.clear();
  PutFile(u"inner.nsh", Ascii("@echo -off\n"));
  PutFile(u"outer.nsh", Ascii("inner\nechoed\n"));
  EXPECT_EQ(Run(u"outer"), EFI_SUCCESS);
  // When inner ends, outer is still on the script stack, so the engine leaves echo off and the
  // next line of outer sees that.
  EXPECT_EQ(Calls(S.Calls), "echo(-off); echoed(off)");
  EXPECT_TRUE(GetEchoState());
}

TEST_F(ScriptEngineTest, FlowFailureAndAbortEndTheScriptButOrdinaryFailuresDoNot) {
  PutFile(u"s.nsh", Ascii("@fail\n@probe after fail\n@goto missing\n@probe never\n"));
  EXPECT_EQ(Run(u"s"), EFI_SUCCESS);
  // A command that fails leaves the processor's own status good, so the next line runs. The goto
  // with no label to go to does end the script.
  EXPECT_EQ(Calls(S.Calls), "fail(); probe(after,fail); goto(missing)");
  EXPECT_EQ(Joined(S.Messages), "script error 21 line 3");
  S.Calls.clear();
  PutFile(u"s.nsh", Ascii("@abort\n@probe never\n"));
  EXPECT_EQ(Run(u"s"), EFI_SUCCESS);
  EXPECT_EQ(Calls(S.Calls), "abort()");
}

TEST_F(ScriptEngineTest, GotoMovesTheCurrentLineToALabel) {
  PutFile(u"s.nsh", Ascii("@goto end\n@probe skipped\n:end\n@probe done\n"));
  EXPECT_EQ(Run(u"s"), EFI_SUCCESS);
  // Once goto has moved the current line, the engine no longer steps on from the line it ran. The
  // label itself runs nothing.
  EXPECT_EQ(Calls(S.Calls), "goto(end); probe(done)");
}

TEST_F(ScriptEngineTest, ExitFromAnInnerScriptEndsOnlyItAndSetsLastError) {
  PutFile(u"inner.nsh", Ascii("@probe inner\n@exit /b 5\n@probe never\n"));
  PutFile(u"outer.nsh", Ascii("@inner\n@probe %lasterror%\n"));
  EXPECT_EQ(Run(u"outer"), EFI_SUCCESS);
  // The engine stores 5 as the last error and withdraws the exit request before inner returns, so
  // outer carries on and its next line reads 0x5.
  EXPECT_EQ(Calls(S.Calls), "probe(inner); exit(/b,5); probe(0x5)");
  EXPECT_FALSE(IsExitRequested());
  EXPECT_EQ(LastError(), "0x0");
}

TEST_F(ScriptEngineTest, ExitEndsEveryScript) {
  PutFile(u"inner.nsh", Ascii("@exit\n"));
  PutFile(u"outer.nsh", Ascii("@inner\n@probe never\n"));
  EXPECT_EQ(Run(u"outer"), EFI_SUCCESS);
  EXPECT_EQ(Calls(S.Calls), "exit()");
  // Without /b the request stays set: inner ends on it, and outer finds it still set after its own
  // line and ends too.
  EXPECT_TRUE(IsExitRequested());
}

TEST_F(ScriptEngineTest, CtrlCEndsTheScriptAfterTheLine) {
  EFI_SHELL_PROTOCOL Shell{};
  ASSERT_EQ(ModuleBootServices->CreateEvent(0, 0, nullptr, nullptr, &Shell.ExecutionBreak),
            EFI_SUCCESS);
  // The event is signalled before the script starts. The engine looks at it after a line has run,
  // so the first probe still happens.
  ModuleBootServices->SignalEvent(Shell.ExecutionBreak);
  PutFile(u"s.nsh", Ascii("@probe one\n@probe two\n"));
  BoundShellProtocol = &Shell;
  EXPECT_EQ(Run(u"s"), EFI_SUCCESS);
  // Shell lives on this test's stack, so the binding must be gone before the test returns.
  BoundShellProtocol = nullptr;
  EXPECT_EQ(Calls(S.Calls), "probe(one)");
  ModuleBootServices->CloseEvent(Shell.ExecutionBreak);
}

TEST_F(ScriptEngineTest, ReadErrorOfTheScriptIsReported) {
  PutFile(u"s.nsh", Ascii("@probe one\n"));
  S.FailReads = true;
  EXPECT_EQ(Run(u"s"), EFI_DEVICE_ERROR);
  // The file is read to its end before the first line runs, so a read error means that no line
  // runs at all.
  EXPECT_TRUE(S.Calls.empty());
  EXPECT_EQ(Joined(S.Messages), "command error 7");
}

} // namespace
} // namespace proctest
