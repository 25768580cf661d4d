// Scope guards over the hosted platform's boot services: what a guard took is given back when
// it ends, whichever way the scope is left.
#include "commonlib/pool/ScopeGuards.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks TplGuard and OpenedProtocol from outside, by asking the boot services for the current TPL
// and for the number of opens on a handle. SetUp installs the test protocol on two handles, one
// acting as controller and one as agent. The tests then compare what is observed inside a guard's
// scope with what is observed after it.
constexpr EFI_GUID kGuardedProtocol = {
    0x2B1C6A7E, 0x41D0, 0x4C5B, {0x9A, 0x1E, 0x6D, 0x33, 0x0C, 0x51, 0x8E, 0x27}};

struct ScopeGuardsTest : ::testing::Test {
  EFI_BOOT_SERVICES *Bs = nullptr;
  int Interface = 0;
  // Both handles start as NULL, which makes InstallProtocolInterface create a new handle for each.
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Agent = nullptr;

  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(platform::ConfigureRuntime({}, Error)) << Error;
    platform::Platform &P = platform::CreatePlatform();
    CaptureServiceTables(nullptr, &P.SystemTable);
    Bs = ModuleBootServices;
    ASSERT_EQ(Bs->InstallProtocolInterface(&Controller, &kGuardedProtocol, EFI_NATIVE_INTERFACE,
                                           &Interface),
              EFI_SUCCESS);
    // The agent only has to be a valid handle; its interface is never looked at.
    static int AgentMark = 0;
    ASSERT_EQ(
        Bs->InstallProtocolInterface(&Agent, &kGuardedProtocol, EFI_NATIVE_INTERFACE, &AgentMark),
        EFI_SUCCESS);
  }

  // Boot services have no call that reads the TPL, but RaiseTPL returns the former one. Raising to
  // the highest level is allowed from any level, and the restore undoes it at once.
  EFI_TPL CurrentTpl() {
    EFI_TPL Now = Bs->RaiseTPL(TPL_HIGH_LEVEL);
    Bs->RestoreTPL(Now);
    return Now;
  }

  UINTN Opens() {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    EXPECT_EQ(Bs->OpenProtocolInformation(Controller, &kGuardedProtocol, &Entries, &Count),
              EFI_SUCCESS);
    // The entry array is a pool buffer that the caller must free.
    Bs->FreePool(Entries);
    return Count;
  }
};

TEST_F(ScopeGuardsTest, TheTaskPriorityLevelIsRaisedForTheScopeAndRestoredAfterIt) {
  const EFI_TPL Before = CurrentTpl();
  {
    TplGuard Raised(TPL_NOTIFY);
    EXPECT_EQ(CurrentTpl(), TPL_NOTIFY);
  }
  EXPECT_EQ(CurrentTpl(), Before);
}

TEST_F(ScopeGuardsTest, AnOpenedProtocolIsClosedWhenTheGuardEndsOrIsReopened) {
  {
    OpenedProtocol Open;
    ASSERT_EQ(
        Open.Open(Controller, &kGuardedProtocol, Agent, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
        EFI_SUCCESS);
    EXPECT_TRUE(Open);
    EXPECT_EQ(Open.As<int>(), &Interface);
    EXPECT_EQ(Opens(), 1U);
    // Opening again gives the first open back before taking the new one.
    ASSERT_EQ(
        Open.Open(Controller, &kGuardedProtocol, Agent, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
        EFI_SUCCESS);
    // Still one. Had the first open been kept, the same agent's second BY_DRIVER open would have
    // been refused as already started.
    EXPECT_EQ(Opens(), 1U);
  }
  EXPECT_EQ(Opens(), 0U);

  // A refused open holds nothing, so nothing is closed for it.
  OpenedProtocol Refused;
  // A BY_DRIVER open needs an agent handle, so the NULL agent makes it fail.
  EXPECT_NE(
      Refused.Open(Controller, &kGuardedProtocol, nullptr, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
      EFI_SUCCESS);
  EXPECT_FALSE(Refused);
  EXPECT_EQ(Refused.As<int>(), nullptr);
}

} // namespace
