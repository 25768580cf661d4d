// The text editor's screen and key loop: the title bar on the top row, R - 2 rows of text, the
// status bar on the bottom row; the cursor and view rules, the keys that edit the text and the
// mouse. The menu commands are in EditCommands.cpp.
#pragma once

#include "shell/debug/edit/FileBuffer.h"
#include "shell/debug/editorcommon/EditorScreen.h"
#include "uefi/protocol/SimplePointer.h"
#include "uefi/protocol/SimpleText.h"

struct MainEditorState {
  UINT8 ColorAttributes;
  TextPosition ScreenSize; // Row: rows, Column: columns of the text mode
  TextLine *CutLine;       // the clipboard, owned by the editor
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInputEx;
  BOOLEAN MouseSupported;
  EFI_SIMPLE_POINTER_PROTOCOL *MouseInterface;
  INT32 MouseAccumulatorX;
  INT32 MouseAccumulatorY;
};

extern MainEditorState MainEditor;
// Set by the Exit command; the key loop ends after its paint.
extern BOOLEAN EditorExit;

EFI_STATUS TextEditorStart();
VOID TextEditorStop();
VOID TextEditorPaint();
// The key loop until Exit: its last status, or EFI_OUT_OF_RESOURCES when memory ran out.
EFI_STATUS TextEditorRun();

// Moves the cursor to the existing line NewRow and its column NewCol (1 to Size + 1),
// scrolling the view only as far as needed.
VOID MoveCursorTo(UINTN NewRow, UINTN NewCol);
EFI_STATUS PaintTextArea();
VOID PlaceCursor();
// Paints the title bar from the buffer's state.
VOID PaintTitleBar();

// The edit tables: function keys and Ctrl-letter commands (EditCommands.cpp).
extern const MenuItem kEditMenuItems[];
extern const EditorCommand kEditControlKeys[];
