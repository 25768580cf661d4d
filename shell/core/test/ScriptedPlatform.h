// A platform whose console is the scripted one, typing the keys of a key script, on the virtual
// clock; for tests of code that reads keys or whose screen output is checked.
#pragma once

#include "platform/console/Console.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace shelltest {

class ScriptedPlatform {
public:
  // Builds the platform; Keys is a key script (see platform/console/KeyScript.h).
  platform::Platform *Start(const std::string &Keys) {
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
    platform::PlatformConfig PC;
    PC.VirtualClock = true;
    return &platform::CreatePlatform(PC);
  }
  ~ScriptedPlatform() {
    if (!KeysPath.empty()) {
      unlink(KeysPath.c_str());
      std::string Ignored;
      platform::ConfigureConsole({}, Ignored); // back to the plain console
    }
  }

private:
  std::string KeysPath;
};

} // namespace shelltest
