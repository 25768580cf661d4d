// Fuzz target: arbitrary bytes as the standard-format file that parse reads (UCS-2 with its mark
// or ASCII). The command runs in the level 2 commands' test shell over a scratch folder, with a
// table, a column, an instance and a shell-command number, and must read any file safely.
#include "shell/commands/level2/test/Level2Fixture.h"
#include "shell/core/environment/LineStringPool.h"

#include <cstdint>
#include <fstream>

namespace {

struct ParseShell : level2test::Level2Test {
  void TestBody() override {}
};

ParseShell &Shell() {
  static ParseShell *S = [] {
    auto *Made = new ParseShell();
    Made->SetUp();
    return Made;
  }();
  return *S;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ParseShell &S = Shell();
  std::ofstream(S.Path("in.txt"), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(Data), std::streamsize(Size));
  S.Run(u"parse in.txt FileInfo 2");
  S.Run(u"parse in.txt VolumeInfo 4 -i 1");
  S.Run(u"parse in.txt ShellCommand 1 -s 2");
  S.Run(u"parse in.txt F 13 -i 2 -s 1");
  FreeLineStringPool(); // as the shell does after each line
  return 0;
}
