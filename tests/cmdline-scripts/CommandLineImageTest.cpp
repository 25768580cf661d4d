// The command-line processor and the script engine in a started image of either form, with a
// host folder as fs0:: a script (ASCII or UCS-2, LF or CR LF) redirects into files, pipes,
// stores "lasterror", calls a script that exits with a code, and ends at a failing line whose
// number the screen shows.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using harness::Ucs2;

// The script in one of its four file forms.
std::string Form(const std::string &Lf, bool Mark, bool Crlf) {
  std::string Text;
  for (char C : Lf) {
    if (C == '\n' && Crlf) {
      Text += '\r';
    }
    Text += C;
  }
  return Mark ? Ucs2(Text) : Text;
}

TEST(CommandLineImage, ScriptRedirectsPipesAndReportsItsFailingLineInBothForms) {
  const std::string Script = harness::ReadFile(std::string(CMDLINE_FIXTURES) + "/run.nsh");
  const std::string Inner = harness::ReadFile(std::string(CMDLINE_FIXTURES) + "/inner.nsh");
  for (const std::string &Image : harness::ImageForms("cmdlineprobe")) {
    for (bool Mark : {false, true}) {
      for (bool Crlf : {false, true}) {
        SCOPED_TRACE(Image + (Mark ? " mark" : " ascii") + (Crlf ? " crlf" : " lf"));
        harness::ScratchDir Dir, Vars;
        std::filesystem::create_directory(Dir / "fs");
        harness::WriteFile(Dir / "fs/run.nsh", Form(Script, Mark, Crlf));
        harness::WriteFile(Dir / "fs/inner.nsh", Inner);
        harness::ProcessResult R = harness::RunProcess(
            {harness::RunnerPath(), "--console", "script", "--screen", Dir / "screen.txt", "--vars",
             Vars.Path(), "--fs", Dir / "fs", Image});
        ASSERT_EQ(R.Exit, 0) << R.Err;
        EXPECT_EQ(harness::ReadFile(Dir / "fs/out.txt"), Ucs2("first\r\nsys\r\nmore\r\nsys\r\n"));
        EXPECT_EQ(harness::ReadFile(Dir / "fs/outa.txt"), "ascii\r\nsys\r\n");
        EXPECT_EQ(harness::ReadFile(Dir / "fs/piped.txt"), Ucs2("one\r\n"));
        EXPECT_EQ(harness::ReadFile(Dir / "fs/last.txt"), Ucs2("0x2\r\nsys\r\n0x5\r\nsys\r\n"));
        EXPECT_FALSE(harness::FileExists(Dir / "fs/never.txt"));
        std::string Screen = harness::ReadFile(Dir / "screen.txt");
        EXPECT_NE(Screen.find("'nosuch' is not recognized as an internal or external command"),
                  std::string::npos)
            << Screen;
        EXPECT_NE(Screen.find("Redundant redirection specified."), std::string::npos);
        // Echo is off from the first line on, so no line is shown.
        EXPECT_EQ(Screen.find("probe"), std::string::npos);
        EXPECT_NE(Screen.find("Script Error Status: Not Found (line number 12)"),
                  std::string::npos);
      }
    }
  }
}

} // namespace
