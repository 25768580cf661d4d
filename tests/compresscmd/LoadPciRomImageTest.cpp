// loadpcirom on the shell image over a host folder, in both image forms: the real option ROMs
// of Debian's ipxe-qemu package (a legacy image, then a UEFI network driver), that driver again
// compressed by the shell's eficompress, and ROMs built here around the project's test driver,
// damaged in the ways a ROM file can be. The ROM files are read-only on the host, and one sits
// on a write-protected FAT image: the command only reads them.
#include "tests/bcfg/BcfgFixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bcfgtest::ExpectContains;
using bcfgtest::Le16;
using bcfgtest::Le32;

const std::string kIpxeDir = "/usr/lib/ipxe/qemu";

uint32_t Le16At(const std::string &Bytes, size_t At) {
  return uint32_t(uint8_t(Bytes[At])) | uint32_t(uint8_t(Bytes[At + 1])) << 8;
}

// One image of a ROM file: a UEFI driver image by default, with the fields a test damages.
struct RomImage {
  std::string Payload;
  uint8_t CodeType = 3;
  uint32_t EfiSignature = 0x0EF1;
  uint16_t Subsystem = 11;
  uint16_t Compression = 0;
  bool Last = true;
  bool BadSignature = false;
  int PcirOffset = 0x1C;
  int LengthUnits = -1; // the image length; -1: what the bytes take
};

// The image's bytes: the header, the "PCIR" structure at PcirOffset, the payload at 0x38, all
// padded to 512-byte units.
std::string Build(const RomImage &I) {
  constexpr size_t kPayloadAt = 0x38;
  size_t Units = (kPayloadAt + I.Payload.size() + 511) / 512;
  uint16_t Length = uint16_t(I.LengthUnits >= 0 ? I.LengthUnits : int(Units));
  std::string Out = (I.BadSignature ? std::string("MZ") : std::string("\x55\xAA", 2)) +
                    Le16(uint16_t(Units)) + Le32(I.EfiSignature) + Le16(I.Subsystem) +
                    Le16(0x8664) + Le16(I.Compression) + std::string(8, '\0') + Le16(kPayloadAt) +
                    Le16(uint16_t(I.PcirOffset)) + std::string(2, '\0');
  std::string Pcir = "PCIR" + Le16(0x8086) + Le16(0x100E) + Le16(0) + Le16(0x18) +
                     std::string("\x03\x00\x00\x02", 4) + Le16(Length) + Le16(0) +
                     char(I.CodeType) + char(I.Last ? 0x80 : 0) + Le16(0);
  Out += Pcir + std::string(kPayloadAt - Out.size() - Pcir.size(), '\0') + I.Payload;
  Out.resize(Units * 512, '\0');
  return Out;
}

std::string Fwcompress(const std::string &Bytes) {
  std::string Runner = harness::RunnerPath();
  harness::ScratchDir Work;
  harness::WriteFile(Work / "in", Bytes);
  auto R = harness::RunProcess(
      {Runner.substr(0, Runner.rfind('/') + 1) + "fwcompress", Work / "in", Work / "out"});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return harness::ReadFile(Work / "out");
}

