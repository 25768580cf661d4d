// Booting a load option through the test application, in both image forms: a whole GPT disk
// (its first partition has no boot file), a hard-drive short form whose partition moved to
// another disk (the "HDDP" cache rewritten, read back with efivar -p and libefivar, never more
// than 12 paths), a bare file path (removable media first), USB class and serial short forms, a
// URI whose download is an El Torito image made by xorriso (booted from the RAM disk, and
// without a boot file unregistered with its pages freed), a network option that finds its
// load-file producer after the interface's address changed, and a driver image refused. Each
// checks "BootCurrent", the one ready-to-boot signal, the status log, "MemoryTypeInformation"
// and the watchdog. Booting from a firmware-volume file is not here: the platform has no
// firmware volumes yet.
#include "tests/bootmanager/BootManagerFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using bootmanagertest::Has;
using bootmanagertest::RunApp;

const std::string kScript = std::string(FW_SOURCE_DIR) + "/tests/bootmanager/devicepaths.py";
const std::string kMemoryTypeVariable =
    "MemoryTypeInformation-4c19049f-4137-4dd3-9c10-8b97a83ffdfa";
const std::string kHddp = "HDDP-fab7e9e1-39dd-4f2b-8408-e20e906cb6de";
const std::string kDiskVendor = "VenHw(8c3e41d2-6a0f-4b57-b219-4e7d05a3c628,";
const std::string kUsbDevice = "VenHw(8e2f4c71-5a3b-4d96-a01c-7b4e9235d608,00000000)/USB(0,0)";

int Count(const std::string &Text, const std::string &Part) {
  int N = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) {
    ++N;
  }
  return N;
}

std::string PartitionGuid(const std::string &Image, int Number) {
  std::string Info = bcfgtest::Tool({"sgdisk", "-i", std::to_string(Number), Image}).Out;
  const std::string Key = "Partition unique GUID: ";
  size_t At = Info.find(Key);
  std::string Guid;
  for (char C : Info.substr(At == std::string::npos ? 0 : At + Key.size(), 36)) {
    Guid += char(std::tolower(static_cast<unsigned char>(C)));
  }
  return Guid;
}

// The boot code takes PE32+ images only, so the probe and the driver are the PE32+ forms
// whichever form the application has; without them (a build of host forms only) the boots are
// skipped.
const std::string kProbe = FW_IMG_DIR "/bootprobe.efi";
const std::string kDriver = FW_IMG_DIR "/loadfiledriver.efi";

bool HavePeImages() {
  return harness::FileExists(kProbe) && harness::FileExists(kDriver);
}

// The fixtures: a 16 MiB GPT disk whose second FAT partition holds the probe as the
// removable-media file, a disk with one empty partition, and the load-file driver's volume
// with the probe, a driver image and two El Torito images (one without a boot file).
struct Fixtures {
  harness::ScratchDir Dir, Volume;
  std::string Disk, Other, Guid;

