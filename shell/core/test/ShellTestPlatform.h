// A hosted platform for shell core tests: the service tables captured as at image entry, an
// image handle with a loaded image protocol whose load options a test sets, and text helpers.
#pragma once

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"
#include "shell/core/registry/Collation.h"
#include "uefi/protocol/LoadedImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shelltest {

struct ShellPlatform : ::testing::Test {
  platform::Platform *P = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL Image{};
  EFI_HANDLE ImageHandle = nullptr;

  // Limits and directory of the variable store; set before SetUp runs (in a constructor).
  platform::RuntimeConfig Runtime;

  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(platform::ConfigureRuntime(Runtime, Error)) << Error;
    platform::PlatformConfig Machine;
    Machine.RamSize = uint64_t(32) << 20;
    Machine.VirtualClock = true;
    P = &platform::CreatePlatform(Machine);
    Image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    Image.SystemTable = &P->SystemTable;
    ASSERT_EQ(P->BootServices.InstallProtocolInterface(
                  &ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Image),
              EFI_SUCCESS);
    CaptureServiceTables(ImageHandle, &P->SystemTable);
    CaptureRuntimeServices(ImageHandle, &P->SystemTable);
    // The collation of an earlier platform is gone with it.
    gShellCollation = nullptr;
  }

  void TearDown() override {
    std::string Error;
    platform::ConfigureRuntime({}, Error);
  }
};

// A UCS-2 string as std::u16string, "<null>" for NULL.
inline std::u16string Text(const CHAR16 *String) {
  return String == nullptr ? u"<null>" : std::u16string(String);
}

// The same for a pool string, which is released.
inline std::u16string Take(CHAR16 *String) {
  std::u16string Result = Text(String);
  if (String != nullptr) {
    ReleasePool(String);
  }
  return Result;
}

// Narrow text of a UCS-2 string, for failure messages.
inline std::string Narrow(const std::u16string &Wide) {
  std::string Out;
  for (char16_t C : Wide) {
    Out.push_back(C < 0x80 ? char(C) : '?');
  }
  return Out;
}

} // namespace shelltest
