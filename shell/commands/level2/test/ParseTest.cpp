// parse at the prompt over a host folder as fs0:: fields picked from standard-format records in
// files (ASCII and UCS-2) and from a pipe, instance and command selection, escapes and errors.
#include "shell/commands/level2/test/Level2Fixture.h"

namespace level2test {
namespace {

// Two command outputs with a record before the first header and a blank line inside the first.
const char kRecords[] = "Early,\"before\"\r\n"
                        "ShellCommand,\"ls\"\r\n"
                        "VolumeInfo,\"MYVOL\",\"1048576\",\" TRUE\",\"4096\",\"512\"\r\n"
                        "FileInfo,\"FS0:\\a.txt\",\"5\",\"8\",\"a\"\r\n"
                        "FileInfo,\"FS0:\\b.txt\",\"6\",\"8\",\"ar\"\r\n"
                        "FileInfo,\"FS0:\\c.txt\",\"7\",\"8\",\"\"\r\n"
                        "Escapes,\"say ^\"hi^\"\",\"a^b\",\"c^^d\"\r\n"
                        "\r\n"
                        "FileInfo,\"FS0:\\after-blank.txt\",\"1\",\"1\",\"\"\r\n"
                        "ShellCommand,\"map\"\r\n"
                        "Mappings,\"FS0:\",\"PciRoot(0x0)\",\"\"\r\n";

// One command line with the status and the entire screen it must leave. Shows only labels the case
// in a failure trace.
struct ParseRow {
  const char *Shows;
  const char16_t *Line;
  UINTN Status;
  const char *Screen;
};

struct Parse : Level2Test {
  // The screen without the marks of ls's moves to column 0 (they reach the console, not the pipe).
  std::string Unmarked() const {
    // Every '|' goes, including one a record might contain, so this suits only output whose
    // expected text has none.
    std::string Text = Screenful();
    std::erase(Text, '|');
    return Text;
  }
  // Runs the rows in order against the files the test has already written. The screen is compared
  // as a whole, so an empty Screen demands that nothing at all was printed, not even an error.
  void Check(const ParseRow *Rows, size_t Count) {
    for (size_t I = 0; I < Count; ++I) {
      SCOPED_TRACE(Rows[I].Shows);
      EXPECT_EQ(Run(Rows[I].Line), Rows[I].Status);
      EXPECT_EQ(Screenful(), Rows[I].Screen);
    }
  }
};

TEST_F(Parse, PicksFieldsOfTheRequestedRecords) {
  Write("out.txt", kRecords);
  // Columns count from 1 with the table name as the first, so column 2 of VolumeInfo is MYVOL.
  // Without -s the first command output is searched, -s 2 takes the one under the second header,
  // and -s 0 takes what precedes the first header. The blank line ends the first output, which is
  // why after-blank.txt never appears. An instance counts matching records: -i 3 with FileInfo
  // reaches c.txt, whose fifth field is empty and prints as a bare line end, while column 0 or
  // instance 0 prints nothing.
  const ParseRow Rows[] = {
      {"volume label", u"parse out.txt VolumeInfo 2", SHELL_SUCCESS, "MYVOL\r\n"},
      {"blank inside the quotes kept", u"parse out.txt VolumeInfo 4", SHELL_SUCCESS, " TRUE\r\n"},
      {"every instance, up to the blank line", u"parse out.txt FileInfo 2", SHELL_SUCCESS,
       "FS0:\\a.txt\r\nFS0:\\b.txt\r\nFS0:\\c.txt\r\n"},
      {"third instance only", u"parse out.txt FileInfo 2 -i 3", SHELL_SUCCESS, "FS0:\\c.txt\r\n"},
      {"instance 0", u"parse out.txt FileInfo 2 -i 0", SHELL_SUCCESS, ""},
      {"an empty field", u"parse -i 3 out.txt FileInfo 5", SHELL_SUCCESS, "\r\n"},
      {"the header is a record", u"parse out.txt ShellCommand 2", SHELL_SUCCESS, "ls\r\n"},
      {"column 1 is the table name", u"parse out.txt VolumeInfo 1", SHELL_SUCCESS,
       "VolumeInfo\r\n"},
      {"column 0", u"parse out.txt VolumeInfo 0", SHELL_SUCCESS, ""},
      {"table name as a prefix", u"parse out.txt File 3", SHELL_SUCCESS, "5\r\n6\r\n7\r\n"},
      {"table name case-sensitive", u"parse out.txt fileinfo 2", SHELL_SUCCESS, ""},
      {"caret escapes", u"parse out.txt Escapes 2", SHELL_SUCCESS, "say \"hi\"\r\n"},
      {"caret before a letter stays", u"parse out.txt Escapes 3", SHELL_SUCCESS, "a^b\r\n"},
      {"doubled caret", u"parse out.txt Escapes 4", SHELL_SUCCESS, "c^d\r\n"},
      {"second command output", u"parse out.txt Mappings 3 -s 2", SHELL_SUCCESS,
       "PciRoot(0x0)\r\n"},
      {"second output only", u"parse out.txt FileInfo 2 -s 2", SHELL_SUCCESS, ""},
      {"before the first header", u"parse out.txt Early 2 -s 0", SHELL_SUCCESS, "before\r\n"},
      {"nothing before the first header but it", u"parse out.txt FileInfo 2 -s 0", SHELL_SUCCESS,
       ""},
      {"header of the second output", u"parse out.txt ShellCommand 2 -s 2", SHELL_SUCCESS,
       "map\r\n"},
      {"no such command output", u"parse out.txt ShellCommand 2 -s 3", SHELL_SUCCESS, ""},
      {"hexadecimal column", u"parse out.txt VolumeInfo 0x2", SHELL_SUCCESS, "MYVOL\r\n"},
  };
  Check(Rows, sizeof(Rows) / sizeof(Rows[0]));
}

TEST_F(Parse, AColumnJustPastTheLastFieldIsAnError) {
  Write("out.txt", kRecords);
  // A FileInfo record has five fields, counting its name. Column 6 is one past the end and gives
  // one message for each of the three records before the blank line; column 7 passes over them
  // silently and succeeds.
  const ParseRow Rows[] = {
      {"one past the last field", u"parse out.txt FileInfo 6", SHELL_INVALID_PARAMETER,
       "parse: Missing argument for flag - 'Column Index'\r\n"
       "parse: Missing argument for flag - 'Column Index'\r\n"
       "parse: Missing argument for flag - 'Column Index'\r\n"},
      {"further beyond is skipped", u"parse out.txt FileInfo 7", SHELL_SUCCESS, ""},
  };
  Check(Rows, sizeof(Rows) / sizeof(Rows[0]));
  // Records long enough are still printed beside the short ones.
  Write("mixed.txt", "ShellCommand,\"x\"\r\nT,\"1\"\r\nT,\"1\",\"2\"\r\n");
  // The first T record has two fields, so column 3 is just past its end and is reported. The
  // second has three and prints 2. The later match does not clear the error, so the status stays
  // invalid.
  EXPECT_EQ(Run(u"parse mixed.txt T 3"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "parse: Missing argument for flag - 'Column Index'\r\n2\r\n");
}

TEST_F(Parse, ReadsUcs2FilesWithTheirByteOrderMark) {
  // The bytes FF FE mark little-endian UCS-2, so each character below is written low byte first
  // with a zero high byte. Going through std::string drops the array's terminating zero, which
  // would otherwise end up in the file as an extra character.
  std::string Wide = "\xff\xfe";
  for (char C : std::string(kRecords)) {
    Wide += C;
    Wide += '\0';
  }
  Write("wide.txt", Wide);
  // The result must equal that of the ASCII form: the second FileInfo record is b.txt.
  EXPECT_EQ(Run(u"parse wide.txt FileInfo 2 -i 2"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "FS0:\\b.txt\r\n");
}

TEST_F(Parse, ReadsTheRecordsOfAPipe) {
  Write("only.txt", "abc");
  // With a pipe there is no file argument, so the first plain argument is the table name and the
  // second the column.
  EXPECT_EQ(Run(u"ls -sfo only.txt | parse FileInfo 2"), SHELL_SUCCESS);
  EXPECT_EQ(Unmarked(), "FS0:\\only.txt\r\n");
  // Field 3 holds the size, which is 3 for the text abc.
  EXPECT_EQ(Run(u"ls -sfo only.txt | parse FileInfo 3"), SHELL_SUCCESS);
  EXPECT_EQ(Unmarked(), "3\r\n");
  EXPECT_EQ(Run(u"ls -sfo only.txt | parse ShellCommand 2"), SHELL_SUCCESS);
  EXPECT_EQ(Unmarked(), "ls\r\n");
  // The pipe already supplies the records, so naming a file as well makes one argument too many.
  EXPECT_EQ(Run(u"ls -sfo only.txt | parse only.txt FileInfo 2"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Unmarked(), "parse: Too many arguments.\r\n");
}

TEST_F(Parse, RefusesMissingArgumentsAndFilesItCannotRead) {
  Write("out.txt", kRecords);
  MakeDir("dir");
  // The readable out.txt makes the argument cases fail for their arguments alone. An option
  // without its value is refused with no message. A missing file and a directory share one status
  // and differ only in their text.
  const ParseRow Rows[] = {
      {"too few", u"parse out.txt FileInfo", SHELL_INVALID_PARAMETER,
       "parse: Too few arguments.\r\n"},
      {"too many", u"parse out.txt FileInfo 2 3", SHELL_INVALID_PARAMETER,
       "parse: Too many arguments.\r\n"},
      {"unknown flag", u"parse -x out.txt FileInfo 2", SHELL_INVALID_PARAMETER,
       "parse: Unknown flag - '-x'\r\n"},
      {"option without its value", u"parse out.txt FileInfo 2 -i", SHELL_INVALID_PARAMETER, ""},
      {"missing file", u"parse gone.txt FileInfo 2", SHELL_NOT_FOUND,
       "parse: Cannot open file - 'gone.txt'\r\n"},
      {"a directory", u"parse dir FileInfo 2", SHELL_NOT_FOUND, "parse: 'dir' is not a file.\r\n"},
  };
  Check(Rows, sizeof(Rows) / sizeof(Rows[0]));
}

} // namespace
} // namespace level2test
