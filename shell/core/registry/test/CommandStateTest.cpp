// The shared command state: exit requests, the script stack, remembered file paths, the hex dump
// and the end-of-file test.
#include "shell/core/registry/CommandState.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellState.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/registry/CommandUtilities.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/test/ShellTestPlatform.h"

#include <string>
#include <vector>

namespace {

using shelltest::Take;
using shelltest::Text;

// Each test gets a newly constructed registry and a cleared shell state. Several tests leave
// records behind on purpose, for the destructor in TearDown to release.
struct CommandStateTest : shelltest::ShellPlatform {
  void SetUp() override {
    ShellPlatform::SetUp();
    CurrentShellState = {};
    ASSERT_EQ(CommandRegistryConstructor(ImageHandle, &P->SystemTable), EFI_SUCCESS);
  }
  void TearDown() override {
    CommandRegistryDestructor(ImageHandle, &P->SystemTable);
    ShellPlatform::TearDown();
  }
};

// Script parts have to be separate pool blocks, because freeing a script releases them one by one.
CHAR16 *Copy(const CHAR16 *Text) {
  return static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Text), Text));
}

// A script with two arguments, two lines (one with state) and a loop variable, all in pool.
RunningScript *MakeScript() {
  auto *Script = static_cast<RunningScript *>(ObtainZeroedPool(sizeof(RunningScript)));
  Script->ScriptName = Copy(u"fs0:\\test.nsh");
  Script->ArgumentCount = 2;
  Script->Arguments = static_cast<CHAR16 **>(ObtainZeroedPool(2 * sizeof(CHAR16 *)));
  Script->Arguments[0] = Copy(u"fs0:\\test.nsh");
  Script->Arguments[1] = Copy(u"arg");
  // The zeroed record is not yet a valid list: an empty head links to itself, and appending to a
  // null link would fail.
  MakeEmptyList(&Script->Lines);
  for (int Index = 0; Index < 2; ++Index) {
    auto *Line = static_cast<ScriptLine *>(ObtainZeroedPool(sizeof(ScriptLine)));
    Line->LineNumber = Index + 1;
    Line->Text = Copy(u"echo %a");
    // One line with state and one without cover both cases when the script is freed.
    Line->Data = Index == 0 ? ObtainZeroedPool(32) : nullptr;
    LinkAtBack(&Script->Lines, &Line->Link);
  }
  // The link is the first member of ScriptLine, so its address is also that of the record.
  Script->CurrentLine = reinterpret_cast<ScriptLine *>(Script->Lines.Next);
  MakeEmptyList(&Script->LocalVariables);
  auto *Variable =
      static_cast<ScriptLocalVariable *>(ObtainZeroedPool(sizeof(ScriptLocalVariable)));
  Variable->Name = Copy(u"%a");
  Variable->Value = Copy(u"1");
  LinkAtBack(&Script->LocalVariables, &Variable->Link);
  return Script;
}

TEST_F(CommandStateTest, ASecondExitRequestCancelsTheFirst) {
  EXPECT_TRUE(GetEchoState());
  EXPECT_FALSE(IsExitRequested());
  ToggleExitRequest(TRUE, 5);
  EXPECT_TRUE(IsExitRequested());
  EXPECT_TRUE(IsExitScriptOnly());
  EXPECT_EQ(GetExitCode(), 5u);
  // The second call withdraws the request and also clears the script-only flag and the exit code
  // of 5.
  ToggleExitRequest(FALSE, 0);
  EXPECT_FALSE(IsExitRequested());
  EXPECT_FALSE(IsExitScriptOnly());
  EXPECT_EQ(GetExitCode(), 0u);
  // Here the second call passes TRUE and 2, yet the flag ends up FALSE, so a cancelling call does
  // not store its own arguments.
  ToggleExitRequest(TRUE, 1);
  ToggleExitRequest(TRUE, 2);
  EXPECT_FALSE(IsExitScriptOnly()) << "a cancelled request is never script-only";
}

