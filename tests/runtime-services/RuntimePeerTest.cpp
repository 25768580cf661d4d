// Variables written by an image are read back by efibootmgr and efivar through EFIVARFS_PATH,
// and what those tools write an image reads; a reset ends the run with its own report.
#include "tests/harness/Process.h"
#include "tests/runtime-services/ImageForms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace {

// Checks variable exchange in both directions over one scratch folder, which the runner gets as
// --vars and the host tools get as EFIVARFS_PATH. One test starts a writing image and compares
// what the tools print. Another lets the tools write first and compares the reading image's whole
// output. The last checks the exit code, message and report file of a reset. The image forms each
// start with a new folder, so no variable carries over from one form to the next.
const std::string kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// Runs a host tool found on PATH.
harness::ProcessResult Tool(std::vector<std::string> Argv) {
  Argv.insert(Argv.begin(), "/usr/bin/env");
  return harness::RunProcess(Argv);
}

// Runs efibootmgr or efivar on the store in Vars.
harness::ProcessResult Peer(const harness::ScratchDir &Vars, std::vector<std::string> Argv) {
  // env takes leading NAME=value words as settings for the command after them, so this word must
  // stay ahead of the tool's name; Tool then puts env itself in front of both.
  Argv.insert(Argv.begin(), "EFIVARFS_PATH=" + Vars.Path() + "/");
  return Tool(Argv);
}

void ExpectContains(const std::string &Text, const std::string &Part) {
  EXPECT_NE(Text.find(Part), std::string::npos) << "missing: " << Part << "\nin:\n" << Text;
}

TEST(RuntimePeers, BootEntriesAnImageWritesAreWhatEfibootmgrAndEfivarRead) {
  for (const std::string &Image : ImageForms("varwrite")) {
    SCOPED_TRACE(Image);
    harness::ScratchDir Vars;
    auto Run = harness::RunProcess({harness::RunnerPath(), "--vars", Vars.Path(), Image});
    ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
    EXPECT_EQ(Run.Out, "wrote Boot0005 (138 bytes) and BootOrder\r\n");
    // Store files are named by variable name and vendor GUID, so this looks for the image's own
    // variable, which it sets without the non-volatile attribute.
    EXPECT_FALSE(harness::FileExists(Vars / "VolatileScratch-2d7f0c51-8a36-4b1e-9f40-136c2a75e0d8"))
        << "a volatile variable reached the store";

    auto Listing = Peer(Vars, {"efibootmgr", "-v"});
    ASSERT_EQ(Listing.Exit, 0) << Listing.Err;
    ExpectContains(Listing.Out, "BootOrder: 0005\n");
    ExpectContains(Listing.Out, "Boot0005* Runtime test entry\t"
                                "HD(1,GPT,1b2c3d4e-5f60-4a71-8293-a4b5c6d7e8f9,0x800,0x2000)"
                                "/File(\\EFI\\runtime\\test.efi)");

    auto Dump = Peer(Vars, {"efivar", "-p", "-n", kGlobal + "-Boot0005"});
    ASSERT_EQ(Dump.Exit, 0) << Dump.Err;
    ExpectContains(Dump.Out, "Name: \"Boot0005\"\nAttributes:\n\tNon-Volatile\n"
                             "\tBoot Service Access\n\tRuntime Service Access\n");
    // After the four attribute bytes, 5e 00 is the path list length, 94 = 42 + 48 + 4 for the
    // partition, file and end nodes; 52 00 starts the description.
    ExpectContains(Dump.Out, "00000000  01 00 00 00 5e 00 52 00  75 00 6e 00 74 00 69 00");
    // Offset 0x80 is 128, so this row holds the last ten of the 138 bytes: "fi", the path's
    // terminator and the end node.
    ExpectContains(Dump.Out, "00000080  66 00 69 00 00 00 7f ff  04 00");

    auto Order = Peer(Vars, {"efivar", "-p", "-n", kGlobal + "-BootOrder"});
    ExpectContains(Order.Out, "00000000  05 00 ");
  }
}

// A load option with an empty device path: attributes, path list length, description, End.
std::string LoadOption(const std::u16string &Description) {
  std::string Bytes = {1, 0, 0, 0, 4, 0};
  // The appended zero makes the loop write the terminator too, each unit low byte first.
  for (char16_t C : Description + u'\0') {
    Bytes += char(C & 0xFF);
    Bytes += char(C >> 8);
  }
  // The explicit length keeps the final zero byte, which would otherwise end the literal early.
  Bytes += std::string("\x7f\xff\x04\x00", 4);
  return Bytes;
}

