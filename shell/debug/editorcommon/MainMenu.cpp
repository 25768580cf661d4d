// The key dispatch of the editors: function keys run the items of a table by position, Ctrl and
// a letter (or the control character a console sends for it) run the command in that letter's
// slot; and the help screen, which waits for Ctrl-W.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/ShellState.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/debug/editorcommon/EditorScreen.h"

namespace {

constexpr UINT32 kControlBits = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
constexpr UINT32 kCommandModifiers = kControlBits | EFI_LEFT_ALT_PRESSED | EFI_RIGHT_ALT_PRESSED |
                                     EFI_LEFT_LOGO_PRESSED | EFI_RIGHT_LOGO_PRESSED |
                                     EFI_MENU_KEY_PRESSED | EFI_SYS_REQ_PRESSED;
constexpr UINTN kHelpWidth = 60;

// Items is a pool copy released here. ControlKeys points to the caller's table, which must stay
// valid while keys are dispatched.
struct MainMenuState {
  MenuItem *Items = nullptr;
  UINTN Count = 0;
  const EditorCommand *ControlKeys = nullptr;
};
MainMenuState gMenu;

// No modifier reported: the shift state is not valid or holds nothing but its valid bit.
BOOLEAN NoModifierReported(UINT32 ShiftState) {
  return ShiftState == 0 || ShiftState == EFI_SHIFT_STATE_VALID;
}

} // namespace

BOOLEAN HasCommandModifier(UINT32 ShiftState) {
  return (ShiftState & EFI_SHIFT_STATE_VALID) != 0 && (ShiftState & kCommandModifiers) != 0;
}

BOOLEAN IsOnlyControl(UINT32 ShiftState) {
  // The last test refuses any further modifier: Ctrl+Shift fails here, although HasCommandModifier
  // ignores Shift.
  return (ShiftState & EFI_SHIFT_STATE_VALID) != 0 && (ShiftState & kControlBits) != 0 &&
         (ShiftState & ~(EFI_SHIFT_STATE_VALID | kControlBits)) == 0;
}

UINTN ControlKeySlot(const EFI_KEY_DATA &Key) {
  CHAR16 Char = Key.Key.UnicodeChar;
  if (NoModifierReported(Key.KeyState.KeyShiftState)) {
    // The character is the slot: 0x13 is 19, the slot of S. Enter (0x0D), Tab (0x09) and Backspace
    // (0x08) therefore select slots 13, 9 and 8, and a command placed there runs on those keys
    // too. A key without a character gives 0.
    return Char <= 0x1A ? Char : 0;
  }
  if (!IsOnlyControl(Key.KeyState.KeyShiftState)) {
    return 0;
  }
  // Consoles may report the letter in either case, so both ranges map to the same slots: u's' -
  // u'a' + 1 is 19, and so is the capital.
  if (Char >= u'a' && Char <= u'z') {
    return UINTN(Char - u'a' + 1);
  }
  if (Char >= u'A' && Char <= u'Z') {
    return UINTN(Char - u'A' + 1);
  }
  return 0;
}

EFI_STATUS ReadEditorKey(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input, EFI_KEY_DATA *Key) {
  EFI_STATUS Status = Input->ReadKeyStrokeEx(Input, Key);
  if (!EFI_ERROR(Status)) {
    // Only a key actually read ends the pause; a failed read leaves it as it was.
    CurrentShellState.Paused = FALSE;
  }
  return Status;
}

EFI_STATUS MainMenuLoad(const MenuItem *Items) {
  ReleasePool(gMenu.Items);
  // The count drops to 0 before the allocation, so after a failed load the table is empty and
  // function keys report an unknown command.
  gMenu.Count = 0;
  UINTN Count = 0;
  while (Items != nullptr && Items[Count].Handler != nullptr) {
    ++Count;
  }
  // The extra zeroed item keeps the request above zero bytes for an empty table, so NULL here
  // means that memory ran out.
  gMenu.Items = static_cast<MenuItem *>(ObtainZeroedPool((Count + 1) * sizeof(MenuItem)));
  if (gMenu.Items == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Count != 0) {
    MoveBytes(gMenu.Items, Items, Count * sizeof(MenuItem));
  }
  gMenu.Count = Count;
  return EFI_SUCCESS;
}

VOID MainMenuUnload() {
  ReleasePool(gMenu.Items);
  gMenu.Items = nullptr;
  gMenu.Count = 0;
}

VOID ControlKeysLoad(const EditorCommand *Table) {
  gMenu.ControlKeys = Table;
}

EFI_STATUS MainMenuRunFunctionKey(const EFI_INPUT_KEY &Key) {
  // The subtraction is signed because keys such as the arrows have scan codes below SCAN_F1 and
  // must give a negative index. F3 gives 2, the third item.
  INTN Index = INTN(Key.ScanCode) - INTN(SCAN_F1);
  if (Index >= 0 && UINTN(Index) < gMenu.Count) {
    return gMenu.Items[Index].Handler();
  }
  StatusBarPost(u"Unknown Command");
  return EFI_SUCCESS;
}

EFI_STATUS MainMenuRunControlKey(const EFI_KEY_DATA &Key) {
  UINTN Slot = ControlKeySlot(Key);
  // Slot 0 is refused before the table is touched. ControlKeySlot returns at most 26, so the index
  // stays inside a table of kControlKeySlots entries.
  if (Slot == 0 || gMenu.ControlKeys == nullptr || gMenu.ControlKeys[Slot] == nullptr) {
    return EFI_NOT_FOUND;
  }
  gMenu.ControlKeys[Slot]();
  return EFI_SUCCESS;
}

VOID ShowEditorHelp(const CHAR16 *const *Lines, UINTN Count) {
  CHAR16 Padded[kHelpWidth + 1];
  for (UINTN Row = 0; Row < Count; ++Row) {
    UINTN At = 0;
    // Stopping at either limit lets the next test tell the cases apart: a line of exactly 60
    // characters ends at its terminator and uses Padded, while one of 61 is printed from its own
    // string.
    for (; Lines[Row][At] != u'\0' && At < kHelpWidth; ++At) {
      Padded[At] = Lines[Row][At];
    }
    // Key-table lines wider than the field keep their own length.
    const CHAR16 *Text = Lines[Row][At] != u'\0' ? Lines[Row] : Padded;
    // The blanks overwrite text that was already on the row behind a shorter line.
    while (At < kHelpWidth) {
      Padded[At++] = u' ';
    }
    Padded[kHelpWidth] = u'\0';
    // Print rows count from 0, so Row + 1 leaves the title bar in place.
    PrintFormattedAt(0, INTN(Row + 1), u"%E%s%N", Text);
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input = nullptr;
  // Without the extended input protocol there is no key to wait for, so the help screen returns at
  // once.
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ModuleSystemTable->ConsoleInHandle,
                                                   &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Input)))) {
    return;
  }
  for (;;) {
    UINTN Index = 0;
    ModuleBootServices->WaitForEvent(1, &Input->WaitForKeyEx, &Index);
    EFI_KEY_DATA Key = {};
    // The event can fire without a key to deliver, so a failed read goes back to waiting.
    if (EFI_ERROR(ReadEditorKey(Input, &Key))) {
      continue;
    }
    // W is letter 23, so this accepts both Ctrl with W and the bare control character 0x17.
    if (ControlKeySlot(Key) == UINTN(u'W' - u'A' + 1)) {
      return;
    }
  }
}
