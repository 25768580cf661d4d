// A shell variable and an alias that an image sets are what efivar reads from the store, and a
// variable efivar writes is what the image's GetEnv returns.
#include "tests/harness/Process.h"
#include "tests/runtime-services/ImageForms.h"

#include <gtest/gtest.h>

namespace {

const std::string kVariableGuid = "158def5a-f656-419c-b027-7a3192c079d2";
const std::string kAliasGuid = "0053d9d6-2659-4599-a26b-ef4536e631a9";

harness::ProcessResult Efivar(const harness::ScratchDir &Vars, std::vector<std::string> Argv) {
  Argv.insert(Argv.begin(), {"/usr/bin/env", "EFIVARFS_PATH=" + Vars.Path() + "/", "efivar"});
  return harness::RunProcess(Argv);
}

void ExpectContains(const std::string &Text, const std::string &Part) {
  EXPECT_NE(Text.find(Part), std::string::npos) << "missing: " << Part << "\nin:\n" << Text;
}

TEST(ShellVariablePeers, EfivarReadsTheShellVariableAndAliasAnImageSet) {
  for (const std::string &Image : ImageForms("shellvars")) {
    SCOPED_TRACE(Image);
    harness::ScratchDir Vars, Work;
    // "fs1:" as UCS-2 without a NUL, non-volatile and boot-service access.
    harness::WriteFile(Work / "value", std::string("f\0s\0001\0:\0", 8));
    auto Write =
        Efivar(Vars, {"-w", "-n", kVariableGuid + "-fromefivar", "-t", "3", "-f", Work / "value"});
    ASSERT_EQ(Write.Exit, 0) << Write.Err;

    auto Run = harness::RunProcess({harness::RunnerPath(), "--vars", Vars.Path(), Image});
    ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
    EXPECT_EQ(Run.Out, "fromefivar=fs1:\r\nset Success\r\nalias Success\r\n"
                       "refused yes, kept fs0:\\efi\\tools\r\n");

    auto Variable = Efivar(Vars, {"-p", "-n", kVariableGuid + "-shell1test"});
    ASSERT_EQ(Variable.Exit, 0) << Variable.Err;
    ExpectContains(Variable.Out, "Name: \"shell1test\"\nAttributes:\n\tNon-Volatile\n"
                                 "\tBoot Service Access\nValue:\n");
    // "fs0:\efi\tools" in UCS-2, 28 bytes, no NUL.
    ExpectContains(Variable.Out, "00000000  66 00 73 00 30 00 3a 00  5c 00 65 00 66 00 69 00");
    ExpectContains(Variable.Out, "00000010  5c 00 74 00 6f 00 6f 00  6c 00 73 00 ");
    EXPECT_EQ(Variable.Out.find("00000010  5c 00 74 00 6f 00 6f 00  6c 00 73 00 00"),
              std::string::npos)
        << "the value is stored without its NUL";

    auto Alias = Efivar(Vars, {"-p", "-n", kAliasGuid + "-greet"});
    ASSERT_EQ(Alias.Exit, 0) << Alias.Err;
    ExpectContains(Alias.Out, "Name: \"greet\"\nAttributes:\n\tNon-Volatile\n"
                              "\tBoot Service Access\nValue:\n");
    // "echo hello" in UCS-2 with its NUL: 22 bytes.
    ExpectContains(Alias.Out, "00000000  65 00 63 00 68 00 6f 00  20 00 68 00 65 00 6c 00");
    ExpectContains(Alias.Out, "00000010  6c 00 6f 00 00 00 ");
  }
}

} // namespace