// The ROM files Folder holds whose names start with Prefix, sorted.
std::vector<std::string> RomFiles(const std::string &Folder, const std::string &Prefix) {
  std::vector<std::string> Names;
  if (DIR *D = opendir(Folder.c_str())) {
    while (dirent *E = readdir(D)) {
      std::string Name = E->d_name;
      if (Name.rfind(Prefix, 0) == 0 && Name.size() > 4 && Name.substr(Name.size() - 4) == ".rom") {
        Names.push_back(Name);
      }
    }
    closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

void WriteReadOnly(const std::string &Path, const std::string &Bytes) {
  harness::WriteFile(Path, Bytes);
  chmod(Path.c_str(), 0444);
}

// The PE image of a ROM's UEFI driver (image 1 of an ipxe-qemu ROM): from the UEFI image offset
// to the end of the initialisation size.
std::string DriverOfRom(const std::string &Rom) {
  size_t At = 0;
  while (At + 0x1A <= Rom.size()) {
    size_t Pcir = At + Le16At(Rom, At + 0x18);
    size_t Length = size_t(Le16At(Rom, Pcir + 0x10)) * 512;
    if (uint8_t(Rom[Pcir + 0x14]) == 3) {
      size_t Offset = Le16At(Rom, At + 0x16);
      return Rom.substr(At + Offset, size_t(Le16At(Rom, At + 2)) * 512 - Offset);
    }
    if (Length == 0 || (uint8_t(Rom[Pcir + 0x15]) & 0x80) != 0) {
      break;
    }
    At += Length;
  }
  return "";
}

// The fields of the row of drivers' output whose image name is Image: handle, version, type,
// configuration, diagnostics, devices, children, then the driver's name and the image name.
std::vector<std::string> DriverRow(const std::string &Drivers, const std::string &Image) {
  std::istringstream In(Drivers);
  for (std::string Line; std::getline(In, Line);) {
    std::istringstream Fields(Line);
    std::vector<std::string> Row;
    for (std::string Field; Fields >> Field;) {
      Row.push_back(Field);
    }
    if (!Row.empty() && Row.back() == Image) {
      return Row;
    }
  }
  return {};
}

TEST(LoadPciRom, TheNetworkDriversOfRealOptionRomsStart) {
  std::vector<std::string> Roms = RomFiles(kIpxeDir, "efi-");
  if (Roms.empty()) {
    GTEST_SKIP() << "ipxe-qemu is not installed";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    std::string Script = "fs0:\n";
    for (const std::string &Rom : Roms) {
      WriteReadOnly(Volume / Rom, harness::ReadFile(kIpxeDir + "/" + Rom));
      Script += "loadpcirom -nc " + Rom + "\n";
    }
    // The drivers bind to nothing here: no controller has the PCI I/O protocol they look for.
    Script += "connect\ndrivers\n";
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume, Script);
    std::string Drivers = bcfgtest::CommandOutput(S.Transcript, "drivers");
    for (const std::string &Rom : Roms) {
      SCOPED_TRACE(Rom);
      ExpectContains(S.Transcript, "FS0:\\> loadpcirom -nc " + Rom + "\nImage 'FS0:\\" + Rom +
                                       "' load result: Success\nFS0:\\> ");
      // The legacy image 0 is skipped; the driver is image 1 and manages no controller.
      std::vector<std::string> Row = DriverRow(Drivers, "FS0:\\" + Rom + "[1]");
      ASSERT_EQ(Row.size(), 9u) << Drivers;
      EXPECT_EQ(Row[6], "-") << Drivers;
    }
  }
}

TEST(LoadPciRom, ARealDriverCompressedByEficompressStarts) {
  std::vector<std::string> Roms = RomFiles(kIpxeDir, "efi-e1000.rom");
  if (Roms.empty()) {
    GTEST_SKIP() << "ipxe-qemu is not installed";
  }
  std::string Driver = DriverOfRom(harness::ReadFile(kIpxeDir + "/" + Roms[0]));
  ASSERT_EQ(Driver.substr(0, 2), "MZ");
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "nic.efi", Driver);
    bcfgtest::RunChecked(Shell, Volume, "fs0:\neficompress nic.efi nic.cmp\n");
    RomImage Image;
    Image.Payload = harness::ReadFile(Volume / "nic.cmp");
    Image.Compression = 1;
    ASSERT_LT(Image.Payload.size(), Driver.size());
    WriteReadOnly(Volume / "packed.rom", Build(Image));
    bcfgtest::Session S =
        bcfgtest::RunChecked(Shell, Volume, "fs0:\nloadpcirom packed.rom\ndrivers\n");
    ExpectContains(S.Transcript, "Image 'FS0:\\packed.rom' load result: Success\n");
    ExpectContains(bcfgtest::CommandOutput(S.Transcript, "drivers"), " FS0:\\packed.rom[0]\n");
  }
}

