// The scripted console end to end: an image in either form reads the keys of a key script and
// writes text; the screen file holds a dump at each "screen" item and one at exit, with the text
// grid, the attribute map and the cursor.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Blank(int Rows) {
  return std::string(size_t(Rows), '\n');
}

TEST(ScriptConsole, ImageReadsScriptedKeysAndTheScreenIsDumped) {
  for (const std::string &Image : harness::ImageForms("consoleprobe")) {
    SCOPED_TRACE(Image);
    harness::ScratchDir Dir;
    harness::WriteFile(Dir / "keys", "# typed, then special keys\n"
                                     "\"ab\" Up\n"
                                     "Ctrl+c Shift+F5\n"
                                     "screen\n"
                                     "q\n");
    harness::ProcessResult R =
        harness::RunProcess({harness::RunnerPath(), "--console", "script", "--keys", Dir / "keys",
                             "--screen", Dir / "screen.txt", Image});
    ASSERT_EQ(R.Exit, 0) << R.Err;
    const std::string Keys = "ready\n"
                             "key 0000 0061\n"
                             "key 0000 0062\n"
                             "key 0001 0000\n"
                             "break\n"         // the notification, as Ctrl+c arrives
                             "key 0000 0003\n" // Ctrl+c reads as the control character
                             "key 000F 0000\n";
    const std::string Attributes = "== attributes\n"
                                   "1E1E1E1E1E\n" +
                                   Blank(24);
    const std::string Expected = "== screen 80x25 cursor 0,7 visible\n" + Keys + Blank(18) +
                                 Attributes + "== screen 80x25 cursor 0,8 visible\n" + Keys +
                                 "bye\n" + Blank(17) + Attributes;
    EXPECT_EQ(harness::ReadFile(Dir / "screen.txt"), Expected);
    // The text goes to standard output too, as written.
    EXPECT_EQ(
        R.Out,
        "ready\r\nkey 0000 0061\r\nkey 0000 0062\r\nkey 0001 0000\r\nbreak\r\nkey 0000 0003\r\n"
        "key 000F 0000\r\nbye\r\n");
  }
}

TEST(ScriptConsole, BadKeyScriptIsRefusedWithItsLine) {
  harness::ScratchDir Dir;
  harness::WriteFile(Dir / "keys", "\"ok\"\nCtrl+Hyper+x\n");
  harness::ProcessResult R = harness::RunProcess(
      {harness::RunnerPath(), "--keys", Dir / "keys", harness::ImageForms("consoleprobe")[0]});
  EXPECT_EQ(R.Exit, 2);
  EXPECT_NE(R.Err.find(Dir / "keys" + ":2: unknown modifier 'Hyper'"), std::string::npos) << R.Err;
}

} // namespace

namespace {

TEST(ScriptConsole, KeysFromAPipeArriveAsTheWriterGoesAlong) {
  harness::ScratchDir Dir;
  std::string Fifo = Dir / "keys";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  std::string Image = harness::ImageForms("consoleprobe").back();
  pid_t Writer = fork();
  if (Writer == 0) {
    // Two writes with a pause: the runner must take the second one too.
    int Fd = open(Fifo.c_str(), O_WRONLY);
    (void)!write(Fd, "\"a\"\n", 4);
    usleep(200000);
    (void)!write(Fd, "Shift+Up q\n", 11);
    close(Fd);
    _exit(0);
  }
  harness::ProcessResult R =
      harness::RunProcess({harness::RunnerPath(), "--keys", Fifo, Image}, "", 20);
  waitpid(Writer, nullptr, 0);
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_NE(R.Out.find("key 0000 0061\r\nkey 0001 0000\r\nbye\r\n"), std::string::npos) << R.Out;
}

TEST(TerminalKind, KeysComeFromStandardInputWhenItIsNotATerminal) {
  // Not a terminal: plain output, and the bytes on standard input decoded as a terminal's. They
  // all arrive at once, so the Ctrl+C notification runs before the first key is read.
  for (const std::string &Image : harness::ImageForms("consoleprobe")) {
    harness::ProcessResult R =
        harness::RunProcess({harness::RunnerPath(), Image}, "\x1b[B\x1by\x03q");
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(R.Out, "ready\r\nbreak\r\nkey 0002 0000\r\nkey 0000 0079\r\nkey 0000 0003\r\nbye\r\n")
        << Image;
  }
}

} // namespace
