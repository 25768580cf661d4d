// Console text protocols: simple text input, input-ex with key notification, and simple text
// output with its mode record, attributes and box-drawing characters.
#pragma once

#include "uefi/SystemTable.h"

// Describes the tables and values used to read keys from a console and write text to it. Input
// comes in two forms: the plain protocol returns a scan code and a character, and the extended one
// adds shift and toggle state and can call back on chosen keys. Reads do not block, so a caller
// waits on the protocol's event and then reads. Output goes through one function table, whose Mode
// record shows the present text mode, colours and cursor. The constants are the values these calls
// exchange.
inline constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID = {
    0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID = {
    0xdd9e7534, 0x7762, 0x4698, {0x8c, 0x14, 0xf5, 0x85, 0x17, 0xa6, 0x25, 0xaa}};
inline constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = {
    0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// ---------------------------------------------------------------------------------------------
// Input
struct EFI_INPUT_KEY {
  // A key is reported by one of the two fields: a nonzero ScanCode comes with UnicodeChar 0, and a
  // printable key comes with SCAN_NULL. Test both, since either one being 0 does not mean that no
  // key was read.
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

inline constexpr UINT16 SCAN_NULL = 0x00;
inline constexpr UINT16 SCAN_UP = 0x01;
inline constexpr UINT16 SCAN_DOWN = 0x02;
inline constexpr UINT16 SCAN_RIGHT = 0x03;
inline constexpr UINT16 SCAN_LEFT = 0x04;
inline constexpr UINT16 SCAN_HOME = 0x05;
inline constexpr UINT16 SCAN_END = 0x06;
inline constexpr UINT16 SCAN_INSERT = 0x07;
inline constexpr UINT16 SCAN_DELETE = 0x08;
inline constexpr UINT16 SCAN_PAGE_UP = 0x09;
inline constexpr UINT16 SCAN_PAGE_DOWN = 0x0a;
// F1 to F12 are consecutive, so Fn is SCAN_F1 + n - 1; for F12 that is 0x0b + 11 = 0x16.
inline constexpr UINT16 SCAN_F1 = 0x0b;
inline constexpr UINT16 SCAN_F2 = 0x0c;
inline constexpr UINT16 SCAN_F3 = 0x0d;
inline constexpr UINT16 SCAN_F4 = 0x0e;
inline constexpr UINT16 SCAN_F5 = 0x0f;
inline constexpr UINT16 SCAN_F6 = 0x10;
inline constexpr UINT16 SCAN_F7 = 0x11;
inline constexpr UINT16 SCAN_F8 = 0x12;
inline constexpr UINT16 SCAN_F9 = 0x13;
inline constexpr UINT16 SCAN_F10 = 0x14;
inline constexpr UINT16 SCAN_F11 = 0x15;
inline constexpr UINT16 SCAN_F12 = 0x16;
inline constexpr UINT16 SCAN_ESC = 0x17;
// Lies outside the run that ends at SCAN_ESC (0x17), so a range check or table sized by that run
// misses it.
inline constexpr UINT16 SCAN_PAUSE = 0x48;

inline constexpr CHAR16 CHAR_NULL = 0x0000;
inline constexpr CHAR16 CHAR_BACKSPACE = 0x0008;
inline constexpr CHAR16 CHAR_TAB = 0x0009;
// On output this moves down a row and keeps the column, so a new line needs the carriage return as
// well.
inline constexpr CHAR16 CHAR_LINEFEED = 0x000A;
// The Enter key arrives as this character, not as a linefeed.
inline constexpr CHAR16 CHAR_CARRIAGE_RETURN = 0x000D;

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
using EFI_INPUT_RESET = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                             BOOLEAN ExtendedVerification);
using EFI_INPUT_READ_KEY = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                                EFI_INPUT_KEY *Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_INPUT_RESET Reset;
  // Returns EFI_NOT_READY when no key is pending; wait on WaitForKey first to avoid polling.
  EFI_INPUT_READ_KEY ReadKeyStroke;
  EFI_EVENT WaitForKey;
};

using EFI_KEY_TOGGLE_STATE = UINT8;
// Each field has its own valid bit, which has to be tested before the other bits: without it a 0
// means unknown, not released.
struct EFI_KEY_STATE {
  UINT32 KeyShiftState;
  EFI_KEY_TOGGLE_STATE KeyToggleState;
};
// Serves two purposes: ReadKeyStrokeEx fills it with a key that was pressed, and RegisterKeyNotify
// takes it as the pattern a key has to match.
struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
};

