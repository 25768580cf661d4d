// Redirection through the shell's own file members over a host folder as fs0:: the bytes that a
// command's shell stream and the system table's console leave in real files, the append and
// encoding rules, NUL, and the same file refused under two spellings.
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/cmdline/ProcessorServices.h"
#include "shell/core/cmdline/test/ProcessorFixture.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/processor/ShellServices.h"
#include "shell/core/processor/test/ShellOnVolume.h"
#include "shell/core/support/lib/ShellBinding.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using proctest::Bytes;

// What reached the screen.
std::u16string Printed;

using proctest::Ascii;
// The true asks for the mark at the front that the rows below speak of.
Bytes Ucs2(const std::u16string &Text) {
  return proctest::Ucs2(Text, true);
}

// Writes its words through its shell output and "sys" through the system table's console, as
// an image that knows nothing of the shell would.
SHELL_STATUS EFIAPI Probe(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  // The vector comes from the shell state, where the processor has put this command's words. Word
  // 0 is the command name, so the text starts at word 1.
  EFI_SHELL_PARAMETERS_PROTOCOL *P = CurrentShellState.ShellParameters;
  std::u16string Text;
  for (UINTN I = 1; I < P->Argc; ++I) {
    Text += (I > 1 ? u" " : u"") + std::u16string(P->Argv[I]);
  }
  Text += u"\r\n";
  auto *Out = static_cast<EFI_FILE_PROTOCOL *>(P->StdOut);
  // The file protocol counts bytes, two for each character, and the closing NUL is not written.
  UINTN Size = Text.size() * 2;
  Out->Write(Out, &Size, Text.data());
  // While output is redirected, this pointer leads to the adapter over the same file, so "probe
  // hi" leaves "hi" and then "sys", each on its own line.
  SystemTable->ConOut->OutputString(SystemTable->ConOut, u"sys\r\n");
  return SHELL_SUCCESS;
}

const CHAR16 *EFIAPI ManName() {
  return u"Probe";
}

// Adds a recording screen, a dead keyboard and the probe command to the shell on fs0:. The members
// must live as long as the system table points at them, which is why they belong to the fixture.
struct FileRedirectionTest : shelltest::ShellOnVolume {
  SIMPLE_TEXT_OUTPUT_MODE Mode{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Screen{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL NoKeys{};

  void SetUp() override {
    shelltest::ShellOnVolume::SetUp();

    Screen.Mode = &Mode;
    // A protocol member is a plain function pointer, so the lambda cannot capture the fixture; the
    // text goes to the global Printed instead.
    Screen.OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *Text)
                              EFIAPI -> EFI_STATUS {
      Printed += Text;
      return EFI_SUCCESS;
    };
    Screen.SetAttribute = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN)
                              EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
    Screen.SetCursorPosition = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN)
                                   EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
    Screen.QueryMode = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN *Columns, UINTN *Rows)
                           EFIAPI -> EFI_STATUS {
      *Columns = 80;
      *Rows = 25;
      return EFI_SUCCESS;
    };
    Printed.clear();
    // Both consoles share one screen, so normal and error output end up in Printed together, in
    // the order written.
    ModuleSystemTable->ConOut = &Screen;
    ModuleSystemTable->StdErr = &Screen;
    // NoKeys has no functions behind it, so a command that reads keys must have its input
    // redirected.
    ModuleSystemTable->ConIn = &NoKeys;
    ASSERT_EQ(AddCommandToRegistry(u"probe", Probe, ManName, 0, u"", TRUE, nullptr, 0),
              EFI_SUCCESS);
    BindShellProcessorServices();
  }
  void TearDown() override {
    // The services are taken away first, so that the processor no longer points at them when the
    // interfaces they use are unbound.
    SetProcessorServices(nullptr);
    UnbindShellInterfaces(ImageHandle);
    MappingPlatform::TearDown();
  }

  std::string Path(const std::string &Name) { return Root + "/" + Name; }
  bool Exists(const std::string &Name) { return std::filesystem::exists(Path(Name)); }
  // Binary mode keeps the line ends as they are on each host. A missing file reads as empty, so
  // existence has to be checked separately.
  Bytes Read(const std::string &Name) {
    std::ifstream In(Path(Name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), {});
  }
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the command line opens it.
  void Write(const std::string &Name, const Bytes &Content) {
    std::ofstream(Path(Name), std::ios::binary)
        .write(reinterpret_cast<const char *>(Content.data()), std::streamsize(Content.size()));
  }
};

struct Row {
  const char *Shows;
  const char16_t *Line;
  EFI_STATUS Status;
  Bytes Before; // o.txt before the line; empty: none
  Bytes After;  // o.txt after; empty: none
};