// A loop device over a GPT disk image with one EFI system partition, for efibootmgr --create,
// which looks at the disk it is given. Empty when this machine cannot attach loop devices.
class LoopDisk {
public:
  explicit LoopDisk(const harness::ScratchDir &Dir) : Image(Dir / "disk.img") {
    harness::WriteFile(Image, "");
    // The 4 MiB partition has to fit in the 8 MiB image behind its first 2048 sectors. A failure
    // here or in losetup leaves Device empty, which the test takes as having no disk and the
    // destructor as nothing to detach.
    if (truncate(Image.c_str(), 8 << 20) != 0 ||
        Tool({"sgdisk", "-n", "1:2048:+4M", "-t", "1:ef00", Image}).Exit != 0) {
      return;
    }
    auto Attach = Tool({"losetup", "-f", "--show", Image});
    if (Attach.Exit == 0 && !Attach.Out.empty()) {
      Device = Attach.Out.substr(0, Attach.Out.find('\n'));
    }
  }
  ~LoopDisk() {
    if (!Device.empty()) {
      Tool({"losetup", "-d", Device});
    }
  }
  std::string Image, Device;
};

TEST(RuntimePeers, AnImageReadsWhatEfibootmgrAndEfivarWrote) {
  for (const std::string &Image : ImageForms("varread")) {
    SCOPED_TRACE(Image);
    harness::ScratchDir Vars, Work;
    harness::WriteFile(Work / "option", LoadOption(u"Written by efivar"));
    // Type 7 sets the non-volatile, boot service and runtime access bits (1 + 2 + 4).
    auto Write =
        Peer(Vars, {"efivar", "-w", "-n", kGlobal + "-Boot0009", "-t", "7", "-f", Work / "option"});
    ASSERT_EQ(Write.Exit, 0) << Write.Err;

    std::string Expected;
    // Declared after Work, so it is destroyed first and detaches the device before Work, which
    // holds the disk image, goes away.
    LoopDisk Disk(Work);
    if (!Disk.Device.empty()) {
      auto Create = Peer(Vars, {"efibootmgr", "--create", "--disk", Disk.Device, "--part", "1",
                                "--loader", "\\EFI\\peer\\loader.efi", "--label", "Peer entry"});
      ASSERT_EQ(Create.Exit, 0) << Create.Err;
      ASSERT_EQ(Peer(Vars, {"efibootmgr", "--bootorder", "0000,0009"}).Exit, 0);
      // The 92 bytes are a 42-byte partition node, 46 bytes for the file path (4 + 21 units of 2,
      // terminator included) and a 4-byte end node.
      Expected = "BootOrder: 0000 0009\r\n"
                 "Boot0000: attributes 00000001 paths 92 \"Peer entry\"\r\n";
    } else {
      std::fprintf(stderr, "no loop device: efibootmgr --create is not exercised\n");
      ASSERT_EQ(Peer(Vars, {"efibootmgr", "--bootorder", "0009"}).Exit, 0);
      Expected = "BootOrder: 0009\r\n";
    }
    ASSERT_EQ(Peer(Vars, {"efibootmgr", "--timeout", "7"}).Exit, 0);
    Expected += "Boot0009: attributes 00000001 paths 4 \"Written by efivar\"\r\n"
                "Timeout: 7\r\n";
    // Boot0000 exists only if --create ran, so its line in the variable listing depends on the
    // loop device as well.
    Expected += Disk.Device.empty() ? "" : "global Boot0000\r\n";
    // With the console variables the platform writes.
    Expected += "global Boot0009\r\nglobal BootOrder\r\nglobal ConIn\r\nglobal ConInDev\r\n"
                "global ConOut\r\nglobal ConOutDev\r\nglobal ErrOut\r\nglobal ErrOutDev\r\n"
                "global Timeout\r\n";

    auto Run = harness::RunProcess({harness::RunnerPath(), "--vars", Vars.Path(), Image});
    ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
    EXPECT_EQ(Run.Out, Expected);
  }
}

TEST(RuntimeReset, AResetEndsTheRunWithItsTypeStatusAndData) {
  for (const std::string &Image : ImageForms("resetprobe")) {
    SCOPED_TRACE(Image);
    harness::ScratchDir Vars;
    auto Run = harness::RunProcess({harness::RunnerPath(), "--vars", Vars.Path(), "--reset-report",
                                    Vars / "reset.txt", Image});
    EXPECT_EQ(Run.Exit, 122) << "shutdown: 120 + EfiResetShutdown";
    EXPECT_EQ(Run.Err, "fwrun: reset (shutdown), status 0x0, 32 bytes of data: \"runtime "
                       "reset\"\n");
    // The 32 bytes are fifteen UTF-16 units and two extra bytes. The text stops at the first zero
    // unit, while the hexadecimal dump goes on through both zero units to c3 5a.
    EXPECT_EQ(harness::ReadFile(Vars / "reset.txt"),
              "type shutdown\nstatus 0x0\ndata-size 32\ntext runtime reset\n"
              "data 720075006e00740069006d00650020007200650073006500740000000000c35a\n");
  }
}

} // namespace
