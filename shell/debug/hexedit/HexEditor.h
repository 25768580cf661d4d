// The hex editor's screen and key loop: the title bar on the top row, a data row for each line
// of 16 bytes (offset, digits, characters), the status bar on the bottom row; the cursor on
// hexadecimal digits, digit entry and the pointer with drag selection. The menu commands are in
// HexCommands.cpp.
#pragma once

#include "shell/debug/editorcommon/EditorScreen.h"
#include "shell/debug/hexedit/HexBuffer.h"
#include "uefi/protocol/SimplePointer.h"
#include "uefi/protocol/SimpleText.h"

struct HexMainEditorState {
  UINT8 ColorAttributes;
  HexPosition ScreenSize; // Row: rows, Column: columns
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInputEx;
  BOOLEAN MouseSupported;
  EFI_SIMPLE_POINTER_PROTOCOL *MouseInterface;
  INT32 MouseAccumulatorX;
  INT32 MouseAccumulatorY;
  UINTN SelectStart; // 1-based byte offsets, 0 unset
  UINTN SelectEnd;
};

extern HexMainEditorState HexMainEditor;
// Set by the Exit command; the key loop ends after its paint.
extern BOOLEAN HexEditorExit;

EFI_STATUS HexEditorStart();
VOID HexEditorStop();
VOID HexEditorPaint();
EFI_STATUS HexEditorRun();
VOID HexEditorSnapshot();

// The single way the cursor moves: to byte Column (1-based) of line Row, on its high digit when
// High.
VOID HexMoveCursorTo(UINTN Row, UINTN Column, BOOLEAN High);
VOID PaintHexArea();
VOID PaintHexTitle();

extern const MenuItem kHexEditMenuItems[];
extern const EditorCommand kHexEditControlKeys[];
