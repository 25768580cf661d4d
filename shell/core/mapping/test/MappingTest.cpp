// The mapping list over file systems of the hosted platform: default names in the order of the
// devices' text, the "path" variable, updates for new devices, the current mapping across
// rebuilds and deletions, and the shell protocol's mapping and current-directory members.
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/memory/List.h"
#include "shell/core/ShellState.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/mapping/test/MappingTestPlatform.h"

#include <cstring>

namespace {

using shelltest::Narrow;
using shelltest::Take;
using shelltest::Text;

// Created first, sorts last.
constexpr const char16_t *DeviceA = u"PciRoot(0x0)/Pci(0x2,0x0)";
constexpr const char16_t *DeviceB = u"PciRoot(0x0)/Pci(0x1,0x0)";

struct Mappings : shelltest::MappingPlatform {
  void AddTwoVolumes() {
    AddVolume(DeviceA);
    AddVolume(DeviceB, /*Block=*/true);
  }
  std::string Env(const char16_t *Name) { return Narrow(Text(ShellGetEnv(Name))); }
};

TEST_F(Mappings, RebuildNamesFileSystemsInTextOrderAndFillsPath) {
  AddTwoVolumes();
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  EXPECT_EQ(MapNames(), (std::vector<std::string>{"FS0:", "F0:", "FS1:", "F1:", "BLK0:"}));
  EXPECT_EQ(DeviceTextOf("FS0:"), "PciRoot(0x0)/Pci(0x1,0x0)");
  EXPECT_EQ(DeviceTextOf("FS1:"), "PciRoot(0x0)/Pci(0x2,0x0)");
  // A block device with a file system gets both kinds of name.
  EXPECT_EQ(DeviceTextOf("BLK0:"), "PciRoot(0x0)/Pci(0x1,0x0)");
  EXPECT_EQ(Env(u"path"), "FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;"
                          "FS1:\\efi\\tools\\;FS1:\\efi\\boot\\;FS1:\\");
  EXPECT_EQ(FindMapEntry(u"fs0:"), FindMapEntry(u"FS0:"));
  EXPECT_EQ(FindMapEntry(u"fs0"), nullptr);

  // A second rebuild starts the numbers and "path" again.
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  EXPECT_EQ(MapNames(), (std::vector<std::string>{"FS0:", "F0:", "FS1:", "F1:", "BLK0:"}));
  EXPECT_EQ(Env(u"path"), "FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;"
                          "FS1:\\efi\\tools\\;FS1:\\efi\\boot\\;FS1:\\");
}

TEST_F(Mappings, RebuildWithoutDevicesFindsNothing) {
  EXPECT_EQ(RebuildDefaultMappings(), EFI_NOT_FOUND);
  EXPECT_TRUE(MapNames().empty());
  EXPECT_EQ(Env(u"path"), "<null>");
}

TEST_F(Mappings, UpdateAddsOnlyNewFileSystemsAfterTheOthers) {
  AddTwoVolumes();
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  AddVolume(u"PciRoot(0x0)/Pci(0x3,0x0)");
  ASSERT_EQ(AddMappingsForNewDevices(), EFI_SUCCESS);
  EXPECT_EQ(MapNames(),
            (std::vector<std::string>{"FS0:", "F0:", "FS1:", "F1:", "BLK0:", "FS2:", "F2:"}));
  EXPECT_EQ(DeviceTextOf("FS2:"), "PciRoot(0x0)/Pci(0x3,0x0)");
  EXPECT_EQ(DeviceTextOf("F2:"), "PciRoot(0x0)/Pci(0x3,0x0)");
  // Nothing new: nothing changes.
  ASSERT_EQ(AddMappingsForNewDevices(), EFI_SUCCESS);
  EXPECT_EQ(MapNames().size(), 7u);
}

TEST_F(Mappings, RebuildFindsTheCurrentMappingAgainThroughCwd) {
  AddTwoVolumes();
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  ASSERT_EQ(ShellSetCurDir(nullptr, u"fs1:\\work"), EFI_SUCCESS);
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  ASSERT_NE(GetCurrentMapping(), nullptr);
  EXPECT_EQ(GetCurrentMapping(), FindMapEntry(u"FS1:"));

  // A "cwd" without a mapping name: file systems are mapped, block devices are not.
  ASSERT_EQ(StoreShellVariable(u"cwd", u"nowhere", TRUE), EFI_SUCCESS);
  EXPECT_EQ(RebuildDefaultMappings(), EFI_UNSUPPORTED);
  EXPECT_EQ(GetCurrentMapping(), nullptr);
  EXPECT_EQ(MapNames(), (std::vector<std::string>{"FS0:", "F0:", "FS1:", "F1:"}));
}

TEST_F(Mappings, DeletingTheCurrentMappingLeavesNoDanglingEntry) {
  AddTwoVolumes();
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  ASSERT_EQ(ShellSetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
  ASSERT_EQ(GetCurrentMapping(), FindMapEntry(u"FS0:"));

  // Replaced under the same name ("map fs0: fs1:" in fs0:): the new entry is current.
  const EFI_DEVICE_PATH_PROTOCOL *Other = ShellGetDevicePathFromMap(u"fs1:");
  ASSERT_EQ(ShellSetMap(Other, u"FS0:"), EFI_SUCCESS);
  ASSERT_NE(GetCurrentMapping(), nullptr);
  EXPECT_EQ(GetCurrentMapping(), FindMapEntry(u"FS0:"));
  ASSERT_EQ(ShellSetCurDir(nullptr, u"\\sub"), EFI_SUCCESS);
  EXPECT_EQ(Env(u"cwd"), "FS0:\\sub");

  // Deleted: no current mapping, and relative directories have nothing to go on.
  ASSERT_EQ(ShellSetMap(nullptr, u"fs0:"), EFI_SUCCESS);
  EXPECT_EQ(GetCurrentMapping(), nullptr);
  EXPECT_EQ(ShellSetCurDir(nullptr, u"\\sub"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellSetMap(nullptr, u"fs0:"), EFI_NOT_FOUND);
}

TEST_F(Mappings, SetMapChecksItsArguments) {
  AddTwoVolumes();
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  const EFI_DEVICE_PATH_PROTOCOL *Path = ShellGetDevicePathFromMap(u"FS0");
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(ShellSetMap(Path, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellSetMap(Path, u"data"), EFI_INVALID_PARAMETER);
  // No file system or block device along the path.
  EXPECT_EQ(ShellSetMap(Parse(u"PciRoot(0x7)/Pci(0x9,0x0)"), u"X:"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellSetMap(Path, u"data:"), EFI_SUCCESS);
  EXPECT_EQ(MapNames().back(), "data:");
  EXPECT_EQ(Env(u"path").find("data:"), std::string::npos);

  FreeMappingList();
  EXPECT_EQ(ShellSetMap(nullptr, u"data:"), EFI_NOT_FOUND);
}

TEST_F(Mappings, MapNamesOfADevicePath) {
  AddTwoVolumes();
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  // B's path as two instances: the first instance alone is B.
  EFI_DEVICE_PATH_PROTOCOL *Path = Parse(u"PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x0)/Pci(0x2,0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Moved = Path;
  EXPECT_EQ(Text(ShellGetMapFromDevicePath(&Moved)), u"<null>");
  EXPECT_EQ(Moved, Path);

  EFI_DEVICE_PATH_PROTOCOL *Single = Parse(DeviceB);
  Moved = Single;
  EXPECT_EQ(Text(ShellGetMapFromDevicePath(&Moved)), u"FS0:;F0:;BLK0:");
  EXPECT_TRUE(IsEndOfPath(Moved));
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Moved) - reinterpret_cast<UINT8 *>(Single),
            MeasureDevicePath(Single) - 4);
}

TEST_F(Mappings, CurrentDirectories) {
  AddTwoVolumes();
  EXPECT_EQ(ShellSetCurDir(nullptr, u"fs0:\\"), EFI_NOT_FOUND);
  EXPECT_EQ(Text(ShellGetCurDir(nullptr)), u"<null>");
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  EXPECT_EQ(ShellSetCurDir(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellSetCurDir(nullptr, u"\\efi"), EFI_NOT_FOUND); // no current mapping yet

  struct Step {
    const char16_t *FileSystem;
    const char16_t *Dir;
    EFI_STATUS Status;
    const char *Cwd;
    const char *Fs1;
  } Steps[] = {
      {nullptr, u"fs0:\\efi\\boot\\", EFI_SUCCESS, "FS0:\\efi\\boot", "FS1:"},
      {nullptr, u"fs0:\\", EFI_SUCCESS, "FS0:", "FS1:"},
      {nullptr, u"fs0:/efi/./tools/../boot", EFI_SUCCESS, "FS0:\\efi\\boot", "FS1:"},
      {u"fs1:", u"data\\", EFI_SUCCESS, "FS0:\\efi\\boot", "FS1:\\data"},
      {u"fs1", u"\\logs", EFI_SUCCESS, "FS0:\\efi\\boot", "FS1:\\logs"},
      {u"fs1:", u"x:\\y", EFI_INVALID_PARAMETER, "FS0:\\efi\\boot", "FS1:\\logs"},
      {u"zz:", u"y", EFI_INVALID_PARAMETER, "FS0:\\efi\\boot", "FS1:\\logs"},
      {nullptr, u"zz:\\", EFI_NOT_FOUND, "FS0:\\efi\\boot", "FS1:\\logs"},
      // A bare map name switches mappings and keeps that mapping's directory.
      {nullptr, u"FS1:", EFI_SUCCESS, "FS1:\\logs", "FS1:\\logs"},
      {nullptr, u"\\other", EFI_SUCCESS, "FS1:\\other", "FS1:\\other"},
      {nullptr, u"fs0:", EFI_SUCCESS, "FS0:\\efi\\boot", "FS1:\\other"},
  };
  for (const Step &S : Steps) {
    std::string Shows = Narrow(Text(S.FileSystem)) + " " + Narrow(S.Dir);
    EXPECT_EQ(ShellSetCurDir(S.FileSystem, S.Dir), S.Status) << Shows;
    EXPECT_EQ(Narrow(Text(ShellGetCurDir(nullptr))), S.Cwd) << Shows;
    EXPECT_EQ(Narrow(Text(ShellGetCurDir(u"fs1:"))), S.Fs1) << Shows;
  }
  EXPECT_EQ(Text(ShellGetCurDir(u"nothere:")), u"<null>");
}

// How many strings wait for the end of the command line.
size_t KeptUntilLineEnds() {
  size_t Count = 0;
  ListLink *Head = StaticListHead(&CurrentShellState.LineStringPool);
  for (ListLink *L = Head->Next; L != Head; L = L->Next) {
    ++Count;
  }
  return Count;
}

TEST_F(Mappings, TheShellsOwnPathsKeepNothingUntilTheLineEnds) {
  // cp -r makes paths absolute several times per file: none of that may pile up for the line.
  AddTwoVolumes();
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  ASSERT_EQ(ShellSetCurDir(nullptr, u"fs0:\\efi"), EFI_SUCCESS);
  size_t Before = KeptUntilLineEnds();
  for (int File = 0; File < 100; ++File) {
    CHAR16 *Absolute = MakeAbsoluteShellPath(u"a.txt");
    ASSERT_NE(Absolute, nullptr);
    EXPECT_EQ(Narrow(Absolute), "FS0:\\efi\\a.txt");
    ReleasePool(Absolute);
    ReleasePool(ShellGetDevicePathFromFilePath(u"b.txt"));
  }
  EXPECT_EQ(KeptUntilLineEnds(), Before);
  CHAR16 *Cwd = CopyCurrentDirectory();
  EXPECT_EQ(Narrow(Cwd), "FS0:\\efi");
  ReleasePool(Cwd);
}

// The text of the file path nodes after the device part.
std::string FileNodes(EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Device) {
  if (Path == nullptr) {
    return "<null>";
  }
  std::string Out;
  const auto *Node = reinterpret_cast<const UINT8 *>(Path) + MeasureDevicePath(Device) - 4;
  for (auto *N = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node); !IsEndOfPath(N);
       N = StepToNextNode(N)) {
    EXPECT_EQ(GetNodeType(N), MEDIA_DEVICE_PATH);
    EXPECT_EQ(GetNodeSubType(N), MEDIA_FILEPATH_DP);
    std::u16string Name((GetNodeLength(N) - 4) / 2, u'\0');
    std::memcpy(Name.data(), reinterpret_cast<const UINT8 *>(N) + 4, Name.size() * 2);
    Out += "[" + Narrow(Name.c_str()) + "]";
  }
  ReleasePool(Path);
  return Out;
}

TEST_F(Mappings, FilePathsAndDevicePathsConvertBothWays) {
  AddTwoVolumes();
  EXPECT_EQ(ShellGetDevicePathFromFilePath(u"fs0:\\a"), nullptr);
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  const EFI_DEVICE_PATH_PROTOCOL *Fs0 = ShellGetDevicePathFromMap(u"fs0:");
  // Relative names need a current directory.
  EXPECT_EQ(ShellGetDevicePathFromFilePath(u"a.txt"), nullptr);
  ASSERT_EQ(ShellSetCurDir(nullptr, u"fs0:\\efi"), EFI_SUCCESS);

  struct Case {
    const char16_t *Path;
    const char *Nodes;
  } Cases[] = {
      {u"fs0:", "[]"},
      {u"FS0:\\efi\\boot\\x.efi", "[\\efi\\boot\\x.efi]"},
      {u"a\\b.txt", "[\\efi\\a\\b.txt]"},
      {u"\\top.txt", "[\\top.txt]"},
      {u"F0:\\z", "[\\z]"},
      {u"nothere:\\z", "<null>"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(FileNodes(ShellGetDevicePathFromFilePath(C.Path), Fs0), C.Nodes) << Narrow(C.Path);
  }
  // A block-only mapping has no file system.
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(P->BootServices.InstallMultipleProtocolInterfaces(
                &Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Parse(u"PciRoot(0x0)/Pci(0x5,0x0)"),
                &EFI_BLOCK_IO_PROTOCOL_GUID, &BlockIo, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  EXPECT_EQ(ShellGetDevicePathFromFilePath(u"blk1:\\z"), nullptr);

  // Back to text: the first mapping of the file system names it.
  EFI_DEVICE_PATH_PROTOCOL *File = ShellGetDevicePathFromFilePath(u"f1:\\efi\\boot");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Narrow(Take(ShellGetFilePathFromDevicePath(File))), "FS1:\\efi\\boot");
  ReleasePool(File);
  File = ShellGetDevicePathFromFilePath(u"fs0:");
  EXPECT_EQ(Narrow(Take(ShellGetFilePathFromDevicePath(File))), "FS0:\\");
  ReleasePool(File);
  EXPECT_EQ(
      Narrow(Take(ShellGetFilePathFromDevicePath(Parse(u"PciRoot(0x0)/Pci(0x1,0x0)/efi/boot")))),
      "FS0:\\efi\\boot");
  EXPECT_EQ(Narrow(Take(ShellGetFilePathFromDevicePath(
                Parse(u"PciRoot(0x0)/Pci(0x1,0x0)/HD(1,MBR,0x0,0x3F,0x1000)")))),
            "<null>");
}

} // namespace