// The sanitizer build's leak check shows what popping a script leaves behind.
TEST_F(CommandStateTest, ScriptsNestAndAPopFreesAllOfTheScript) {
  // A null argument asks for a pop, which on an empty stack is harmless and returns null.
  EXPECT_EQ(PushOrPopScript(nullptr), nullptr);
  RunningScript *Outer = MakeScript();
  RunningScript *Inner = MakeScript();
  EXPECT_EQ(PushOrPopScript(Outer), Outer);
  EXPECT_EQ(PushOrPopScript(Inner), Inner);
  EXPECT_EQ(PeekScriptStack(), Inner);
  // A pop returns the script that is now on top, not the one removed; Inner is already freed and
  // must not be used again.
  EXPECT_EQ(PushOrPopScript(nullptr), Outer);
  EXPECT_EQ(PushOrPopScript(nullptr), nullptr);
  EXPECT_EQ(PeekScriptStack(), nullptr);
  FreeRunningScript(nullptr);
  // A script still on the stack is freed by the registry's destructor.
  PushOrPopScript(MakeScript());
}

TEST_F(CommandStateTest, FilePathsAreRememberedPerHandleUntilForgotten) {
  // Just the addresses matter, as two distinct handles; the values are not read.
  int A, B;
  EXPECT_EQ(RememberFilePath(&A, u"fs0:\\a.txt"), &A);
  // A handle may be remembered without a path. Looking it up then gives null, the same answer as
  // for an unknown handle.
  EXPECT_EQ(RememberFilePath(&B, nullptr), &B);
  EXPECT_EQ(Text(GetRememberedFilePath(&A)), u"fs0:\\a.txt");
  EXPECT_EQ(GetRememberedFilePath(&B), nullptr);
  EXPECT_TRUE(ForgetFilePath(&A));
  EXPECT_FALSE(ForgetFilePath(&A));
  EXPECT_EQ(GetRememberedFilePath(&A), nullptr);
  RememberFilePath(&B, u"kept until the destructor");
}

TEST_F(CommandStateTest, ManyHandlesKeepTheirPathsAcrossGrowthAndTheNewestRecordWins) {
  // Enough handles to grow the table several times, forgotten oldest first and then in a
  // scattered order; one handle is remembered twice and must show its newest path first.
  static char Handles[1000];
  std::vector<std::u16string> Paths;
  for (int Index = 0; Index < 1000; ++Index) {
    // The letter repeats every 26 handles while the run of "x" grows by one, so no two paths are
    // equal: index 7 gives "Hx" after the "f", index 27 gives "Bxx".
    Paths.push_back(u"fs0:\\f" + std::u16string(1, char16_t(u'A' + Index % 26)) +
                    std::u16string(Index / 26 + 1, u'x'));
    ASSERT_EQ(RememberFilePath(&Handles[Index], Paths.back().c_str()), &Handles[Index]);
  }
  RememberFilePath(&Handles[7], u"newer");
  for (int Index = 0; Index < 1000; ++Index) {
    ASSERT_EQ(Text(GetRememberedFilePath(&Handles[Index])), Index == 7 ? u"newer" : Paths[Index]);
  }
  // Forgetting removes just the newest record, so the older path of this handle shows again; the
  // loop below then removes that one too.
  EXPECT_TRUE(ForgetFilePath(&Handles[7]));
  EXPECT_EQ(Text(GetRememberedFilePath(&Handles[7])), Paths[7]);
  for (int Index = 0; Index < 500; ++Index) {
    ASSERT_TRUE(ForgetFilePath(&Handles[Index]));
  }
  // Removes the odd indexes from 999 down to 501, which leaves the 250 even ones from 500 to 998.
  for (int Index = 999; Index >= 500; Index -= 2) {
    ASSERT_TRUE(ForgetFilePath(&Handles[Index]));
  }
  for (int Index = 0; Index < 1000; ++Index) {
    bool Kept = Index >= 500 && Index % 2 == 0;
    ASSERT_EQ(GetRememberedFilePath(&Handles[Index]) != nullptr, Kept) << Index;
    if (Kept) {
      ASSERT_EQ(Text(GetRememberedFilePath(&Handles[Index])), Paths[Index]);
    }
  }
  EXPECT_FALSE(ForgetFilePath(&Handles[3]));
  // The rest are released by the registry's destructor.
}

