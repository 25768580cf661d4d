// The shell's parameters protocol instance: its command line from the load options and
// "ShellOpt", its place on the image handle, and the vectors commands bring and take away.
#include "shell/core/parameters/ShellParameters.h"
#include "shell/core/ShellState.h"
#include "shell/core/environment/ShellVariableGuids.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/test/ShellTestPlatform.h"

namespace {

using shelltest::Narrow;

// Each test fills the load options of Image, calls Install and compares the flattened vector, then
// ends with RemoveShellParameters. Installed() looks the protocol up on ImageHandle separately, so
// the tests also see which instance the handle carries and not only which one the call returned.
struct ShellParametersTest : shelltest::ShellPlatform {
  void SetUp() override {
    ShellPlatform::SetUp();
    // This state is global and outlives the fixture, so a PreviousParameters left by one test
    // would otherwise reach the next.
    CurrentShellState = {};
  }

  // Sets "ShellOpt" to Size bytes of Data.
  void SetShellOpt(const void *Data, UINTN Size) {
    // Size counts bytes and no NUL is added, so a caller can store an unterminated value.
    // ASSERT_EQ leaves only this helper when it fails; the calling test goes on.
    ASSERT_EQ(P->RuntimeServices.SetVariable(const_cast<CHAR16 *>(u"ShellOpt"),
                                             &SHELL_VARIABLE_GUID, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                             Size, const_cast<void *>(Data)),
              EFI_SUCCESS);
  }

  // Installs the instance and returns its vector as "<a><b>".
  std::string Install(EFI_SHELL_PARAMETERS_PROTOCOL **Instance, BOOLEAN *Root) {
    // ASSERT_EQ cannot be used in a function that returns a value, so a failure is recorded and
    // the loop guards against a null instance itself. The angle brackets show word limits: one
    // word holding a space gives "<a b>", two words give "<a><b>".
    EXPECT_EQ(InstallShellParameters(Instance, Root), EFI_SUCCESS);
    std::string Out;
    for (UINTN Index = 0; *Instance != nullptr && Index < (*Instance)->Argc; ++Index) {
      Out += "<" + Narrow((*Instance)->Argv[Index]) + ">";
    }
    return Out;
  }

  EFI_SHELL_PARAMETERS_PROTOCOL *Installed() {
    VOID *Interface = nullptr;
    // The status is dropped on purpose: with no such protocol on the handle the result is the null
    // pointer, which the tests compare against.
    P->BootServices.HandleProtocol(ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Interface);
    return static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(Interface);
  }
};

TEST_F(ShellParametersTest, TheRootShellSplitsItsLoadOptionsAndOwnsTheImageHandle) {
  static const CHAR16 kOptions[] = u"shell.efi -nostartup \"a b\"";
  Image.LoadOptions = const_cast<CHAR16 *>(kOptions);
  // sizeof counts bytes with the closing NUL: 26 characters and the NUL make 54.
  Image.LoadOptionsSize = sizeof(kOptions);
  EFI_SHELL_PARAMETERS_PROTOCOL *Instance = nullptr;
  // Root starts at the opposite of the expected value, so the check below proves that the call
  // wrote it.
  BOOLEAN Root = FALSE;
  EXPECT_EQ(Install(&Instance, &Root), "<shell.efi><-nostartup><a b>");
  EXPECT_TRUE(Root);
  EXPECT_EQ(Instance->StdIn, &ConsoleStdInFile);
  EXPECT_EQ(Instance->StdOut, &ConsoleStdOutFile);
  EXPECT_EQ(Instance->StdErr, &ConsoleStdErrFile);
  EXPECT_EQ(Installed(), Instance);
  EXPECT_EQ(RemoveShellParameters(Instance), EFI_SUCCESS);
  EXPECT_EQ(Installed(), nullptr);
}

TEST_F(ShellParametersTest, ACommandLineIsAlwaysTerminatedWhateverTheSizes) {
  struct Case {
    const char *Shows;
    std::vector<uint8_t> LoadOptions;
    bool HasShellOpt;
    std::vector<uint8_t> ShellOpt;
    std::string Expected;
  };
  auto Bytes = [](const char16_t *Text, size_t Chars) {
    // Chars counts characters, so the caller decides about the NUL: 6 of u"run it" gives 12 bytes
    // without it, 10 of u"shell.efi" gives 20 bytes with it.
    const auto *First = reinterpret_cast<const uint8_t *>(Text);
    return std::vector<uint8_t>(First, First + Chars * 2);
  };
  // 13 bytes: six whole characters and half of a seventh, which must not show up in the vector.
  std::vector<uint8_t> Odd = Bytes(u"run it", 6);
  Odd.push_back('x');
  const Case Cases[] = {
      {"load options without a NUL", Bytes(u"run it", 6), false, {}, "<run><it>"},
      {"load options of odd size", Odd, false, {}, "<run><it>"},
      {"ShellOpt without a NUL, no load options", {}, true, Bytes(u"-nomap x", 8), "<-nomap><x>"},
      {"ShellOpt follows the load options", Bytes(u"shell.efi", 9), true, Bytes(u"-exit long", 10),
       "<shell.efi><-exit><long>"},
      {"an empty ShellOpt after load options", Bytes(u"shell.efi", 10), true, Bytes(u"x", 0),
       "<shell.efi>"},
      {"neither gives no vector", {}, false, {}, ""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Shows);
    // The rows share one platform, so the state and the variable of the row before are cleared
    // first. On rows where "ShellOpt" does not exist the delete has nothing to do, and its status
    // is ignored.
    CurrentShellState = {};
    P->RuntimeServices.SetVariable(const_cast<CHAR16 *>(u"ShellOpt"), &SHELL_VARIABLE_GUID, 0, 0,
                                   nullptr);
    if (C.HasShellOpt) {
      // A zero-size write would delete it; store one NUL character instead.
      if (C.ShellOpt.empty()) {
        SetShellOpt(u"", 2);
      } else {
        SetShellOpt(C.ShellOpt.data(), C.ShellOpt.size());
      }
    }
    // Load options live in a buffer of exactly their size, so a missing NUL reads past it.
    std::vector<uint8_t> Options = C.LoadOptions;
    Image.LoadOptions = Options.empty() ? nullptr : Options.data();
    Image.LoadOptionsSize = UINT32(Options.size());
    EFI_SHELL_PARAMETERS_PROTOCOL *Instance = nullptr;
    BOOLEAN Root;
    EXPECT_EQ(Install(&Instance, &Root), C.Expected);
    // With no text at all an instance is still installed. It has a null Argv and a count of 0, and
    // it needs the same removal as the others.
    if (C.Expected.empty()) {
      EXPECT_EQ(Instance->Argv, nullptr);
      EXPECT_EQ(Instance->Argc, 0u);
    }
    // An instance left on the handle would make the next row look like a nested shell.
    EXPECT_EQ(RemoveShellParameters(Instance), EFI_SUCCESS);
  }
}

TEST_F(ShellParametersTest, ANestedShellInheritsTheStreamsAndPutsTheParentBack) {
  // Only the addresses of these three matter: they are distinct values to recognise the inherited
  // streams by.
  int In, Out, Err;
  CHAR16 *ParentArgv[] = {const_cast<CHAR16 *>(u"parent")};
  EFI_SHELL_PARAMETERS_PROTOCOL Parent{ParentArgv, 1, &In, &Out, &Err};
  // The parent has to be on the handle before Install runs, because finding it there is what makes
  // the new shell a nested one.
  ASSERT_EQ(P->BootServices.InstallProtocolInterface(
                &ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Parent),
            EFI_SUCCESS);
  static const CHAR16 kOptions[] = u"child -exit";
  Image.LoadOptions = const_cast<CHAR16 *>(kOptions);
  Image.LoadOptionsSize = sizeof(kOptions);
  EFI_SHELL_PARAMETERS_PROTOCOL *Instance = nullptr;
  BOOLEAN Root = TRUE;
  EXPECT_EQ(Install(&Instance, &Root), "<child><-exit>");
  EXPECT_FALSE(Root);
  // The parent's instance is parked in the global state while the child's takes its place on the
  // handle; the removal below puts it back and clears the field.
  EXPECT_EQ(CurrentShellState.PreviousParameters, &Parent);
  EXPECT_EQ(Instance->StdIn, &In);
  EXPECT_EQ(Instance->StdOut, &Out);
  EXPECT_EQ(Instance->StdErr, &Err);
  EXPECT_EQ(Installed(), Instance);
  EXPECT_EQ(RemoveShellParameters(Instance), EFI_SUCCESS);
  EXPECT_EQ(Installed(), &Parent);
  EXPECT_EQ(CurrentShellState.PreviousParameters, nullptr);
}

TEST_F(ShellParametersTest, CommandsBracketTheirOwnVectorAndScriptsKeepQuotes) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Instance = nullptr;
  BOOLEAN Root;
  static const CHAR16 kOptions[] = u"shell";
  Image.LoadOptions = const_cast<CHAR16 *>(kOptions);
  Image.LoadOptionsSize = sizeof(kOptions);
  Install(&Instance, &Root);

