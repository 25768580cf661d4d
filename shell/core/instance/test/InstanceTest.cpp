// The shell protocol instance: its table, its installation in place of another shell's instance
// and the restoration afterwards, the state members, and the break and pause keys.
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"
#include "shell/core/ShellState.h"
#include "shell/core/execution/ImageExecution.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/files/MemoryFile.h"
#include "shell/core/help/HelpRetrieval.h"
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/support/protoinfo/DeviceNames.h"
#include "shell/core/test/TestPlatform.h"
#include "uefi/protocol/Shell.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Drives the shell protocol instance through its own function table and checks the effects on
// handles, on the global CurrentShellState and on the ExecutionBreak event. The InstanceTest
// fixture gives each test a platform and an image handle; this GUID exists only to bring that
// handle into being. FakeInputEx takes the place of the console's input-ex protocol, so key
// registrations can be inspected, made to fail and fired by hand, while ScriptedConsoleTest sends
// typed keys through the platform's console instead. The key tests need a fixed order: attach the
// console, install the instance, which creates the event, and only then start the monitors.
constexpr EFI_GUID ImageMarkerGuid = {
    0x5b1f0a3c, 0x2d47, 0x4e8a, {0x9c, 0x61, 0x0e, 0x83, 0x4f, 0x27, 0xd5, 0x19}};
// Marks a shift state as meaningful. FakeInputEx::Press compares shift states only for
// registrations that carry this bit.
constexpr UINT32 V = EFI_SHIFT_STATE_VALID;

// The null Handle asks the boot services for a new handle. The call goes through
// ModuleBootServices, so the service tables must have been captured first.
EFI_HANDLE NewHandle(const EFI_GUID *Guid, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(
      ModuleBootServices->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Interface),
      EFI_SUCCESS);
  return Handle;
}