TEST_F(CommandStateTest, AHexDumpShowsSixteenBytesALine) {
  UINT8 Data[20];
  for (int Index = 0; Index < 20; ++Index) {
    // The values climb in steps of 5 from 0x3A to 0x99 and cross the end of the printable range:
    // index 13 is 0x7B, shown as "{", and index 14 is 0x80, shown as a dot.
    Data[Index] = UINT8(0x3A + Index * 5);
  }
  Data[0] = 0x00;
  // Twenty bytes make a full line and one of four. The second offset is 0x100 + 16 = 0x110, and
  // its hex column is padded to 48 characters so that the text columns line up.
  EXPECT_EQ(Take(AppendHexDump(nullptr, 2, 0x100, sizeof(Data), Data)),
            u"  00000100: 00 3F 44 49 4E 53 58 5D-62 67 6C 71 76 7B 80 85  *.?DINSX]bglqv{..*\r\n"
            u"  00000110: 8A 8F 94 99                                      *....*\r\n");
  CHAR16 *Prefix = Copy(u"dump:\r\n");
  // The append frees Prefix and returns a new string, so Prefix must not be released here.
  EXPECT_EQ(Take(AppendHexDump(Prefix, 0, 0, 3, "abc")),
            u"dump:\r\n00000000: 61 62 63                                         *abc*\r\n");
  // With no bytes to show, the given string comes back as it is, in this case null.
  EXPECT_EQ(AppendHexDump(nullptr, 0, 0, 0, Data), nullptr);
}

std::u16string gWritten;
EFI_STATUS EFIAPI CaptureWrite(SHELL_FILE_HANDLE, UINTN *Size, VOID *Buffer) {
  // WriteFile counts in bytes, so the size is divided by the width of a character.
  gWritten.append(static_cast<const char16_t *>(Buffer), *Size / sizeof(char16_t));
  return EFI_SUCCESS;
}

TEST_F(CommandStateTest, APrintedHexDumpGoesToStandardOutputLineByLine) {
  EFI_SHELL_PROTOCOL Shell{};
  Shell.WriteFile = CaptureWrite;
  int Out;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{nullptr, 0, nullptr, &Out, nullptr};
  // Both bindings point to locals of this test and are therefore reset before it ends.
  BoundShellProtocol = &Shell;
  BoundShellParameters = &Parameters;
  gWritten.clear();
  // "%H" is an escape for the colour printer, so it would vanish from the output if the data were
  // passed on as it is. The other 17 bytes are zero and show as dots.
  UINT8 Data[20] = {'%', 'H', 'i'};
  // The start offset makes the second line carry into a fifth digit: 0xFFF0 + 16 = 0x10000.
  PrintHexDump(0, 0xFFF0, sizeof(Data), Data);
  BoundShellProtocol = nullptr;
  BoundShellParameters = nullptr;
  EXPECT_EQ(shelltest::Narrow(gWritten),
            "0000FFF0: 25 48 69 00 00 00 00 00-00 00 00 00 00 00 00 00  *.Hi.............*\r\n"
            "00010000: 00 00 00 00                                      *....*\r\n")
      << "a percent sign of the data must not become a colour escape";
}

// A shell protocol whose file has a size and a position.
UINT64 gPosition;
UINT64 gSize;
bool gHasInfo;
EFI_STATUS EFIAPI GetPosition(SHELL_FILE_HANDLE, UINT64 *Position) {
  *Position = gPosition;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetPosition(SHELL_FILE_HANDLE, UINT64 Position) {
  gPosition = Position;
  return EFI_SUCCESS;
}
EFI_FILE_INFO *EFIAPI GetInfo(SHELL_FILE_HANDLE) {
  if (!gHasInfo) {
    return nullptr;
  }
  // Taken from the pool because IsAtEndOfFile releases the record after reading the size.
  auto *Info = static_cast<EFI_FILE_INFO *>(ObtainZeroedPool(sizeof(EFI_FILE_INFO)));
  Info->FileSize = gSize;
  gPosition = 0; // reading the information moves nothing, but a careless file might
  return Info;
}

TEST_F(CommandStateTest, EndOfFileComparesThePositionWithTheSizeAndKeepsThePosition) {
  EFI_SHELL_PROTOCOL Shell{};
  Shell.GetFilePosition = GetPosition;
  Shell.SetFilePosition = SetPosition;
  Shell.GetFileInfo = GetInfo;
  CurrentShellState.ShellProtocol = &Shell;
  int File;
  gHasInfo = true;
  gSize = 10;
  gPosition = 10;
  EXPECT_TRUE(IsAtEndOfFile(&File));
  // GetInfo has set the position to 0 in between, so finding 10 here proves that it was saved
  // before and restored after.
  EXPECT_EQ(gPosition, 10u);
  gPosition = 4;
  EXPECT_FALSE(IsAtEndOfFile(&File));
  EXPECT_EQ(gPosition, 4u);
  // Position and size are both 10 again, so FALSE can come just from the missing information.
  gHasInfo = false;
  gPosition = 10;
  EXPECT_FALSE(IsAtEndOfFile(&File));
}

} // namespace
