// A fresh platform on the virtual clock for the handle database's tests.
#pragma once

#include "platform/handles/HandleServices.h"
#include "platform/startup/Startup.h"

namespace platform::test {

struct TestServices {
  Platform &P;
  EFI_BOOT_SERVICES &BS;

  static Platform &Create() {
    PlatformConfig Config;
    Config.RamSize = uint64_t(32) << 20;
    Config.VirtualClock = true;
    return CreatePlatform(Config);
  }
  TestServices() : P(Create()), BS(P.BootServices) {}
};

} // namespace platform::test
