// The menu rows of the form being presented: one per statement that is shown, three for a date
// or a time (one per field), nested statements under theirs; their prompt widths, heights,
// selectability, attributes and drawing.
#pragma once

#include "uefi/protocol/FormRendering.h"

inline constexpr UINT64 kMenuRowSignature = SIGNATURE_32('u', 'i', 'm', 'm');

struct MenuRowRecord {
  UINT64 Signature;
  ListLink Link;
  EFI_HII_HANDLE Handle;
  FormViewStatement *Statement;
  UINT64 Row;          // 0: not laid out yet
  UINT64 Column;       // prompt column
  UINT64 OptionColumn; // value column
  CHAR16 *Description; // the prompt, owned
  UINT64 Skip;         // height in lines
  UINT64 Sequence;     // the part of a date or time
  UINT8 GrayOut;
  UINT8 ReadOnly;
  UINT8 Nested;
};

// The list the rows of the current form live in (its head).
ListLink *MenuRows();

// Fills the list from the current form; FreeMenuRows empties it.
void BuildMenuRows();
void FreeMenuRows();

UINT8 RowOpCode(const MenuRowRecord *Row);
bool IsDateOrTime(const MenuRowRecord *Row);

// The prompt column's width of Row and the columns (Gap) between the prompt and what follows.
UINT16 GetPromptWidth(const MenuRowRecord *Row, UINT16 *Gap);

// Brings Row's height up to date from its value text.
void UpdateRowSkip(MenuRowRecord *Row);

BOOLEAN IsSelectableRow(const MenuRowRecord *Row);

// Draws Row at its Row, Column and OptionColumn: SkipLines of it scrolled off above, nothing
// below LastLine; highlighted or not; UpdateHeight grows its height as lines are drawn.
EFI_STATUS DisplayOneRow(MenuRowRecord *Row, UINTN Indent, UINTN BeginColumn, UINTN SkipLines,
                         UINTN LastLine, BOOLEAN Highlight, BOOLEAN UpdateHeight);

// Not selected: the value text of Row's statement in *Text (a new pool string the caller frees,
// or NULL for a statement without one); a one-of or ordered-list value its options do not
// account for shows the mismatch dialog and hands the corrected value to the browser
// (EFI_NOT_FOUND, KeepHighlight set) unless SkipErrorValue. Selected: edits the value; success
// leaves the new value in the input record.
EFI_STATUS ProcessOptions(MenuRowRecord *Row, BOOLEAN Selected, CHAR16 **Text,
                          BOOLEAN SkipErrorValue);

// Adjust modes of the value editors: typed entry, '+' and '-'.
inline constexpr UINT8 kAdjustInteractive = 0;
inline constexpr UINT8 kAdjustIncrease = 3;
inline constexpr UINT8 kAdjustDecrease = 4;

// The adjust mode the next ProcessOptions(Selected) runs its editor in.
void SetAdjustMode(UINT8 Mode);

// The numeric editor of a numeric, date or time row; success leaves the value in the input.
EFI_STATUS EditNumericValue(MenuRowRecord *Row, UINT8 AdjustMode);

// The selection pop-up of a one-of or ordered-list row; success leaves the choice in the input.
EFI_STATUS RunSelectionPopup(MenuRowRecord *Row);

// The string editor of a string row, and the password flow of a password row; success leaves
// the new text in the input record.
EFI_STATUS EditString(MenuRowRecord *Row);
EFI_STATUS RunPasswordFlow(MenuRowRecord *Row);
