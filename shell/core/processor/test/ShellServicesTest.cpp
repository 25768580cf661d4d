// The processor bound to the shell's own registry and environment: a probe command registered by
// the test receives its arguments after aliases and variables, and "lasterror" lands in the
// environment store.
#include "shell/core/processor/ShellServices.h"
#include "commonlib/hii/HiiProtocols.h"
#include "shell/core/ShellState.h"
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/cmdline/ProcessorServices.h"
#include "shell/core/cmdline/Redirection.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/LineStringPool.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/test/ShellTestPlatform.h"

namespace {

// One entry for each run of Probe, holding its whole vector. It is global because a registered
// command is a plain function with no way to reach the fixture.
std::vector<std::vector<std::u16string>> Seen;

SHELL_STATUS EFIAPI Probe(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_SHELL_PARAMETERS_PROTOCOL *P = CurrentShellState.ShellParameters;
  std::vector<std::u16string> Argv;
  for (UINTN I = 0; I < P->Argc; ++I) {
    // The words are copied, since the vector is taken away again when the command returns.
    Argv.emplace_back(P->Argv[I]);
  }
  Seen.push_back(Argv);
  // The word "fail" lets a test choose a failing command without registering a second one.
  return Argv.size() > 1 && Argv[1] == u"fail" ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

const CHAR16 *EFIAPI ManName() {
  return u"Probe";
}

struct ShellServicesTest : shelltest::ShellPlatform {
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL NoInput{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL NoOutput{};

  void SetUp() override {
    ShellPlatform::SetUp();
    // This also clears the strings handle, so each test publishes the strings anew on its own
    // platform.
    CurrentShellState = {};
    // The processor's messages are the shell core's strings.
    ASSERT_EQ(FindHiiProtocols(ImageHandle, &P->SystemTable), EFI_SUCCESS);
    // The processor reaches the parameters through this pointer, so it must be set before any
    // command line runs.
    CurrentShellState.ShellParameters = &Parameters;
    ASSERT_EQ(CommandRegistryConstructor(ImageHandle, &P->SystemTable), EFI_SUCCESS);
    ASSERT_EQ(LoadEnvironmentList(), EFI_SUCCESS);
    ASSERT_EQ(AddCommandToRegistry(u"probe", Probe, ManName, 0, u"", TRUE, nullptr, 0),
              EFI_SUCCESS);
    EFI_SYSTEM_TABLE *St = ModuleSystemTable;
    // A console the platform already has is kept; otherwise an empty protocol fills the place, so
    // that the pointers are never null. The empty ones have no functions and must not be called.
    St->ConIn = St->ConIn != nullptr ? St->ConIn : &NoInput;
    St->ConOut = St->ConOut != nullptr ? St->ConOut : &NoOutput;
    St->StdErr = St->StdErr != nullptr ? St->StdErr : &NoOutput;
    BindShellProcessorServices();
    Seen.clear();
  }
  void TearDown() override {
    // The processor is cut off from the services before the environment and the registry they read
    // are freed.
    SetProcessorServices(nullptr);
    FreeLineStringPool();
    FreeEnvironmentList();
    CommandRegistryDestructor(ImageHandle, &P->SystemTable);
    ShellPlatform::TearDown();
  }
  std::u16string LastError() { return shelltest::Text(ShellGetEnv(u"lasterror")); }
};

TEST_F(ShellServicesTest, RegisteredCommandGetsItsWordsAfterAliasAndVariables) {
  ASSERT_EQ(StoreShellVariable(u"v", u"value", TRUE), EFI_SUCCESS);
  ASSERT_EQ(StoreShellAlias(u"probe first", u"pf", TRUE), EFI_SUCCESS);
  // PF matches the alias pf in spite of its case and becomes "probe first"; %v% becomes "value";
  // the quotes hold "a b" together; the caret keeps the space in "c d"; and the text from # on is
  // dropped. That leaves five words.
  EXPECT_EQ(RunCommandLine(u"PF %v% \"a b\" c^ d # note", nullptr), EFI_SUCCESS);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0], (std::vector<std::u16string>{u"probe", u"first", u"value", u"a b", u"c d"}));
  EXPECT_EQ(LastError(), u"0x0");
  EXPECT_EQ(shelltest::Text(ShellGetEnv(u"debuglasterror")), u"0x0");
  // The command's vector is gone again.
  EXPECT_EQ(Parameters.Argv, nullptr);
  EXPECT_EQ(Parameters.Argc, 0u);
}

TEST_F(ShellServicesTest, FailuresReachLastErrorAndTheExitStatus) {
  EFI_STATUS Exit = 0;
  EXPECT_EQ(RunCommandLine(u"probe fail", &Exit), EFI_SUCCESS);
  // SHELL_NOT_FOUND is 14, so "lasterror" reads 0xE, while the exit status also has the top bit
  // set to mark an error. RunCommandLine itself still succeeds, because the command was found and
  // run.
  EXPECT_EQ(Exit, SHELL_NOT_FOUND | (1ull << 63));
  EXPECT_EQ(LastError(), u"0xE");
  // The successful run in between resets "lasterror", so the 0xE checked next comes from the
  // unknown command and not from the earlier failure.
  EXPECT_EQ(RunCommandLine(u"probe", nullptr), EFI_SUCCESS);
  EXPECT_EQ(RunCommandLine(u"nosuch command", nullptr), EFI_SUCCESS);
  EXPECT_EQ(LastError(), u"0xE");
  // A refused redirection runs nothing.
  EXPECT_EQ(RunCommandLine(u"probe > a > b", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(RunCommandLine(u"probe >v cwd", nullptr), EFI_INVALID_PARAMETER);
  // The two runs are "probe fail" and the plain "probe"; the unknown command and both refused
  // lines never reached Probe.
  EXPECT_EQ(Seen.size(), 2u);
}

TEST_F(ShellServicesTest, ScriptLocalVariablesOfTheRunningScriptAreExpanded) {
  auto *Script = static_cast<RunningScript *>(ObtainZeroedPool(sizeof(RunningScript)));
  MakeEmptyList(&Script->Lines);
  MakeEmptyList(&Script->LocalVariables);
  // The list head stands in for a line, which means that no line is current; RunningScriptLine
  // then gives 0.
  Script->CurrentLine = reinterpret_cast<ScriptLine *>(&Script->Lines);
  auto *Local = static_cast<ScriptLocalVariable *>(ObtainZeroedPool(sizeof(ScriptLocalVariable)));
  // The sizes are in bytes with the NUL: "%a" takes 3 characters and 6 bytes, "x.t" takes 4 and 8.
  Local->Name = static_cast<CHAR16 *>(DuplicateIntoPool(6, u"%a"));
  Local->Value = static_cast<CHAR16 *>(DuplicateIntoPool(8, u"x.t"));
  LinkAtBack(&Script->LocalVariables, &Local->Link);
  ASSERT_NE(PushOrPopScript(Script), nullptr);
  // The first %a is replaced by the local's value, while the caret makes the second one plain text
  // that loses only the caret.
  EXPECT_EQ(RunCommandLine(u"probe %a ^%a", nullptr), EFI_SUCCESS);
  // The script stack is global, so the script is popped before the checks; a failed ASSERT_EQ
  // could otherwise leave it for later tests.
  PushOrPopScript(nullptr);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0], (std::vector<std::u16string>{u"probe", u"x.t", u"%a"}));
}

} // namespace
