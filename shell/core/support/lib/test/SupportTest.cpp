// The shell support library against a stand-in shell: binding and its fallback, the colour
// printer on the scripted console, prompts, files, line reading, path search and string helpers.
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/pool/Pool.h"
#include "shell/core/support/lib/ShellSupport.h"
#include "shell/core/test/SupportFixture.h"

#include <string>

namespace {

using shelltest::ByteFile;
using shelltest::SupportFixture;
using shelltest::Ucs2Bytes;
using Bytes = std::vector<unsigned char>;

// Takes over a pool string: the text is copied, then the pool memory is released, so a result can
// be compared and freed in one expression. NULL becomes "<null>" because a std::u16string must not
// be built from a null pointer.
std::u16string Take(CHAR16 *PoolText) {
  if (PoolText == nullptr) {
    return u"<null>";
  }
  std::u16string S = PoolText;
  ReleasePool(PoolText);
  return S;
}

// One byte per character and no terminator, as the text would lie in an ASCII file.
Bytes Ascii(const std::string &Text) {
  return Bytes(Text.begin(), Text.end());
}

using BindingTest = SupportFixture;

// Start sets up the fixture without a shell, so neither interface binds and each variable routine
// runs through to its last return.
TEST_F(BindingTest, WithoutAShellNothingBindsAndEveryRoutineSaysSo) {
  Start();
  EXPECT_EQ(RebindShellInterfaces(), EFI_NOT_FOUND);
  EXPECT_EQ(BoundShellProtocol, nullptr);
  EXPECT_EQ(GetShellVariable(u"path"), nullptr);
  EXPECT_EQ(GetMapCurrentDirectory(nullptr), nullptr);
  EXPECT_EQ(SetShellVariable(u"a", u"b", TRUE), EFI_UNSUPPORTED);
  EXPECT_EQ(WriteToStandardOutput(u"x"), EFI_UNSUPPORTED);
  EXPECT_FALSE(IsExecutionBreakRequested());
  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(OpenFilesByPattern(u"*", EFI_FILE_MODE_READ, &List), EFI_UNSUPPORTED);
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(OpenFileViaShell(u"fs0:\\a", &Handle, EFI_FILE_MODE_READ, 0), EFI_UNSUPPORTED);
  // Without a shell the file operations are the file-handle routines, straight to the file.
  UINT64 Position;
  EXPECT_EQ(GetFilePositionViaShell(&NulFile, &Position), EFI_UNSUPPORTED);
}

TEST_F(BindingTest, TheShellProtocolAndParametersBindAndSupplyTheFileOperations) {
  StartWithShell();
  EXPECT_EQ(BoundShellProtocol, &Shell->Protocol);
  EXPECT_EQ(BoundShellParameters, &Shell->Parameters);
  // The file operations are function pointers, so comparing addresses shows that they came from
  // this protocol instance.
  EXPECT_EQ(ShellFileFunctions.ReadFile, Shell->Protocol.ReadFile);
  EXPECT_EQ(ShellFileFunctions.GetFileSize, Shell->Protocol.GetFileSize);
  Shell->Variables[u"path"] = u"fs0:\\efi";
  EXPECT_EQ(std::u16string(GetShellVariable(u"path")), u"fs0:\\efi");
  SetPageBreakViaShell(TRUE);
  EXPECT_TRUE(Shell->PageBreak);
  SetPageBreakViaShell(FALSE);
  EXPECT_FALSE(Shell->PageBreak);

  // The break is consumed by the check.
  ASSERT_EQ(ModuleBootServices->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr,
                                            &Shell->Protocol.ExecutionBreak),
            EFI_SUCCESS);
  // Not signalled, signalled, then reset by the check before it: the three answers are FALSE,
  // TRUE, FALSE.
  EXPECT_FALSE(IsExecutionBreakRequested());
  ModuleBootServices->SignalEvent(Shell->Protocol.ExecutionBreak);
  EXPECT_TRUE(IsExecutionBreakRequested());
  EXPECT_FALSE(IsExecutionBreakRequested());

  // A rebind after the shell left finds nothing.
  UnbindShellInterfaces(Image);
  EXPECT_EQ(BoundShellProtocol, nullptr);
  EXPECT_EQ(BoundShellParameters, nullptr);
  // Unbinding alone leaves the protocol installed on the image, where a rebind would find it
  // again, so it has to be uninstalled before EFI_NOT_FOUND can be expected.
  ModuleBootServices->UninstallProtocolInterface(Image, &EFI_SHELL_PROTOCOL_GUID, &Shell->Protocol);
  EXPECT_EQ(RebindShellInterfaces(), EFI_NOT_FOUND);
}