  Fixtures() : Disk(Dir / "disk.img"), Other(Dir / "other.img") {
    const std::string &Probe = kProbe;
    harness::WriteFile(Disk, "");
    EXPECT_EQ(truncate(Disk.c_str(), 16 << 20), 0);
    EXPECT_EQ(Tool({"sgdisk", "-n", "1:2048:+4M", "-t", "1:ef00", "-n", "2:0:+4M", Disk}), 0);
    EXPECT_EQ(Tool({"mkfs.fat", "--offset", "2048", Disk, "4096"}), 0);
    EXPECT_EQ(Tool({"mkfs.fat", "--offset", "10240", Disk, "4096"}), 0);
    const std::string Second = Disk + "@@" + std::to_string(10240 * 512);
    EXPECT_EQ(Tool({"mmd", "-i", Second, "::/EFI", "::/EFI/BOOT"}), 0);
    EXPECT_EQ(Tool({"mcopy", "-i", Second, Probe, "::/EFI/BOOT/BOOTX64.EFI"}), 0);
    Guid = PartitionGuid(Disk, 2);
    harness::WriteFile(Other, "");
    EXPECT_EQ(truncate(Other.c_str(), 8 << 20), 0);
    EXPECT_EQ(Tool({"sgdisk", "-n", "1:2048:+4M", Other}), 0);

    EXPECT_EQ(Tool({"mkdir", "-p", Volume / "served", Dir / "iso", Dir / "empty"}), 0);
    harness::WriteFile(Volume / "loadfiledriver.efi", harness::ReadFile(kDriver));
    harness::WriteFile(Volume / "served/probe.efi", harness::ReadFile(Probe));
    harness::WriteFile(Volume / "served/driver.efi", harness::ReadFile(kDriver));
    EXPECT_EQ(Tool({"mkfs.fat", "-C", Dir / "iso/efi.img", "2048"}), 0);
    EXPECT_EQ(Tool({"mmd", "-i", Dir / "iso/efi.img", "::/EFI", "::/EFI/BOOT"}), 0);
    EXPECT_EQ(Tool({"mcopy", "-i", Dir / "iso/efi.img", Probe, "::/EFI/BOOT/BOOTX64.EFI"}), 0);
    EXPECT_EQ(Tool({"mkfs.fat", "-C", Dir / "empty/efi.img", "1024"}), 0);
    for (const char *Name : {"iso", "empty"}) {
      EXPECT_EQ(
          Tool({"xorriso", "-as", "mkisofs", "-o", Volume / "served/" + std::string(Name) + ".iso",
                "-e", "efi.img", "-no-emul-boot", Dir / Name}),
          0);
    }
  }
  std::string DriverFile() const { return Volume / "loadfiledriver.efi"; }
  static int Tool(std::vector<std::string> Argv) { return bcfgtest::Tool(std::move(Argv)).Exit; }
};

struct BootRun {
  bootmanagertest::AppRun App;
  std::string Status;
};

BootRun Boot(const std::string &App, const bcfgtest::VariableStore &Vars,
             const std::vector<std::string> &Commands, std::vector<std::string> Extra) {
  harness::ScratchDir Log;
  Extra.insert(Extra.end(), {"--status-log", Log / "status"});
  BootRun R{RunApp(App, Vars, Commands, Extra), ""};
  R.Status = harness::ReadFile(Log / "status");
  return R;
}

// The checks every boot shares: BootCurrent named the option while it ran and is gone after a
// start (left after a failed load), ready-to-boot once, the progress and error codes and the
// watchdog in order, the memory type information written non-volatile.
void ExpectBootRecords(const BootRun &R, const bcfgtest::VariableStore &Vars, bool Started) {
  const std::string Progress = "report type=0x1 value=";
  EXPECT_EQ(Count(R.Status, "signal ready-to-boot\n"), 1) << R.Status;
  EXPECT_TRUE(
      Has(R.Status, "signal ready-to-boot\nsignal after-ready-to-boot\n" + Progress + "0x3051001 "))
      << R.Status;
  if (Started) {
    EXPECT_TRUE(Has(R.App.Out, "probe: BootCurrent=0000 parent=0 ")) << R.App.Out;
    EXPECT_TRUE(Has(R.App.Out, "boot: Success BootCurrent gone\n")) << R.App.Out;
    size_t Load = R.Status.find(Progress + "0x3058000 ");
    size_t Arm = R.Status.find("watchdog timeout=300 code=0x0\n");
    size_t Start = R.Status.find(Progress + "0x3058001 ");
    size_t Disarm = R.Status.find("watchdog timeout=0 code=0x0\n");
    EXPECT_TRUE(Load < Arm && Arm < Start && Start < Disarm && Disarm != std::string::npos)
        << R.Status;
  } else {
    EXPECT_TRUE(Has(R.App.Out, "boot: Not Found BootCurrent left\n")) << R.App.Out;
    // The load error with the status EFI_NOT_FOUND as its data.
    EXPECT_TRUE(Has(R.Status, "report type=0x40000002 value=0x3051002 instance=0")) << R.Status;
    EXPECT_TRUE(Has(R.Status, "000000000e00000000000080\n")) << R.Status;
    EXPECT_FALSE(Has(R.Status, "watchdog timeout=300")) << R.Status;
  }
  // Written once under the lowest free number; the order is left alone.
  EXPECT_TRUE(Vars.Has("Boot0000"));
  EXPECT_FALSE(Vars.Has("BootOrder"));
  std::string Types = harness::ReadFile(Vars.Path() + "/" + kMemoryTypeVariable);
  ASSERT_GE(Types.size(), 4U);
  EXPECT_EQ(Types[0], '\x03');
}

