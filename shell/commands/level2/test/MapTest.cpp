// map at the prompt over three file systems (a plain one, a hard-disk partition and a CD) and a
// USB block device: listings by name, type, consistent and normal names, verbose and
// standard-format; deleting and adding names; rebuilds that refresh media and find new devices.
#include "shell/commands/level2/test/Level2Fixture.h"
#include "shell/core/support/protoinfo/HandleIndex.h"

#include <cstdio>
#include <regex>

namespace level2test {
namespace {

using shelltest::Narrow;

constexpr const char16_t *kDiskPath =
    u"PciRoot(0x0)/Pci(0x1,0x1)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x12345678,0x800,0x1000)";
constexpr const char16_t *kCdPath =
    u"PciRoot(0x0)/Pci(0x1,0x1)/Sata(0x1,0xFFFF,0x0)/CDROM(0x1,0x0,0x0)";
constexpr const char16_t *kUsbPath = u"PciRoot(0x0)/Pci(0x2,0x0)/USB(0x1,0x0)";

// A block device that counts the zero-byte reads it is asked for.
struct CountingBlockDevice {
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  EFI_BLOCK_IO_MEDIA Media{};
  int ZeroReads = 0;
  EFI_HANDLE Handle = nullptr;

  explicit CountingBlockDevice(bool Partition) {
    Media.MediaId = 7;
    Media.MediaPresent = TRUE;
    Media.LogicalPartition = Partition ? TRUE : FALSE;
    Media.BlockSize = 512;
    Media.LastBlock = 63;
    BlockIo.Media = &Media;
    BlockIo.ReadBlocks = [](EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                            UINTN BufferSize, VOID *) EFIAPI -> EFI_STATUS {
      auto *Self = reinterpret_cast<CountingBlockDevice *>(This);
      if (BufferSize == 0 && Lba == 0 && MediaId == Self->Media.MediaId) {
        ++Self->ZeroReads;
      }
      return EFI_SUCCESS;
    };
  }
};

struct Map : Level2Test {
  std::vector<std::unique_ptr<CountingBlockDevice>> Devices;
  EFI_HANDLE DiskHandle = nullptr;

  void SetUp() override {
    Level2Test::SetUp();
    // Handle numbers of an earlier test's platform are gone with it.
    ForgetHandleIndexes();
    AddVolume(kDiskPath);
    AddVolume(kCdPath);
    AddBlockDevice(kUsbPath);
    ASSERT_EQ(Run(u"map -r"), SHELL_SUCCESS) << Screenful();
  }

  CountingBlockDevice &AddBlockDevice(const char16_t *PathText, bool Partition = false) {
    Devices.push_back(std::make_unique<CountingBlockDevice>(Partition));
    CountingBlockDevice &D = *Devices.back();
    EXPECT_EQ(P->BootServices.InstallMultipleProtocolInterfaces(
                  &D.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Parse(PathText),
                  &EFI_BLOCK_IO_PROTOCOL_GUID, &D.BlockIo, nullptr),
              EFI_SUCCESS);
    return D;
  }

  // The handle whose device path has the text PathText.
  EFI_HANDLE FindHandleOf(const char16_t *PathText) {
    EFI_DEVICE_PATH_PROTOCOL *Path = Parse(PathText);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(P->BootServices.LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Path, &Handle),
              EFI_SUCCESS);
    return Handle;
  }

  struct LineCase {
    const char16_t *Line;
    UINTN Status;
    std::string Screen;
  };
  // Runs each line and checks the status and the whole screen it left.
  void ExpectLines(std::initializer_list<LineCase> Cases) {
    for (const LineCase &C : Cases) {
      SCOPED_TRACE(Narrow(C.Line));
      EXPECT_EQ(Run(C.Line), C.Status);
      EXPECT_EQ(Screenful(), C.Screen);
    }
  }

