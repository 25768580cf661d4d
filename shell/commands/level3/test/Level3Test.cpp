// The level 3 commands run through the command-line processor and the registry against the
// stand-in shell, with the screen of the scripted console and the statuses checked.
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/memory/Memory.h"
#include "shell/commands/level3/Level3Commands.h"
#include "shell/core/ShellState.h"
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/cmdline/ProcessorServices.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/LineStringPool.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/processor/ShellServices.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/test/ShellTestPlatform.h"
#include "shell/core/test/SupportFixture.h"
#include "uefi/protocol/SimpleText.h"

#include <fstream>
#include <iterator>
#include <map>

namespace {

using shelltest::Narrow;

// Runs whole command lines through the real processor and registry and checks the status, the
// screen and the side effects. Level3Test builds the environment in Begin, which a test must call
// first, and Run executes one line on a cleared screen. The shell protocol's functions are partly
// replaced by lambdas that reach the current test through a static pointer. HelpTest adds a
// replacement for the help retrieval and a dynamic command. State such as aliases, the echo state
// and the touched files carries over between the runs of one test, so the order of runs matters.
std::vector<unsigned char> Fixture(const std::string &Name) {
  std::ifstream In(std::string(FW_SOURCE_DIR) + "/tests/level3/" + Name, std::ios::binary);
  EXPECT_TRUE(In.good()) << Name;
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// One byte for each char and no terminator, so the file's size is exactly the length of the text.
std::vector<unsigned char> Bytes(const std::string &Text) {
  return {Text.begin(), Text.end()};
}

// Shares one shell and one command registry among all runs of a test. The protocol hooks are plain
// function pointers and cannot capture anything, so they find the test through Active.
struct Level3Test : shelltest::SupportFixture {
  std::vector<std::u16string> Touched; // files whose information was written, in order

  // Keys is the scripted keyboard input. The steps build on one another: the shell, the HII
  // protocols, the registry, the environment, then the commands. A failed ASSERT here leaves only
  // Begin, not the calling test.
  void Begin(const std::string &Keys = "") {
    StartWithShell(Keys);
    // Clears what an earlier test left in the global state before pointing it at this fixture's
    // parameters.
    CurrentShellState = {};
    CurrentShellState.ShellParameters = &Shell->Parameters;
    ASSERT_EQ(FindHiiProtocols(Image, &P->SystemTable), EFI_SUCCESS);
    ASSERT_EQ(CommandRegistryConstructor(Image, &P->SystemTable), EFI_SUCCESS);
    ASSERT_EQ(LoadEnvironmentList(), EFI_SUCCESS);
    auto &S = Shell->Protocol;
    // Aliases go through the shell's own functions, so the alias tests work on the real
    // environment store.
    S.GetAlias = ShellGetAlias;
    S.SetAlias = ShellSetAlias;
    S.BatchIsActive = []() EFIAPI -> BOOLEAN { return PeekScriptStack() != nullptr; };
    // Set before any command runs, because the hooks below dereference it.
    Active = this;
    // Writes nothing to the file; it records the name and checks that both times are equal, as
    // touch must set them.
    S.SetFileInfo = [](SHELL_FILE_HANDLE H, const EFI_FILE_INFO *Info) EFIAPI -> EFI_STATUS {
      for (auto &[Name, File] : Active->Shell->Files) {
        if (&File->Protocol == H) {
          Active->Touched.push_back(Name);
        }
      }
      EXPECT_EQ(CompareBytes(&Info->ModificationTime, &Info->LastAccessTime, sizeof(EFI_TIME)), 0);
      return EFI_SUCCESS;
    };
    // A directory D holds the files named "D\x" (and "." and "..").
    S.FindFilesInDir = [](SHELL_FILE_HANDLE Dir, EFI_SHELL_FILE_INFO **List) EFIAPI -> EFI_STATUS {
      // The handle is the address of the protocol inside a file entry, so the directory's name is
      // found by comparing addresses. For "D" the prefix becomes "D\".
      std::u16string Base;
      for (auto &[Name, File] : Active->Shell->Files) {
        if (&File->Protocol == Dir) {
          Base = Name + u"\\";
        }
      }
      *List = static_cast<EFI_SHELL_FILE_INFO *>(ObtainZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
      // The first node is only the list's head and names no file; the entries hang on its link.
      MakeEmptyList(&(*List)->Link);
      // Full is copied with its terminator, hence the + 1, at 2 bytes for each character.
      auto Add = [&](const std::u16string &Full, const std::u16string &Short) {
        auto *Node =
            static_cast<EFI_SHELL_FILE_INFO *>(ObtainZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
        Node->FullName =
            static_cast<CHAR16 *>(DuplicateIntoPool((Full.size() + 1) * 2, Full.c_str()));
        // FileName points into the FullName buffer and is no allocation of its own. For "D\X" the
        // offset is 3 - 1 = 2.
        Node->FileName = Node->FullName + (Full.size() - Short.size());
        LinkAtBack(&(*List)->Link, &Node->Link);
      };
      // The dot entries are supplied on purpose, so that a recursion which followed them would
      // show up in the tests.
      Add(Base + u".", u".");
      Add(Base + u"..", u"..");
      for (auto &[Name, File] : Active->Shell->Files) {
        // The first test means "starts with Base", the second refuses deeper levels. For the
        // prefix "D\" the name "D\SUB" passes, while "D\SUB\Y" has another backslash and appears
        // only in the listing of "D\SUB".
        if (Name.rfind(Base, 0) == 0 && Name.find(u'\\', Base.size()) == std::u16string::npos) {
          Add(Name, Name.substr(Base.size()));
        }
      }
      return EFI_SUCCESS;
    };
    // Must follow the registry's constructor, and must precede the loop below, which reads the
    // built-in aliases this call registers.
    ASSERT_EQ(RegisterLevel3Commands(Image, &P->SystemTable), EFI_SUCCESS);
    // The shell's start-up defines every built-in alias as a volatile alias.
    for (const BuiltInAliasPair &Pair :
         ListRange<BuiltInAliasPair, &BuiltInAliasPair::Link>(GetBuiltInAliasList())) {
      // TRUE makes the alias volatile. Without this step "cat" would be listed as built in but
      // would not resolve.
      ASSERT_EQ(StoreShellAlias(Pair.CommandText, Pair.Alias, TRUE), EFI_SUCCESS);
    }
    BindShellProcessorServices();
  }
  void TearDown() override {
    // P is null when the platform was not started, and then there is nothing to undo.
    if (P != nullptr) {
      SetProcessorServices(nullptr);
      // The commands leave while the registry still exists; the registry's destructor comes later,
      // and the base fixture, which owns the platform, last.
      EXPECT_EQ(UnregisterLevel3Commands(Image, &P->SystemTable), EFI_SUCCESS);
      EXPECT_EQ(gLevel3HiiHandle, nullptr);
      FreeLineStringPool();
      FreeEnvironmentList();
      CommandRegistryDestructor(Image, &P->SystemTable);
    }
    SupportFixture::TearDown();
  }

  // Runs Line from a cleared screen; the command's status.
  SHELL_STATUS Run(const std::u16string &Line) {
    // Clearing first puts the command's output at row 0, where the checks look for it.
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
    Out->ClearScreen(Out);
    EFI_STATUS Exit = 0;
    // The processor's own status and the command's status are separate: the first must be success
    // even if the command fails.
    EXPECT_EQ(RunCommandLine(Line.c_str(), &Exit), EFI_SUCCESS) << Narrow(Line);
    // Drops the error bit that an EFI status carries, so that the rest compares with the
    // SHELL_STATUS values. On a 64-bit build 0x8000000000000002 becomes 2,
    // SHELL_INVALID_PARAMETER.
    return SHELL_STATUS(Exit & ~MAX_BIT);
  }
  std::vector<std::string> ScreenRows(int Count) {
    std::vector<std::string> Out;
    for (int R = 0; R < Count; ++R) {
      Out.push_back(ScreenRow(R));
    }
    return Out;
  }
  // Reads the live console mode, so it shows what the last command left behind.
  static UINTN Attribute() { return UINTN(ModuleSystemTable->ConOut->Mode->Attribute); }

  // One command line: its status and, unless NULL, the first screen row it leaves.
  struct RunRow {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char *Row0;
  };
  // Runs the rows in order, checking each.
  void ExpectRuns(std::initializer_list<RunRow> Rows) {
    // The rows share the shell's state, so a row may rely on the ones before it. EXPECT lets the
    // later rows run after a mismatch.
    for (const RunRow &R : Rows) {
      EXPECT_EQ(Run(R.Line), R.Status) << Narrow(R.Line);
      if (R.Row0 != nullptr) {
        EXPECT_EQ(ScreenRow(0), R.Row0) << Narrow(R.Line);
      }
    }
  }

  static inline Level3Test *Active = nullptr;
};

using Rows = std::vector<std::string>;

TEST_F(Level3Test, TheSetRegistersItsCommandsWithHelpPagesAndCatStandsForType) {
  Begin();
  for (const CHAR16 *Name :
       {u"type", u"touch", u"ver", u"alias", u"cls", u"echo", u"pause", u"getmtc", u"help"}) {
    EXPECT_TRUE(IsRegisteredCommandName(Name)) << Narrow(Name);
    std::u16string Help = shelltest::Take(GetCommandHelpText(Name));
    // A find from the end limited to position 0 is a "starts with" test: the page must open with
    // the title line of its own command.
    EXPECT_EQ(Help.rfind(u".TH " + std::u16string(Name) + u" 0 \"", 0), 0u) << Narrow(Name);
    EXPECT_EQ(shelltest::Text(GetCommandManFileName(Name)), u"ShellCommands");
  }
  EXPECT_TRUE(IsBuiltInAliasName(u"cat"));
  Shell->AddFile(u"a.txt", Bytes("meow\n"));
  // The file's line feed must bring the cursor down, and the text must be that of type, which
  // proves that the alias resolved.
  EXPECT_EQ(Run(u"cat a.txt"), SHELL_SUCCESS);
  EXPECT_EQ(ScreenRow(0), "meow");
}

TEST_F(Level3Test, UnknownFlagsAreRefusedByEveryCommand) {
  Begin();
  for (const char16_t *Name :
       {u"type", u"touch", u"ver", u"alias", u"cls", u"echo", u"pause", u"getmtc", u"help"}) {
    std::u16string Command = Name;
    // echo is in the list too: it prints words, yet an unknown flag is still refused before
    // anything is printed.
    EXPECT_EQ(Run(Command + u" -zz"), SHELL_INVALID_PARAMETER) << Narrow(Command);
    EXPECT_EQ(ScreenRow(0), Narrow(Command) + ": Unknown flag - '-zz'");
  }
}

TEST_F(Level3Test, EchoPrintsItsWordsAndSwitchesTheEchoState) {
  Begin();
  // Runs of blanks between words shrink to one, and "-5" counts as a word and not as an unknown
  // flag. The last row switches the echo off, which the checks after it depend on.
  ExpectRuns({
      {u"echo  hello   world -5", SHELL_SUCCESS, "hello world -5"},
      {u"echo", SHELL_SUCCESS, "Echo is on."},
      {u"echo -off", SHELL_SUCCESS, ""},
  });
  EXPECT_FALSE(GetEchoState());
  EXPECT_EQ(Run(u"echo"), SHELL_SUCCESS);
  EXPECT_EQ(ScreenRow(0), "Echo is off.");
  EXPECT_EQ(Run(u"echo -on -off"), SHELL_SUCCESS);
  EXPECT_TRUE(GetEchoState()) << "-on wins";
}

TEST_F(Level3Test, VerPrintsTheVersionsAndRefusesConflictingFlags) {
  Begin();
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  char Firmware[128];
  // Builds the expected line from the same system table the command reads, so the test does not
  // depend on the platform's revision or vendor.
  snprintf(Firmware, sizeof Firmware, "UEFI v%u.%02u (%s, 0x%08x)", St->Hdr.Revision >> 16,
           St->Hdr.Revision & 0xFFFF, Narrow(St->FirmwareVendor).c_str(), St->FirmwareRevision);
  EXPECT_EQ(Run(u"ver"), SHELL_SUCCESS);
  EXPECT_EQ(ScreenRows(3), (Rows{"UEFI Interactive Shell v2.2", "ZUN II", Firmware}));
  EXPECT_EQ(Run(u"ver -terse -_pa"), SHELL_SUCCESS);
  EXPECT_EQ(ScreenRows(3), (Rows{"UEFI Interactive Shell v2.2", "64", ""}));
  EXPECT_EQ(Run(u"ver -s"), SHELL_SUCCESS);
  EXPECT_EQ(ScreenRows(2), (Rows{"2.2", ""}));
  // The conflict ends the version output but not -_pa, whose line still follows the message.
  EXPECT_EQ(Run(u"ver -s -t -_pa"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(ScreenRows(3), (Rows{"ver: Flags conflict with - '-t or -terse' and '-s'", "64", ""}));
  // Here the argument count ends the command before -_pa is looked at, so the second row stays
  // empty.
  EXPECT_EQ(Run(u"ver 1 -_pa"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(ScreenRows(2), (Rows{"ver: Too many arguments", ""}));
}

TEST_F(Level3Test, ClsTakesABackgroundDigitAndAForegroundUpToFifteen) {
  Begin();
  // The attribute holds the background in the upper four bits and the foreground in the lower
  // four. "cls 7 09" gives 7 * 16 + 9 = 0x79, and "cls 3" keeps the foreground 7 and gives 0x37.
  struct Case {
    const char16_t *Line;
    SHELL_STATUS Status;
    UINTN Attribute; // after the command, which starts from light gray on black
    const char *Row0;
  } Cases[] = {
      {u"cls 0 15", SHELL_SUCCESS, 0x0F, ""},
      {u"cls 3", SHELL_SUCCESS, 0x37, ""},
      {u"cls 7 09", SHELL_SUCCESS, 0x79, ""},
      {u"cls 8", SHELL_INVALID_PARAMETER, 0x07, "cls: Invalid argument - '8'"},
      {u"cls 12", SHELL_INVALID_PARAMETER, 0x07, "cls: Invalid argument - '12'"},
      {u"cls 1 16", SHELL_INVALID_PARAMETER, 0x07, "cls: Invalid argument - '16'"},
      {u"cls 1 x", SHELL_INVALID_PARAMETER, 0x07, "cls: Invalid argument - 'x'"},
      {u"cls 1 2 3", SHELL_INVALID_PARAMETER, 0x07, "cls: Too many arguments"},
      {u"cls -sfo 1", SHELL_INVALID_PARAMETER, 0x07, "cls: Too many arguments"},
      {u"cls", SHELL_SUCCESS, 0x07, ""},
  };
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
  for (const Case &C : Cases) {
    // Every case starts from 0x07, so a refused line must leave exactly that value, which shows
    // that nothing was changed before the refusal.
    Out->SetAttribute(Out, 0x07);
    EXPECT_EQ(Run(C.Line), C.Status) << Narrow(C.Line);
    EXPECT_EQ(Attribute(), C.Attribute) << Narrow(C.Line);
    EXPECT_EQ(ScreenRow(0), C.Row0) << Narrow(C.Line);
  }
  // 0x1E is 30 in decimal, made of foreground 14 and background 1; these are the three numbers
  // expected in the table output.
  Out->SetAttribute(Out, 0x1E);
  EXPECT_EQ(Run(u"cls -sfo"), SHELL_SUCCESS);
  EXPECT_EQ(ScreenRows(2), (Rows{"ShellCommand,\"cls\"", "ConOutAttribInfo,\"30\",\"14\",\"1\""}));
}

TEST_F(Level3Test, AliasSetsShowsListsAndDeletes) {
  Begin();
  // -v makes the alias volatile, which the listing marks with an asterisk; "keep" is stored
  // without it and shows none.
  EXPECT_EQ(Run(u"alias -v ll \"echo long list\""), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"alias keep ver"), SHELL_SUCCESS);
  ExpectRuns({
      {u"alias ll", SHELL_SUCCESS, "*         ll:echo long list"},
      {u"alias keep", SHELL_SUCCESS, "        keep:ver"},
      {u"ll", SHELL_SUCCESS, "long list"},
      // A built-in alias never shows the marker.
      {u"alias cat", SHELL_SUCCESS, "         cat:type"},
  });
  EXPECT_EQ(Run(u"alias"), SHELL_SUCCESS);
  // The rows are joined with a bar after each, so the search does not depend on the order of the
  // aliases, while the bar still proves that the row ends there.
  std::string Listing;
  for (const std::string &Row : ScreenRows(6)) {
    Listing += Row + "|";
  }
  EXPECT_NE(Listing.find("        keep:ver|"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("*         ll:echo long list|"), std::string::npos) << Listing;

  // The refused replacement must leave ll in place, or its deletion in the fourth row would fail.
  // Once it is gone, showing it is an invalid argument, but deleting it again is SHELL_NOT_FOUND.
  ExpectRuns({
      // An alias is not replaced, and a built-in one is not deleted.
      {u"alias ll dir", SHELL_ACCESS_DENIED, "alias: Access denied."},
      {u"alias -d cat", SHELL_ACCESS_DENIED, nullptr},
      {u"alias -d ll", SHELL_SUCCESS, nullptr},
      {u"alias ll", SHELL_INVALID_PARAMETER, "alias: Invalid argument - 'll'"},
      {u"alias -d ll", SHELL_NOT_FOUND, "alias: 'll' does not exist."},
  });
}

TEST_F(Level3Test, AliasRefusesWrongArgumentCounts) {
  Begin();
  // Setting with -v needs both a name and a command, while -d takes exactly one name. -d together
  // with -v is reported as too many arguments, not as a conflict.
  ExpectRuns({
      {u"alias a b c", SHELL_INVALID_PARAMETER, "alias: Too many arguments"},
      {u"alias -v a", SHELL_INVALID_PARAMETER, "alias: Too few arguments"},
      {u"alias -v", SHELL_INVALID_PARAMETER, "alias: Too few arguments"},
      {u"alias -v a b c", SHELL_INVALID_PARAMETER, "alias: Too many arguments"},
      {u"alias -d a -v", SHELL_INVALID_PARAMETER, "alias: Too many arguments"},
      {u"alias -d a b", SHELL_INVALID_PARAMETER, "alias: Too many arguments"},
      {u"alias -d", SHELL_INVALID_PARAMETER, "alias: Too few arguments"},
  });
}

TEST_F(Level3Test, GetMtcPrintsARisingCountInSixteenDigits) {
  Begin();
  EXPECT_EQ(Run(u"getmtc"), SHELL_SUCCESS);
  std::string First = ScreenRow(0);
  // Stops here on a wrong length, because the number conversion below throws on a row without
  // digits.
  ASSERT_EQ(First.size(), 16u);
  EXPECT_EQ(First.find_first_not_of("0123456789abcdef"), std::string::npos) << First;
  EXPECT_EQ(Run(u"getmtc"), SHELL_SUCCESS);
  // Only a rise is required, not a step of one, as other users of the counter may advance it
  // between the two runs. Both rows are read as base 16.
  EXPECT_GT(std::stoull(ScreenRow(0), nullptr, 16), std::stoull(First, nullptr, 16));
  EXPECT_EQ(Run(u"getmtc 1"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(ScreenRow(0), "getmtc: Too many arguments");
}

// An empty script on the stack makes BatchIsActive true.
void PushEmptyScript() {
  auto *Script = static_cast<RunningScript *>(ObtainZeroedPool(sizeof(RunningScript)));
  // Zeroed links are not an empty list: an empty head points to itself, so both lists need this
  // call.
  MakeEmptyList(&Script->Lines);
  MakeEmptyList(&Script->LocalVariables);
  // With no lines, the current position is the list head itself, viewed as a line.
  Script->CurrentLine = reinterpret_cast<ScriptLine *>(&Script->Lines);
  ASSERT_NE(PushOrPopScript(Script), nullptr);
}

TEST_F(Level3Test, PauseRunsOnlyInScriptsAndQuitEndsTheScript) {
  // The keys are taken one at a time by the runs that really wait: "x" by the first accepted pause
  // and "q" by pause -q. The two refused runs must not consume any.
  Begin("\"x\" \"q\" \"y\"\n");
  EXPECT_EQ(Run(u"pause"), SHELL_UNSUPPORTED);
  EXPECT_EQ(ScreenRow(0), "The command 'pause' is not allowed outside of a script");
  PushEmptyScript();
  EXPECT_EQ(Run(u"pause 1"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(ScreenRow(0), "pause: Too many arguments");
  EXPECT_EQ(Run(u"pause"), SHELL_SUCCESS) << "x continues";
  EXPECT_EQ(ScreenRow(0), "Enter 'q' to quit, any other key to continue:");
  EXPECT_FALSE(IsExitRequested());
  EXPECT_EQ(Run(u"pause -q"), SHELL_ABORTED) << "q quits";
  // -q suppresses the prompt but still waits for the key.
  EXPECT_EQ(ScreenRow(0).find("Enter"), std::string::npos);
  // The request is for the script only and carries exit code 0, so the shell itself would go on.
  EXPECT_TRUE(IsExitRequested());
  EXPECT_TRUE(IsExitScriptOnly());
  EXPECT_EQ(GetExitCode(), 0u);
  // Takes the script off the stack again, so that it does not outlive the test.
  PushOrPopScript(nullptr);
}

TEST_F(Level3Test, TypePicksTheEncodingByTheMarkAndShowsLineEndsAndOddCharacters) {
  Begin();
  Shell->AddFile(u"plain.txt", Bytes("one\ntwo\r\nthree\x01\xff\n"));
  Shell->AddFile(u"marked.txt", Fixture("marked-ucs2.txt"));
  Shell->AddFile(u"unmarked.txt", Fixture("unmarked-ucs2.txt"));
  // The screens show how the encoding is picked. Without a mark or -u, each UCS-2 character of
  // unmarked.txt is printed as two bytes, and the zero byte becomes a dot: "AB" turns into "A.B.".
  // The zero byte after the line feed is the lone dot in the next row.
  struct Case {
    const char16_t *Line;
    Rows Screen;
  } Cases[] = {
      {u"type plain.txt", {"one", "two", "three..", "", ""}},
      {u"type marked.txt", {"Wide line", "next", "end", "", ""}},
      {u"type -u marked.txt", {"Wide line", "next", "end", "", ""}},
      {u"type -a unmarked.txt", {"A.B.", ".", "", "", ""}},
      {u"type unmarked.txt", {"A.B.", ".", "", "", ""}},
      {u"type -u unmarked.txt", {"AB", "", "", "", ""}},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Run(C.Line), SHELL_SUCCESS) << Narrow(C.Line);
    EXPECT_EQ(ScreenRows(5), C.Screen) << Narrow(C.Line);
  }
}

TEST_F(Level3Test, TypeReportsDirectoriesMissingFilesAndBadArguments) {
  Begin();
  Shell->AddFile(u"dir", {}, EFI_FILE_DIRECTORY);
  Shell->AddFile(u"a.txt", Bytes("A"));
  EXPECT_EQ(Run(u"type dir"), SHELL_NOT_FOUND);
  EXPECT_EQ(ScreenRow(0), "type: 'DIR' is a directory");
  // A pattern that matches nothing is reported but is not a failure, so the next file is still
  // shown and the command succeeds.
  EXPECT_EQ(Run(u"type missing a.txt"), SHELL_SUCCESS);
  EXPECT_EQ(ScreenRows(3), (Rows{"type: File not found - 'missing'", "A", ""}));
  // After a failure the later files are not shown.
  EXPECT_EQ(Run(u"type dir a.txt"), SHELL_NOT_FOUND);
  EXPECT_EQ(ScreenRows(2), (Rows{"type: 'DIR' is a directory", ""}));
  ExpectRuns({
      {u"type -a -u a.txt", SHELL_INVALID_PARAMETER, "type: Invalid argument - '-a & -u'"},
      {u"type", SHELL_INVALID_PARAMETER, "type: Too few arguments"},
  });
}

TEST_F(Level3Test, TouchSkipsReadOnlyFilesAndRecursesBelowDirectories) {
  Begin();
  Shell->AddFile(u"locked", {}, EFI_FILE_READ_ONLY);
  Shell->AddFile(u"a.txt");
  Shell->AddFile(u"d", {}, EFI_FILE_DIRECTORY);
  Shell->AddFile(u"d\\x");
  Shell->AddFile(u"d\\sub", {}, EFI_FILE_DIRECTORY);
  Shell->AddFile(u"d\\sub\\y");
  // The refusal is printed, yet the command succeeds and goes on to a.txt.
  EXPECT_EQ(Run(u"touch locked a.txt"), SHELL_SUCCESS);
  EXPECT_EQ(ScreenRows(2), (Rows{"touch: Cannot open file - 'LOCKED'", ""}));
  EXPECT_EQ(Touched, (std::vector<std::u16string>{u"A.TXT"}));
  // Touched grows over all runs, so it is emptied before each check of a single command.
  Touched.clear();
  EXPECT_EQ(Run(u"touch d"), SHELL_SUCCESS);
  // Without -r a directory is stamped like a file, and its contents are left alone.
  EXPECT_EQ(Touched, (std::vector<std::u16string>{u"D"}));
  Touched.clear();
  EXPECT_EQ(Run(u"touch -r d"), SHELL_SUCCESS);
  // A directory comes before its contents, and a subtree is finished before the next sibling: SUB,
  // then Y inside it, then X. The dot entries of the listing must not appear.
  EXPECT_EQ(Touched, (std::vector<std::u16string>{u"D", u"D\\SUB", u"D\\SUB\\Y", u"D\\X"}));
  ExpectRuns({
      {u"touch missing", SHELL_SUCCESS, "touch: File not found - 'missing'"},
      {u"touch", SHELL_INVALID_PARAMETER, "touch: Too few arguments"},
  });
}

TEST_F(Level3Test, CtrlCEndsTypeAndTouchWithAborted) {
  Begin();
  Shell->AddFile(u"a.txt", Bytes("A"));
  EFI_EVENT Break = nullptr;
  ASSERT_EQ(ModuleBootServices->CreateEvent(0, 0, nullptr, nullptr, &Break), EFI_SUCCESS);
  Shell->Protocol.ExecutionBreak = Break;
  for (const char16_t *Line : {u"type a.txt", u"touch a.txt"}) {
    // Checking an event clears its signal, so each command needs a new one.
    ASSERT_EQ(ModuleBootServices->SignalEvent(Break), EFI_SUCCESS);
    EXPECT_EQ(Run(Line), SHELL_ABORTED) << Narrow(Line);
    EXPECT_EQ(ScreenRow(0), "") << Narrow(Line);
  }
  // The break must be noticed before the file is handled; otherwise A.TXT would be recorded here.
  EXPECT_TRUE(Touched.empty());
  // Detached before the event is closed, so that the shell does not keep a closed event.
  Shell->Protocol.ExecutionBreak = nullptr;
  ModuleBootServices->CloseEvent(Break);
}

// The help retrieval's stand-in: the registry's help text (or a help file of the fixture)
// reduced to the sections asked for.
std::u16string HelpSections(const std::u16string &Page, const CHAR16 *Sections) {
  std::u16string Out, Line;
  bool Wanted = false;
  // The commas on both sides make the search match whole section names only. With Sections null
  // every section is wanted, and the string stays unused.
  std::u16string Want = Sections == nullptr ? u"" : u"," + std::u16string(Sections) + u",";
  for (size_t At = 0; At < Page.size(); At = Page.find(u'\n', At) + 1) {
    Line = Page.substr(At, Page.find(u'\n', At) - At);
    if (!Line.empty() && Line.back() == u'\r') {
      Line.pop_back();
    }
    if (Line.rfind(u".TH", 0) == 0) {
      continue;
    }
    if (Line.rfind(u".SH ", 0) == 0) {
      // Each section title switches the copying on or off for the lines that follow; lines before
      // the first title are dropped.
      Wanted =
          Sections == nullptr || Want.find(u"," + Line.substr(4) + u",") != std::u16string::npos;
      continue;
    }
    if (Wanted) {
      Out += Line + u"\r\n";
    }
    // Needed to end the loop: after a last line without a line feed, find gives npos, and npos + 1
    // wraps to 0, which would start the page again.
    if (Page.find(u'\n', At) == std::u16string::npos) {
      break;
    }
  }
  return Out;
}

// HelpFiles stands for help files on disk, keyed by name. An empty entry plays a malformed file.
// Help is a second static pointer, because Active has the base type and does not show HelpFiles.
struct HelpTest : Level3Test {
  std::map<std::u16string, std::u16string> HelpFiles;
  static inline HelpTest *Help = nullptr;

  void BeginHelp() {
    // Must come first, because it creates the shell whose GetHelpText is replaced below.
    Begin();
    Help = this;
    Shell->Protocol.GetHelpText = [](const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **Text)
                                      EFIAPI -> EFI_STATUS {
      std::u16string Page = shelltest::Take(GetCommandHelpText(Command));
      // Take turns a null text into this marker, so here the registry has no help for the name and
      // the help files are tried.
      if (Page == u"<null>") {
        auto It = Help->HelpFiles.find(Command);
        if (It == Help->HelpFiles.end()) {
          return EFI_NOT_FOUND;
        }
        if (It->second.empty()) {
          return EFI_DEVICE_ERROR; // a page without a title line
        }
        Page = It->second;
      }
      std::u16string Out = HelpSections(Page, Sections);
      // A page without any of the wanted sections counts as missing; Text is left untouched then.
      if (Out.empty()) {
        return EFI_NOT_FOUND;
      }
      *Text = static_cast<CHAR16 *>(DuplicateIntoPool((Out.size() + 1) * 2, Out.c_str()));
      return EFI_SUCCESS;
    };
  }

  // Returns a pool copy because the caller frees the text. The size of the array includes the
  // terminator.
  static CHAR16 *EFIAPI ZapHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, const CHAR8 *) {
    static const char16_t Page[] = u".TH zap 0 \"zaps\"\r\n.SH NAME\r\nZaps things.\r\n";
    return static_cast<CHAR16 *>(DuplicateIntoPool(sizeof(Page), Page));
  }
  static SHELL_STATUS EFIAPI ZapRun(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, EFI_SYSTEM_TABLE *,
                                    EFI_SHELL_PARAMETERS_PROTOCOL *, EFI_SHELL_PROTOCOL *) {
    return SHELL_SUCCESS;
  }
  // A member, so that the interface stays valid as long as the fixture whose handle database
  // refers to it.
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Zap{u"zap", ZapRun, ZapHelp};
  void InstallZap() {
    // A null handle asks for a new one, so the command gets a handle of its own.
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(ModuleBootServices->InstallProtocolInterface(
                  &Handle, &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Zap),
              EFI_SUCCESS);
  }
  // The screen's rows up to the first empty one.
  std::vector<std::string> Page() {
    std::vector<std::string> Out;
    // Stops at the first blank row or after 25 rows, so text below a blank row is not part of the
    // result.
    for (int R = 0; R < 25 && !ScreenRow(R).empty(); ++R) {
      Out.push_back(ScreenRow(R));
    }
    return Out;
  }
};

// zap exists only as a dynamic command, so its place at the end shows that both sources are merged
// into one sorted list. The long descriptions wrap at the screen's edge and take two rows.
TEST_F(HelpTest, HelpAloneListsRegisteredAndDynamicCommandsInCollationOrder) {
  BeginHelp();
  InstallZap();
  EXPECT_EQ(Run(u"help"), SHELL_SUCCESS);
  EXPECT_EQ(Page(),
            (Rows{
                "alias         - Displays, creates, or deletes UEFI Shell aliases.",
                "cls           - Clears the console output and optionally changes the background",
                "and foreground color.",
                "echo          - Controls script file command echoing or displays a message.",
                "getmtc        - Gets the MTC from BootServices and displays it.",
                "help          - Displays the UEFI Shell command list or verbose command help.",
                "pause         - Pauses a script and waits for an operator to press a key.",
                "touch         - Updates the filename timestamp with the current system date and",
                "time.",
                "type          - Sends the contents of a file to the standard output device.",
                "ver           - Displays UEFI Firmware version information.",
                "zap           - Zaps things.",
            }));
  // The list fills rows 0 to 11, and the usage line follows after one blank row. It is printed
  // only when the pattern is "*", as it is for a bare help.
  EXPECT_EQ(ScreenRow(12), "");
  EXPECT_EQ(ScreenRow(13),
            "Help usage:help [cmd|pattern|special] [-usage] [-verbose] [-section name][-b]");
  EXPECT_EQ(Run(u"help zap"), SHELL_SUCCESS);
  EXPECT_EQ(Page(), (Rows{"Zaps things."}));
}

TEST_F(HelpTest, SectionsFollowTheOptionsAndAnAliasShowsItsCommand) {
  BeginHelp();
  // -section wins over -usage and over -verbose when only one of them is present. "cat" selects
  // type through the alias, and "t*" prints both matches in collation order.
  struct Case {
    const char16_t *Line;
    Rows Screen;
  } Cases[] = {
      {u"help -usage ver", {"Displays UEFI Firmware version information.", "VER [-s|-terse]"}},
      {u"help ver -usage -section NAME", {"Displays UEFI Firmware version information."}},
      {u"help ver -section NAME -verbose", {"Displays UEFI Firmware version information."}},
      {u"help -usage cat",
       {"Sends the contents of a file to the standard output device.",
        "TYPE [-a|-u] file [file...]"}},
      {u"help -usage t*",
       {"Updates the filename timestamp with the current system date and time.",
        "TOUCH [-r] file [file ...]", "Sends the contents of a file to the standard output device.",
        "TYPE [-a|-u] file [file...]"}},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Run(C.Line), SHELL_SUCCESS) << Narrow(C.Line);
    EXPECT_EQ(Page(), C.Screen) << Narrow(C.Line);
  }
  // The default sections leave out the return values, -verbose shows them.
  EXPECT_EQ(Run(u"help getmtc"), SHELL_SUCCESS);
  EXPECT_EQ(Page().back(), "    fs0:\\> getmtc");
  EXPECT_EQ(Run(u"help getmtc -v"), SHELL_SUCCESS);
  EXPECT_EQ(Page().back(), "  SHELL_DEVICE_ERROR      The count could not be read.");
}

TEST_F(HelpTest, SpecialCharactersConflictsAndMissingHelp) {
  BeginHelp();
  // Neither name belongs to a command, so no listed name matches and only the final lookup by the
  // pattern itself can reach these files.
  HelpFiles[u"guide"] = u".TH guide 0 \"g\"\r\n.SH NAME\r\nA guide.\r\n";
  HelpFiles[u"broken"] = u"";
  // The word is compared without case and is handled before any page is looked up, so the section
  // options have no effect on it.
  EXPECT_EQ(Run(u"help SPECIAL -usage -v"), SHELL_SUCCESS);
  Rows Special = Page();
  // Stops on a wrong size, because the checks below index up to row 13.
  ASSERT_EQ(Special.size(), 14u);
  EXPECT_EQ(Special[0], "Character    Description");
  EXPECT_EQ(Special[2], "<newline>    Ends a command line.");
  EXPECT_EQ(Special[8], "%            Used to delimit a variable or an argument.");
  EXPECT_EQ(Special[11], "             interpreted as having special meaning.");
  EXPECT_EQ(Special[13], "*, ?, [, ]   Wildcards to specify multiple similar file names.");

  // Only the three options together are a conflict; each pair with -section is accepted.
  EXPECT_EQ(Run(u"help -usage -section NAME -verbose ver"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Page(), (Rows{"help: Parameters conflict"}));
  EXPECT_EQ(Run(u"help ver cls"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Page(), (Rows{"help: Too many arguments"}));
  EXPECT_EQ(Run(u"help nosuch"), SHELL_NOT_FOUND);
  EXPECT_EQ(Page(), (Rows{"No help could be found for command 'nosuch'."}));
  EXPECT_EQ(Run(u"help broken"), SHELL_NOT_FOUND);
  // The malformed page gives EFI_DEVICE_ERROR, which selects this message; the command's status is
  // still SHELL_NOT_FOUND.
  EXPECT_EQ(Page(), (Rows{"The help data for command 'broken' was incorrect format."}));
  EXPECT_EQ(Run(u"help guide"), SHELL_SUCCESS) << "a help file of that name";
  EXPECT_EQ(Page(), (Rows{"A guide."}));
}

TEST_F(HelpTest, SortedNamesCollateWithoutCaseAndKeepEqualNamesInInsertionOrder) {
  BeginHelp();
  // A null buffer with size 0 is the starting state; the first accepted name allocates the buffer.
  CHAR16 *Names = nullptr;
  UINTN Size = 0;
  for (const CHAR16 *Name :
       std::vector<const CHAR16 *>{u"ver", u"Alias", nullptr, u"", u"cls", u"alias", u"ver"}) {
    AddSortedName(&Names, &Size, Name);
  }
  std::string Order;
  // Steps over a name and its terminator and stops at the empty name that closes the list.
  for (const CHAR16 *Name = Names; *Name != 0; Name += std::u16string(Name).size() + 1) {
    Order += Narrow(Name) + " ";
  }
  // "Alias" and "alias" collate as equal, so the one added first stays first. The null and the
  // empty name leave no trace.
  EXPECT_EQ(Order, "Alias alias cls ver ver ");
  // Counts bytes including each name's terminator: 2 * 12 + 8 + 2 * 8 = 48. The closing NUL of the
  // buffer is not included.
  EXPECT_EQ(Size, sizeof(u"Alias") * 2 + sizeof(u"cls") + sizeof(u"ver") * 2);
  ReleasePool(Names);
}

} // namespace
