// The hosted platform every shell core test fixture builds on: a machine on the virtual clock
// whose memory size is an option, with the plain console or the scripted one typing the keys of a
// key script, and an image handle whose service tables are captured as at that image's entry.
#pragma once

#include "commonlib/pool/ServiceTables.h"
#include "platform/console/Console.h"
#include "platform/core/Platform.h"
#include "platform/startup/Startup.h"
#include "uefi/protocol/LoadedImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace shelltest {

// The memory of the small machine most shell core tests run on.
inline constexpr uint64_t SmallMachineRam = uint64_t(32) << 20;

class TestPlatform {
public:
  // RamSize: bytes of memory of the machine; the platform's own default when not given.
  explicit TestPlatform(uint64_t RamSize = platform::PlatformConfig().RamSize) : RamSize(RamSize) {}
  ~TestPlatform() { StopConsole(); }
  TestPlatform(const TestPlatform &) = delete;
  TestPlatform &operator=(const TestPlatform &) = delete;

  // Builds the platform with the plain console.
  platform::Platform *Start() {
    platform::PlatformConfig Machine;
    Machine.RamSize = RamSize;
    Machine.VirtualClock = true;
    P = &platform::CreatePlatform(Machine);
    return P;
  }

  // Builds the platform with the scripted console typing Keys (see
  // platform/console/KeyScript.h); a scripted console from an earlier start is stopped first.
  platform::Platform *StartScripted(const std::string &Keys) {
    StopConsole();
    char Path[] = "/tmp/shell-keys-XXXXXX";
    int Fd = mkstemp(Path);
    EXPECT_GE(Fd, 0);
    EXPECT_EQ(write(Fd, Keys.data(), Keys.size()), ssize_t(Keys.size()));
    close(Fd);
    KeysPath = Path;
    platform::ConsoleConfig Config;
    Config.Kind = platform::ConsoleKind::Script;
    Config.KeysPath = KeysPath;
    std::string Error;
    EXPECT_TRUE(platform::ConfigureConsole(Config, Error)) << Error;
    return Start();
  }

  // Removes the key script and puts the plain console back for the next platform; nothing
  // without a scripted console.
  void StopConsole() {
    if (KeysPath.empty()) {
      return;
    }
    unlink(KeysPath.c_str());
    KeysPath.clear();
    std::string Ignored;
    platform::ConfigureConsole({}, Ignored);
  }

  // Installs Image, its revision and the platform's system table filled in, on a new handle
  // (Handle) and captures the service tables as at that image's entry.
  void InstallImage(EFI_LOADED_IMAGE_PROTOCOL &Image, EFI_HANDLE &Handle) {
    ASSERT_NE(P, nullptr);
    Image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    Image.SystemTable = &P->SystemTable;
    Handle = nullptr;
    ASSERT_EQ(P->BootServices.InstallProtocolInterface(&Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                       EFI_NATIVE_INTERFACE, &Image),
              EFI_SUCCESS);
    CaptureServiceTables(Handle, &P->SystemTable);
    CaptureRuntimeServices(Handle, &P->SystemTable);
  }

private:
  uint64_t RamSize;
  platform::Platform *P = nullptr;
  std::string KeysPath;
};

} // namespace shelltest