// The output "hi\r\nsys\r\n" is 9 characters: 9 bytes in ascii, 18 bytes after the mark otherwise.
// Refused rows have the same bytes before and after, because a refusal must come before the file
// is emptied or written.
const Row Rows[] = {
    {"replace: mark, then the shell stream and the console", u"probe hi > o.txt", EFI_SUCCESS,
     Ascii("older text"), Ucs2(u"hi\r\nsys\r\n")},
    {"ascii replace", u"probe hi >a o.txt", EFI_SUCCESS, {}, Ascii("hi\r\nsys\r\n")},
    {"append to a new file", u"probe hi >> o.txt", EFI_SUCCESS, {}, Ucs2(u"hi\r\nsys\r\n")},
    {"append keeps one mark", u"probe hi >> o.txt", EFI_SUCCESS, Ucs2(u"a\r\n"),
     Ucs2(u"a\r\nhi\r\nsys\r\n")},
    {"ascii append", u"probe hi >>a o.txt", EFI_SUCCESS, Ascii("a\r\n"),
     Ascii("a\r\nhi\r\nsys\r\n")},
    {"ascii append to a marked file", u"probe hi >>a o.txt", EFI_INVALID_PARAMETER, Ucs2(u"a"),
     Ucs2(u"a")},
    {"unicode append to an unmarked file", u"probe hi >> o.txt", EFI_INVALID_PARAMETER, Ascii("a"),
     Ascii("a")},
    {"input replaced by output under another spelling", u"probe < o.txt > fs0:\\O.TXT",
     EFI_INVALID_PARAMETER, Ascii("keep"), Ascii("keep")},
    {"output and error on one file", u"probe > o.txt 2> .\\o.txt", EFI_INVALID_PARAMETER,
     Ascii("keep"), Ascii("keep")},
};

TEST_F(FileRedirectionTest, OutputFilesHoldTheseBytes) {
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Shows);
    // The rows share one folder, so the file of the row before must go; removing one that is not
    // there is no error.
    std::filesystem::remove(Path("o.txt"));
    if (!R.Before.empty()) {
      Write("o.txt", R.Before);
    }
    Printed.clear();
    // The screen text is added to a failure, since the processor explains a refusal there.
    EXPECT_EQ(RunCommandLine(R.Line, nullptr), R.Status) << shelltest::Narrow(Printed);
    EXPECT_EQ(Exists("o.txt"), !R.After.empty());
    if (!R.After.empty()) {
      EXPECT_EQ(Read("o.txt"), R.After);
    }
    // Console and stream must be back after refused lines too, or the next row would write into
    // the old file.
    EXPECT_EQ(ModuleSystemTable->ConOut, &Screen);
    EXPECT_EQ(Parameters.StdOut, &ConsoleStdOutFile);
  }
}

// Reads its input through the system table's console until it gives no more keys.
SHELL_STATUS EFIAPI Keys(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  // Drops what was printed so far, so that afterwards Printed holds exactly the characters read.
  // Any status but success ends the loop.
  Printed.clear();
  EFI_INPUT_KEY Key{};
  while (SystemTable->ConIn->ReadKeyStroke(SystemTable->ConIn, &Key) == EFI_SUCCESS) {
    Printed += Key.UnicodeChar;
  }
  return SHELL_SUCCESS;
}

TEST_F(FileRedirectionTest, VariablesTakeOutputAndGiveInput) {
  ASSERT_EQ(AddCommandToRegistry(u"keys", Keys, ManName, 0, u"", TRUE, nullptr, 0), EFI_SUCCESS);
  ASSERT_EQ(StoreShellVariable(u"v", u"old", TRUE), EFI_SUCCESS);
  // The old value is replaced by "new\r\nsys\r\n", and the close takes the last line end off.
  EXPECT_EQ(RunCommandLine(u"probe new >v v", nullptr), EFI_SUCCESS);
  EXPECT_EQ(shelltest::Text(ShellGetEnv(u"v")), u"new\r\nsys");
  // The stored value ends in "sys" without a line end, so the appended text follows on the same
  // line and gives "sysmore".
  EXPECT_EQ(RunCommandLine(u"probe more >>v v", nullptr), EFI_SUCCESS);
  // The variable file drops one final line end at each close.
  EXPECT_EQ(shelltest::Text(ShellGetEnv(u"v")), u"new\r\nsysmore\r\nsys");
  // Reading gives back exactly the stored text, with no line end added.
  EXPECT_EQ(RunCommandLine(u"keys <v v", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Printed, u"new\r\nsysmore\r\nsys");
  // A variable without a value cannot be read, and the read-only ones cannot be written.
  EXPECT_EQ(RunCommandLine(u"keys <v unset", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RunCommandLine(u"probe x >v lasterror", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RunCommandLine(u"probe x 2>v uefiversion", nullptr), EFI_INVALID_PARAMETER);
  // The keyboard is back after the successful read and after the refused lines.
  EXPECT_EQ(ModuleSystemTable->ConIn, &NoKeys);
}

TEST_F(FileRedirectionTest, NulSwallowsOutputAndLeavesNoFile) {
  EXPECT_EQ(RunCommandLine(u"probe hi > nul", nullptr), EFI_SUCCESS);
  // Both spellings are checked because the host's file names may depend on case.
  EXPECT_FALSE(Exists("nul"));
  EXPECT_FALSE(Exists("NUL"));
}

} // namespace