  static std::string Entry(const std::string &Name, const std::string &Aliases,
                           const std::string &Path) {
    return std::string(Name.size() < 10 ? 10 - Name.size() : 0, ' ') + Name +
           " Alias(s):" + Aliases + "\r\n          " + Path + "\r\n";
  }
};

const std::string kFs0 = "PciRoot(0x0)/Pci(0x1,0x0)";
// Device paths as listings show them (display-only text).
const std::string kDisk = "PciRoot(0x0)/Pci(0x1,0x1)/Sata(0,65535,0)/HD(1,MBR,0x12345678)";
const std::string kCd = "PciRoot(0x0)/Pci(0x1,0x1)/Sata(1,65535,0)/CDROM(1)";
const std::string kUsb = "PciRoot(0x0)/Pci(0x2,0x0)/USB(1,0)";

TEST_F(Map, ListsFileSystemsWithTheirAliasesThenBareBlockDevices) {
  const std::string All = "Mapping table\r\n" + Entry("FS0:", "F0:", kFs0) +
                          Entry("FS1:", "HD1a65535a1:", kDisk) +
                          Entry("FS2:", "CD1b65535a1:", kCd) + Entry("BLK0:", "", kUsb);
  EXPECT_EQ(Run(u"map"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), All);
  // The built-in alias, and -c with -f, show the same primary names.
  EXPECT_EQ(Run(u"mount"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), All);
  EXPECT_EQ(Run(u"map -c -f"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), All);
}

TEST_F(Map, ConsistentNamesLeadWithTheOtherNamesAsAliases) {
  EXPECT_EQ(Run(u"map -c"), SHELL_SUCCESS);
  // The bare block device has no consistent name and is left out.
  EXPECT_EQ(Screenful(), "Mapping table\r\n" + Entry("F0:", "FS0:", kFs0) +
                             Entry("HD1a65535a1:", "FS1:", kDisk) +
                             Entry("CD1b65535a1:", "FS2:", kCd));
  EXPECT_EQ(Run(u"map -f"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Mapping table\r\n" + Entry("FS0:", "F0:", kFs0) +
                             Entry("FS1:", "HD1a65535a1:", kDisk) +
                             Entry("FS2:", "CD1b65535a1:", kCd) + Entry("BLK0:", "", kUsb));
}

TEST_F(Map, NamesAndPatternsSelectDevices) {
  ExpectLines({
      {u"map f*", SHELL_SUCCESS,
       "Mapping table\r\n" + Entry("FS0:", "F0:", kFs0) + Entry("FS1:", "HD1a65535a1:", kDisk) +
           Entry("FS2:", "CD1b65535a1:", kCd)},
      {u"map fs1", SHELL_SUCCESS, "Mapping table\r\n" + Entry("FS1:", "HD1a65535a1:", kDisk)},
      {u"map CD1b65535a1:", SHELL_SUCCESS,
       "Mapping table\r\n" + Entry("FS2:", "CD1b65535a1:", kCd)},
      {u"map blk*", SHELL_SUCCESS, "Mapping table\r\n" + Entry("BLK0:", "", kUsb)},
      // The message goes over the header, one row above the cursor.
      {u"map nothere", SHELL_SUCCESS,
       "Mapping table\r\n@map: Cannot find mapped device - 'nothere'\r\n"},
  });
}

TEST_F(Map, TypesListInTheirOrderUnderOneHeader) {
  EXPECT_EQ(Run(u"map -t hd,cd"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Mapping table\r\n" + Entry("FS1:", "HD1a65535a1:", kDisk) +
                             Entry("FS2:", "CD1b65535a1:", kCd));
  EXPECT_EQ(Run(u"map -t cd,hd"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Mapping table\r\n" + Entry("FS2:", "CD1b65535a1:", kCd) +
                             Entry("FS1:", "HD1a65535a1:", kDisk));
  // A media type text never occurs in a type pattern, so -v adds nothing here.
  EXPECT_EQ(Run(u"map -v -t hd"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Mapping table\r\n" + Entry("FS1:", "HD1a65535a1:", kDisk));
  EXPECT_EQ(Run(u"map -t fp"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Mapping table\r\n@map: No mapping found.\r\n");
  // A later type that finds nothing says so below the entries instead of over the last one.
  EXPECT_EQ(Run(u"map -t hd,fp"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Mapping table\r\n" + Entry("FS1:", "HD1a65535a1:", kDisk) +
                             "map: No mapping found.\r\n");
  EXPECT_EQ(Run(u"map -t fs"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "map: Invalid argument - 'fs'\r\n");
  EXPECT_EQ(Run(u"map -t"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "map: Too few arguments.\r\n");
}

TEST_F(Map, VerboseShowsHandleMediaRemovabilityAndDirectory) {
  MakeDir("sub");
  ASSERT_EQ(Run(u"cd sub"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"map -v"), SHELL_SUCCESS);
  std::string S = Screenful();
  auto Block = [](UINT64 Index, const char *Media, const char *Removable, const char *Dir) {
    char Buffer[200];
    std::snprintf(Buffer, sizeof Buffer,
                  "         Handle:      [%02llX]\r\n         Media Type:  %s\r\n"
                  "         Removable:   %s\r\n         Current Dir: %s\r\n",
                  static_cast<unsigned long long>(Index), Media, Removable, Dir);
    return std::string(Buffer);
  };
  EFI_HANDLE Usb = Devices[0]->Handle;
  EXPECT_NE(S.find(Entry("FS1:", "HD1a65535a1:", kDisk) +
                   Block(GetHandleIndex(FindHandleOf(kDiskPath)), "HardDisk", "No", "FS1:")),
            std::string::npos)
      << S;
  EXPECT_NE(S.find(Entry("FS2:", "CD1b65535a1:", kCd) +
                   Block(GetHandleIndex(FindHandleOf(kCdPath)), "CD-Rom", "No", "FS2:")),
            std::string::npos)
      << S;
  EXPECT_NE(
      S.find(Entry("BLK0:", "", kUsb) + Block(GetHandleIndex(Usb), "Unknown", "Yes", "BLK0:")),
      std::string::npos)
      << S;
  EXPECT_NE(S.find("Current Dir: FS0:\\sub\r\n"), std::string::npos) << S;
}

TEST_F(Map, StandardFormatRecordsTakeTheNextArgumentAsTheFlagsValue) {
  const std::string All = "ShellCommand,\"map\"\r\n"
                          "Mappings,\"FS0:\",\"" +
                          kFs0 +
                          "\",\"\"\r\n"
                          "Mappings,\"FS1:\",\"" +
                          kDisk +
                          "\",\"\"\r\n"
                          "Mappings,\"FS2:\",\"" +
                          kCd +
                          "\",\"\"\r\n"
                          "Mappings,\"BLK0:\",\"" +
                          kUsb + "\",\"\"\r\n";
  EXPECT_EQ(Run(u"map -sfo"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), All);
  EXPECT_EQ(Run(u"map -sfo fs0:"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), All);
  // A name asked for shows the other names, which consistent listings leave empty.
  EXPECT_EQ(Run(u"map fs1: -sfo x"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(),
            "ShellCommand,\"map\"\r\nMappings,\"FS1:\",\"" + kDisk + "\",\"HD1a65535a1:\"\r\n");
}

TEST_F(Map, DeleteRemovesTheFirstMatchingNameOfEachDevice) {
  EXPECT_EQ(Run(u"map -d hd*"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "");
  EXPECT_EQ(MapNames(),
            (std::vector<std::string>{"FS0:", "F0:", "FS1:", "FS2:", "CD1b65535a1:", "BLK0:"}));
  // One name per device: FS0: before F0:, FS1:, FS2: before CD1b65535a1:.
  EXPECT_EQ(Run(u"map -d f*"), SHELL_SUCCESS);
  EXPECT_EQ(MapNames(), (std::vector<std::string>{"F0:", "CD1b65535a1:", "BLK0:"}));
  EXPECT_EQ(Run(u"map -d blk0:"), SHELL_SUCCESS);
  EXPECT_EQ(MapNames(), (std::vector<std::string>{"F0:", "CD1b65535a1:"}));

  ExpectLines({
      {u"map -d fs9:", SHELL_INVALID_PARAMETER, "map: Cannot find mapped device - 'fs9:'\r\n"},
      {u"map -d", SHELL_INVALID_PARAMETER, "map: Too few arguments.\r\n"},
      {u"map -d F0: -v", SHELL_INVALID_PARAMETER, "map: Parameters conflict.\r\n"},
      {u"map -r -d F0:", SHELL_INVALID_PARAMETER, "map: Parameters conflict.\r\n"},
      {u"map -t hd -d F0:", SHELL_INVALID_PARAMETER, "map: Parameters conflict.\r\n"},
  });
  EXPECT_EQ(MapNames(), (std::vector<std::string>{"F0:", "CD1b65535a1:"}));
}

TEST_F(Map, AddsANameForTheDeviceOfAMapping) {
  EXPECT_EQ(Run(u"map usb fs0:"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Mapping table\r\n" + Entry("FS0:", "F0:;usb:", kFs0));
  EXPECT_EQ(DeviceTextOf("usb:"), DeviceTextOf("FS0:"));
  EXPECT_EQ(Run(u"map disk2: HD1a65535a1:"), SHELL_SUCCESS);
  EXPECT_EQ(DeviceTextOf("disk2:"), DeviceTextOf("FS1:"));
  EXPECT_EQ(Run(u"ls usb:\\"), SHELL_SUCCESS);

  ExpectLines({
      {u"map new-name fs0:", SHELL_INVALID_PARAMETER, "map: Invalid argument - 'new-name'\r\n"},
      {u"map : fs0:", SHELL_INVALID_PARAMETER, "map: Invalid argument - ':'\r\n"},
      {u"map x nomap:", SHELL_INVALID_PARAMETER, "map: Invalid argument - 'nomap:'\r\n"},
      {u"map x fs0", SHELL_INVALID_PARAMETER, "map: Invalid argument - 'fs0'\r\n"},
      {u"map x fs0: extra", SHELL_INVALID_PARAMETER, "map: Too many arguments.\r\n"},
      {u"map -z", SHELL_INVALID_PARAMETER, "map: Unknown flag - '-z'\r\n"},
  });
  EXPECT_EQ(DeviceTextOf("x:"), "<none>");
}

TEST_F(Map, AddsANameForAHandleNumberReadAsDecimalOrHexadecimal) {
  // Handle numbers only grow, so devices are added until one's hexadecimal form has a letter.
  std::string LetteredPath;
  std::string Hex;
  // Device numbers (up to 0x1F) rather than function numbers (up to 7) give enough valid paths.
  for (int Slot = 4; Slot < 32 && LetteredPath.empty(); ++Slot) {
    char Node[32];
    std::snprintf(Node, sizeof Node, "Pci(0x%x,0x0)", Slot);
    std::string Path = "PciRoot(0x0)/" + std::string(Node);
    CountingBlockDevice &D = AddBlockDevice(std::u16string(Path.begin(), Path.end()).c_str());
    char Digits[20];
    std::snprintf(Digits, sizeof Digits, "%llX",
                  static_cast<unsigned long long>(GetHandleIndex(D.Handle)));
    if (std::string(Digits).find_first_of("ABCDEF") != std::string::npos) {
      LetteredPath = Path;
      Hex = Digits;
    }
  }
  ASSERT_FALSE(LetteredPath.empty());
  std::string Line = "map x " + Hex;
  EXPECT_EQ(Run(std::u16string(Line.begin(), Line.end())), SHELL_SUCCESS) << Screenful();
  EXPECT_EQ(Screenful(), "Mapping table\r\n" + Entry("x:", "", LetteredPath));

  // Digits alone are decimal.
  UINT64 UsbIndex = GetHandleIndex(Devices[0]->Handle);
  std::string Decimal = "map y " + std::to_string(UsbIndex);
  EXPECT_EQ(Run(std::u16string(Decimal.begin(), Decimal.end())), SHELL_SUCCESS) << Screenful();
  EXPECT_EQ(DeviceTextOf("y:"), DeviceTextOf("BLK0:"));

  // A number that names no handle, and a handle without a device path.
  EXPECT_EQ(Run(u"map z 99999"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "map: Invalid argument - '99999'\r\n");
  std::string Bare = "map z " + std::to_string(GetHandleIndex(ImageHandle));
  EXPECT_EQ(Run(std::u16string(Bare.begin(), Bare.end())), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Screenful(), "map: No mappable target found - '" +
                             std::to_string(GetHandleIndex(ImageHandle)) + "'\r\n");
}

TEST_F(Map, ListOptionsRefreshWholeDisksButNotPartitions) {
  CountingBlockDevice &Partition =
      AddBlockDevice(u"PciRoot(0x0)/Pci(0x2,0x0)/USB(0x1,0x0)/HD(1,MBR,0x1,0x800,0x10)", true);
  CountingBlockDevice &Usb = *Devices[0];
  int Before = Usb.ZeroReads;
  for (const char16_t *Line : {u"map -r", u"map -c", u"map -f", u"map -u", u"map -t hd"}) {
    EXPECT_EQ(Run(Line), SHELL_SUCCESS) << Narrow(Line);
  }
  EXPECT_EQ(Usb.ZeroReads, Before + 5);
  EXPECT_EQ(Partition.ZeroReads, 0);
  // Plain listings, -v and -d do not refresh.
  for (const char16_t *Line : {u"map", u"map -v", u"map fs0", u"map -sfo", u"map -d nothing:"}) {
    Run(Line);
  }
  EXPECT_EQ(Usb.ZeroReads, Before + 5);
}

TEST_F(Map, RebuildAndUpdateFindDevicesAddedSince) {
  AddVolume(u"PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x2,0xFFFF,0x0)/HD(2,MBR,0x12345678,0x2000,0x1000)");
  AddBlockDevice(u"PciRoot(0x0)/Pci(0x4,0x0)");
  // Until a rebuild or an update, nothing new is mapped.
  EXPECT_EQ(Run(u"map"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful().find("Sata(0x2"), std::string::npos) << Screenful();
  EXPECT_EQ(Run(u"map usb fs0:"), SHELL_SUCCESS);
  // -u maps the new file system after the others and keeps what is there.
  EXPECT_EQ(Run(u"map -u"), SHELL_SUCCESS);
  EXPECT_EQ(MapNames(),
            (std::vector<std::string>{"FS0:", "F0:", "FS1:", "HD1a65535a1:", "FS2:", "CD1b65535a1:",
                                      "BLK0:", "usb:", "FS3:", "HD0c65535a2:"}));
  // -r numbers everything afresh in the order of the device paths' text, block devices included.
  EXPECT_EQ(Run(u"map -r"), SHELL_SUCCESS);
  EXPECT_EQ(MapNames(),
            (std::vector<std::string>{"FS0:", "F0:", "FS1:", "HD0c65535a2:", "FS2:", "HD1a65535a1:",
                                      "FS3:", "CD1b65535a1:", "BLK0:", "BLK1:"}));
  EXPECT_NE(Screenful().find(Entry("BLK1:", "", "PciRoot(0x0)/Pci(0x4,0x0)")), std::string::npos)
      << Screenful();
}

} // namespace
} // namespace level2test
