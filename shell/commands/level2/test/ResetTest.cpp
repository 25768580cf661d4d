// reset at the prompt with a platform that records the reset instead of ending the run: the
// reset type and data, the firmware user interface request, and the refusals.
#include "platform/runtime/SystemReset.h"
#include "shell/commands/level2/test/SystemFixture.h"

#include <optional>

namespace level2test {
namespace {

// Replaces the platform's reset with a handler that stores the report here, so the shell returns
// from the reset command and the test can inspect what was asked for. The handler must be in place
// before a command runs and is removed again in TearDown. Because this variable outlives a single
// command, tests that reset repeatedly clear it between runs. The firmware interface request
// travels separately, through the OsIndications variables, which the tests seed and read back
// directly.
inline std::optional<platform::ResetReport> LastReset;

struct ResetCommand : SystemTest {
  void SetUp() override {
    SystemTest::SetUp();
    LastReset.reset();
    platform::SetResetHandler([](const platform::ResetReport &Report) { LastReset = Report; });
  }
  void TearDown() override {
    // The handler goes before the base fixture is torn down, so later resets no longer write to
    // LastReset.
    platform::SetResetHandler({});
    SystemTest::TearDown();
  }

  void SetSupported(UINT64 Bits) {
    // A failed ASSERT in this helper leaves only the helper; the calling test continues.
    ASSERT_EQ(P->RuntimeServices.SetVariable(const_cast<CHAR16 *>(u"OsIndicationsSupported"),
                                             const_cast<EFI_GUID *>(&EFI_GLOBAL_VARIABLE),
                                             EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                 EFI_VARIABLE_RUNTIME_ACCESS,
                                             sizeof(Bits), &Bits),
              EFI_SUCCESS);
  }
  // OsIndications as stored, with its attributes; nullopt when it does not exist.
  std::optional<UINT64> Indications(UINT32 *Attributes = nullptr) {
    UINT64 Value = 0;
    // GetVariable takes the buffer's capacity in Size and writes the stored length back, so it
    // must be set before the call.
    UINTN Size = sizeof(Value);
    if (EFI_ERROR(P->RuntimeServices.GetVariable(const_cast<CHAR16 *>(u"OsIndications"),
                                                 const_cast<EFI_GUID *>(&EFI_GLOBAL_VARIABLE),
                                                 Attributes, &Size, &Value))) {
      return std::nullopt;
    }
    return Value;
  }
};

// Builds the reset data expected for a text: each character low byte first, then a terminating
// zero character. "bye" gives four characters and thus 8 bytes, the count the shutdown message
// shows.
std::vector<uint8_t> Ucs2Data(const std::u16string &Text) {
  std::vector<uint8_t> Bytes;
  for (char16_t C : Text + u'\0') {
    Bytes.push_back(uint8_t(C & 0xFF));
    Bytes.push_back(uint8_t(C >> 8));
  }
  return Bytes;
}

struct ResetRow {
  const char *Shows;
  const char16_t *Line;
  EFI_RESET_TYPE Type;
  std::vector<uint8_t> Data;
  const char *Screen;
};

TEST_F(ResetCommand, AsksForTheResetTypeWithItsText) {
  // Empty Data means the reset carried no data at all, not even a terminator. Only the shutdown
  // rows expect a line on the screen.
  const ResetRow Rows[] = {
      {"a cold reset by default", u"reset", EfiResetCold, {}, ""},
      {"a cold reset with a text", u"reset -c again", EfiResetCold, Ucs2Data(u"again"), ""},
      {"a warm reset", u"reset -w", EfiResetWarm, {}, ""},
      {"a warm reset with a text", u"reset -w \"for update\"", EfiResetWarm,
       Ucs2Data(u"for update"), ""},
      {"a shutdown", u"reset -s", EfiResetShutdown, {}, "Reset with  (0 bytes)\r\n"},
      {"a shutdown with a text", u"reset -s bye", EfiResetShutdown, Ucs2Data(u"bye"),
       "Reset with bye (8 bytes)\r\n"},
  };
  for (const ResetRow &Row : Rows) {
    SCOPED_TRACE(Row.Shows);
    // Without this, a row that never reset would pass on the report of the row before.
    LastReset.reset();
    EXPECT_EQ(Run(Row.Line), SHELL_SUCCESS);
    EXPECT_EQ(Screenful(), Row.Screen);
    ASSERT_TRUE(LastReset.has_value());
    EXPECT_EQ(LastReset->Type, Row.Type);
    EXPECT_EQ(LastReset->Status, EFI_SUCCESS);
    EXPECT_EQ(LastReset->Data, Row.Data);
  }
  EXPECT_FALSE(Indications().has_value());
}

TEST_F(ResetCommand, RefusesContradictionsBeforeAskingForTheFirmwareInterface) {
  // The request is offered, so OsIndications staying absent below shows that the refusal came
  // before the write.
  SetSupported(EFI_OS_INDICATIONS_BOOT_TO_FW_UI);
  for (const char16_t *Line :
       {u"reset -s -c", u"reset -w -s", u"reset -w -c", u"reset -fwui -s x -c", u"reset now"}) {
    SCOPED_TRACE(shelltest::Narrow(Line));
    EXPECT_EQ(Run(Line), SHELL_INVALID_PARAMETER);
    EXPECT_EQ(Screenful(), "reset: Too many arguments.\r\n");
    EXPECT_FALSE(LastReset.has_value());
  }
  EXPECT_FALSE(Indications().has_value());
  EXPECT_EQ(Run(u"reset -q"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "reset: Unknown flag - '-q'\r\n");
}

TEST_F(ResetCommand, FirmwareInterfaceRequestSetsOneBitOfOsIndications) {
  SetSupported(EFI_OS_INDICATIONS_BOOT_TO_FW_UI | 0x4);
  // A bit already requested must survive: 0x4 joined with the firmware interface bit 0x1 gives the
  // 0x5 expected below.
  UINT64 Earlier = 0x4;
  ASSERT_EQ(
      P->RuntimeServices.SetVariable(
          const_cast<CHAR16 *>(u"OsIndications"), const_cast<EFI_GUID *>(&EFI_GLOBAL_VARIABLE),
          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
          sizeof(Earlier), &Earlier),
      EFI_SUCCESS);
  EXPECT_EQ(Run(u"reset -fwui -w"), SHELL_SUCCESS);
  ASSERT_TRUE(LastReset.has_value());
  EXPECT_EQ(LastReset->Type, EfiResetWarm);
  UINT32 Attributes = 0;
  EXPECT_EQ(Indications(&Attributes), std::optional<UINT64>(0x5));
  // Non-volatile (1), boot service (2) and runtime access (4) add up to 7.
  EXPECT_EQ(Attributes, 7u);
}

TEST_F(ResetCommand, FirmwareInterfaceRequestDependsOnTheSupportedBits) {
  // Not offered: the reset goes on and nothing is written.
  SetSupported(0x4);
  // A support variable that exists without the bit lets the reset proceed.
  EXPECT_EQ(Run(u"reset -fwui"), SHELL_SUCCESS);
  ASSERT_TRUE(LastReset.has_value());
  EXPECT_EQ(LastReset->Type, EfiResetCold);
  EXPECT_FALSE(Indications().has_value());
  // Offered without an earlier request: just the bit.
  SetSupported(EFI_OS_INDICATIONS_BOOT_TO_FW_UI);
  EXPECT_EQ(Run(u"reset -fwui"), SHELL_SUCCESS);
  EXPECT_EQ(Indications(), std::optional<UINT64>(1));
}

TEST_F(ResetCommand, FirmwareWithoutTheSupportVariableRefusesTheRequest) {
  // Here the support variable does not exist at all, which stops the command before any reset,
  // unlike a variable that merely lacks the bit.
  EXPECT_EQ(Run(u"reset -fwui"), SHELL_UNSUPPORTED);
  EXPECT_FALSE(LastReset.has_value());
  EXPECT_FALSE(Indications().has_value());
}

} // namespace
} // namespace level2test
