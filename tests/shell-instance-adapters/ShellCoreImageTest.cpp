// The shell core pieces in a started image, in both forms, on the scripted console: the colour
// printer's attributes, the adapters' round trip, and Ctrl-C and Ctrl-S as key notifications
// (a Ctrl+Alt combination does not count).
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The text rows and the attribute rows of the last dump in a screen file.
void LastDump(const std::string &Screen, std::vector<std::string> &Text,
              std::vector<std::string> &Attributes) {
  std::istringstream In(Screen.substr(Screen.rfind("== screen")));
  std::string Line;
  std::vector<std::string> *Into = nullptr;
  while (std::getline(In, Line)) {
    if (Line.rfind("== screen", 0) == 0) {
      Into = &Text;
    } else if (Line == "== attributes") {
      Into = &Attributes;
    } else if (Into != nullptr) {
      Into->push_back(Line);
    }
  }
}

TEST(ShellCoreImage, ColoursAdaptersAndBreakKeysInBothForms) {
  for (const std::string &Image : harness::ImageForms("shellcoreprobe")) {
    SCOPED_TRACE(Image);
    harness::ScratchDir Dir;
    harness::WriteFile(Dir / "keys", "Ctrl+c Ctrl+Alt+c RCtrl+s x q\n");
    harness::ProcessResult R =
        harness::RunProcess({harness::RunnerPath(), "--console", "script", "--keys", Dir / "keys",
                             "--screen", Dir / "screen.txt", Image});
    ASSERT_EQ(R.Exit, 0) << R.Err;
    std::vector<std::string> Text, Attributes;
    LastDump(harness::ReadFile(Dir / "screen.txt"), Text, Attributes);
    ASSERT_GE(Text.size(), 6u);
    EXPECT_EQ(Text[0], "bright plain yellow 100%");
    EXPECT_EQ(Text[1], "echo: adapters");
    EXPECT_EQ(Text[2], "key 0003 break");
    EXPECT_EQ(Text[3], "key 0003");
    EXPECT_EQ(Text[4], "key 0013 pause");
    EXPECT_EQ(Text[5], "key 0078");
    ASSERT_GE(Attributes.size(), 1u);
    EXPECT_EQ(Attributes[0], "0F0F0F0F0F0F"
                             "07070707070707"
                             "0E0E0E0E0E0E");
  }
}

} // namespace
