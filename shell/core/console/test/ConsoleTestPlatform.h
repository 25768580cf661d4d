// A hosted platform with the scripted console for the shell's console tests: keys from a script,
// the screen grid read back, the shell core's strings published and the shell state cleared.
#pragma once

#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/console/Console.h"
#include "shell/core/ShellCoreStrings.h"
#include "shell/core/ShellState.h"
#include "shell/core/test/TestPlatform.h"
#include "uefi/protocol/LoadedImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace consoletest {

struct ScriptedConsole : ::testing::Test {
  platform::Platform *P = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL Image{};
  EFI_HANDLE ImageHandle = nullptr;
  EFI_SHELL_PROTOCOL Shell{};
  shelltest::TestPlatform Machine{shelltest::SmallMachineRam};

  // Starts the platform with Keys as the key script (see the console's key-script format).
  void Start(const std::string &Keys) {
    P = Machine.StartScripted(Keys);
    Image = {};
    Shell = {};
    ASSERT_NO_FATAL_FAILURE(Machine.InstallImage(Image, ImageHandle));
    ASSERT_EQ(FindHiiProtocols(ImageHandle, &P->SystemTable), EFI_SUCCESS);
    std::memset(static_cast<void *>(&CurrentShellState), 0, sizeof CurrentShellState);
    CurrentShellState.HiiHandle =
        PublishHiiPackageList(&ShellCorePackageListGuid, ImageHandle,
                              reinterpret_cast<const HiiPackageBlock *>(ShellCoreStringPackages),
                              static_cast<const HiiPackageBlock *>(nullptr));
    ASSERT_NE(CurrentShellState.HiiHandle, nullptr);
    ASSERT_EQ(P->BootServices.CreateEvent(0, 0, nullptr, nullptr, &Shell.ExecutionBreak),
              EFI_SUCCESS);
    CurrentShellState.ShellProtocol = &Shell;
  }

  void TearDown() override {
    std::memset(static_cast<void *>(&CurrentShellState), 0, sizeof CurrentShellState);
    Machine.StopConsole();
  }

  // The screen's rows (trailing blanks removed), always Rows of them.
  std::vector<std::string> ScreenRows(size_t Rows = 25) {
    std::vector<std::string> Out;
    std::istringstream In(platform::ConsoleScreenText());
    std::string Line;
    while (std::getline(In, Line)) {
      Out.push_back(Line);
    }
    Out.resize(Rows);
    return Out;
  }

  // Whether a key is still waiting in the console.
  bool KeyWaiting() {
    EFI_INPUT_KEY Key{};
    return P->SystemTable.ConIn->ReadKeyStroke(P->SystemTable.ConIn, &Key) == EFI_SUCCESS;
  }

  bool BreakSignalled() { return P->BootServices.CheckEvent(Shell.ExecutionBreak) == EFI_SUCCESS; }
};

// The CRC-32 of the UEFI table headers (the common reflected polynomial 0xEDB88320).
inline uint32_t Crc32(const void *Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t I = 0; I < Size; ++I) {
    Crc ^= static_cast<const uint8_t *>(Data)[I];
    for (int B = 0; B < 8; ++B) {
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}

// Whether the system table's CRC matches its header as it stands.
inline bool SystemTableCrcHolds(EFI_SYSTEM_TABLE *St) {
  uint32_t Stored = St->Hdr.CRC32;
  St->Hdr.CRC32 = 0;
  uint32_t Computed = Crc32(St, St->Hdr.HeaderSize);
  St->Hdr.CRC32 = Stored;
  return Stored == Computed;
}

} // namespace consoletest
