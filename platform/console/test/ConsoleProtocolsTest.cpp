// The console's protocols as images call them: key notifications with the matching rules and
// their task priority, the two input views of one key queue, the wait events, the output modes
// and cursor rules, and the serial port's line settings.
#include "platform/console/Console.h"
#include "platform/console/ConsoleInternal.h"
#include "platform/core/Events.h"
#include "platform/ports/Hardware.h"
#include "platform/startup/Startup.h"
#include "uefi/DevicePath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using platform::console::ConsoleRecord;

// The bit that makes a shift state count, 0x80000000. A registration without it matches any shift
// state.
constexpr UINT32 V = EFI_SHIFT_STATE_VALID;

// Runs each test against a scripted console. A test calls Start before anything else, because
// Record and P are null until then and the accessors below follow Record.
struct ConsoleFixture : ::testing::Test {
  std::string KeysPath;
  platform::Platform *P = nullptr;
  ConsoleRecord *Record = nullptr;

  // Writes the key script to a temporary file, points the console at it and builds the platform on
  // top. The console is configured before CreatePlatform, so the platform comes up with the
  // scripted keys. A failed assertion here leaves Start but not the calling test.
  void Start(const std::string &Keys) {
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char Path[] = "/tmp/console-keys-XXXXXX";
    int Fd = mkstemp(Path);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(write(Fd, Keys.data(), Keys.size()), ssize_t(Keys.size()));
    close(Fd);
    KeysPath = Path;
    platform::ConsoleConfig Config;
    Config.Kind = platform::ConsoleKind::Script;
    Config.KeysPath = KeysPath;
    std::string Error;
    ASSERT_TRUE(platform::ConfigureConsole(Config, Error)) << Error;
    platform::PlatformConfig PC;
    PC.VirtualClock = true;
    P = &platform::CreatePlatform(PC);
    // Goes from the published input protocol back to the whole record, which gives the tests the
    // input-ex protocol too, though the system table has no field for it.
    Record = &platform::console::StateOf<&ConsoleRecord::Input>(P->SystemTable.ConIn)->Record;
  }
  // Runs after a failed assertion as well, so the script file and the scripted console do not leak
  // into the next test.
  void TearDown() override {
    if (!KeysPath.empty()) {
      unlink(KeysPath.c_str());
    }
    std::string Ignored;
    platform::ConfigureConsole({}, Ignored); // back to the plain console
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex() { return &Record->InputEx; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In() { return &Record->Input; }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return &Record->Output; }
};

// What each notification saw.
std::vector<std::string> gFired;

// Gives the scan code, character and shift state in hex, then the task priority at the moment of
// the call. Left Ctrl+c gives "left 0000 0063 80000008 tpl 8", where 8 is TPL_CALLBACK.
std::string Describe(const char *Who, const EFI_KEY_DATA *K) {
  char Buf[96];
  std::snprintf(Buf, sizeof Buf, "%s %04x %04x %08x tpl %llu", Who, K->Key.ScanCode,
                K->Key.UnicodeChar, K->KeyState.KeyShiftState, platform::CurrentTpl());
  return Buf;
}
// A notification receives the key but not its registration, so each function records its own label
// to show which one ran.
EFI_STATUS EFIAPI LeftCtrlC(EFI_KEY_DATA *K) {
  gFired.push_back(Describe("left", K));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RightCtrlC(EFI_KEY_DATA *K) {
  gFired.push_back(Describe("right", K));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI AnyC(EFI_KEY_DATA *K) {
  gFired.push_back(Describe("any", K));
  return EFI_SUCCESS;
}

// Three registrations on the same character differ in shift state alone, and four keys show which
// of them each key fires.
TEST_F(ConsoleFixture, KeyNotificationsFireForExactlyMatchingShiftStates) {
  Start("Ctrl+c Ctrl+Alt+c RCtrl+c c\n");
  gFired.clear();
  EFI_KEY_DATA Left{{SCAN_NULL, u'c'}, {V | EFI_LEFT_CONTROL_PRESSED, 0}};
  EFI_KEY_DATA Right{{SCAN_NULL, u'c'}, {V | EFI_RIGHT_CONTROL_PRESSED, 0}};
  EFI_KEY_DATA Any{{SCAN_NULL, u'c'}, {0, 0}}; // no valid bit: any shift state
  VOID *H1, *H2, *H3, *Again;
  ASSERT_EQ(Ex()->RegisterKeyNotify(Ex(), &Left, LeftCtrlC, &H1), EFI_SUCCESS);
  ASSERT_EQ(Ex()->RegisterKeyNotify(Ex(), &Right, RightCtrlC, &H2), EFI_SUCCESS);
  ASSERT_EQ(Ex()->RegisterKeyNotify(Ex(), &Any, AnyC, &H3), EFI_SUCCESS);
  ASSERT_EQ(Ex()->RegisterKeyNotify(Ex(), &Left, LeftCtrlC, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, H1); // the same registration again is the one that exists

  // One row for each read, in the order of registration. 80000008 is the valid bit with left Ctrl,
  // 80000028 adds left Alt, and 80000004 is right Ctrl. The repeated registration of left Ctrl+c
  // adds no second "left".
  const std::vector<std::vector<std::string>> Expected = {
      {"left 0000 0063 80000008 tpl 8", "any 0000 0063 80000008 tpl 8"},
      {"any 0000 0063 80000028 tpl 8"}, // Ctrl+Alt is not Ctrl
      {"right 0000 0063 80000004 tpl 8", "any 0000 0063 80000004 tpl 8"},
      {"any 0000 0063 80000000 tpl 8"},
  };
  for (const auto &Want : Expected) {
    gFired.clear();
    EFI_KEY_DATA Key;
    // The script releases one key for each read, so what has fired by now belongs to this key
    // alone.
    ASSERT_EQ(Ex()->ReadKeyStrokeEx(Ex(), &Key), EFI_SUCCESS);
    EXPECT_EQ(gFired, Want);
  }
  // The priority is back where it was after the notifications ran.
  EXPECT_EQ(platform::CurrentTpl(), TPL_APPLICATION);

  EXPECT_EQ(Ex()->UnregisterKeyNotify(Ex(), H1), EFI_SUCCESS);
  // H1 was freed by the call above; the lookup compares it with the live registrations, finds none
  // and refuses it.
  EXPECT_EQ(Ex()->UnregisterKeyNotify(Ex(), H1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ex()->UnregisterKeyNotify(Ex(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ex()->RegisterKeyNotify(Ex(), nullptr, AnyC, &H1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ex()->RegisterKeyNotify(Ex(), &Left, nullptr, &H1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ex()->RegisterKeyNotify(Ex(), &Left, LeftCtrlC, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ConsoleFixture, NotificationFiresWhenTheKeyArrivesNotWhenItIsRead) {
  Start("Ctrl+c\n");
  gFired.clear();
  EFI_KEY_DATA Left{{SCAN_NULL, u'c'}, {V | EFI_LEFT_CONTROL_PRESSED, 0}};
  VOID *H;
  ASSERT_EQ(Ex()->RegisterKeyNotify(Ex(), &Left, LeftCtrlC, &H), EFI_SUCCESS);
  // Starts at a value the call cannot return for one event, so the 0 checked below must have been
  // written by it.
  UINTN Index = 9;
  // Waiting polls the source through the event's notify function. The key arrives there, signals
  // the event and makes its notification pending, with no read involved.
  ASSERT_EQ(P->BootServices.WaitForEvent(1, &In()->WaitForKey, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  ASSERT_EQ(gFired.size(), 1u); // ran once the wait's level dropped back
  EFI_INPUT_KEY Key;
  ASSERT_EQ(In()->ReadKeyStroke(In(), &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, 0x03); // the simple view of Ctrl+c
  // Reading the key does not fire its notification a second time.
  EXPECT_EQ(gFired.size(), 1u);
  EXPECT_EQ(In()->ReadKeyStroke(In(), &Key), EFI_NOT_READY);
  // The key was read through the simple protocol, yet the input-ex event is not ready either, as
  // both share one queue.
  EXPECT_EQ(P->BootServices.CheckEvent(Ex()->WaitForKeyEx), EFI_NOT_READY);
}

TEST_F(ConsoleFixture, KeysArriveOnClockTicksWhileTheImageReadsNothing) {
  // As a keyboard driver polls on its timer: Ctrl+c stops a busy image that never reads.
  Start("x Ctrl+c screen y\n");
  gFired.clear();
  EFI_KEY_DATA Left{{SCAN_NULL, u'c'}, {V | EFI_LEFT_CONTROL_PRESSED, 0}};
  VOID *H;
  ASSERT_EQ(Ex()->RegisterKeyNotify(Ex(), &Left, LeftCtrlC, &H), EFI_SUCCESS);
  EFI_INPUT_KEY Key;
  // Takes x and nothing more, so Ctrl+c is still in the script and its notification has not fired.
  ASSERT_EQ(In()->ReadKeyStroke(In(), &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'x');
  EXPECT_TRUE(gFired.empty());
  // Stall counts in microseconds, so this is 50 ms: time enough for a clock tick to fetch Ctrl+c
  // into the queue that the last read emptied.
  ASSERT_EQ(P->BootServices.Stall(50000), EFI_SUCCESS);
  ASSERT_EQ(gFired.size(), 1u) << "the key waited for a read";
  // A tick takes keys only: the screen dump and what follows wait for the reads.
  ASSERT_EQ(In()->ReadKeyStroke(In(), &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, 0x03);
  // The screen item is next in the script, so this stall cannot bring y. The read after it gets
  // past the item and finds y.
  ASSERT_EQ(P->BootServices.Stall(50000), EFI_SUCCESS);
  ASSERT_EQ(In()->ReadKeyStroke(In(), &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'y');
}

TEST_F(ConsoleFixture, PlainOutputDropsWhatTheScreenCannotShow) {
  Start("\n");
  ::testing::internal::CaptureStdout();
  // The literal is split because a hex escape takes every hex digit that follows, and the c would
  // become part of \x9b. Of the clear-screen sequence just the ESC is dropped, so "[2J" comes out
  // as plain text.
  Out()->OutputString(Out(), const_cast<CHAR16 *>(u"a\x1b[2Jb\x07\x9b"
                                                  u"c\tok\r\n"));
  std::string Text = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Text, "a[2Jbc\tok\r\n"); // ESC, BEL and the one-character CSI dropped
}

TEST_F(ConsoleFixture, ToggleStateIsSetAndReported) {
  Start("a b\n");
  EFI_KEY_TOGGLE_STATE None = EFI_CAPS_LOCK_ACTIVE; // without the valid bit
  // Caps Lock without the valid bit is refused, and the first key below shows that the state did
  // not change.
  EXPECT_EQ(Ex()->SetState(Ex(), &None), EFI_UNSUPPORTED);
  EXPECT_EQ(Ex()->SetState(Ex(), nullptr), EFI_INVALID_PARAMETER);
  EFI_KEY_DATA Key;
  ASSERT_EQ(Ex()->ReadKeyStrokeEx(Ex(), &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID);
  EFI_KEY_TOGGLE_STATE Caps = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE;
  ASSERT_EQ(Ex()->SetState(Ex(), &Caps), EFI_SUCCESS);
  // b had not arrived when the state was set, as the script holds it back until a was read. It is
  // therefore stamped with Caps Lock, while its character stays lower case.
  ASSERT_EQ(Ex()->ReadKeyStrokeEx(Ex(), &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.Key.UnicodeChar, u'b');
  EXPECT_EQ(Key.KeyState.KeyToggleState, Caps);
}

TEST_F(ConsoleFixture, OutputModesAndCursorRules) {
  Start("");
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = Out();
  UINTN Columns = 0, Rows = 0;
  // The display's own text modes join as its resolution allows: none at 640 x 480.
  EXPECT_EQ(O->Mode->MaxMode, 2);
  ASSERT_EQ(O->QueryMode(O, 0, &Columns, &Rows), EFI_SUCCESS);
  // Packs both sizes into one number so that one check covers them: 80 columns and 25 rows give
  // 80025.
  EXPECT_EQ(Columns * 1000 + Rows, 80u * 1000 + 25);
  ASSERT_EQ(O->QueryMode(O, 1, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns * 1000 + Rows, 80u * 1000 + 50);
  EXPECT_EQ(O->QueryMode(O, 2, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(O->SetMode(O, 2), EFI_UNSUPPORTED);
  // A larger display adds modes at the end, so modes 0 and 1 keep their numbers.
  platform::SetConsoleDisplay(800, 600);
  EXPECT_EQ(O->Mode->MaxMode, 3);
  ASSERT_EQ(O->QueryMode(O, 2, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns * 1000 + Rows, 100u * 1000 + 31);
  EXPECT_EQ(O->QueryMode(O, 3, &Columns, &Rows), EFI_UNSUPPORTED);
  platform::SetConsoleDisplay(1024, 768);
  EXPECT_EQ(O->Mode->MaxMode, 4);
  ASSERT_EQ(O->QueryMode(O, 3, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns * 1000 + Rows, 128u * 1000 + 40);
  // Going back to the small display withdraws both extra modes, so mode 3 can no longer be set.
  platform::SetConsoleDisplay(640, 480);
  EXPECT_EQ(O->SetMode(O, 3), EFI_UNSUPPORTED);

  // Puts text on the screen so that the empty screen after the mode change proves it was cleared.
  O->OutputString(O, u"hello");
  ASSERT_EQ(O->SetMode(O, 1), EFI_SUCCESS);
  EXPECT_EQ(O->Mode->Mode, 1);
  EXPECT_EQ(O->Mode->CursorColumn + O->Mode->CursorRow, 0); // cleared, cursor home
  EXPECT_EQ(platform::ConsoleScreenText(), "");
  // The last cell of 80x50. The next two calls are one step past the right edge and one past the
  // bottom, and the cursor must still be here afterwards.
  EXPECT_EQ(O->SetCursorPosition(O, 79, 49), EFI_SUCCESS);
  EXPECT_EQ(O->SetCursorPosition(O, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(O->SetCursorPosition(O, 0, 50), EFI_UNSUPPORTED);
  EXPECT_EQ(O->Mode->CursorColumn, 79);
  EXPECT_EQ(O->Mode->CursorRow, 49);

  EXPECT_EQ(O->TestString(O, u"box \u2500\r\n"), EFI_SUCCESS);
  EXPECT_EQ(O->TestString(O, u"bell\a"), EFI_UNSUPPORTED);
  // The tab is what the screen does not know; the result is a warning, not a failure.
  EXPECT_EQ(O->OutputString(O, u"a\tb"), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(O->OutputString(O, nullptr), EFI_INVALID_PARAMETER);

  O->SetAttribute(O, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  EXPECT_EQ(O->Mode->Attribute, 0x1F);
  O->EnableCursor(O, FALSE);
  EXPECT_EQ(O->Mode->CursorVisible, FALSE);
  // By now the mode is 1, the colours are 0x1F and the cursor is hidden, so Reset has all three to
  // undo.
  ASSERT_EQ(O->Reset(O, FALSE), EFI_SUCCESS);
  EXPECT_EQ(O->Mode->Mode, 0);
  EXPECT_EQ(O->Mode->Attribute, 0x07);
  EXPECT_EQ(O->Mode->CursorVisible, TRUE);
}

TEST_F(ConsoleFixture, SerialLineSettingsProgramTheUart) {
  Start("");
  EFI_SERIAL_IO_PROTOCOL *S = nullptr;
  ASSERT_EQ(P->BootServices.LocateProtocol(&EFI_SERIAL_IO_PROTOCOL_GUID, nullptr,
                                           reinterpret_cast<VOID **>(&S)),
            EFI_SUCCESS);
  ASSERT_EQ(S->SetAttributes(S, 9600, 0, 0, EvenParity, 7, TwoStopBits), EFI_SUCCESS);
  // The divisor is 115200 / 9600 = 12.
  EXPECT_EQ(platform::DebugUart().Divisor(), 12);
  // 0x02 selects seven data bits, 0x04 two stop bits, and 0x18 is parity on (0x08) and even
  // (0x10).
  EXPECT_EQ(platform::DebugUart().LineControl(), 0x02 | 0x04 | 0x18);
  EXPECT_EQ(S->Mode->BaudRate, 9600u);
  EXPECT_EQ(S->Mode->Parity, UINT32(EvenParity));
  EXPECT_EQ(S->Mode->StopBits, UINT32(TwoStopBits));
  ASSERT_EQ(S->SetAttributes(S, 0, 0, 0, DefaultParity, 0, DefaultStopBits), EFI_SUCCESS);
  EXPECT_EQ(S->Mode->BaudRate, 115200u); // zeros ask for the defaults
  // Eight data bits, no parity and one stop bit.
  EXPECT_EQ(platform::DebugUart().LineControl(), 0x03);
  // Each of these two calls has one bad value, first a speed of 7, then nine data bits, so each
  // refusal has a single cause.
  EXPECT_EQ(S->SetAttributes(S, 7, 0, 0, NoParity, 8, OneStopBit), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S->SetAttributes(S, 9600, 0, 0, NoParity, 9, OneStopBit), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S->Mode->BaudRate, 115200u); // a refused setting changes nothing

  UINTN Size = 4;
  char Buf[4];
  // Nothing has been received, so the read times out and Size changes from the room offered to the
  // count read, 0.
  EXPECT_EQ(S->Read(S, &Size, Buf), EFI_TIMEOUT);
  EXPECT_EQ(Size, 0u);
  UINT32 Control = 0;
  ASSERT_EQ(S->GetControl(S, &Control), EFI_SUCCESS);
  EXPECT_TRUE(Control & EFI_SERIAL_CLEAR_TO_SEND);
  EXPECT_TRUE(Control & EFI_SERIAL_OUTPUT_BUFFER_EMPTY);
  EXPECT_EQ(S->SetControl(S, EFI_SERIAL_CLEAR_TO_SEND), EFI_UNSUPPORTED); // an input line
  EXPECT_EQ(S->SetControl(S, EFI_SERIAL_REQUEST_TO_SEND), EFI_SUCCESS);
}

TEST_F(ConsoleFixture, ConsoleAndSerialPortSitOnHandles) {
  Start("");
  EFI_BOOT_SERVICES &Bs = P->BootServices;
  VOID *Found = nullptr;
  ASSERT_EQ(Bs.HandleProtocol(P->SystemTable.ConsoleInHandle,
                              &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &Found),
            EFI_SUCCESS);
  // The same address, not just an equal structure: the handle carries the protocol that lives in
  // the console record.
  EXPECT_EQ(Found, Ex());
  ASSERT_EQ(Bs.HandleProtocol(P->SystemTable.ConsoleOutHandle,
                              &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Found),
            EFI_SUCCESS);
  EXPECT_EQ(Found, P->SystemTable.ConOut);
  EXPECT_EQ(
      Bs.HandleProtocol(P->SystemTable.ConsoleInHandle, &EFI_SIMPLE_POINTER_PROTOCOL_GUID, &Found),
      EFI_SUCCESS);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(
      Bs.LocateHandleBuffer(ByProtocol, &EFI_SERIAL_IO_PROTOCOL_GUID, nullptr, &Count, &Handles),
      EFI_SUCCESS);
  // Must hold before Handles[0] is used below.
  ASSERT_EQ(Count, 1u);
  ASSERT_EQ(Bs.HandleProtocol(Handles[0], &EFI_DEVICE_PATH_PROTOCOL_GUID, &Found), EFI_SUCCESS);
  const auto *Node = static_cast<const UINT8 *>(Found);
  // The first ISA serial port: an ACPI node with the PNP0501 id, then a UART node.
  EXPECT_EQ(Node[0], ACPI_DEVICE_PATH);
  // The node has a four-byte header, then the 32-bit hardware id, low byte first. The id's upper
  // half, at bytes 6 and 7, is the product number.
  EXPECT_EQ(Node[6] | (Node[7] << 8), 0x0501);
  // The ACPI node is 12 bytes long, so the next node's type is at byte 12 and its subtype at byte
  // 13.
  EXPECT_EQ(Node[12], MESSAGING_DEVICE_PATH);
  EXPECT_EQ(Node[13], MSG_UART_DP);
  // LocateHandleBuffer allocated the array, and its caller has to free it.
  Bs.FreePool(Handles);
}

TEST_F(ConsoleFixture, ProtocolsRefuseForeignThisPointers) {
  Start("");
  ConsoleRecord Fake = *Record; // the same protocols in a record without the signature
  Fake.Signature = 0;
  // Calls the real function with the copy as This. Without the signature StateOf finds no console
  // state, so nothing is drawn.
  EXPECT_EQ(Fake.Output.OutputString(&Fake.Output, u"x"), EFI_INVALID_PARAMETER);
  EFI_INPUT_KEY Key;
  EXPECT_EQ(In()->ReadKeyStroke(nullptr, &Key), EFI_INVALID_PARAMETER);
}

} // namespace
