// Boot option descriptions through the test application, in both image forms, over the
// runner's identification doubles (--device) and handles the application installs: ATA identify
// and SCSI inquiry fixtures that hdparm and sg_inq decode to the same model, serial, vendor and
// product, SD and eMMC card registers, USB strings, NVMe identify data, network and load-file
// producers, the generic names by device type, and equal descriptions numbered.
#include "tests/bootmanager/BootManagerFixture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using bootmanagertest::Has;
using bootmanagertest::RunApp;

// Lays out raw identify, inquiry and register bytes with the string helpers and writes the ATA and
// SCSI ones twice, as binary for the runner and as hex text for hdparm and sg_inq. What those
// tools decode goes into the expected ATA and SCSI lines, so these rest on a second reader of the
// same bytes. The device and command lists then drive one run per image form, whose output is
// searched in order, because the numbering of equal descriptions depends on it. A second test
// feeds the runner device specifications it must refuse. Padding needs a width at least as large
// as the text, since the difference is unsigned.
std::string Padded(const std::string &Text, size_t Width, bool Right = false) {
  std::string Blanks(Width - Text.size(), ' ');
  return Right ? Blanks + Text : Text + Blanks;
}

// ATA strings: the two bytes of every word swapped.
std::string AtaString(const std::string &Text) {
  std::string Out = Text;
  // Works on whole pairs, so an odd last byte would stay in place; callers pad to even widths.
  // "2.5+" becomes ".2+5".
  for (size_t I = 0; I + 1 < Out.size(); I += 2) {
    std::swap(Out[I], Out[I + 1]);
  }
  return Out;
}

// Prints bytes singly or as 16-bit words with the low byte first: bytes 51 4d come out as "4d51".
// With Words the length must be even, since each step reads two bytes.
std::string HexBytes(const std::string &Bytes, size_t PerLine, bool Words) {
  std::string Out;
  size_t Step = Words ? 2 : 1;
  for (size_t I = 0; I < Bytes.size(); I += Step) {
    char Text[8];
    // The cast stops sign extension: where char is signed, 0xff would otherwise print as ffffffff.
    unsigned Value = static_cast<unsigned char>(Bytes[I]);
    if (Words) {
      Value |= unsigned(static_cast<unsigned char>(Bytes[I + 1])) << 8;
    }
    std::snprintf(Text, sizeof Text, Words ? "%04x" : "%02x", Value);
    Out += Text;
    // I / Step is the item's index. With words and 8 per line, I = 14 is item 7, and 8 % 8 == 0
    // ends the line.
    Out += (I / Step + 1) % PerLine == 0 ? "\n" : " ";
  }
  return Out;
}

// The value after Key on its line of a peer's report, trailing blanks removed.
std::string Field(const std::string &Report, const std::string &Key) {
  size_t At = Report.find(Key);
  if (At == std::string::npos) {
    return "";
  }
  At = Report.find_first_not_of(" \t", At + Key.size());
  std::string Value = Report.substr(At, Report.find('\n', At) - At);
  // For a value of blanks alone the search gives npos, and npos + 1 wraps to 0, so the result is
  // empty.
  return Value.substr(0, Value.find_last_not_of(' ') + 1);
}

// Builds a 16-byte card register as 32 hex digits from pairs of byte offset and value. Bytes no
// pair covers stay zero, and a value must end within the 16 bytes or the register grows.
std::string Cid(const std::vector<std::pair<size_t, std::string>> &Fields) {
  std::string Bytes(16, '\0');
  for (const auto &[At, Value] : Fields) {
    Bytes.replace(At, Value.size(), Value);
  }
  std::string Hex;
  for (unsigned char C : Bytes) {
    char Pair[3];
    std::snprintf(Pair, sizeof Pair, "%02x", C);
    Hex += Pair;
  }
  return Hex;
}

const std::string kApp = "VenHw(2d6a9e13-7c4f-4b58-930e-6f1a8b27c594)";