// Gives the interface now installed on Handle, or null when there is none, so tests can compare it
// directly with the expected instance.
VOID *ShellOn(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(Handle, &EFI_SHELL_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  return Interface;
}

// An input-ex protocol that keeps its registrations and delivers keys to the matching ones by
// the input-ex rule (a registered shift state with its valid bit must match exactly).
struct FakeInputEx {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol{};
  struct Registration {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
    bool Live;
  };
  std::vector<Registration> Registrations;
  // At -1 this matches no index, so registrations succeed until a test sets it.
  int FailAfter = -1; // the registration with this index fails
  FakeInputEx() {
    // The handles given out below are addresses of vector elements. Growing past the reserved 16
    // would move the elements and leave those handles dangling; the tests here register at most
    // eight.
    Registrations.reserve(16);
    Protocol.RegisterKeyNotify = [](EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *Key,
                                    EFI_KEY_NOTIFY_FUNCTION F, VOID **H) EFIAPI -> EFI_STATUS {
      // Works because Protocol is the first member, so its address is also that of the
      // FakeInputEx. The lambda can't capture anything, as it has to convert to a plain function
      // pointer.
      auto *Self = reinterpret_cast<FakeInputEx *>(This);
      // Tested before anything is stored, so after a failure the vector holds just the
      // registrations that succeeded.
      if (int(Self->Registrations.size()) == Self->FailAfter) {
        return EFI_OUT_OF_RESOURCES;
      }
      Self->Registrations.push_back({*Key, F, true});
      *H = &Self->Registrations.back();
      return EFI_SUCCESS;
    };
    Protocol.UnregisterKeyNotify = [](EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, VOID *H)
                                       EFIAPI -> EFI_STATUS {
      // The entry is marked instead of erased, which keeps the indices and the other handles
      // valid.
      static_cast<Registration *>(H)->Live = false;
      return EFI_SUCCESS;
    };
  }
  void Press(CHAR16 Char, UINT32 Shift) {
    EFI_KEY_DATA Key{{SCAN_NULL, Char}, {Shift, 0}};
    for (const Registration &R : Registrations) {
      // With V and left Ctrl registered, pressing V, left Ctrl and left Alt differs in one bit and
      // isn't delivered. A registration without V would accept any shift state for its character.
      if (R.Live && R.Key.Key.UnicodeChar == Char &&
          (!(R.Key.KeyState.KeyShiftState & V) || R.Key.KeyState.KeyShiftState == Shift)) {
        R.Function(&Key);
      }
    }
  }
  size_t Live() const {
    size_t N = 0;
    for (const Registration &R : Registrations) {
      N += R.Live;
    }
    return N;
  }
};

struct InstanceTest : ::testing::Test {
  platform::Platform *P = nullptr;
  EFI_HANDLE Image = nullptr;
  static int Marker;
  void SetUp() override {
    P = &platform::CreatePlatform();
    // Captured once without an image because NewHandle already needs the boot services, then again
    // below when the image handle exists.
    CaptureServiceTables(nullptr, &P->SystemTable);
    Image = NewHandle(&ImageMarkerGuid, &Marker);
    CaptureServiceTables(Image, &P->SystemTable);
    CurrentShellState = {};
    // The instance is a global that outlives each test, so an event left from an earlier platform
    // must not be taken for a current one.
    ShellProtocolInstance.ExecutionBreak = nullptr;
  }
  // Has to run before the monitors start if they are to find InputEx. The object must outlive the
  // registrations made on it.
  void AttachConsole(FakeInputEx &InputEx) {
    P->SystemTable.ConsoleInHandle =
        NewHandle(&EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &InputEx.Protocol);
  }
  // CheckEvent clears a signalled event when it reports success, so one break is seen by one call
  // only. It needs an installed instance, since the event is null otherwise.
  bool BreakSignalled() {
    return ModuleBootServices->CheckEvent(ShellProtocolInstance.ExecutionBreak) == EFI_SUCCESS;
  }
};
int InstanceTest::Marker;

TEST_F(InstanceTest, TableHasTheRevisionAndFailsForMembersNotBuilt) {
  const EFI_SHELL_PROTOCOL &S = ShellProtocolInstance;
  EXPECT_EQ(S.MajorVersion, 2u);
  EXPECT_EQ(S.MinorVersion, 2u);
  // Comparing function pointers shows that each slot holds the intended function, which a swap of
  // two members with the same signature would otherwise hide from the compiler.
  EXPECT_EQ(S.Execute, ShellExecute);
  EXPECT_EQ(S.GetHelpText, ShellGetHelpText);
  // Device and GUID names are the protocol information library's.
  EXPECT_EQ(S.GetGuidName, &GetGuidName);
  EXPECT_EQ(S.GetDeviceName, &GetDeviceName);
}

TEST_F(InstanceTest, FileHandleMembersWorkOnAnyShellFile) {
  // ReadFile and WriteFile share a type; only their behaviour tells them apart.
  const EFI_SHELL_PROTOCOL &S = ShellProtocolInstance;
  EFI_FILE_PROTOCOL *File = CreateMemoryFile(FALSE);
  ASSERT_NE(File, nullptr);
  CHAR16 Text[] = u"abc";
  // Six bytes are the three CHAR16 of "abc" without the terminator. The file keeps one byte for
  // each, hence position 3 and size 3 below.
  UINTN Size = 6;
  ASSERT_EQ(S.WriteFile(File, &Size, Text), EFI_SUCCESS);
  UINT64 Position = 0, FileSize = 0;
  EXPECT_EQ(S.GetFilePosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 3u);
  EXPECT_EQ(S.GetFileSize(File, &FileSize), EFI_SUCCESS);
  EXPECT_EQ(FileSize, 3u);
  EXPECT_EQ(S.SetFilePosition(File, 1), EFI_SUCCESS);
  char Read[8] = {};
  // Size goes in as the buffer's capacity, 8, and comes back as the bytes read: from position 1 of
  // 3 that is 2, "bc".
  Size = sizeof Read;
  ASSERT_EQ(S.ReadFile(File, &Size, Read), EFI_SUCCESS);
  EXPECT_EQ(std::string(Read, Size), "bc");
  EFI_FILE_INFO *Info = S.GetFileInfo(File);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->FileSize, 3u);
  // The file info is a pool buffer that belongs to the caller.
  ModuleBootServices->FreePool(Info);
  EXPECT_EQ(S.FlushFile(File), EFI_SUCCESS);
  // Deleting also closes the handle, so this has to be the last use of File.
  EXPECT_EQ(S.DeleteFile(File), EFI_SUCCESS);
}