TEST(BootManagerBoot, OptionsBootAlongTheExpansionsOfTheirPaths) {
  if (!bcfgtest::HaveTools({"sgdisk", "mkfs.fat", "mmd", "mcopy", "xorriso"})) {
    GTEST_SKIP() << "sgdisk, mtools, mkfs.fat or xorriso missing";
  }
  if (!HavePeImages()) {
    GTEST_SKIP() << "no PE32+ images in this build";
  }
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    Fixtures F;
    const std::vector<std::string> Usb = {
        "--device", "usb:vid=0x1234,pid=0x5678,class=8,serial=XSER123,disk=" + F.Disk};
    const std::vector<std::string> Served = {"--ram-disk", "--fs", F.Volume.Path(), "--driver",
                                             F.DriverFile()};
    struct Case {
      const char *Name;
      std::string Path;
      std::vector<std::string> Extra;
      std::string Device; // where the probe came from; empty: nothing starts
    } Cases[] = {
        {"a whole disk tries both partitions",
         kDiskVendor + "00000000)",
         {"--disk", F.Disk},
         kDiskVendor + "00000000)/HD(2,GPT," + F.Guid},
        {"a bare file path prefers removable media",
         "\\EFI\\BOOT\\BOOTX64.EFI",
         {"--disk", F.Disk, Usb[0], Usb[1]},
         kUsbDevice + "/HD(2,GPT,"},
        {"a USB class short form", "UsbClass(0x1234,0x5678,0x8,0xff,0xff)", Usb,
         kUsbDevice + "/HD(2,GPT,"},
        {"a USB serial number short form", "UsbWwid(0x1234,0x5678,0x0,SER123)", Usb,
         kUsbDevice + "/HD(2,GPT,"},
        {"another serial number", "UsbWwid(0x1234,0x5678,0x0,SER124)", Usb, ""},
        {"a URI to an image", "Uri(http://192.0.2.1/probe.efi)", Served,
         "VenHw(4a7e2b19-6d3c-4f81-9b52-0e8d71a63c24)/MAC(525400123456,1)/"},
        {"a network option after the interface's address changed",
         "VenHw(4a7e2b19-6d3c-4f81-9b52-0e8d71a63c24)/MAC(525400123456,0x1)/IPv4(192.0.2.99)/"
         "Uri(http://192.0.2.1/probe.efi)",
         Served, "VenHw(4a7e2b19-6d3c-4f81-9b52-0e8d71a63c24)/MAC(525400123456,1)/"},
        {"a URI to an El Torito image boots from the RAM disk", "Uri(http://192.0.2.1/iso.iso)",
         Served, "/Uri()/VirtualCD("},
        {"an El Torito image without a boot file", "Uri(http://192.0.2.1/empty.iso)", Served, ""},
        {"a driver image is no boot option", "Uri(http://192.0.2.1/driver.efi)", Served, ""},
    };
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      bcfgtest::VariableStore Vars;
      BootRun R = Boot(App, Vars, {"ramdisks", "boot", C.Path, "hello", "ramdisks"}, C.Extra);
      ASSERT_EQ(R.App.Result.Exit, 0) << R.App.Result.Out << R.App.Result.Err;
      const bool Started = !C.Device.empty();
      ExpectBootRecords(R, Vars, Started);
      if (Started) {
        EXPECT_TRUE(Has(R.App.Out, "device=" + (C.Device[0] == '/' ? "" : C.Device))) << R.App.Out;
        EXPECT_TRUE(Has(R.App.Out, C.Device)) << R.App.Out;
        // The option's optional data are the image's load options.
        EXPECT_TRUE(Has(R.App.Out, " options=hello\n")) << R.App.Out;
      }
      // No RAM disk outlives the boot, and its reserved pages are given back.
      size_t First = R.App.Out.find("ramdisks ");
      size_t Last = R.App.Out.rfind("ramdisks ");
      ASSERT_NE(First, Last) << R.App.Out;
      EXPECT_EQ(R.App.Out.substr(Last, R.App.Out.find('\n', Last) - Last),
                R.App.Out.substr(First, R.App.Out.find('\n', First) - First));
      EXPECT_TRUE(Has(R.App.Out, "ramdisks 0 ")) << R.App.Out;
    }
  }
}

