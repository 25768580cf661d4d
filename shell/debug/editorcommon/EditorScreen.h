// The screen pieces both full-screen editors share: the title bar (top row), the status bar and
// the prompt line (bottom row), and the dispatch of function keys and Ctrl-letter keys to an
// editor's commands. Each piece is one instance for the module, since one editor runs at a time;
// rows are 1-based here (row 1 is the top screen row), LastRow and LastColumn the screen's row
// and column counts. Nothing draws a menu: each editor's help screen lists the keys.
#pragma once

#include "uefi/protocol/SimpleText.h"

// The file types both editors show on the title bar.
enum EditorFileType : UINT32 {
  kFileTypeNone = 0,
  kFileTypeAscii = 1,
  kFileTypeUcs2 = 2,
  kFileTypeDiskBuffer = 3,
  kFileTypeMemBuffer = 4,
  kFileTypeFileBuffer = 5,
};

// A command of an editor: no arguments, a status.
using EditorCommand = EFI_STATUS (*)();

// A function-key item: F1 runs the first item of a table, F2 the second, and so on; a table ends
// with an item without a handler. The names are for the reader of the table.
struct MenuItem {
  const CHAR16 *Name;
  const CHAR16 *KeyLabel;
  EditorCommand Handler;
};

// The Ctrl-letter commands: slot N (1 to 26) for Ctrl and the N-th letter; NULL for none.
inline constexpr UINTN kControlKeySlots = 27;

// A row or column of the status bar that hides the cursor position.
inline constexpr UINTN kHiddenPosition = ~UINTN(0);

// The bar attribute for console attribute Attribute: background and foreground exchanged (the
// low three bits of the foreground become the background).
UINTN InverseAttribute(UINTN Attribute);

// TRUE when ShiftState reports a modifier that changes what a key means: Ctrl, Alt, logo, menu
// or SysReq. Shift does not count: it only chose the character.
BOOLEAN HasCommandModifier(UINT32 ShiftState);

// TRUE when ShiftState reports Ctrl and nothing but Ctrl (either key).
BOOLEAN IsOnlyControl(UINT32 ShiftState);

// The control-key slot Key selects: its character when no modifier is reported (a console that
// sends Ctrl-letter as 0x01-0x1A), else the letter pressed with Ctrl alone. 0 when it selects
// none.
UINTN ControlKeySlot(const EFI_KEY_DATA &Key);

// Prints Count characters of Text at Column and Row as they are ("%" included), then blanks up
// to Width columns.
VOID PrintLiteralAt(INTN Column, INTN Row, const CHAR16 *Text, UINTN Count, UINTN Width);

// Reads a key for an editor from Input: EFI_SUCCESS with *Key, or the read's error. The shell
// pauses its output when Ctrl-S arrives; in an editor Ctrl-S is the save command, so a key the
// editor reads ends that pause (the editor's drawing would otherwise wait for, and swallow, the
// next key).
EFI_STATUS ReadEditorKey(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input, EFI_KEY_DATA *Key);

// Title bar. Open keeps a copy of Prefix (empty for NULL): EFI_OUT_OF_RESOURCES without one.
EFI_STATUS TitleBarOpen(const CHAR16 *Prefix);
VOID TitleBarClose();
// Draws row 1: the prefix, the name after FileName's last '\' in a 23-column field, the type
// with "ReadOnly" for text files or the offset and size for disk and memory ranges, and
// "Modified". Nothing after the prefix for a NULL FileName.
VOID TitleBarPaint(const CHAR16 *FileName, UINT32 FileType, BOOLEAN ReadOnly, BOOLEAN Modified,
                   UINTN LastColumn, UINTN LastRow, UINTN Offset, UINTN Size);

// Status bar: the last message of a command until the next key press that posts none, the
// cursor position and the insert mode.
EFI_STATUS StatusBarOpen();
VOID StatusBarClose();
// Keeps a copy of Text as the message: EFI_OUT_OF_RESOURCES (and no message) without one.
EFI_STATUS StatusBarPost(const CHAR16 *Text);
// The message, owned by the bar.
const CHAR16 *StatusBarText();
VOID StatusBarMarkDirty();
BOOLEAN StatusBarIsDirty();
// Draws row LastRow when a message was posted or the bar was marked dirty (a dirty bar without a
// new message drops the old one). Row or Column kHiddenPosition hides the position.
VOID StatusBarPaint(UINTN LastRow, UINTN LastColumn, UINTN Row, UINTN Column, BOOLEAN InsertMode);

// Prompt line, on the status bar's row while a command asks. Ask in this order: SetPrompt,
// SetLimit, Ask, then read Answer.
VOID PromptLineOpen(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInputEx);
VOID PromptLineClose();
// The prompt becomes Text and one blank.
EFI_STATUS PromptLineSetPrompt(const CHAR16 *Text);
// A fresh, empty answer of at most MaxChars characters.
EFI_STATUS PromptLineSetLimit(UINTN MaxChars);
// Shows the prompt and reads an answer: EFI_SUCCESS when confirmed (Enter), EFI_NOT_READY for
// ESC (the answer empty). A prompt holding "Yes/No" takes one character without echo.
EFI_STATUS PromptLineAsk(UINTN LastRow, UINTN LastColumn);
// The answer, owned by the prompt line until the next SetLimit.
const CHAR16 *PromptLineAnswer();

// Asks Question (a "Yes/No" question) until the first letter of the answer, upper-cased, is one
// of Letters: EFI_SUCCESS with it in *Choice; EFI_NOT_READY for ESC; EFI_OUT_OF_RESOURCES.
EFI_STATUS PromptLineChoose(const CHAR16 *Question, const CHAR16 *Letters, UINTN LastRow,
                            UINTN LastColumn, CHAR16 *Choice);

// Menu dispatch. Load keeps a copy of Items up to the first item without a handler.
EFI_STATUS MainMenuLoad(const MenuItem *Items);
VOID MainMenuUnload();
// Remembers the editor's table of kControlKeySlots commands (not copied).
VOID ControlKeysLoad(const EditorCommand *Table);
// Runs the item of function key Key and returns its status; a key beyond the table posts
// "Unknown Command" (EFI_SUCCESS).
EFI_STATUS MainMenuRunFunctionKey(const EFI_INPUT_KEY &Key);
// Runs the Ctrl-letter command of Key: EFI_NOT_FOUND when Key is none, else EFI_SUCCESS whatever
// the command returned.
EFI_STATUS MainMenuRunControlKey(const EFI_KEY_DATA &Key);

// The help screen: Lines (Count of them) in the highlight colour from screen row 1 down, then
// keys are read until Ctrl-W. The editor repaints its text area afterwards.
VOID ShowEditorHelp(const CHAR16 *const *Lines, UINTN Count);