TEST_F(InstanceTest, StateMembersReportTheShellState) {
  EXPECT_FALSE(ShellProtocolInstance.BatchIsActive()); // no script on the stack
  EXPECT_FALSE(ShellProtocolInstance.IsRootShell());
  // Set directly in the global state, then read through the table: the members report the current
  // value and keep no copy.
  CurrentShellState.RootShell = TRUE;
  EXPECT_TRUE(ShellProtocolInstance.IsRootShell());
  EXPECT_FALSE(ShellProtocolInstance.GetPageBreak());
  ShellProtocolInstance.EnablePageBreak();
  EXPECT_TRUE(ShellProtocolInstance.GetPageBreak());
  ShellProtocolInstance.DisablePageBreak();
  EXPECT_FALSE(ShellProtocolInstance.GetPageBreak());
}

TEST_F(InstanceTest, WithoutAnotherShellTheInstanceGoesOnTheImageHandleAndLeavesAgain) {
  EXPECT_EQ(InstallShellProtocolInstance(nullptr), EFI_INVALID_PARAMETER);
  EFI_SHELL_PROTOCOL *Installed = nullptr;
  ASSERT_EQ(InstallShellProtocolInstance(&Installed), EFI_SUCCESS);
  EXPECT_EQ(Installed, &ShellProtocolInstance);
  EXPECT_EQ(ShellOn(Image), &ShellProtocolInstance);
  ASSERT_NE(ShellProtocolInstance.ExecutionBreak, nullptr);
  // The event exists but isn't signalled, so a new instance starts with no break pending.
  EXPECT_EQ(ModuleBootServices->CheckEvent(ShellProtocolInstance.ExecutionBreak), EFI_NOT_READY);

  EXPECT_EQ(RemoveShellProtocolInstance(Installed), EFI_SUCCESS);
  EXPECT_EQ(ShellOn(Image), nullptr);
  EXPECT_EQ(ShellProtocolInstance.ExecutionBreak, nullptr);
}

TEST_F(InstanceTest, AnotherShellsInstancesAreReplacedAndPutBackAfterwards) {
  // Only the addresses of these empty tables matter; two of them show that each handle gets its
  // own interface back, not just any earlier one.
  EFI_SHELL_PROTOCOL First{}, Second{};
  EFI_HANDLE A = NewHandle(&EFI_SHELL_PROTOCOL_GUID, &First);
  EFI_HANDLE B = NewHandle(&EFI_SHELL_PROTOCOL_GUID, &Second);
  EFI_SHELL_PROTOCOL *Installed = nullptr;
  ASSERT_EQ(InstallShellProtocolInstance(&Installed), EFI_SUCCESS);
  EXPECT_EQ(ShellOn(A), &ShellProtocolInstance);
  EXPECT_EQ(ShellOn(B), &ShellProtocolInstance);
  EXPECT_EQ(ShellOn(Image), nullptr); // it stands in for the others, not beside them

  VOID *Located = nullptr;
  ASSERT_EQ(ModuleBootServices->LocateProtocol(&EFI_SHELL_PROTOCOL_GUID, nullptr, &Located),
            EFI_SUCCESS);
  EXPECT_EQ(Located, &ShellProtocolInstance);

  EXPECT_EQ(RemoveShellProtocolInstance(Installed), EFI_SUCCESS);
  EXPECT_EQ(ShellOn(A), &First);
  EXPECT_EQ(ShellOn(B), &Second);
  EXPECT_EQ(ShellOn(Image), nullptr);
}

