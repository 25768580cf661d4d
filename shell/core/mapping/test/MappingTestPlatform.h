// A hosted platform for mapping and file tests: the shell's environment store over a scratch
// variable store, and host folders published as file systems under device paths of the test's
// choosing.
#pragma once

#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "platform/fs/HostFileSystem.h"
#include "shell/core/ShellState.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/LineStringPool.h"
#include "shell/core/mapping/MapList.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/test/ShellTestPlatform.h"
#include "tests/harness/Process.h"
#include "uefi/protocol/BlockIo.h"

#include <cstring>
#include <memory>

namespace shelltest {

// Folders are held by pointer so that they keep their address when the vector grows, which the
// reference returned by AddVolume relies on. Volumes is declared after Folders and so is destroyed
// before them.
struct MappingPlatform : ShellPlatform {
  harness::ScratchDir Vars;
  std::vector<std::unique_ptr<harness::ScratchDir>> Folders;
  std::vector<platform::HostVolumePtr> Volumes;
  std::vector<EFI_DEVICE_PATH_PROTOCOL *> Paths;
  EFI_BLOCK_IO_PROTOCOL BlockIo{};

  // Set in the constructor so that the directory is in place before ShellPlatform::SetUp runs.
  MappingPlatform() { Runtime.VariableDir = Vars.Path(); }

  void SetUp() override {
    ShellPlatform::SetUp();
    // The shell state is a global, so it is zeroed to keep lists and the current mapping of an
    // earlier test out of this one.
    CurrentShellState = {};
    ASSERT_EQ(CommandRegistryConstructor(ImageHandle, &P->SystemTable), EFI_SUCCESS);
    ASSERT_EQ(LoadEnvironmentList(), EFI_SUCCESS);
    ASSERT_EQ(FindDevicePathUtilities(ImageHandle, &P->SystemTable), EFI_SUCCESS);
    ModuleDevicePathToText = nullptr;
    ModuleDevicePathFromText = nullptr;
  }

  // The shell's lists and the parsed paths are freed before the base class takes the platform
  // down. This also runs when an ASSERT in SetUp fails.
  void TearDown() override {
    FreeMappingList();
    FreeLineStringPool();
    FreeEnvironmentList();
    CommandRegistryDestructor(ImageHandle, &P->SystemTable);
    for (auto *Path : Paths) {
      ReleasePool(Path);
    }
    ShellPlatform::TearDown();
  }

  // The fixture frees the path in TearDown; installed handles and tests only borrow it.
  EFI_DEVICE_PATH_PROTOCOL *Parse(const char16_t *Text) {
    EFI_DEVICE_PATH_PROTOCOL *Path = ParseDevicePathText(Text);
    EXPECT_NE(Path, nullptr) << Narrow(Text);
    Paths.push_back(Path);
    return Path;
  }

  // A new scratch folder published as a file system at DevicePathText; with Block the handle
  // also carries block I/O. Returns the folder.
  const std::string &AddVolume(const char16_t *DevicePathText, bool Block = false) {
    Folders.push_back(std::make_unique<harness::ScratchDir>());
    std::string Error;
    // The size is read before the volume is added, so the volumes are numbered 0, 1, 2 and so on.
    Volumes.push_back(
        platform::OpenHostVolume(Folders.back()->Path(), false, uint32_t(Volumes.size()), Error));
    EXPECT_TRUE(Volumes.back()) << Error;
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(P->BootServices.InstallMultipleProtocolInterfaces(
                  &Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Parse(DevicePathText),
                  &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                  platform::HostVolumeProtocol(*Volumes.back()), nullptr),
              EFI_SUCCESS);
    if (Block) {
      // Handle was filled in by the first install, so block I/O joins the file system on the same
      // handle instead of creating another device.
      EXPECT_EQ(P->BootServices.InstallProtocolInterface(&Handle, &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                         EFI_NATIVE_INTERFACE, &BlockIo),
                EFI_SUCCESS);
    }
    return Folders.back()->Path();
  }

  // The mapping names in list order.
  std::vector<std::string> MapNames() {
    std::vector<std::string> Names;
    ListLink *Head = MapListHead();
    for (ListLink *Link = PeekListFront(Head); !IsListHead(Head, Link);
         Link = StepListForward(Head, Link)) {
      // The cast relies on the list link being at the very start of MapEntry.
      Names.push_back(Narrow(reinterpret_cast<MapEntry *>(Link)->MapName));
    }
    return Names;
  }

  std::string DeviceTextOf(const char *Name) {
    std::u16string Wide(Name, Name + std::strlen(Name));
    MapEntry *Entry = FindMapEntry(Wide.c_str());
    if (Entry == nullptr) {
      return "<none>";
    }
    return Narrow(Take(RenderDevicePathText(Entry->DevicePath, FALSE, FALSE)));
  }
};

} // namespace shelltest