// Covers two sides of a rebind: while bound, the interface pointers stay and the file operations
// are copied again; after an unbind, the image is searched afresh.
TEST_F(BindingTest, ARebindKeepsTheInstancesTheImageCarriesWithTheirCurrentFileOperations) {
  StartWithShell();
  ASSERT_EQ(RebindShellInterfaces(), EFI_SUCCESS);
  EXPECT_EQ(BoundShellProtocol, &Shell->Protocol);
  EXPECT_EQ(BoundShellParameters, &Shell->Parameters);
  // A member changed in place reaches the file operations with the next rebind.
  auto Original = Shell->Protocol.ReadFile;
  // The lambda captures nothing, so it converts to the plain function pointer the member needs. It
  // is not called here, only its address is compared, and Original goes back right after.
  Shell->Protocol.ReadFile = [](SHELL_FILE_HANDLE, UINTN *, VOID *)
                                 EFIAPI -> EFI_STATUS { return EFI_NO_MEDIA; };
  ASSERT_EQ(RebindShellInterfaces(), EFI_SUCCESS);
  EXPECT_EQ(ShellFileFunctions.ReadFile, Shell->Protocol.ReadFile);
  Shell->Protocol.ReadFile = Original;

  // Once unbound, a rebind binds what the image carries then.
  UnbindShellInterfaces(Image);
  // The copy has the same contents at another address, so a pointer comparison tells which of the
  // two instances was bound.
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = Shell->Parameters;
  ASSERT_EQ(ModuleBootServices->ReinstallProtocolInterface(
                Image, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Shell->Parameters, &Parameters),
            EFI_SUCCESS);
  ASSERT_EQ(RebindShellInterfaces(), EFI_SUCCESS);
  EXPECT_EQ(BoundShellParameters, &Parameters);
  // A second rebind, now with the interfaces bound, must keep the copy as well.
  ASSERT_EQ(RebindShellInterfaces(), EFI_SUCCESS);
  EXPECT_EQ(BoundShellParameters, &Parameters);
  UnbindShellInterfaces(Image);
  // Parameters is a local, so it is unbound and replaced by the fixture's own instance before it
  // goes out of scope. Otherwise the image would carry a pointer into a dead stack frame.
  ModuleBootServices->ReinstallProtocolInterface(Image, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                                 &Parameters, &Shell->Parameters);
}

// The older environment: only an instance with the right version counts.
SHELL_ENVIRONMENT_PROTOCOL OlderEnvironment(bool RightVersion) {
  // The members not set below stay null, so a test may call nothing but GetVariable unless it
  // fills in more.
  SHELL_ENVIRONMENT_PROTOCOL E{};
  E.GetVariable = [](const CHAR16 *Name) EFIAPI -> CHAR16 * {
    // Static, because the caller keeps the returned pointer after the call; not const, because the
    // member returns a plain CHAR16 pointer.
    static CHAR16 Value[] = u"older";
    return std::u16string(Name) == u"x" ? Value : nullptr;
  };
  E.Version = SHELL_ENVIRONMENT_VERSION_GUID;
  if (!RightVersion) {
    // Flips the lowest bit of one field, so the wrong version differs from the right one by a
    // single bit.
    E.Version.Data1 ^= 1;
  }
  return E;
}