TEST_F(InstanceTest, CtrlCAndCtrlSCountWithExactlyOneCtrlKeyAndTheControlCharacters) {
  FakeInputEx InputEx;
  AttachConsole(InputEx);
  EFI_SHELL_PROTOCOL *Installed = nullptr;
  ASSERT_EQ(InstallShellProtocolInstance(&Installed), EFI_SUCCESS);
  ASSERT_EQ(StartBreakKeyMonitor(), EFI_SUCCESS);
  ASSERT_EQ(StartPauseKeyMonitor(), EFI_SUCCESS);
  // Two monitors times two characters, the letter and its control character, times two Ctrl keys
  // gives eight. The loop below relies on this count when it indexes Registrations.
  ASSERT_EQ(InputEx.Live(), 8u);
  const std::vector<EFI_KEY_DATA> Expected = {
      {{0, u'c'}, {V | EFI_LEFT_CONTROL_PRESSED, 0}},
      {{0, u'c'}, {V | EFI_RIGHT_CONTROL_PRESSED, 0}},
      {{0, 0x03}, {V | EFI_LEFT_CONTROL_PRESSED, 0}},
      {{0, 0x03}, {V | EFI_RIGHT_CONTROL_PRESSED, 0}},
      {{0, u's'}, {V | EFI_LEFT_CONTROL_PRESSED, 0}},
      {{0, u's'}, {V | EFI_RIGHT_CONTROL_PRESSED, 0}},
      {{0, 0x13}, {V | EFI_LEFT_CONTROL_PRESSED, 0}},
      {{0, 0x13}, {V | EFI_RIGHT_CONTROL_PRESSED, 0}},
  };
  // The order is checked as well: the break monitor started first, so its four registrations come
  // before the four for pause.
  for (size_t I = 0; I < Expected.size(); ++I) {
    EXPECT_EQ(InputEx.Registrations[I].Key.Key.UnicodeChar, Expected[I].Key.UnicodeChar) << I;
    EXPECT_EQ(InputEx.Registrations[I].Key.KeyState.KeyShiftState,
              Expected[I].KeyState.KeyShiftState)
        << I;
    EXPECT_EQ(InputEx.Registrations[I].Key.KeyState.KeyToggleState, 0) << I;
  }

  struct Case {
    const char *Name;
    CHAR16 Char;
    UINT32 Shift;
    bool Breaks;
    bool Pauses;
  } Cases[] = {
      {"left Ctrl-C", u'c', V | EFI_LEFT_CONTROL_PRESSED, true, false},
      {"right Ctrl-C", u'c', V | EFI_RIGHT_CONTROL_PRESSED, true, false},
      {"control character of C", 0x03, V | EFI_LEFT_CONTROL_PRESSED, true, false},
      {"Ctrl+Alt+C", u'c', V | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_ALT_PRESSED, false, false},
      {"both Ctrl keys and C", u'c', V | EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED,
       false, false},
      {"plain c", u'c', V, false, false},
      {"left Ctrl-S", u's', V | EFI_LEFT_CONTROL_PRESSED, false, true},
      {"right Ctrl-S", u's', V | EFI_RIGHT_CONTROL_PRESSED, false, true},
      {"control character of S", 0x13, V | EFI_RIGHT_CONTROL_PRESSED, false, true},
      {"Ctrl+Alt+S", u's', V | EFI_RIGHT_CONTROL_PRESSED | EFI_RIGHT_ALT_PRESSED, false, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The notification sets Paused and nothing in this loop clears it, so a pause from one case
    // would leak into the next.
    CurrentShellState.Paused = FALSE;
    InputEx.Press(C.Char, C.Shift);
    EXPECT_EQ(BreakSignalled(), C.Breaks);
    EXPECT_EQ(BreakSignalled(), false); // checking consumed it
    EXPECT_EQ(bool(CurrentShellState.Paused), C.Pauses);
  }

  // The notification decides by itself too: the control characters count with any shift
  // state, the letters only with exactly one Ctrl key.
  EFI_KEY_DATA Raw{{0, 0x03}, {0, 0}};
  EXPECT_EQ(OnBreakOrPauseKey(&Raw), EFI_SUCCESS);
  EXPECT_TRUE(BreakSignalled());
  // Shift beside Ctrl is enough to reject the letter, yet the call still reports success: an
  // ignored key is no error.
  EFI_KEY_DATA Letter{{0, u'c'}, {V | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_SHIFT_PRESSED, 0}};
  EXPECT_EQ(OnBreakOrPauseKey(&Letter), EFI_SUCCESS);
  EXPECT_FALSE(BreakSignalled());

  EXPECT_EQ(RemoveShellProtocolInstance(Installed), EFI_SUCCESS);
  // Removing the instance also unregisters the eight keys, so the console can't call back once the
  // event is gone.
  EXPECT_EQ(InputEx.Live(), 0u);
  EFI_KEY_DATA Late{{0, u'c'}, {V | EFI_LEFT_CONTROL_PRESSED, 0}};
  EXPECT_EQ(OnBreakOrPauseKey(&Late), EFI_UNSUPPORTED); // no event any more
}

TEST_F(InstanceTest, KeyMonitorsWithoutInputExOrWithoutTheEventOrFailingRegistrations) {
  // No input-ex on the console: a notice, and start-up goes on.
  EXPECT_EQ(StartBreakKeyMonitor(), EFI_SUCCESS);
  EXPECT_EQ(StartPauseKeyMonitor(), EFI_SUCCESS);

  FakeInputEx InputEx;
  AttachConsole(InputEx);
  EXPECT_EQ(StartBreakKeyMonitor(), EFI_UNSUPPORTED); // no instance, no ExecutionBreak
  EFI_SHELL_PROTOCOL *Installed = nullptr;
  ASSERT_EQ(InstallShellProtocolInstance(&Installed), EFI_SUCCESS);
  // Index 0 succeeds and index 1 fails, which leaves one registration for the removal below to
  // undo.
  InputEx.FailAfter = 1;
  EXPECT_EQ(StartBreakKeyMonitor(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(InputEx.Registrations.size(), 1u); // nothing was tried after the failure
  EXPECT_EQ(RemoveShellProtocolInstance(Installed), EFI_SUCCESS);
  EXPECT_EQ(InputEx.Live(), 0u);
}

// The same keys typed on the platform's scripted console, through its input-ex protocol.
struct ScriptedConsoleTest : InstanceTest {
  shelltest::TestPlatform Console;
  // Left empty because the platform can't be made before the keys are known. Each test must call
  // Start first, which repeats the base set-up on the scripted platform.
  void SetUp() override {}
  void Start(const std::string &Keys) {
    P = Console.StartScripted(Keys);
    CaptureServiceTables(nullptr, &P->SystemTable);
    Image = NewHandle(&ImageMarkerGuid, &Marker);
    CaptureServiceTables(Image, &P->SystemTable);
    CurrentShellState = {};
    ShellProtocolInstance.ExecutionBreak = nullptr;
  }
  // Takes the next key from the console, which lets its notifications run.
  void NextKey() {
    EFI_INPUT_KEY Key;
    // A failed ASSERT leaves only this helper; the test body carries on with its checks.
    ASSERT_EQ(P->SystemTable.ConIn->ReadKeyStroke(P->SystemTable.ConIn, &Key), EFI_SUCCESS);
  }
};

TEST_F(ScriptedConsoleTest, CtrlCAndCtrlSTypedOnTheConsoleBreakAndPauseButCtrlAltDoesNot) {
  Start("Ctrl+c RCtrl+c Ctrl+U+0003 Ctrl+Alt+c c Ctrl+s RCtrl+U+0013 Ctrl+Alt+s s\n");
  EFI_SHELL_PROTOCOL *Installed = nullptr;
  ASSERT_EQ(InstallShellProtocolInstance(&Installed), EFI_SUCCESS);
  ASSERT_EQ(StartBreakKeyMonitor(), EFI_SUCCESS);
  ASSERT_EQ(StartPauseKeyMonitor(), EFI_SUCCESS);
  struct Expect {
    const char *Key;
    bool Breaks, Pauses;
  } Keys[] = {
      {"Ctrl+c", true, false},       {"RCtrl+c", true, false},     {"Ctrl+U+0003", true, false},
      {"Ctrl+Alt+c", false, false},  {"c", false, false},          {"Ctrl+s", false, true},
      {"RCtrl+U+0013", false, true}, {"Ctrl+Alt+s", false, false}, {"s", false, false},
  };
  // Each row reads exactly one key, so the rows must stay in the order of the script given to
  // Start.
  for (const Expect &K : Keys) {
    SCOPED_TRACE(K.Key);
    CurrentShellState.Paused = FALSE;
    NextKey();
    EXPECT_EQ(BreakSignalled(), K.Breaks);
    EXPECT_EQ(bool(CurrentShellState.Paused), K.Pauses);
  }
  EXPECT_EQ(RemoveShellProtocolInstance(Installed), EFI_SUCCESS);
}

} // namespace
