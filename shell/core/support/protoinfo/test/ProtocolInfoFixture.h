// The fixture of the protocol information tests: a fresh platform with the library's
// constructors run, and pool texts taken as host strings.
#pragma once

#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"
#include "shell/core/support/protoinfo/GuidNames.h"

#include <gtest/gtest.h>

#include <string>

namespace protoinfo_test {

inline std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; *Text != 0; ++Text) {
    Out.push_back(*Text < 0x80 ? char(*Text) : '?');
  }
  return Out;
}

// A pool string as text (released), "<none>" for NULL.
inline std::string Take(CHAR16 *Text) {
  if (Text == nullptr) {
    return "<none>";
  }
  std::string Out = Narrow(Text);
  ReleasePool(Text);
  return Out;
}

struct ProtocolInfoFixture : ::testing::Test {
  platform::Platform *P = nullptr;
  EFI_BOOT_SERVICES *BS = nullptr;

  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(platform::ConfigureRuntime({}, Error)) << Error;
    P = &platform::CreatePlatform();
    BS = &P->BootServices;
    // The library's records belong to the image; here the test stands in for it.
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(BS->InstallProtocolInterface(&Image, &kTestImageGuid, EFI_NATIVE_INTERFACE, nullptr),
              EFI_SUCCESS);
    CaptureServiceTables(Image, &P->SystemTable);
    CaptureRuntimeServices(Image, &P->SystemTable);
    FindHiiProtocols(Image, &P->SystemTable);
    FindDevicePathUtilities(Image, &P->SystemTable);
    ProtocolInfoConstructor(Image, &P->SystemTable);
  }

  void TearDown() override { ProtocolInfoDestructor(ModuleImageHandle, &P->SystemTable); }

  // A new handle carrying Guid (interface Interface).
  EFI_HANDLE NewHandle(const EFI_GUID *Guid, VOID *Interface = nullptr) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(BS->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Interface),
              EFI_SUCCESS);
    return Handle;
  }

  static constexpr EFI_GUID kTestImageGuid = {
      0x61c0a7e2, 0x1d35, 0x4c8f, {0x9b, 0x20, 0x7e, 0x44, 0x13, 0xd5, 0x8a, 0x6f}};
};

} // namespace protoinfo_test