// HDDP as libefivar renders it, instances joined by ",".
std::string Cache(const bcfgtest::VariableStore &Vars) {
  auto R = bcfgtest::Tool({"python3", kScript, "render", Vars.Path() + "/" + kHddp});
  return R.Out.substr(0, R.Out.find('\n'));
}

TEST(BootManagerBoot, AHardDriveShortFormFollowsItsPartitionAndCachesWhereItWas) {
  if (!bcfgtest::HaveTools(
          {"sgdisk", "mkfs.fat", "mmd", "mcopy", "xorriso", "efivar", "python3"})) {
    GTEST_SKIP() << "sgdisk, mtools, mkfs.fat, xorriso, efivar or python3 missing";
  }
  if (!HavePeImages()) {
    GTEST_SKIP() << "no PE32+ images in this build";
  }
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    Fixtures F;
    const std::string Partition = "HD(2,GPT," + F.Guid + ",0x2800,0x2000)";
    const std::string At0 = kDiskVendor + "00000000)/" + Partition;
    const std::string At1 = kDiskVendor + "01000000)/" + Partition;
    const std::string Path = Partition + "/\\EFI\\BOOT\\BOOTX64.EFI";
    bcfgtest::VariableStore Vars;
    struct Step {
      const char *Name;
      std::vector<std::string> Disks;
      std::string Booted, Cached;
    } Steps[] = {
        {"found by the scan", {"--disk", F.Disk}, At0, At0},
        {"moved to the second disk", {"--disk", F.Other, "--disk", F.Disk}, At1, At1 + "," + At0},
        {"found in the cache", {"--disk", F.Other, "--disk", F.Disk}, At1, At1 + "," + At0},
    };
    for (const Step &S : Steps) {
      SCOPED_TRACE(S.Name);
      BootRun R = Boot(App, Vars, {"boot", Path}, S.Disks);
      ASSERT_EQ(R.App.Result.Exit, 0) << R.App.Result.Err;
      EXPECT_TRUE(Has(R.App.Out, "device=" + S.Booted + " file=\\EFI\\BOOT\\BOOTX64.EFI"))
          << R.App.Out;
      EXPECT_EQ(Cache(Vars), S.Cached);
    }
    auto Peer = Vars.Peer({"efivar", "-p", "-n", "fab7e9e1-39dd-4f2b-8408-e20e906cb6de-HDDP"});
    EXPECT_EQ(Peer.Exit, 0) << Peer.Err;
    EXPECT_TRUE(Has(Peer.Out, "Non-Volatile")) << Peer.Out;
    EXPECT_TRUE(Has(Peer.Out, "Boot Service Access")) << Peer.Out;
    EXPECT_FALSE(Has(Peer.Out, "Runtime Service Access")) << Peer.Out;

    // A full cache of twelve other paths: the partition goes first and the last one drops off.
    bcfgtest::VariableStore Full;
    std::string Instances;
    for (int I = 0; I < 12; ++I) {
      std::string Node = std::string("\x01\x04\x18\x00", 4);
      const unsigned char Vendor[16] = {0xd2, 0x41, 0x3e, 0x8c, 0x0f, 0x6a, 0x57, 0x4b,
                                        0xb2, 0x19, 0x4e, 0x7d, 0x05, 0xa3, 0xc6, 0x28};
      Node += std::string(reinterpret_cast<const char *>(Vendor), 16);
      Node += bcfgtest::Le32(uint32_t(0x10 + I));
      Instances += Node + (I == 11 ? bcfgtest::kEndNode : std::string("\x7f\x01\x04\x00", 4));
    }
    harness::WriteFile(Full.Path() + "/" + kHddp, std::string("\x03\0\0\0", 4) + Instances);
    BootRun R = Boot(App, Full, {"boot", Path}, {"--disk", F.Disk});
    ASSERT_EQ(R.App.Result.Exit, 0) << R.App.Result.Err;
    std::string Cached = Cache(Full);
    EXPECT_EQ(Count(Cached, "VenHw("), 12) << Cached;
    EXPECT_EQ(Cached.rfind(At0 + ",", 0), 0U) << Cached;
    EXPECT_TRUE(Has(Cached, kDiskVendor + "1a000000)")) << Cached;
    EXPECT_FALSE(Has(Cached, kDiskVendor + "1b000000)")) << Cached;
  }
}

