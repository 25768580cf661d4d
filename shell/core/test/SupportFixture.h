// A platform with the scripted console, an image handle for the code under test, the stand-in
// shell and helpers to read the screen back.
#pragma once

#include "commonlib/pool/ServiceTables.h"
#include "platform/console/Console.h"
#include "platform/core/Platform.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/test/TestPlatform.h"
#include "shell/core/test/TestShell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace shelltest {

struct SupportFixture : ::testing::Test {
  platform::Platform *P = nullptr;
  EFI_HANDLE Image = nullptr;
  TestPlatform Console;
  std::unique_ptr<TestShell> Shell;
  static inline int Marker;

  // Starts the platform with a scripted console typing Keys (a key script).
  void Start(const std::string &Keys = "") {
    P = Console.StartScripted(Keys);
    CaptureServiceTables(nullptr, &P->SystemTable);
    static const EFI_GUID MarkerGuid = {
        0x7e21c0d4, 0x91b3, 0x4f6a, {0xb2, 0x58, 0x3d, 0x0c, 0x6e, 0x14, 0xa9, 0x77}};
    Image = nullptr;
    ASSERT_EQ(ModuleBootServices->InstallProtocolInterface(&Image, &MarkerGuid,
                                                           EFI_NATIVE_INTERFACE, &Marker),
              EFI_SUCCESS);
    CaptureServiceTables(Image, &P->SystemTable);
    CaptureRuntimeServices(Image, &P->SystemTable);
    ShellSupportConstructor(Image, &P->SystemTable);
  }
  // Starts the platform and binds the stand-in shell.
  void StartWithShell(const std::string &Keys = "") {
    Start(Keys);
    Shell = std::make_unique<TestShell>();
    Shell->InstallOn(Image);
    ASSERT_EQ(RebindShellInterfaces(), EFI_SUCCESS);
  }
  void TearDown() override {
    if (P != nullptr) {
      ShellSupportDestructor(Image, &P->SystemTable);
    }
  }

  // Row R of the screen's text and of its attributes (two hex digits per cell).
  static std::string ScreenRow(int R) { return Section(platform::ConsoleScreenDump(), 0, R); }
  static std::string AttributeRow(int R) { return Section(platform::ConsoleScreenDump(), 1, R); }

private:
  static std::string Section(const std::string &Dump, int Which, int R) {
    std::istringstream In(Dump);
    std::string Line;
    int Seen = -1;
    int Row = 0;
    while (std::getline(In, Line)) {
      if (Line.rfind("== ", 0) == 0) {
        ++Seen;
        Row = 0;
        continue;
      }
      if (Seen == Which && Row++ == R) {
        return Line;
      }
    }
    return "";
  }
};

} // namespace shelltest