TEST(BootManagerDescriptions, DevicesAreDescribedByWhatTheyReport) {
  if (!bcfgtest::HaveTools({"hdparm", "sg_inq"})) {
    GTEST_SKIP() << "hdparm or sg_inq missing";
  }
  harness::ScratchDir Dir;
  std::string Identify(512, '\0');
  // Byte offsets are twice the ATA word numbers: 20 is word 10 (serial), 46 word 23 (firmware
  // revision), 54 word 27 (model). The serial is padded on the left, so its leading blanks must be
  // dropped as well to give the expected text.
  Identify.replace(20, 20, AtaString(Padded("QM00005", 20, true)));
  Identify.replace(46, 8, AtaString(Padded("2.5+", 8)));
  Identify.replace(54, 40, AtaString(Padded("QEMU HARDDISK", 40)));
  harness::WriteFile(Dir / "identify.bin", Identify);
  harness::WriteFile(Dir / "identify.txt", HexBytes(Identify, 8, true));
  std::string Inquiry(96, '\0');
  Inquiry[2] = 5;
  Inquiry[3] = 2;
  // The additional length counts what follows byte 4, so a 96-byte reply holds 96 - 5 = 91.
  Inquiry[4] = 91;
  Inquiry.replace(8, 8, Padded("QEMU", 8));
  Inquiry.replace(16, 16, Padded("QEMU HARDDISK", 16));
  Inquiry.replace(32, 4, "2.5+");
  harness::WriteFile(Dir / "inquiry.bin", Inquiry);
  harness::WriteFile(Dir / "inquiry.txt", HexBytes(Inquiry, 16, false));
  std::string Nvme(4096, '\0');
  // In the NVMe controller data the serial number fills bytes 4 to 23 and the model number starts
  // right after it at 24.
  Nvme.replace(4, 20, Padded("NVME0001", 20));
  Nvme.replace(24, 40, Padded("QEMU NVMe Ctrl", 40));
  harness::WriteFile(Dir / "nvme.bin", Nvme);

  // The peers read the same fixtures.
  auto Ata = bcfgtest::Tool({"sh", "-c", "hdparm --Istdin < " + Dir / "identify.txt"});
  const std::string Model = Field(Ata.Out, "Model Number:");
  const std::string Serial = Field(Ata.Out, "Serial Number:");
  // Asserted rather than expected: the values become part of the expected descriptions, so a
  // faulty fixture must stop the test here.
  ASSERT_EQ(Model, "QEMU HARDDISK") << Ata.Out << Ata.Err;
  ASSERT_EQ(Serial, "QM00005") << Ata.Out;
  auto Scsi = bcfgtest::Tool({"sg_inq", "--inhex=" + Dir / "inquiry.txt"});
  const std::string Vendor = Field(Scsi.Out, "Vendor identification:");
  const std::string Product = Field(Scsi.Out, "Product identification:");
  ASSERT_EQ(Vendor, "QEMU") << Scsi.Out << Scsi.Err;
  ASSERT_EQ(Product, "QEMU HARDDISK") << Scsi.Out;

  // The name is stored last character first, "G23DS" for SD32G, while the serial bytes are printed
  // in stored order. Byte 15 selects the maker: 0x03 gives SanDisk and 0x15 Samsung, and 0x99
  // falls back to Generic.
  const std::string Sd = Cid({{3, "\x12\x34\x56\x78"}, {8, "G23DS"}, {15, "\x03"}});
  const std::string UnknownSd = Cid({{3, "\x01\x02\x03\x04"}, {8, "MANON"}, {15, "\x99"}});
  const std::string Emmc = Cid({{2, "\xaa\xbb\xcc\xdd"}, {7, "R4DTJB"}, {15, "\x15"}});
  // A device's position in this list, from 0, shows up in its path: the third entry is Scsi(2,0),
  // the last Sata(9,65535,0). Inserting an entry therefore shifts the expected paths. The same ATA
  // file appears three times to produce equal descriptions, the last one far from the others.
  const std::vector<std::string> Devices = {
      "--device", "ata:" + Dir / "identify.bin",
      "--device", "ata:" + Dir / "identify.bin",
      "--device", "scsi:" + Dir / "inquiry.bin",
      "--device", "usb:vid=0x1234,pid=0x5678,class=8,manufacturer=  Acme   Corp,product=Stick",
      "--device", "sd:" + Sd,
      "--device", "sd:" + UnknownSd,
      "--device", "emmc:" + Emmc,
      "--device", "emmc:" + Emmc + ",partition=1",
      "--device", "nvme:" + Dir / "nvme.bin,nsid=7",
      "--device", "ata:" + Dir / "identify.bin",
  };
  // "loadfile" takes a path, "blockdev" a path and a kind of medium. The medium changes the
  // generic name: a Sata node gives DVD/CDROM when removable and Hard Drive when fixed.
  // "describeall" comes last so that the handles installed before it are described too.
  const std::vector<std::string> Commands = {
      "loadfile",
      kApp + "/MAC(525400123456,0x1)/Vlan(5)/IPv6(::)/Uri()",
      "loadfile",
      kApp + "/MAC(525400123456,0x1)/IPv4(0.0.0.0)",
      "loadfile",
      kApp + "/Ctrl(0x1)/\\ipxe.efi",
      "blockdev",
      kApp + "/Scsi(0x0,0x0)/Unit(0x1)",
      "fixed",
      "blockdev",
      kApp + "/Ctrl(0x2)",
      "removable",
      "blockdev",
      kApp + "/Sata(0x0,0xFFFF,0x0)",
      "removable",
      "blockdev",
      kApp + "/Sata(0x1,0xFFFF,0x0)",
      "fixed",
      "blockdev",
      kApp + "/Floppy(0x0)",
      "none",
      "blockdev",
      kApp + "/Ctrl(0x3)",
      "none",
      "describeall",
  };
  const std::string Disk = "UEFI " + Model + " " + Serial;
  // Each entry is the tail of a path, its description and the line end. The line end matters:
  // without it the unnumbered disk would also match the line ending in " 2". Numbering counts per
  // text, so "Misc Device 2" follows the NVMe controller's "Misc Device".
  const std::vector<std::string> Expected = {
      "/Sata(0,65535,0): " + Disk + "\n",
      "/Sata(1,65535,0): " + Disk + " 2\n",
      // The vendor field's blanks collapse; the product's last one stays.
      "/Scsi(2,0): UEFI " + Vendor + " " + Product + " \n",
      // Leading and doubled blanks go; without a serial number a trailing one stays.
      "/USB(3,0): UEFI Acme Corp Stick \n",
      "/SD(4): UEFI SanDisk SD32G 12345678 SD Device\n",
      "/SD(5): UEFI Generic NONAM 01020304 SD Device\n",
      "/eMMC(6): UEFI Samsung BJTD4R AABBCCDD eMMC Device\n",
      "/eMMC(7)/Ctrl(0x1): UEFI Samsung BJTD4R AABBCCDD eMMC Boot 1\n",
      // The controller itself has nothing to say of itself.
      ",08000000): UEFI Misc Device\n",
      "/NVMe(0x7,00-00-00-00-00-00-00-00): UEFI QEMU NVMe Ctrl NVME0001 7\n",
      "/Sata(9,65535,0): " + Disk + " 3\n",
      "/Uri(): UEFI HTTPv6 (MAC:525400123456 VLAN5)\n",
      "0.0.0.0): UEFI PXEv4 (MAC:525400123456)\n",
      "/Ctrl(0x1)/\\ipxe.efi: UEFI \\ipxe.efi\n",
      "/Scsi(0,0)/Unit(1): UEFI SCSI Device\n",
      "/Ctrl(0x2): UEFI Removable Disk\n",
      "/Sata(0,65535,0): UEFI DVD/CDROM\n",
      "/Sata(1,65535,0): UEFI Hard Drive\n",
      "/Floppy(0x0): UEFI Floppy\n",
      "/Ctrl(0x3): UEFI Misc Device 2\n",
  };
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    bcfgtest::VariableStore Vars;
    auto R = RunApp(App, Vars, Commands, Devices);
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    // Skips whatever is printed before the first device path.
    size_t At = R.Out.find("VenHw(");
    for (const std::string &Line : Expected) {
      size_t Found = R.Out.find(Line, At);
      EXPECT_NE(Found, std::string::npos) << "missing in order: " << Line << "\n" << R.Out;
      // The position moves only on a match, so one missing line is reported alone and the later
      // ones are still looked for from the same place.
      if (Found != std::string::npos) {
        At = Found + Line.size();
      }
    }
  }
}

TEST(BootManagerDescriptions, TheRunnerRefusesMalformedDevices) {
  // In turn: an unknown kind, a register of 4 digits instead of 32, a file that does not exist, an
  // unknown key, and an empty identify file with namespace 0.
  for (const std::string &Spec : {"floppy:x", "sd:1234", "ata:/nonexistent/identify",
                                  "usb:colour=blue", "nvme:/dev/null,nsid=0"}) {
    SCOPED_TRACE(Spec);
    bcfgtest::VariableStore Vars;
    // One image form is enough, since it is the runner that reads --device.
    auto R = RunApp(harness::ImageForms("bootmanagerapp").front(), Vars, {"describeall"},
                    {"--device", Spec});
    EXPECT_EQ(R.Result.Exit, 2);
    EXPECT_TRUE(Has(R.Result.Err, "--device '")) << R.Result.Err;
  }
}

} // namespace