// Set along with the pressed bits, so left Control alone reads as 0x80000008. Test single bits
// with a mask; comparing the whole field with EFI_LEFT_CONTROL_PRESSED would fail. Left and right
// keys have separate bits, so a test for either side needs both.
inline constexpr UINT32 EFI_SHIFT_STATE_VALID = 0x80000000;
inline constexpr UINT32 EFI_RIGHT_SHIFT_PRESSED = 0x00000001;
inline constexpr UINT32 EFI_LEFT_SHIFT_PRESSED = 0x00000002;
inline constexpr UINT32 EFI_RIGHT_CONTROL_PRESSED = 0x00000004;
inline constexpr UINT32 EFI_LEFT_CONTROL_PRESSED = 0x00000008;
inline constexpr UINT32 EFI_RIGHT_ALT_PRESSED = 0x00000010;
inline constexpr UINT32 EFI_LEFT_ALT_PRESSED = 0x00000020;
inline constexpr UINT32 EFI_RIGHT_LOGO_PRESSED = 0x00000040;
inline constexpr UINT32 EFI_LEFT_LOGO_PRESSED = 0x00000080;
inline constexpr UINT32 EFI_MENU_KEY_PRESSED = 0x00000100;
inline constexpr UINT32 EFI_SYS_REQ_PRESSED = 0x00000200;

// The same scheme in 8 bits: Caps Lock on is reported as 0x80 | 0x04 = 0x84.
inline constexpr EFI_KEY_TOGGLE_STATE EFI_TOGGLE_STATE_VALID = 0x80;
// A request rather than a lock state: passed to SetState, it makes ReadKeyStrokeEx also return
// keys that change only the shift or toggle state. Such results have both ScanCode and UnicodeChar
// 0.
inline constexpr EFI_KEY_TOGGLE_STATE EFI_KEY_STATE_EXPOSED = 0x40;
inline constexpr EFI_KEY_TOGGLE_STATE EFI_SCROLL_LOCK_ACTIVE = 0x01;
inline constexpr EFI_KEY_TOGGLE_STATE EFI_NUM_LOCK_ACTIVE = 0x02;
inline constexpr EFI_KEY_TOGGLE_STATE EFI_CAPS_LOCK_ACTIVE = 0x04;

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;
using EFI_INPUT_RESET_EX = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                BOOLEAN ExtendedVerification);
using EFI_INPUT_READ_KEY_EX = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                   EFI_KEY_DATA *KeyData);
using EFI_SET_STATE = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                           EFI_KEY_TOGGLE_STATE *KeyToggleState);
using EFI_KEY_NOTIFY_FUNCTION = EFI_STATUS(EFIAPI *)(EFI_KEY_DATA *KeyData);
using EFI_REGISTER_KEYSTROKE_NOTIFY =
    EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                         EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction, VOID **NotifyHandle);
using EFI_UNREGISTER_KEYSTROKE_NOTIFY =
    EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *NotificationHandle);

