// What the console's files share: the record behind the protocols images see, the console's
// state, where keys come from, and each protocol's install function.
#pragma once

#include "platform/console/Screen.h"
#include "platform/core/Records.h"
#include "platform/ports/Uart16550.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/SerialIo.h"
#include "uefi/protocol/SimplePointer.h"
#include "uefi/protocol/SimpleText.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::console {

// Where keys come from: the terminal, a pipe on standard input, a key script.
class KeySource {
public:
  virtual ~KeySource() = default;
  // The next key that has arrived; false when none has. Never blocks.
  virtual bool Next(EFI_KEY_DATA &Key) = 0;
  // The next key for a poll on a clock tick, while the image may be busy and read nothing.
  virtual bool NextOnTick(EFI_KEY_DATA &Key) { return Next(Key); }
  // true: the next key is only taken once the previous one was read (a script presses its keys
  // as the image reads them; a terminal delivers what was typed).
  virtual bool Paced() const { return false; }
  // The platform is idle for at most Ns: wait that long for input (or return at once). True
  // when input may have come.
  virtual bool Wait(uint64_t Ns) {
    (void)Ns;
    return false;
  }
};

struct KeyNotify {
  static constexpr uint32_t kSignature = 0x746f6e6b; // "knot"
  uint32_t Signature = kSignature;
  EFI_KEY_DATA Key{};
  EFI_KEY_NOTIFY_FUNCTION Function = nullptr;
};

struct ConsoleState;

// An ISA serial port's device path: Acpi(PNP0501,UID)/Uart(BAUD,8,N,1).
#pragma pack(push, 1)
struct SerialPortPath {
  EFI_DEVICE_PATH_PROTOCOL Acpi;
  UINT32 Hid;
  UINT32 Uid;
  EFI_DEVICE_PATH_PROTOCOL Uart;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;   // 1: none
  UINT8 StopBits; // 1: one
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(SerialPortPath) == 12 + 19 + 4);

SerialPortPath MakeSerialPortPath(UINT32 Uid);

// A serial port: its serial I/O protocol over one UART, and its device path.
struct SerialDevice {
  static constexpr uint32_t kSignature = 0x6c697273; // "sril"
  uint32_t Signature = 0;
  EFI_SERIAL_IO_PROTOCOL Serial{};
  SERIAL_IO_MODE Mode{};
  UINT32 Control = 0; // the writable control bits
  Uart16550 *Uart = nullptr;
  // Called after the line settings changed (a port's device path follows them); may be null.
  void (*SettingsChanged)(SerialDevice &D) = nullptr;
};

// Fills D's protocol for Uart, in the UART's default settings.
void InitSerialDevice(SerialDevice &D, Uart16550 &Uart);

// The protocol instances of the console; standard layout, so that each protocol pointer leads
// back to the record.
struct ConsoleRecord {
  static constexpr uint32_t kSignature = 0x736e6f63; // "cons"
  uint32_t Signature;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Output;
  SIMPLE_TEXT_OUTPUT_MODE OutputMode;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Input;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL InputEx;
  EFI_SIMPLE_POINTER_PROTOCOL Pointer;
  EFI_SIMPLE_POINTER_MODE PointerMode;
  ConsoleState *State;
};

struct ModeSize {
  int Columns = 0;
  int Rows = 0;
  bool Supported = false;
  bool Fits = true; // a display's mode: it fits the terminal, when the console is on one
  // A display's mode: the resolution it needs.
  uint32_t NeedWidth = 0;
  uint32_t NeedHeight = 0;
};

struct ConsoleState {
  ConsoleRecord Record{};
  Screen Scr;
  std::vector<ModeSize> Modes;
  size_t OwnModes = 0; // the first modes, which do not depend on a display
  // The display's modes, of which those its resolution allows follow the console's own.
  std::vector<ModeSize> DisplayModes;
  ScreenRenderer *Renderer = nullptr;  // draws on the terminal; null otherwise
  std::function<void()> FlushRenderer; // after each output call
  bool EchoPlain = false;              // output text also goes to standard output as written
  KeySource *Keys = nullptr;           // null: no input
  std::deque<EFI_KEY_DATA> Queue;      // keys that arrived and were not read yet
  std::vector<std::unique_ptr<KeyNotify>> Notifies;
  std::vector<std::pair<const KeyNotify *, EFI_KEY_DATA>> PendingNotifies;
  EFI_KEY_TOGGLE_STATE Toggle = EFI_TOGGLE_STATE_VALID;
  EFI_EVENT NotifyEvent = nullptr; // runs the key notifications at TPL_CALLBACK
  // A pointer state from the key script that the image has not read yet (Pending), or has read
  // but not yet come back for (Held): the script waits in both cases, so that what follows in it
  // sees the movement handled.
  bool PointerPending = false;
  bool PointerHeld = false;
  EFI_SIMPLE_POINTER_STATE PointerState{};
};

// The state behind a protocol pointer (Member names which of the record's protocols it is), or
// null when it is not one of the console's.
template <auto Member, typename Protocol> ConsoleState *StateOf(Protocol *This) {
  ConsoleRecord *R = RecordFromInterface<ConsoleRecord, Member, ConsoleRecord::kSignature>(This);
  return R != nullptr ? R->State : nullptr;
}

// Each fills its protocol in the record (and, for input, creates its events).
void InstallTextOutput(ConsoleState &S);
void InstallTextInput(ConsoleState &S, EFI_BOOT_SERVICES &Bs);
// Puts the debug UART's serial I/O on a handle of its own, Acpi(PNP0501,0)/Uart(115200,8,N,1).
void InstallSerialHandle(EFI_BOOT_SERVICES &Bs);
// Instead of that handle: one ISA serial port per UID in Uids, in that order, each with a
// terminal console on a child handle (SerialPorts.cpp).
void InstallSerialPorts(const std::vector<uint32_t> &Uids, EFI_BOOT_SERVICES &Bs);
void InstallSimplePointer(ConsoleState &S, EFI_BOOT_SERVICES &Bs);
// Writes the console variables from the text inputs and outputs there are, and keeps the
// device lists up to date as more appear (ConsoleVariables.cpp).
void StartConsoleVariables(EFI_BOOT_SERVICES &Bs, EFI_RUNTIME_SERVICES &Rt);

// Takes the keys that have arrived into the queue and queues their notifications (OnTick: the
// poll of a clock tick).
void PollKeys(ConsoleState &S, bool OnTick = false);

// True when a registration matches a key: same scan code and character, and the same shift and
// toggle states where the registration marks them valid.
bool KeyNotifyMatches(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Key);

} // namespace platform::console