TEST(LoadPciRom, UefiDriversAmongOtherImagesStartAndDamageEndsTheWalk) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    const std::string Driver = harness::ReadFile(harness::SameForm(Shell, "testdriver"));
    RomImage Uefi;
    Uefi.Payload = Driver;
    RomImage Legacy = Uefi;
    Legacy.CodeType = 0;
    Legacy.Payload = std::string(600, '\x90');
    Legacy.Last = false;
    RomImage Compressed = Uefi;
    Compressed.Payload = Fwcompress(Driver);
    Compressed.Compression = 1;
    auto With = [](RomImage I, auto Change) {
      Change(I);
      return Build(I);
    };
    struct Case {
      const char *File;
      std::string Bytes;
      std::string Output; // what loadpcirom -nc prints before its load result
      const char *Result;
    };
    const std::string Corrupt = "loadpcirom: File 'FS0:\\";
    const std::vector<Case> Cases = {
        {"plain.rom", Build(Uefi), "testdriver: entry\n", "Success"},
        {"compressed.rom", Build(Compressed), "testdriver: entry\n", "Success"},
        {"legacy-then-uefi.rom", Build(Legacy) + Build(Uefi), "testdriver: entry\n", "Success"},
        {"legacy-only.rom", With(Legacy, [](RomImage &I) { I.Last = true; }), "", "Not Found"},
        {"bad-signature.rom", With(Uefi, [](RomImage &I) { I.BadSignature = true; }),
         Corrupt + "bad-signature.rom' Image 0 is corrupt.\n", "Not Found"},
        {"bad-second-signature.rom",
         Build(Legacy) + With(Uefi, [](RomImage &I) { I.BadSignature = true; }),
         Corrupt + "bad-second-signature.rom' Image 1 is corrupt.\n", "Not Found"},
        {"empty.rom", "", Corrupt + "empty.rom' Image 0 is corrupt.\n", "Not Found"},
        {"header-cut.rom", std::string("\x55\xAA\x01\x00", 4), "", "Not Found"},
        {"pcir-past-end.rom", With(Uefi, [](RomImage &I) { I.PcirOffset = 0x7FFC; }), "",
         "Not Found"},
        {"pcir-unaligned.rom", With(Uefi, [](RomImage &I) { I.PcirOffset = 0x1E; }), "",
         "Not Found"},
        {"length-past-end.rom", With(Uefi, [](RomImage &I) { I.LengthUnits = 0x7FFF; }), "",
         "Not Found"},
        {"length-zero.rom", With(Uefi, [](RomImage &I) { I.LengthUnits = 0; }), "", "Not Found"},
        {"application.rom", With(Uefi, [](RomImage &I) { I.Subsystem = 10; }), "", "Not Found"},
        {"not-efi-signature.rom", With(Uefi, [](RomImage &I) { I.EfiSignature = 0x0EF2; }), "",
         "Not Found"},
        {"compression-2.rom", With(Uefi, [](RomImage &I) { I.Compression = 2; }), "", "Not Found"},
        {"bad-stream.rom",
         With(Uefi,
              [](RomImage &I) {
                I.Compression = 1;
                I.Payload = Le32(5000) + Le32(9000) + std::string(64, '\x5A');
              }),
         "", "Not Found"},
        {"not-an-image.rom", With(Uefi, [](RomImage &I) { I.Payload = std::string(700, 'x'); }),
         Corrupt + "not-an-image.rom' Image 0 unable to load.\n", "Not Found"},
        // The last-image bit ends the walk although a driver follows.
        {"last-bit-first.rom", With(Legacy, [](RomImage &I) { I.Last = true; }) + Build(Uefi), "",
         "Not Found"},
    };
    harness::ScratchDir Volume;
    std::string Script = "fs0:\n";
    for (const Case &C : Cases) {
      WriteReadOnly(Volume / C.File, C.Bytes);
      Script += std::string("loadpcirom -nc ") + C.File + "\n";
    }
    Script += "drivers\n";
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume, Script);
    std::string Drivers = bcfgtest::CommandOutput(S.Transcript, "drivers");
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.File);
      EXPECT_EQ(bcfgtest::CommandOutput(S.Transcript, std::string("loadpcirom -nc ") + C.File),
                C.Output + "Image 'FS0:\\" + C.File + "' load result: " + C.Result + "\n");
    }
    // Each started driver is named after its file and image, and -nc left them unconnected.
    ExpectContains(Drivers, " FS0:\\plain.rom[0]\n");
    ExpectContains(Drivers, " FS0:\\compressed.rom[0]\n");
    ExpectContains(Drivers, " FS0:\\legacy-then-uefi.rom[1]\n");
    EXPECT_EQ(S.Transcript.find("testdriver: started"), std::string::npos);
  }
}

