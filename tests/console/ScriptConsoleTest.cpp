// The scripted console end to end: an image in either form reads the keys of a key script and
// writes text; the screen file holds a dump at each "screen" item and one at exit, with the text
// grid, the attribute map and the cursor.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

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
