// A fresh platform on the virtual clock with a small RAM, for the core's unit tests.
#pragma once

#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

namespace platform::test {

class CoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    PlatformConfig Config;
    Config.RamSize = uint64_t(32) << 20; // room beside the frame buffer for what tests allocate
    Config.VirtualClock = true;
    P = &CreatePlatform(Config);
    Bs = &P->BootServices;
  }

  Platform *P = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
};

} // namespace platform::test
