// The runtime services table as images see it: members reached through the table, a reset
// observed in-process, unsupported members, and a configured store that survives a new platform.
#include "platform/runtime/RuntimeServices.h"
#include "platform/core/Clock.h"
#include "platform/core/Memory.h"
#include "platform/ports/Hardware.h"
#include "platform/runtime/SystemReset.h"
#include "platform/runtime/test/StoreDirectory.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Drives the services through the function table of a whole platform, with the variable store in a
// directory owned by the fixture. Start configures the runtime before creating a platform, while
// Restart creates only the platform, so the configuration and the stored files carry over and the
// rest begins anew. P and Rt are replaced together, since the table is a member of the platform.
// Resets are collected in a vector by a handler instead of ending the test process.
constexpr EFI_GUID kVendor = {
    0x0b5e3a71, 0x9c2d, 0x4f60, {0xa1, 0x13, 0x5e, 0x0c, 0x77, 0x28, 0xd4, 0x91}};

class RuntimeServicesTest : public ::testing::Test {
protected:
  void SetUp() override {
    RuntimeConfig Config;
    Config.VariableDir = Dir.Path;
    // A constant clock, 2009-02-13 23:31:30 UTC, so the fields read back can be checked exactly.
    Config.Clock = [] { return int64_t(1234567890) * 1000000000; };
    Start(Config);
    SetResetHandler([this](const ResetReport &R) { Resets.push_back(R); });
  }

  // A new platform (as after a machine reset) on the virtual clock with Config.
  void Start(const RuntimeConfig &Config) {
    std::string Error;
    ASSERT_TRUE(ConfigureRuntime(Config, Error)) << Error;
    PlatformConfig Machine;
    Machine.RamSize = uint64_t(16) << 20;
    Machine.VirtualClock = true;
    P = &CreatePlatform(Machine);
    Rt = &P->RuntimeServices;
  }

  // A machine reset: the same configuration, a new platform.
  void Restart() {
    // Copied before the call, so that the new platform is not built from a reference into the one
    // it follows.
    PlatformConfig Machine = P->Config;
    P = &CreatePlatform(Machine);
    Rt = &P->RuntimeServices;
  }
  void TearDown() override {
    // The handler captures this fixture, so it has to go before the fixture does. Configuring with
    // defaults then detaches the runtime from the test's directory.
    SetResetHandler({});
    std::string Error;
    ConfigureRuntime({}, Error);
  }
  StoreDirectory Dir;
  Platform *P = nullptr;
  EFI_RUNTIME_SERVICES *Rt = nullptr;
  std::vector<ResetReport> Resets;
};