TEST_F(BindingTest, WithoutTheShellProtocolTheOlderPairWithTheRightVersionBinds) {
  Start();
  SHELL_ENVIRONMENT_PROTOCOL Wrong = OlderEnvironment(false), Right = OlderEnvironment(true);
  SHELL_INTERFACE_PROTOCOL Interface{};
  // A null handle makes InstallProtocolInterface create a new one. The two environments need
  // separate handles, since one handle cannot carry the same protocol twice, while the interface
  // goes onto the image itself.
  EFI_HANDLE A = nullptr, B = nullptr, I = Image;
  ASSERT_EQ(ModuleBootServices->InstallProtocolInterface(&A, &SHELL_ENVIRONMENT_PROTOCOL_GUID,
                                                         EFI_NATIVE_INTERFACE, &Wrong),
            EFI_SUCCESS);
  // The environment alone is not enough.
  EXPECT_EQ(RebindShellInterfaces(), EFI_NOT_FOUND);
  // Wrong stays installed beside Right, so the search has to tell them apart by version and cannot
  // simply take the first environment it meets.
  ASSERT_EQ(ModuleBootServices->InstallProtocolInterface(&B, &SHELL_ENVIRONMENT_PROTOCOL_GUID,
                                                         EFI_NATIVE_INTERFACE, &Right),
            EFI_SUCCESS);
  ASSERT_EQ(ModuleBootServices->InstallProtocolInterface(&I, &SHELL_INTERFACE_PROTOCOL_GUID,
                                                         EFI_NATIVE_INTERFACE, &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(RebindShellInterfaces(), EFI_SUCCESS);
  EXPECT_EQ(BoundShellEnvironment, &Right);
  EXPECT_EQ(BoundShellInterface, &Interface);
  EXPECT_EQ(std::u16string(GetShellVariable(u"x")), u"older");
  // The older environment can be read but not written through these routines, even while it is
  // bound.
  EXPECT_EQ(SetShellVariable(u"x", u"y", TRUE), EFI_UNSUPPORTED);
}

using ColourPrintTest = SupportFixture;

TEST_F(ColourPrintTest, EscapesColourTheConsoleAndNRestoresTheAttributeInForce) {
  StartWithShell();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = P->SystemTable.ConOut;
  // Light gray on blue is attribute 17 in the rows below. It differs from a plain black
  // background, so a restore to some fixed default would show.
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE));
  // The high digit, the background, stays 1 throughout while the escapes change the low one: F for
  // %H, E for %E, 9 for %B and A for %V. %N brings back 7.
  ASSERT_EQ(PrintFormattedAt(0, 0, u"%Hbright%N %d %Eyel%Bb%Vv%N.", 42), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(0), "bright 42 yelbv.");
  EXPECT_EQ(AttributeRow(0), "1F1F1F1F1F1F"
                             "171717"
                             "17"
                             "1E1E1E"
                             "19"
                             "1A"
                             "17");
  // The console must be left as it was found, not just the printed cells.
  EXPECT_EQ(Out->Mode->Attribute, INT32(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE)));

  // "^%" (a "%%" in the format) prints a single "%" where the caret stood; "^%H" is the text
  // "%H".
  ASSERT_EQ(PrintFormattedAt(0, 1, u"100^%% of %d", 7), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(1), "100% of 7");
  ASSERT_EQ(PrintFormattedAt(0, 2, u"a^%Hb %s", u"c"), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(2), "a%Hb c");
  // All six cells keep 17: the caret turned %H into text, so no colour was switched.
  EXPECT_EQ(AttributeRow(2), "171717171717");
  EXPECT_EQ(PrintFormattedAt(0, 3, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ColourPrintTest, RedirectedOutputCarriesTheTextWithoutEscapes) {
  StartWithShell();
  ByteFile Redirected;
  // Replacing StdOut in the bound parameters is what redirects the print; the console stays
  // attached and must remain empty.
  Shell->Parameters.StdOut = &Redirected.Protocol;
  ASSERT_EQ(PrintFormattedAt(CurrentPosition, CurrentPosition, u"%Hname%N: %s\r\n", u"v"),
            EFI_SUCCESS);
  // The file receives UCS-2 without the characters of %H and %N.
  EXPECT_EQ(Redirected.Bytes, Ucs2Bytes(u"name: v\r\n"));
  EXPECT_EQ(ScreenRow(0), "");
}

TEST_F(ColourPrintTest, LongTextsAreCutOnlyAtThePrintBufferAndAFormatThatCannotFitIsRefused) {
  StartWithShell();
  ByteFile Redirected;
  Shell->Parameters.StdOut = &Redirected.Protocol;
  // The longest text the print buffer can hold, in characters, with one kept for the NUL.
  constexpr size_t Most = ShellPrintBufferBytes / sizeof(CHAR16) - 1;
  // Around the lengths where a print moves off its short buffers (the formatted text holds the
  // escapes), and past the print buffer.
  for (size_t Length : {size_t(250), size_t(251), size_t(252), size_t(1000), Most + 500}) {
    std::u16string Text(Length, u'x');
    // The file is emptied and rewound for each length, so the comparison sees the output of one
    // print.
    Redirected.Bytes.clear();
    Redirected.Position = 0;
    ASSERT_EQ(PrintFormattedAt(CurrentPosition, CurrentPosition, u"%H%s%N", Text.c_str()),
              EFI_SUCCESS)
        << Length;
    // The escapes count against the print buffer as well.
    EXPECT_EQ(Redirected.Bytes, Ucs2Bytes(Text.substr(0, Most - 2))) << Length;
  }
  // A long format keeps its escapes and its plain "%" as a short one does.
  std::u16string Format;
  std::u16string Expected;
  // Each round adds six characters to the format and two to the output, so 600 characters must
  // come out as 200.
  for (int I = 0; I < 100; ++I) {
    Format += u"%Hab%N";
    Expected += u"ab";
  }
  Redirected.Bytes.clear();
  Redirected.Position = 0;
  ASSERT_EQ(PrintFormattedAt(CurrentPosition, CurrentPosition, Format.c_str()), EFI_SUCCESS);
  EXPECT_EQ(Redirected.Bytes, Ucs2Bytes(Expected));
  // Each escape takes one more character before formatting: a format of escapes that no longer
  // fits the print buffer then prints nothing.
  std::u16string Escapes;
  // An escape of two characters becomes three before formatting, hence size * 3 / 2. The loop
  // stops once that widened length reaches Most, while the format as written is still a third
  // shorter.
  while (Escapes.size() * 3 / 2 < Most) {
    Escapes += u"%N";
  }
  Redirected.Bytes.clear();
  Redirected.Position = 0;
  EXPECT_EQ(PrintFormattedAt(CurrentPosition, CurrentPosition, Escapes.c_str()),
            EFI_BUFFER_TOO_SMALL);
  // The refusal comes before any output, so not even a part of the format reaches the file.
  EXPECT_TRUE(Redirected.Bytes.empty());
}

TEST_F(ColourPrintTest, CommandHelpIsPrintedBriefOrWholeWithoutTrailingBlankLines) {
  StartWithShell();
  // The help ends in a line holding just a blank, which has to be dropped like an empty one.
  Shell->HelpTexts[u"ls"] = u"Lists files.\r\n \r\n";
  ASSERT_EQ(PrintCommandHelp(u"ls", nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(0), "ls            - Lists files.");
  ASSERT_EQ(PrintCommandHelp(u"ls", nullptr, FALSE), EFI_SUCCESS);
  // The whole text starts on row 1, so the brief form before it used exactly one row.
  EXPECT_EQ(ScreenRow(1), "Lists files.");
  EXPECT_EQ(PrintCommandHelp(u"cp", nullptr, TRUE), EFI_NOT_FOUND);
  // An empty help text is reported in the same way as a command without help.
  Shell->HelpTexts[u"rm"] = u"";
  EXPECT_EQ(PrintCommandHelp(u"rm", nullptr, TRUE), EFI_NOT_FOUND);
}

using PromptTest = SupportFixture;

TEST_F(PromptTest, AKindAcceptsOnlyItsKeysEchoingThemAsItSays) {
  // Four groups of keys, used up in order by the prompts that accept a key. A prompt that took too
  // many or too few would make a later answer wrong.
  StartWithShell("\"xC\" \"ab\\r\" \"q\" \"y\"\n");
  VOID *Response = nullptr;
  ASSERT_EQ(WaitForUserResponse(PromptYesNoCancel, u"Go? ", &Response), EFI_SUCCESS);
  // "x" is no answer to this kind, so the wait goes on to "C", which counts as cancel in upper
  // case too. Row 0 shows that both keys were echoed.
  EXPECT_EQ(*static_cast<UINT32 *>(Response), UINT32(ResponseCancel));
  // The response is pool memory that belongs to the caller, whatever the kind of prompt.
  ReleasePool(Response);
  EXPECT_EQ(ScreenRow(0), "Go? xC");

  ASSERT_EQ(WaitForUserResponse(PromptFreeForm, nullptr, &Response), EFI_SUCCESS);
  // Here the response is a string rather than a number. The carriage return ends the input and is
  // not part of it.
  EXPECT_EQ(Take(static_cast<CHAR16 *>(Response)), u"ab");
  ASSERT_EQ(WaitForUserResponse(PromptQuitContinue, nullptr, &Response), EFI_SUCCESS);
  EXPECT_EQ(*static_cast<UINT32 *>(Response), UINT32(ResponseQuit));
  ReleasePool(Response);

  // An unknown kind fails but still hands out a response, set to 0, which has to be released as
  // well. It takes no key: the "y" is still there for the last prompt.
  ASSERT_EQ(WaitForUserResponse(7, nullptr, &Response), EFI_UNSUPPORTED);
  EXPECT_EQ(*static_cast<UINT32 *>(Response), 0u);
  ReleasePool(Response);

  // A pending Ctrl-C ends the wait before a key is taken.
  ASSERT_EQ(ModuleBootServices->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr,
                                            &Shell->Protocol.ExecutionBreak),
            EFI_SUCCESS);
  ModuleBootServices->SignalEvent(Shell->Protocol.ExecutionBreak);
  // A null response pointer is accepted when the caller does not want the answer.
  EXPECT_EQ(WaitForUserResponse(PromptYesNo, nullptr, nullptr), EFI_ABORTED);
  // The aborted wait consumed the break, so the same prompt now gets as far as the "y".
  ASSERT_EQ(WaitForUserResponse(PromptYesNo, nullptr, &Response), EFI_SUCCESS);
  EXPECT_EQ(*static_cast<UINT32 *>(Response), UINT32(ResponseYes));
  ReleasePool(Response);
}

using StringEditTest = SupportFixture;

TEST_F(StringEditTest, ReplaceInStringCases) {
  Start();
  // Size is in bytes with the NUL included: "axyzc" needs (5 + 1) * 2 = 12 and passes, and with 10
  // the final "c" no longer fits. A null Result means that only the status is checked.
  struct Case {
    const char16_t *Source, *Pattern, *Replacement;
    bool Caret, Quote;
    UINTN Size;
    EFI_STATUS Status;
    const char16_t *Result;
  } Cases[] = {
      {u"a %x% b %x%", u"%x%", u"1", false, false, 100, EFI_SUCCESS, u"a 1 b 1"},
      {u"%x%^%x%", u"%x%", u"1", true, false, 100, EFI_SUCCESS, u"1^%x%"},
      {u"%x%^%x%", u"%x%", u"1", false, false, 100, EFI_SUCCESS, u"1^1"},
      {u"cp %f%", u"%f%", u"a b", false, true, 100, EFI_SUCCESS, u"cp \"a b\""},
      {u"cp %f%", u"%f%", u"ab", false, true, 100, EFI_SUCCESS, u"cp ab"},
      {u"%N", u"%N", u"%%N", false, false, 100, EFI_SUCCESS, u"%%N"},
      {u"abc", u"b", u"xyz", false, false, 12, EFI_SUCCESS, u"axyzc"},
      {u"abc", u"b", u"xyz", false, false, 10, EFI_BUFFER_TOO_SMALL, nullptr},
      // What did not fit is cut: plain text as far as it fits, a replacement whole or not at all.
      {u"abcdef", u"x", u"y", false, false, 8, EFI_BUFFER_TOO_SMALL, u"abc"},
      {u"abcdef", u"x", u"y", false, false, 2, EFI_BUFFER_TOO_SMALL, u""},
      {u"ab%x%", u"%x%", u"12345", false, false, 12, EFI_BUFFER_TOO_SMALL, u"ab"},
      {u"", u"b", u"x", false, false, 10, EFI_INVALID_PARAMETER, nullptr},
      {u"abc", u"", u"x", false, false, 10, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Source, C.Source + std::u16string(C.Source).size()));
    // The buffer is filled with "?" so that a result without its NUL would show. Its 64 characters
    // are 128 bytes, more than the largest Size of 100.
    std::vector<CHAR16> Out(64, u'?');
    EXPECT_EQ(
        ReplaceInString(C.Source, Out.data(), C.Size, C.Pattern, C.Replacement, C.Caret, C.Quote),
        C.Status);
    if (C.Result != nullptr) {
      EXPECT_EQ(std::u16string(Out.data()), C.Result);
    }
  }
  // Eight characters are the 16 bytes passed below. The arguments are checked before the buffer is
  // cleared.
  CHAR16 Out[8];
  EXPECT_EQ(ReplaceInString(nullptr, Out, 16, u"a", u"b", FALSE, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReplaceInString(u"a", Out, 16, u"a", nullptr, FALSE, FALSE), EFI_INVALID_PARAMETER);
}

TEST_F(StringEditTest, GrowStringAppendsGrowingItsBufferOrCopiesAPrefix) {
  Start();
  CHAR16 *S = reinterpret_cast<CHAR16 *>(1); // a size of 0 starts a new string
  UINTN Size = 0;
  // Starting from size 0, the string needs 12 bytes and the buffer becomes 20 bytes long.
  ASSERT_NE(GrowString(&S, &Size, u"hello", 0), nullptr);
  // A count of 3 takes " wo" and leaves the rest of the source. 12 + 6 = 18 bytes fit into the 20,
  // so the buffer is not resized.
  ASSERT_NE(GrowString(&S, &Size, u" world", 3), nullptr);
  // A null source returns the string as it stands, so the result is still not null.
  ASSERT_NE(GrowString(&S, &Size, nullptr, 3), nullptr);
  EXPECT_EQ(std::u16string(S), u"hello wo");
  // Eight characters and the NUL take 18 bytes, the least that Size may report.
  EXPECT_GE(Size, 18u);
  // 500 characters need 1018 bytes, so this append has to resize the buffer and carry the old text
  // over.
  std::u16string Long(500, u'z');
  ASSERT_NE(GrowString(&S, &Size, Long.c_str(), 0), nullptr);
  EXPECT_EQ(std::u16string(S), u"hello wo" + Long);
  ReleasePool(S);

  CHAR16 *Prefix = nullptr;
  // Without a size the result is a new buffer of just the prefix, and the old value of Prefix is
  // not read.
  ASSERT_NE(GrowString(&Prefix, nullptr, u"fs0:\\dir", 4), nullptr);
  EXPECT_EQ(Take(Prefix), u"fs0:");
}

using ShellFileTest = SupportFixture;

TEST_F(ShellFileTest, CreatingAFileMakesItsParentFirstAndGivesItTheAttributes) {
  StartWithShell();
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(OpenFileViaShell(u"fs0:\\new\\file.txt", &Handle,
                             EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                             EFI_FILE_ARCHIVE),
            EFI_SUCCESS);
  // Opened records the paths in order, so two entries with the parent first prove the order of
  // creation.
  ASSERT_EQ(Shell->Opened.size(), 2u);
  EXPECT_EQ(Shell->Opened[0], u"fs0:\\new\\"); // the parent, as a directory
  EXPECT_EQ(Shell->Find(u"fs0:\\new\\")->Attribute, EFI_FILE_DIRECTORY);
  EXPECT_TRUE(Shell->Find(u"fs0:\\new\\")->Closed);
  // Looking the file up in upper case works because the fixture's shell ignores case in paths.
  EXPECT_EQ(Shell->Find(u"FS0:\\NEW\\FILE.TXT")->Attribute, EFI_FILE_ARCHIVE);
  CloseFileViaShell(&Handle);

  // A directory is created as itself.
  ASSERT_EQ(OpenFileViaShell(u"fs0:\\d", &Handle, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ,
                             EFI_FILE_DIRECTORY),
            EFI_SUCCESS);
  EXPECT_EQ(Shell->Find(u"fs0:\\d")->Attribute, EFI_FILE_DIRECTORY);
  // The two checks exclude each other: a directory is no existing file and a file is no directory
  // path, and both say so with EFI_NOT_FOUND.
  EXPECT_EQ(IsDirectoryPath(u"fs0:\\d"), EFI_SUCCESS);
  EXPECT_EQ(IsExistingFile(u"fs0:\\d"), EFI_NOT_FOUND);
  EXPECT_EQ(IsExistingFile(u"fs0:\\new\\file.txt"), EFI_SUCCESS);
  EXPECT_EQ(IsDirectoryPath(u"fs0:\\new\\file.txt"), EFI_NOT_FOUND);
  EXPECT_EQ(IsExistingFile(u"fs0:\\none"), EFI_NOT_FOUND);
  // A bare mapping the shell knows is a directory even when it does not open.
  Shell->CurDirs[u"FS0:"] = u"fs0:\\";
  // The entry in CurDirs is what makes these two succeed. "fs9:" has none and does not open
  // either, so it is not found.
  EXPECT_EQ(IsDirectoryPath(u"fs0:\\"), EFI_SUCCESS);
  EXPECT_EQ(IsDirectoryPath(u"fs0:"), EFI_SUCCESS);
  EXPECT_EQ(IsDirectoryPath(u"fs9:\\"), EFI_NOT_FOUND);
  EXPECT_EQ(OpenFileViaShell(nullptr, &Handle, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
}

TEST_F(ShellFileTest, OpeningNulForWritingSucceedsWithoutTouchingAttributes) {
  StartWithShell();
  SHELL_FILE_HANDLE Handle = nullptr;
  // The NUL file has no information to set; asking would fail the open.
  ASSERT_EQ(OpenFileViaShell(u"nul", &Handle,
                             EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0),
            EFI_SUCCESS);
  // The handle is the one shared NulFile object, so its address identifies it. "nul" and "NULL"
  // both lead to it.
  EXPECT_EQ(Handle, &NulFile);
  ASSERT_EQ(OpenFileViaShell(u"NULL", &Handle, EFI_FILE_MODE_WRITE, 0), EFI_SUCCESS);
  EXPECT_EQ(Handle, &NulFile);
}

TEST_F(ShellFileTest, ACreateWhoseAttributesAreRefusedClosesTheFileAndHandsNoHandleOut) {
  StartWithShell();
  shelltest::ByteFile &File = Shell->AddFile(u"fs0:\\locked.txt");
  // The file opens normally and fails at the later step of setting its attributes, so the open has
  // something to undo.
  File.Protocol.SetInfo = [](EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *)
                              EFIAPI -> EFI_STATUS { return EFI_ACCESS_DENIED; };
  constexpr UINT64 Create = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(OpenFileViaShell(u"fs0:\\locked.txt", &Handle, Create, EFI_FILE_ARCHIVE),
            EFI_ACCESS_DENIED);
  // The status alone is not enough: the handle must be null and the file closed, or the caller
  // would either leak it or close it twice.
  EXPECT_EQ(Handle, nullptr);
  EXPECT_TRUE(File.Closed);
  // So a guard that received the handle has nothing to close a second time.
  File.Closed = false;
  {
    // The inner scope makes the guard's destructor run before the last check.
    ShellFileGuard Guard;
    EXPECT_EQ(OpenFileViaShell(u"fs0:\\locked.txt", Guard.Out(), Create, EFI_FILE_ARCHIVE),
              EFI_ACCESS_DENIED);
    EXPECT_FALSE(Guard);
    EXPECT_TRUE(File.Closed);
    // Cleared once more, so that a close by the guard's destructor would set it again and be
    // caught below.
    File.Closed = false;
  }
  EXPECT_FALSE(File.Closed);
}

using FileListTest = SupportFixture;

TEST_F(FileListTest, PatternsOpenTheirFilesWithoutQuotesAndAnEmptyResultIsNotFound) {
  StartWithShell();
  Shell->AddFile(u"fs0:\\a one.txt");
  Shell->AddFile(u"fs0:\\a two.txt");
  Shell->AddFile(u"fs0:\\b.txt");
  EFI_SHELL_FILE_INFO *List = nullptr;
  // The quotes enclose only part of the pattern and protect the blank. They must be gone by the
  // time the shell sees it, while the star outside them stays.
  ASSERT_EQ(OpenFilesByPattern(u"\"fs0:\\a \"*", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  EXPECT_EQ(Shell->Patterns.back(), u"fs0:\\a *");
  ASSERT_NE(List, nullptr);
  std::vector<std::u16string> Names;
  // The list is a ring whose head holds no file, so the walk starts at the next link and ends on
  // coming back to the head. The cast relies on Link being the first member of the entry.
  for (ListLink *L = List->Link.Next; L != &List->Link; L = L->Next) {
    Names.push_back(reinterpret_cast<EFI_SHELL_FILE_INFO *>(L)->FullName);
  }
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"FS0:\\A ONE.TXT", u"FS0:\\A TWO.TXT"}));
  // Closing the list closes each file in it and nulls the caller's pointer.
  EXPECT_EQ(CloseFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(List, nullptr);
  EXPECT_TRUE(Shell->Find(u"fs0:\\a one.txt")->Closed);

  // A pattern without a match leaves no empty list behind that would have to be closed.
  EXPECT_EQ(OpenFilesByPattern(u"fs0:\\z*", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(ProbeFilePattern(u"fs0:\\b.txt"), EFI_SUCCESS);
  EXPECT_EQ(ProbeFilePattern(u"fs0:\\c.txt"), EFI_NOT_FOUND);
  // List is null after the failed open above, and there is no list to close.
  EXPECT_EQ(CloseFileList(&List), EFI_INVALID_PARAMETER);

  // A plain name is opened as it is, without listing its folder; nothing there, nothing made.
  size_t Listed = Shell->Patterns.size();
  DeleteFileIfPresent(u"fs0:\\c.txt");
  EXPECT_EQ(Shell->Patterns.size(), Listed);
  // Opening the name to delete it must not create it.
  EXPECT_EQ(Shell->Find(u"fs0:\\c.txt"), nullptr);
  DeleteFileIfPresent(u"fs0:\\b.txt");
  EXPECT_EQ(Shell->Patterns.size(), Listed);
  // The fixture keeps a deleted file and marks it, so it can still be found here.
  EXPECT_TRUE(Shell->Find(u"fs0:\\b.txt")->Deleted);
  // A pattern is still looked up first.
  DeleteFileIfPresent(u"fs0:\\z*");
  EXPECT_EQ(Shell->Patterns.size(), Listed + 1);
}

// The older environment's file list: two entries, one that failed to open.
shelltest::ByteFile OlderFile;
// These live outside the function because the list built from them is used after the call returns,
// and a plain function pointer has no object to keep them in.
SHELL_FILE_ARG OlderArgs[2];
EFI_FILE_INFO OlderInfo;
EFI_STATUS EFIAPI OlderFileMetaArg(const CHAR16 *, SHELL_COMPAT_LIST_ENTRY *Head) {
  static CHAR16 Full[] = u"fs0:\\x.txt", Name[] = u"x.txt", Bad[] = u"fs0:\\y";
  // Filled anew at each call, so one test's changes do not reach the next.
  OlderInfo = {};
  OlderInfo.Size = sizeof(EFI_FILE_INFO);
  OlderInfo.FileSize = 5;
  OlderArgs[0] = {SHELL_FILE_ARG_SIGNATURE, {},        EFI_SUCCESS, Full, Name,
                  &OlderFile.Protocol,      &OlderInfo};
  OlderArgs[1] = {SHELL_FILE_ARG_SIGNATURE, {}, EFI_NOT_FOUND, Bad, Bad, nullptr, nullptr};
  // Links a ring by hand: head, first entry, second entry, head, with the back links running the
  // other way.
  Head->ForwardLink = &OlderArgs[0].Link;
  OlderArgs[0].Link = {&OlderArgs[1].Link, Head};
  OlderArgs[1].Link = {Head, &OlderArgs[0].Link};
  Head->BackLink = &OlderArgs[1].Link;
  return EFI_SUCCESS;
}

TEST_F(FileListTest, AnOlderEnvironmentsListIsConvertedTakingOverItsOpenHandles) {
  Start();
  SHELL_ENVIRONMENT_PROTOCOL Environment{};
  Environment.FileMetaArg = OlderFileMetaArg;
  // The entries are static, so there is nothing to free.
  Environment.FreeFileList = [](SHELL_COMPAT_LIST_ENTRY *)
                                 EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
  Environment.Version = SHELL_ENVIRONMENT_VERSION_GUID;
  SHELL_INTERFACE_PROTOCOL Interface{};
  // Both interfaces go onto the image's own handle; the rebind needs the pair.
  EFI_HANDLE I = Image;
  ModuleBootServices->InstallProtocolInterface(&I, &SHELL_ENVIRONMENT_PROTOCOL_GUID,
                                               EFI_NATIVE_INTERFACE, &Environment);
  ModuleBootServices->InstallProtocolInterface(&I, &SHELL_INTERFACE_PROTOCOL_GUID,
                                               EFI_NATIVE_INTERFACE, &Interface);
  ASSERT_EQ(RebindShellInterfaces(), EFI_SUCCESS);

  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(OpenFilesByPattern(u"fs0:\\*", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  ASSERT_NE(List, nullptr);
  // The first entry's next link is the head again, so the list has exactly one entry.
  ASSERT_EQ(List->Link.Next->Next, &List->Link); // only the entry that opened
  auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(List->Link.Next);
  EXPECT_EQ(std::u16string(Node->FullName), u"fs0:\\x.txt");
  EXPECT_EQ(std::u16string(Node->FileName), u"x.txt");
  EXPECT_EQ(Node->Handle, &OlderFile.Protocol);
  // The older entry must give its handle up, or two lists would both own the open file.
  EXPECT_EQ(OlderArgs[0].Handle, nullptr); // taken over
  // The information is a copy with the same size of 5, so it outlives the older list.
  ASSERT_NE(Node->Info, &OlderInfo);
  EXPECT_EQ(Node->Info->FileSize, 5u);
  EXPECT_EQ(CloseFileList(&List), EFI_SUCCESS);
  // The converted list now owns the handle, so closing it closes the file.
  EXPECT_TRUE(OlderFile.Closed);
}

TEST_F(FileListTest, AMissingHiiStringIsADeviceError) {
  StartWithShell();
  FindHiiProtocols(Image, &P->SystemTable);
  EXPECT_EQ(PrintHiiStringAt(CurrentPosition, CurrentPosition, nullptr, nullptr, 1),
            EFI_DEVICE_ERROR);
}

using LineTest = SupportFixture;

TEST_F(LineTest, LinesOfUcs2AndAsciiFilesIncludingALastLineWithoutALineFeed) {
  StartWithShell();
  struct Case {
    const char *Name;
    Bytes Content;
    bool Ascii;
    std::vector<std::u16string> Lines;
  };
  // The mark goes in front of the UCS-2 text; without it the same bytes would be read as ASCII.
  Bytes Marked = {0xFF, 0xFE};
  Bytes Text = Ucs2Bytes(u"first\r\n\r\nthird\nlast");
  Marked.insert(Marked.end(), Text.begin(), Text.end());
  const Case Cases[] = {
      {"ucs2 with mark", Marked, false, {u"first", u"", u"third", u"last"}},
      {"ascii", Ascii("one\r\r\ntwo\n"), true, {u"one", u"two"}},
      {"ascii last line without line feed", Ascii("a\nb"), true, {u"a", u"b"}},
      {"empty file", Bytes{}, true, {}},
      {"just a line feed", Ascii("\n"), true, {u""}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ByteFile &F = Shell->AddFile(u"t", C.Content);
    // 2 is neither TRUE nor FALSE, so the comparison below shows that the reader set it, even for
    // the empty file, which yields no line.
    BOOLEAN IsAscii = 2;
    std::vector<std::u16string> Lines;
    // IsAscii lives across the calls because only the first one, at position 0, decides it. NULL
    // ends the loop at the end of the file.
    for (CHAR16 *Line; (Line = ReadFileLine(&F.Protocol, &IsAscii)) != nullptr;) {
      Lines.push_back(Take(Line));
      // Stops the test if the file position fails to advance, which would otherwise loop forever.
      ASSERT_LT(Lines.size(), 10u);
    }
    EXPECT_EQ(Lines, C.Lines);
    EXPECT_EQ(IsAscii, C.Ascii);
  }
}

TEST_F(LineTest, ALineTooLongForTheBufferReportsTheSizeAndRestoresOrSkips) {
  StartWithShell();
  ByteFile &F = Shell->AddFile(u"t", Ascii("abcdef\nxy\n"));
  BOOLEAN IsAscii = FALSE;
  // 16 bytes, so the buffer can also take the 14 bytes needed after the first, too small size.
  CHAR16 Buffer[8];
  UINTN Size = 8; // three characters and the NUL
  EXPECT_EQ(ReadFileLineIntoBuffer(&F.Protocol, Buffer, &Size, FALSE, &IsAscii),
            EFI_BUFFER_TOO_SMALL);
  // The line is counted to its end although "abc" filled the buffer: (6 + 1) * 2 = 14.
  EXPECT_EQ(Size, 14u);
  EXPECT_EQ(F.Position, 0u);
  // The size just reported is passed straight back in, and the restored position lets the same
  // line be read again.
  EXPECT_EQ(ReadFileLineIntoBuffer(&F.Protocol, Buffer, &Size, FALSE, &IsAscii), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"abcdef");

  F.Position = 0;
  // Size still holds 14 and has to be set back to make the line too long again.
  Size = 8;
  EXPECT_EQ(ReadFileLineIntoBuffer(&F.Protocol, Buffer, &Size, TRUE, &IsAscii),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(Buffer), u"abc");
  Size = 8;
  // The truncated read went past the first line feed, so this one starts at "xy". Without the skip
  // it would return "def".
  EXPECT_EQ(ReadFileLineIntoBuffer(&F.Protocol, Buffer, &Size, TRUE, &IsAscii), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"xy");
  // Nothing is left, so the buffer is cleared rather than keeping "xy" from the call before.
  EXPECT_EQ(ReadFileLineIntoBuffer(&F.Protocol, Buffer, &Size, TRUE, &IsAscii), EFI_END_OF_FILE);
  EXPECT_EQ(std::u16string(Buffer), u"");
  EXPECT_EQ(ReadFileLineIntoBuffer(nullptr, Buffer, &Size, TRUE, &IsAscii), EFI_INVALID_PARAMETER);
}

using PathTest = SupportFixture;

TEST_F(PathTest, FullPathsCompleteWithTheCurrentDirectoryOfTheRightMapping) {
  StartWithShell();
  Shell->Variables[u"cwd"] = u"fs0:\\dir";
  // Stored in upper case while the paths below say "fs1:", so the lookup must ignore case.
  Shell->CurDirs[u"FS1:"] = u"fs1:\\work";
  struct Case {
    const char16_t *Path, *Full;
  } Cases[] = {
      {u"name", u"fs0:\\dir\\name"},      {u"\\name", u"fs0:\\name"},
      {u"/name", u"fs0:\\name"},          {u"..\\x\\.\\y", u"fs0:\\x\\y"},
      {u"fs1:name", u"fs1:\\work\\name"}, {u"fs1:\\name", u"fs1:\\name"},
      {u"fs2:\\name", u"fs2:\\name"}, // no current directory there: as given
  };
  // "name" goes below "cwd", "\name" keeps its "fs0:" alone, and "fs1:name" goes below
  // "fs1:\work". "..\x\.\y" is joined to "fs0:\dir\..\x\.\y" first and then normalised to
  // "fs0:\x\y".
  for (const Case &C : Cases) {
    EXPECT_EQ(Take(MakeFullPath(C.Path)), C.Full);
  }
  EXPECT_EQ(MakeFullPath(nullptr), nullptr);
}

TEST_F(PathTest, FilesAreFoundAsGivenInTheCurrentDirectoryAndAlongThePath) {
  StartWithShell();
  Shell->AddFile(u"fs0:\\tools\\RUN.NSH", Ascii("echo"));
  Shell->AddFile(u"fs0:\\here\\local.efi");
  // A directory and a file share the name "dir" in two folders of the path, with the directory in
  // the earlier one.
  Shell->AddFile(u"fs0:\\bin\\dir", {}, EFI_FILE_DIRECTORY);
  Shell->AddFile(u"fs0:\\bin2\\dir");
  Shell->Variables[u"cwd"] = u"fs0:\\here";
  // One element ends in a backslash and the others do not; both forms must join to a proper path.
  Shell->Variables[u"path"] = u"fs0:\\bin;fs0:\\tools\\;fs0:\\bin2";

  // The result is put together from the name as typed and the extension as listed, not from the
  // "RUN.NSH" the file is called.
  EXPECT_EQ(Take(FindFileOnPathWithExtensions(u"run", u".NSH;.EFI")), u"fs0:\\tools\\run.NSH");
  // ".NSH" comes first in the list but has no match, so ".EFI" is used. The current directory is
  // searched although it is not in the path.
  EXPECT_EQ(Take(FindFileOnPathWithExtensions(u"local", u".NSH;.EFI")), u"fs0:\\here\\local.EFI");
  EXPECT_EQ(Take(FindFileOnPath(u"fs0:\\here\\local.efi")), u"fs0:\\here\\local.efi");
  // A directory of the name does not count; the search goes on to the next element.
  EXPECT_EQ(Take(FindFileOnPath(u"\\dir")), u"fs0:\\bin2\\dir");
  EXPECT_EQ(Take(FindFileOnPathWithExtensions(u"none", u".NSH;.EFI")), u"<null>");
  // The name must be complete: "run.nsh" is found along the path, while "run" fails because no
  // extensions are added.
  EXPECT_EQ(IsFileAvailable(u"run.nsh"), EFI_SUCCESS);
  EXPECT_EQ(IsFileAvailable(u"run"), EFI_NOT_FOUND);
}

} // namespace