// A separate table with its own event, not an extension of the plain input struct, so a pointer to
// one must not be cast to the other.
struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_INPUT_RESET_EX Reset;
  EFI_INPUT_READ_KEY_EX ReadKeyStrokeEx;
  EFI_EVENT WaitForKeyEx;
  // Takes the whole toggle state, so a lock bit left out is switched off, and
  // EFI_TOGGLE_STATE_VALID has to be included.
  EFI_SET_STATE SetState;
  // The handle stored in NotifyHandle is what UnregisterKeyNotify needs later. Keep it, and
  // unregister before the callback's code is unloaded, or a key press would call into freed
  // memory.
  EFI_REGISTER_KEYSTROKE_NOTIFY RegisterKeyNotify;
  EFI_UNREGISTER_KEYSTROKE_NOTIFY UnregisterKeyNotify;
};

// ---------------------------------------------------------------------------------------------
// Output
struct SIMPLE_TEXT_OUTPUT_MODE {
  // The number of modes, so valid mode numbers run from 0 to MaxMode - 1.
  INT32 MaxMode;
  // Signed here while QueryMode and SetMode take UINTN; a negative value turns into a huge mode
  // number when it is passed on unchecked.
  INT32 Mode;
  // The colours now in use, in the encoding SetAttribute takes. Save it before changing colours
  // and pass it back to restore them.
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
using EFI_TEXT_RESET = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                            BOOLEAN ExtendedVerification);
using EFI_TEXT_STRING = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                             const CHAR16 *String);
using EFI_TEXT_TEST_STRING = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                  const CHAR16 *String);
using EFI_TEXT_QUERY_MODE = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                 UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
using EFI_TEXT_SET_MODE = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                               UINTN ModeNumber);
using EFI_TEXT_SET_ATTRIBUTE = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                    UINTN Attribute);
using EFI_TEXT_CLEAR_SCREEN = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
using EFI_TEXT_SET_CURSOR_POSITION = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                          UINTN Column, UINTN Row);
using EFI_TEXT_ENABLE_CURSOR = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                    BOOLEAN Visible);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;
  EFI_TEXT_STRING OutputString;
  // Checks whether the characters of a string can be shown, without printing; useful before
  // relying on the box-drawing characters below.
  EFI_TEXT_TEST_STRING TestString;
  // Can fail for a number below MaxMode, since mode 1 is optional; a loop over the modes should
  // skip such a failure rather than stop.
  EFI_TEXT_QUERY_MODE QueryMode;
  // Also clears the screen and puts the cursor at column 0, row 0, so earlier output is lost.
  EFI_TEXT_SET_MODE SetMode;
  EFI_TEXT_SET_ATTRIBUTE SetAttribute;
  EFI_TEXT_CLEAR_SCREEN ClearScreen;
  // Column and Row count from 0: in an 80 by 25 mode the last cell is 79, 24.
  EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;
  EFI_TEXT_ENABLE_CURSOR EnableCursor;
  // Kept current by the firmware; callers read it and make changes through the functions above.
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};