TEST_F(RuntimeServicesTest, VariablesThroughTheTableOutliveThePlatformButVolatileOnesDoNot) {
  const char Data[] = "value";
  constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  // A size of 5 leaves out the terminator of the 6-byte array.
  ASSERT_EQ(Rt->SetVariable(u"Kept", &kVendor, kNv, 5, Data), EFI_SUCCESS);
  ASSERT_EQ(Rt->SetVariable(u"Lost", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 5, Data),
            EFI_SUCCESS);
  Restart();
  char Buffer[8];
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(Rt->GetVariable(u"Kept", &kVendor, nullptr, &Size, Buffer), EFI_SUCCESS);
  // The size is both input and output: the call above lowered it to 5, so it is set back to the
  // capacity before each read.
  Size = sizeof(Buffer);
  EXPECT_EQ(Rt->GetVariable(u"Lost", &kVendor, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  UINT64 Max = 0, Remaining = 0, MaxVar = 0;
  EXPECT_EQ(Rt->QueryVariableInfo(kNv, &Max, &Remaining, &MaxVar), EFI_SUCCESS);
  // The data is 5 bytes and the name takes (4 + 1) * 2 = 10 with its terminator. The volatile
  // variable would count against a separate capacity.
  EXPECT_EQ(Max - Remaining, 5u + 10u);
}

TEST_F(RuntimeServicesTest, TimeComesFromTheConfiguredClockAndFeedsThePlatformTime) {
  EFI_TIME Time{};
  ASSERT_EQ(Rt->GetTime(&Time, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Time.Year, 2009);
  EXPECT_EQ(Time.Month, 2);
  EXPECT_EQ(Time.Day, 13);
  EXPECT_EQ(Time.Hour, 23);
  EXPECT_EQ(Time.Minute, 31);
  EXPECT_EQ(Time.Second, 30);
  Time.Year = 2031;
  ASSERT_EQ(Rt->SetTime(&Time), EFI_SUCCESS);
  EXPECT_EQ(CurrentPlatformTime().Year, 2031);
  EXPECT_EQ(CurrentPlatformTime().Second, 30);
  // BCD keeps one decimal digit in each nibble, so the year 31 reads 0x31 rather than 0x1F.
  EXPECT_EQ(CmosClock().ReadRegister(Cmos::kYear), 0x31) << "CMOS shows SetTime's clock (BCD)";
  EXPECT_EQ(CmosClock().ReadRegister(Cmos::kSeconds), 0x30);
}

TEST_F(RuntimeServicesTest, GetTimeMovesWithTheVirtualClock) {
  RuntimeConfig Config;
  Config.VariableDir = Dir.Path;
  // Leaves Config.Clock empty, unlike SetUp, so that advancing the virtual clock has an effect on
  // GetTime.
  Start(Config); // the platform's own clock behind GetTime
  EFI_TIME Before{}, After{};
  ASSERT_EQ(Rt->GetTime(&Before, nullptr), EFI_SUCCESS);
  ASSERT_TRUE(AdvanceClock(uint64_t(3) * 3600 * 1000000000));
  ASSERT_EQ(Rt->GetTime(&After, nullptr), EFI_SUCCESS);
  // An exact difference can be expected because virtual time stands in for real time here: 3 h is
  // 10800 s.
  EXPECT_EQ(SecondsFromFields(After) - SecondsFromFields(Before), 3 * 3600);
  EXPECT_EQ(After.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
}

TEST_F(RuntimeServicesTest, ExitBootServicesLeavesOnlyRuntimeVariablesInReach) {
  constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | kBs | EFI_VARIABLE_RUNTIME_ACCESS;
  ASSERT_EQ(Rt->SetVariable(u"BootOnly", &kVendor, EFI_VARIABLE_NON_VOLATILE | kBs, 1, "b"),
            EFI_SUCCESS);
  ASSERT_EQ(Rt->SetVariable(u"Runtime", &kVendor, kNvBsRt, 1, "r"), EFI_SUCCESS);
  // The key is fetched in the call itself, after the variables are written, because
  // ExitBootServices accepts only the key of the current memory map.
  ASSERT_EQ(P->BootServices.ExitBootServices(nullptr, MemoryMapKey()), EFI_SUCCESS);

  char Buffer[4];
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(Rt->GetVariable(u"BootOnly", &kVendor, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  Size = sizeof(Buffer);
  EXPECT_EQ(Rt->GetVariable(u"Runtime", &kVendor, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Rt->SetVariable(u"Runtime", &kVendor, kNvBsRt, 1, "s"), EFI_SUCCESS);
  // Refused for lacking the non-volatile bit, which the store demands of a runtime write even when
  // runtime access is given.
  EXPECT_EQ(Rt->SetVariable(u"Volatile", &kVendor, kBs | EFI_VARIABLE_RUNTIME_ACCESS, 1, "v"),
            EFI_INVALID_PARAMETER);
  // A hidden variable still occupies its name. Writing it fails on attributes, while deleting it
  // with attributes 0 answers as if it did not exist.
  EXPECT_EQ(Rt->SetVariable(u"BootOnly", &kVendor, kNvBsRt, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->SetVariable(u"BootOnly", &kVendor, 0, 0, nullptr), EFI_NOT_FOUND);
  UINT64 Max, Remaining, MaxVar;
  EXPECT_EQ(Rt->QueryVariableInfo(kBs, &Max, &Remaining, &MaxVar), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->QueryVariableInfo(kNvBsRt, &Max, &Remaining, &MaxVar), EFI_SUCCESS);

  CHAR16 Name[32] = {0};
  EFI_GUID Guid{};
  // An empty name starts the enumeration. Under one GUID the names are in order, so BootOnly comes
  // first and has to be skipped.
  Size = sizeof(Name);
  ASSERT_EQ(Rt->GetNextVariableName(&Size, Name, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Runtime");
  Size = sizeof(Name);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Name, &Guid), EFI_NOT_FOUND);

  Restart(); // boot services are back
  Size = sizeof(Buffer);
  EXPECT_EQ(Rt->GetVariable(u"BootOnly", &kVendor, nullptr, &Size, Buffer), EFI_SUCCESS);
}

TEST_F(RuntimeServicesTest, ResetReachesTheHandlerWithTypeStatusAndData) {
  const CHAR16 Reason[] = u"Firmware update";
  Rt->ResetSystem(EfiResetWarm, EFI_SUCCESS, sizeof(Reason), const_cast<CHAR16 *>(Reason));
  // 77 is no defined reset type. It must be reported as cold, with the status passed through
  // unchanged.
  Rt->ResetSystem(EFI_RESET_TYPE(77), EFI_DEVICE_ERROR, 0, nullptr);
  ASSERT_EQ(Resets.size(), 2u);
  EXPECT_EQ(Resets[0].Type, EfiResetWarm);
  EXPECT_EQ(ResetDataText(Resets[0]), "Firmware update");
  EXPECT_EQ(Resets[0].Data.size(), sizeof(Reason));
  EXPECT_EQ(Resets[1].Type, EfiResetCold) << "an unknown type resets cold";
  EXPECT_EQ(Resets[1].Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(ResetExitCode(EfiResetShutdown), 122);

  // UTF-16 "Hi" with its terminator takes 6 bytes, and one more byte follows. The text stops at
  // the terminator, while the size and the hexadecimal dump cover all 7.
  ResetReport Report{EfiResetShutdown, EFI_SUCCESS, {'H', 0, 'i', 0, 0, 0, 0xAB}};
  EXPECT_EQ(FormatResetReport(Report), "type shutdown\nstatus 0x0\ndata-size 7\ntext Hi\n"
                                       "data 480069000000ab\n");
}

TEST_F(RuntimeServicesTest, MembersWithoutAHostedFormAreUnsupported) {
  VOID *Pointer = nullptr;
  EXPECT_EQ(Rt->SetVirtualAddressMap(0, sizeof(EFI_MEMORY_DESCRIPTOR), 1, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Rt->ConvertPointer(0, &Pointer), EFI_UNSUPPORTED);
  EXPECT_EQ(Rt->UpdateCapsule(nullptr, 0, 0), EFI_UNSUPPORTED);
  UINT64 MaxSize = 0;
  EFI_RESET_TYPE Type = EfiResetCold;
  EXPECT_EQ(Rt->QueryCapsuleCapabilities(nullptr, 0, &MaxSize, &Type), EFI_UNSUPPORTED);
}

TEST_F(RuntimeServicesTest, TheHighMonotonicCountIsSharedAndMovesOnWithEveryReset) {
  UINT64 Count = 0;
  ASSERT_EQ(P->BootServices.GetNextMonotonicCount(&Count), EFI_SUCCESS);
  // The high half is the upper 32 bits of the count. It goes 1 at the first start, 2 after the
  // explicit call and 3 after the restart, so counts from different starts cannot coincide.
  EXPECT_EQ(Count >> 32, 1u) << "the first start of a fresh store";
  UINT32 High = 0;
  ASSERT_EQ(Rt->GetNextHighMonotonicCount(&High), EFI_SUCCESS);
  EXPECT_EQ(High, 2u);
  ASSERT_EQ(P->BootServices.GetNextMonotonicCount(&Count), EFI_SUCCESS);
  EXPECT_EQ(Count >> 32, 2u) << "the boot services count carries the new high half";
  Restart();
  ASSERT_EQ(P->BootServices.GetNextMonotonicCount(&Count), EFI_SUCCESS);
  EXPECT_EQ(Count >> 32, 3u) << "kept in the store and moved on by the reset";
  EXPECT_EQ(Rt->GetNextHighMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

TEST(RuntimeConfiguration, RefusesAStoreThatIsNotADirectory) {
  StoreDirectory Dir;
  Dir.Write("file", {1});
  RuntimeConfig Config;
  // Names a regular file where a directory is needed; the error must mention it.
  Config.VariableDir = Dir.File("file");
  std::string Error;
  EXPECT_FALSE(ConfigureRuntime(Config, Error));
  EXPECT_NE(Error.find("file"), std::string::npos) << Error;
}

} // namespace
} // namespace platform
