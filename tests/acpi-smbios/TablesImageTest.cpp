// The ACPI and SMBIOS tables an image finds through the configuration table: written to files
// by the image, the ACPI tables disassemble with iasl without errors and the SMBIOS tables
// decode with dmidecode through either entry point exactly as the platform's fixture does.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char kIasl[] = "/usr/bin/iasl";
const char kDmidecode[] = "/usr/sbin/dmidecode";

// Runs the image from a scratch volume (with Options as its arguments); its files land there.
std::string DumpTables(const harness::ScratchDir &Dir, const std::string &Image,
                       const std::string &Options = "") {
  std::string Volume = Dir / "vol";
  ::mkdir(Volume.c_str(), 0755);
  std::string Name = Image.substr(Image.rfind('/') + 1);
  harness::WriteFile(Volume + "/" + Name, harness::ReadFile(Image));
  std::vector<std::string> Argv = {harness::RunnerPath(), "--vars", Dir / "vars", "--fs", Volume,
                                   Volume + "/" + Name};
  if (!Options.empty()) {
    Argv.push_back(Options);
  }
  harness::ProcessResult R = harness::RunProcess(Argv);
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return Volume;
}

// dmidecode's decoding of a dump, from its first structure on (the lines before it name the
// file and the entry point).
std::string Decoded(const std::string &Dump) {
  harness::ProcessResult R = harness::RunProcess({kDmidecode, "--from-dump", Dump});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  size_t At = R.Out.find("\nHandle ");
  return At == std::string::npos ? R.Out : R.Out.substr(At);
}

TEST(TablesImage, AcpiTablesReadBackDisassembleWithoutErrors) {
  ASSERT_TRUE(harness::FileExists(kIasl)) << "Debian package acpica-tools";
  for (const std::string &Image : harness::ImageForms("tabledump")) {
    harness::ScratchDir Dir;
    std::string Volume = DumpTables(Dir, Image);
    struct Case {
      const char *File;
      const char *Shows; // a line of the disassembly that only a right table has
    };
    // iasl takes no RSDP file (its signature is no table name), so the RSDP is checked here.
    std::string Rsdp = harness::ReadFile(Volume + "/rsdp.dat");
    ASSERT_EQ(Rsdp.size(), 36u);
    EXPECT_EQ(Rsdp.substr(0, 8), "RSD PTR ");
    EXPECT_EQ(Rsdp[15], 2) << "revision 2: the XSDT";
    uint8_t First = 0, All = 0;
    for (size_t I = 0; I < Rsdp.size(); ++I) {
      All = uint8_t(All + uint8_t(Rsdp[I]));
      First = I < 20 ? uint8_t(First + uint8_t(Rsdp[I])) : First;
    }
    EXPECT_EQ(First, 0);
    EXPECT_EQ(All, 0);
    const Case Cases[] = {
        {"xsdt.dat", "ACPI Table Address   1 :"}, {"rsdt.dat", "ACPI Table Address   1 :"},
        {"facp.dat", "Signature : \"FACP\""},     {"facs.dat", "Signature : \"FACS\""},
        {"apic.dat", "Address : FEC00000"},       {"dsdt.dat", "Device (COM1)"},
    };
    for (const Case &C : Cases) {
      std::string File = Volume + "/" + C.File;
      ASSERT_TRUE(harness::FileExists(File)) << C.File;
      harness::ProcessResult R = harness::RunProcess({kIasl, "-d", File});
      EXPECT_EQ(R.Exit, 0) << C.File << "\n" << R.Out << R.Err;
      EXPECT_EQ((R.Out + R.Err).find("Error"), std::string::npos) << C.File << "\n" << R.Out;
      std::string Dsl = File.substr(0, File.size() - 4) + ".dsl";
      std::string Text = harness::ReadFile(Dsl);
      EXPECT_NE(Text.find(C.Shows), std::string::npos) << C.File << "\n" << Text;
      EXPECT_EQ(Text.find("Invalid"), std::string::npos) << C.File << "\n" << Text;
    }
  }
}

TEST(TablesImage, SmbiosThroughEitherEntryPointDecodesAsTheFixture) {
  ASSERT_TRUE(harness::FileExists(kDmidecode)) << "Debian package dmidecode";
  std::string Fixture = Decoded(FW_GEN_DIR "/platform/smbios/smbios-fixture.bin");
  ASSERT_NE(Fixture.find("BIOS Information"), std::string::npos) << Fixture;
  ASSERT_NE(Fixture.find("DMI type 127"), std::string::npos) << Fixture;
  for (const std::string &Image : harness::ImageForms("tabledump")) {
    harness::ScratchDir Dir;
    std::string Volume = DumpTables(Dir, Image);
    EXPECT_EQ(Decoded(Volume + "/smbios3.bin"), Fixture);
    EXPECT_EQ(Decoded(Volume + "/smbios2.bin"), Fixture);
    harness::ProcessResult R =
        harness::RunProcess({kDmidecode, "--from-dump", Volume + "/smbios2.bin"});
    EXPECT_NE(R.Out.find("SMBIOS 3.2 present."), std::string::npos) << R.Out;
  }
}

TEST(TablesImage, TablesAnImageInstallsThroughTheProtocolsAreReadBackAndDecoded) {
  ASSERT_TRUE(harness::FileExists(kIasl)) << "Debian package acpica-tools";
  ASSERT_TRUE(harness::FileExists(kDmidecode)) << "Debian package dmidecode";
  for (const std::string &Image : harness::ImageForms("tabledump")) {
    harness::ScratchDir Dir;
    std::string Volume = DumpTables(Dir, Image, "install");
    harness::ProcessResult R = harness::RunProcess({kIasl, "-d", Volume + "/ssdt.dat"});
    EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
    std::string Ssdt = harness::ReadFile(Volume + "/ssdt.dat");
    uint8_t Sum = 0;
    for (char C : Ssdt) {
      Sum = uint8_t(Sum + uint8_t(C));
    }
    EXPECT_EQ(Sum, 0) << "the firmware set the checksum";
    EXPECT_NE(harness::ReadFile(Volume + "/ssdt.dsl").find("Name (TEST, 0x2A)"), std::string::npos);
    std::string Decoded3 = Decoded(Volume + "/smbios3.bin");
    EXPECT_NE(Decoded3.find("OEM Strings\n\tString 1: changed by the image\n"), std::string::npos)
        << Decoded3;
    EXPECT_EQ(Decoded(Volume + "/smbios2.bin"), Decoded3);
  }
}

} // namespace