// Attributes: foreground in bits 0-3, background in bits 4-6.
inline constexpr UINTN EFI_BLACK = 0x00;
inline constexpr UINTN EFI_BLUE = 0x01;
inline constexpr UINTN EFI_GREEN = 0x02;
inline constexpr UINTN EFI_CYAN = 0x03;
inline constexpr UINTN EFI_RED = 0x04;
inline constexpr UINTN EFI_MAGENTA = 0x05;
inline constexpr UINTN EFI_BROWN = 0x06;
inline constexpr UINTN EFI_LIGHTGRAY = 0x07;
// Both the intensity bit and, on its own, dark gray. Adding it to a base colour gives the light
// one: EFI_RED | EFI_BRIGHT = 0x0C, which is EFI_LIGHTRED.
inline constexpr UINTN EFI_BRIGHT = 0x08;
inline constexpr UINTN EFI_DARKGRAY = 0x08;
inline constexpr UINTN EFI_LIGHTBLUE = 0x09;
inline constexpr UINTN EFI_LIGHTGREEN = 0x0A;
inline constexpr UINTN EFI_LIGHTCYAN = 0x0B;
inline constexpr UINTN EFI_LIGHTRED = 0x0C;
inline constexpr UINTN EFI_LIGHTMAGENTA = 0x0D;
inline constexpr UINTN EFI_YELLOW = 0x0E;
inline constexpr UINTN EFI_WHITE = 0x0F;
// Background values are already shifted into place and are combined with a foreground by OR. They
// stop at light gray (0x70), because three bits leave no room for the intensity bit.
inline constexpr UINTN EFI_BACKGROUND_BLACK = 0x00;
inline constexpr UINTN EFI_BACKGROUND_BLUE = 0x10;
inline constexpr UINTN EFI_BACKGROUND_GREEN = 0x20;
inline constexpr UINTN EFI_BACKGROUND_CYAN = 0x30;
inline constexpr UINTN EFI_BACKGROUND_RED = 0x40;
inline constexpr UINTN EFI_BACKGROUND_MAGENTA = 0x50;
inline constexpr UINTN EFI_BACKGROUND_BROWN = 0x60;
inline constexpr UINTN EFI_BACKGROUND_LIGHTGRAY = 0x70;
// Background is an unshifted colour from the foreground list: white on blue is 0x0F | (0x01 << 4)
// = 0x1F. Passing EFI_BACKGROUND_BLUE instead would shift twice and give 0x100. Nothing is masked,
// so a background above 0x07 spills past bit 6.
constexpr UINTN EFI_TEXT_ATTR(UINTN Foreground, UINTN Background) {
  return Foreground | (Background << 4);
}

// Single UTF-16 units, not strings: to print one, place it in a buffer with a terminating
// CHAR_NULL.
inline constexpr CHAR16 BOXDRAW_HORIZONTAL = 0x2500;
inline constexpr CHAR16 BOXDRAW_VERTICAL = 0x2502;
// Corner names give the directions the strokes run, not the position in a box: down and right is
// the top left corner.
inline constexpr CHAR16 BOXDRAW_DOWN_RIGHT = 0x250c;
inline constexpr CHAR16 BOXDRAW_DOWN_LEFT = 0x2510;
inline constexpr CHAR16 BOXDRAW_UP_RIGHT = 0x2514;
inline constexpr CHAR16 BOXDRAW_UP_LEFT = 0x2518;
// Tees follow the same naming: a vertical line with a branch to the right belongs on the left edge
// of a box.
inline constexpr CHAR16 BOXDRAW_VERTICAL_RIGHT = 0x251c;
inline constexpr CHAR16 BOXDRAW_VERTICAL_LEFT = 0x2524;
inline constexpr CHAR16 BOXDRAW_DOWN_HORIZONTAL = 0x252c;
inline constexpr CHAR16 BOXDRAW_UP_HORIZONTAL = 0x2534;
inline constexpr CHAR16 BOXDRAW_VERTICAL_HORIZONTAL = 0x253c;
// Only the straight double lines are defined here, without matching corners or tees.
inline constexpr CHAR16 BOXDRAW_DOUBLE_HORIZONTAL = 0x2550;
inline constexpr CHAR16 BOXDRAW_DOUBLE_VERTICAL = 0x2551;
inline constexpr CHAR16 BLOCKELEMENT_FULL_BLOCK = 0x2588;
inline constexpr CHAR16 BLOCKELEMENT_LIGHT_SHADE = 0x2591;
inline constexpr CHAR16 GEOMETRICSHAPE_UP_TRIANGLE = 0x25b2;
inline constexpr CHAR16 GEOMETRICSHAPE_RIGHT_TRIANGLE = 0x25ba;
inline constexpr CHAR16 GEOMETRICSHAPE_DOWN_TRIANGLE = 0x25bc;
inline constexpr CHAR16 GEOMETRICSHAPE_LEFT_TRIANGLE = 0x25c4;
inline constexpr CHAR16 ARROW_UP = 0x2191;
inline constexpr CHAR16 ARROW_DOWN = 0x2193;