// The memory type information entries of the variable, type by type.
std::string TypePages(const bcfgtest::VariableStore &Vars, uint32_t Type) {
  std::string Data = harness::ReadFile(Vars.Path() + "/" + kMemoryTypeVariable);
  for (size_t At = 4; At + 8 <= Data.size(); At += 8) {
    auto Get = [&](size_t Offset) {
      uint32_t V = 0;
      for (int I = 3; I >= 0; --I) {
        V = (V << 8) | static_cast<unsigned char>(Data[Offset + size_t(I)]);
      }
      return V;
    };
    if (Get(At) == Type) {
      return std::to_string(Get(At + 4));
    }
  }
  return "absent";
}

TEST(BootManagerBoot, MemoryTypeInformationFollowsWhatTheBootUsed) {
  if (!bcfgtest::HaveTools({"mkfs.fat"})) {
    GTEST_SKIP() << "mkfs.fat missing";
  }
  if (!HavePeImages()) {
    GTEST_SKIP() << "no PE32+ images in this build";
  }
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "probe.efi", harness::ReadFile(kProbe));
    struct Case {
      const char *Name;
      std::vector<std::string> Extra;
      std::string Pages; // of type 4 (boot services data) afterwards
    } Cases[] = {
        {"more used than set up grows by a quarter", {"--memory-type", "4:100:200"}, "250"},
        {"much less used keeps what was set up", {"--memory-type", "4:100:2"}, "100"},
        {"with default settings it shrinks, to at least 4 pages",
         {"--memory-type", "4:100:2", "--boot-mode", "4"},
         "4"},
        {"a little less used changes nothing", {"--memory-type", "4:100:80"}, "100"},
        {"no boot in recovery mode touches it",
         {"--memory-type", "4:100:200", "--boot-mode", "0x20"},
         "absent"},
    };
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      bcfgtest::VariableStore Vars;
      std::vector<std::string> Extra = C.Extra;
      Extra.insert(Extra.end(), {"--fs", Volume.Path()});
      BootRun R =
          Boot(App, Vars,
               {"boot", "VenHw(5f0b2e7a-3c41-4d8e-9a6b-1e2d7c408b13,00000000)/\\probe.efi"}, Extra);
      ASSERT_EQ(R.App.Result.Exit, 0) << R.App.Result.Err;
      EXPECT_TRUE(Has(R.App.Out, "boot: Success")) << R.App.Out << R.App.Result.Err;
      EXPECT_EQ(TypePages(Vars, 4), C.Pages);
    }
  }
}

} // namespace

namespace {

TEST(BootManagerBoot, AStoredOptionBootsUnderItsOwnNumber) {
  if (!HavePeImages() || !bcfgtest::HaveTools({"efivar"})) {
    GTEST_SKIP() << "no PE32+ images in this build, or efivar missing";
  }
  // The first host folder's node, as the platform names its volumes.
  const unsigned char Guid[] = {0x7a, 0x2e, 0x0b, 0x5f, 0x41, 0x3c, 0x8e, 0x4d,
                                0x9a, 0x6b, 0x1e, 0x2d, 0x7c, 0x40, 0x8b, 0x13};
  const std::string Volume = std::string("\x01\x04\x18\x00", 4) +
                             std::string(reinterpret_cast<const char *>(Guid), 16) +
                             std::string(4, '\0');
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Folder;
    harness::WriteFile(Folder / "probe.efi", harness::ReadFile(kProbe));
    bcfgtest::VariableStore Vars;
    Vars.Write("Boot0003", bcfgtest::LoadOptionBytes(
                               1, "stored", Volume + bcfgtest::FilePathBytes("\\probe.efi"),
                               bcfgtest::Wide("from the variable")));
    BootRun R = Boot(App, Vars, {"bootstored", "3"}, {"--fs", Folder.Path()});
    ASSERT_EQ(R.App.Result.Exit, 0) << R.App.Result.Err;
    EXPECT_TRUE(Has(R.App.Out, "probe: BootCurrent=0003 ")) << R.App.Out;
    EXPECT_TRUE(Has(R.App.Out, " options=from the variable\n")) << R.App.Out;
    EXPECT_TRUE(Has(R.App.Out, "boot: Success BootCurrent gone\n")) << R.App.Out;
    // Nothing was written under another number.
    EXPECT_FALSE(Vars.Has("Boot0000"));
  }
}

} // namespace