TEST(LoadPciRom, FilesAreOneListAndControllersAreConnectedAfterThem) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    RomImage Uefi;
    Uefi.Payload = harness::ReadFile(harness::SameForm(Shell, "testdriver"));
    harness::ScratchDir Volume;
    ASSERT_EQ(mkdir((Volume / "roms").c_str(), 0755), 0);
    WriteReadOnly(Volume / "roms/a.rom", Build(Uefi));
    WriteReadOnly(Volume / "roms/b.rom", std::string(16, '\0'));
    ASSERT_EQ(mkdir((Volume / "roms/c.rom").c_str(), 0755), 0);
    bcfgtest::Session S =
        bcfgtest::RunChecked(Shell, Volume,
                             "fs0:\n"
                             "loadpcirom roms\\*.rom\n"
                             "echo %lasterror%\n"
                             "loadpcirom\n"
                             "echo %lasterror%\n"
                             "loadpcirom -nc roms\\a.rom none*.rom\n"
                             "echo %lasterror%\n"
                             "loadpcirom -x roms\\a.rom\n"
                             "loadpcirom -nc roms\\b.rom roms\\a.rom roms\\a.rom\n");
    // One driver started and connected once, after every file; the directory is refused.
    std::string Output = bcfgtest::CommandOutput(S.Transcript, "loadpcirom roms\\*.rom");
    ExpectContains(Output, "testdriver: entry\nImage 'FS0:\\roms\\a.rom' load result: Success\n");
    ExpectContains(Output, "loadpcirom: File 'FS0:\\roms\\b.rom' Image 0 is corrupt.\n"
                           "Image 'FS0:\\roms\\b.rom' load result: Not Found\n");
    ExpectContains(Output, "loadpcirom: Directories are not permitted - 'FS0:\\roms\\c.rom'\n");
    EXPECT_EQ(Output.substr(Output.size() - 20), "testdriver: started\n") << Output;
    ExpectContains(S.Transcript, "FS0:\\> echo %lasterror%\n0x2\nFS0:\\> loadpcirom\n"
                                 "loadpcirom: Too few arguments.\nFS0:\\> echo %lasterror%\n0x2\n");
    // A pattern that opens nothing ends the command before any file is loaded.
    ExpectContains(S.Transcript, "loadpcirom -nc roms\\a.rom none*.rom\n"
                                 "loadpcirom: Cannot open file - 'none*.rom'\n"
                                 "FS0:\\> echo %lasterror%\n0xF\n");
    ExpectContains(S.Transcript, "loadpcirom: Unknown flag - '-x'\n");
    // The arguments make one list, without duplicates and ordered by name as the shell's file
    // lists are.
    EXPECT_EQ(
        bcfgtest::CommandOutput(S.Transcript, "loadpcirom -nc roms\\b.rom roms\\a.rom roms\\a.rom"),
        "testdriver: entry\n"
        "Image 'FS0:\\roms\\a.rom' load result: Success\n"
        "loadpcirom: File 'FS0:\\roms\\b.rom' Image 0 is corrupt.\n"
        "Image 'FS0:\\roms\\b.rom' load result: Not Found\n");
    EXPECT_EQ(harness::ReadFile(Volume / "roms/a.rom"), Build(Uefi));
  }
}

// A FAT image made by mkfs.fat and mtools, made immutable so that the runner (even as root)
// attaches it write-protected; made writable again at the end.
struct WriteProtectedImage {
  std::string Path;
  bool Protected = false;
  WriteProtectedImage(const harness::ScratchDir &Dir, const std::string &Name,
                      const std::string &Bytes)
      : Path(Dir / "rom.img") {
    harness::WriteFile(Dir / Name, Bytes);
    if (bcfgtest::Tool({"mkfs.fat", "-C", Path, "2048"}).Exit != 0 ||
        bcfgtest::Tool({"mcopy", "-i", Path, Dir / Name, "::/" + Name}).Exit != 0) {
      return;
    }
    Protected = bcfgtest::Tool({"chattr", "+i", Path}).Exit == 0 && access(Path.c_str(), W_OK) != 0;
  }
  ~WriteProtectedImage() { bcfgtest::Tool({"chattr", "-i", Path}); }
};

TEST(LoadPciRom, RomFilesAreOnlyReadSoAWriteProtectedVolumeServesThem) {
  if (!bcfgtest::HaveTools({"mkfs.fat", "mcopy", "chattr"})) {
    GTEST_SKIP() << "mkfs.fat, mtools or chattr missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    RomImage Uefi;
    Uefi.Payload = harness::ReadFile(harness::SameForm(Shell, "testdriver"));
    harness::ScratchDir Volume, Scratch;
    WriteProtectedImage Image(Scratch, "a.rom", Build(Uefi));
    if (!Image.Protected) {
      GTEST_SKIP() << "chattr +i does not protect files here";
    }
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume,
                                               "fs0:\n"
                                               "loadpcirom fs1:\\a.rom\n"
                                               "echo %lasterror%\n",
                                               Image.Path);
    EXPECT_EQ(bcfgtest::CommandOutput(S.Transcript, "loadpcirom fs1:\\a.rom"),
              "testdriver: entry\nImage 'FS1:\\a.rom' load result: Success\n"
              "testdriver: started\n");
    ExpectContains(S.Transcript, "echo %lasterror%\n0x0\n");
  }
}

} // namespace
