// A hosted platform for shell core tests: the small test machine with the service tables
// captured as at image entry, an image handle with a loaded image protocol whose load options a
// test sets, and text helpers.
#pragma once

#include "commonlib/pool/Pool.h"
#include "platform/runtime/RuntimeServices.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/test/TestPlatform.h"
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
  TestPlatform Machine{SmallMachineRam};

  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(platform::ConfigureRuntime(Runtime, Error)) << Error;
    P = Machine.Start();
    ASSERT_NO_FATAL_FAILURE(Machine.InstallImage(Image, ImageHandle));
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