  CHAR16 **SavedArgv = nullptr;
  UINTN SavedArgc = 0;
  // The vector in place, "shell", moves to SavedArgv and SavedArgc, and the instance gets the new
  // one. With kind 0 the quotes group the words and are then dropped, leaving "echo" and "a b".
  ASSERT_EQ(ReplaceArguments(Instance, u"echo \"a b\"", 0, &SavedArgv, &SavedArgc), EFI_SUCCESS);
  ASSERT_EQ(Instance->Argc, 2u);
  EXPECT_EQ(std::u16string(Instance->Argv[1]), u"a b");
  CHAR16 **InnerArgv = nullptr;
  UINTN InnerArgc = 0;
  // A second replacement on top of the first, as when a command starts a script. Each level needs
  // its own saved pair, and the pairs must be restored in reverse order.
  ASSERT_EQ(
      ReplaceArguments(Instance, u"script.nsh \"a b\"", kCommandKindScript, &InnerArgv, &InnerArgc),
      EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Instance->Argv[1]), u"\"a b\"");
  RestoreArguments(Instance, &InnerArgv, &InnerArgc);
  EXPECT_EQ(std::u16string(Instance->Argv[1]), u"a b");
  EXPECT_EQ(InnerArgv, nullptr);

  // A failed split keeps what it made until the restore frees it.
  CHAR16 **FailedArgv = nullptr;
  UINTN FailedArgc = 0;
  // The quote before y is never closed, so the split fails after "x". The instance now holds that
  // one word and the echo vector sits in FailedArgv, so the restore is needed in spite of the
  // error.
  EXPECT_EQ(ReplaceArguments(Instance, u"x \"y", 0, &FailedArgv, &FailedArgc),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Instance->Argc, 1u);
  RestoreArguments(Instance, &FailedArgv, &FailedArgc);
  // The outermost pair goes last and brings back the vector made from the load options.
  RestoreArguments(Instance, &SavedArgv, &SavedArgc);
  ASSERT_EQ(Instance->Argc, 1u);
  EXPECT_EQ(std::u16string(Instance->Argv[0]), u"shell");
  EXPECT_EQ(RemoveShellParameters(Instance), EFI_SUCCESS);
}

} // namespace
