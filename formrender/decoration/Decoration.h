// The form renderer's screen decoration: the screen and the form area, front-page recognition
// and its banner, the title and footer frames, key help, hot-key help, the status indicators,
// the modal dialog box, the key wait and printing with glyph widths.
//
// The screen is the console's current mode, or the area the browser's caller allowed; every
// drawing routine keeps inside the console's own screen, so that nothing it prints scrolls.
#pragma once

#include "uefi/protocol/FormRendering.h"

// Colour roles.
inline constexpr UINTN kPopupAttribute = 0x17;
inline constexpr UINTN kInputAttribute = 0x07;
inline constexpr UINTN kSelectionAttribute = 0x3F;
inline constexpr UINTN kArrowAttribute = 0x7C;
inline constexpr UINTN kMoreAttribute = 0x7E;
inline constexpr UINTN kHelpAttribute = 0x71;
inline constexpr UINTN kGrayOutAttribute = 0x78;
inline constexpr UINTN kFieldAttribute = 0x07;
inline constexpr UINTN kNormalAttribute = 0x70;
inline constexpr UINTN kSubtitleAttribute = 0x71;
inline constexpr UINTN kBannerAttribute = 0x71;
inline constexpr UINTN kFrameAttribute = 0x1F;
inline constexpr UINTN kErrorIndicatorAttribute = 0x0C;
inline constexpr UINTN kChangedIndicatorAttribute = 0x0E;

// The wide-glyph bit of a text attribute.
inline constexpr UINTN kWideAttribute = 0x80;

// Page kinds.
inline constexpr UINT16 kNormalPage = 1;
inline constexpr UINT16 kFrontPage = 2;

// Status indicators of UpdateStatusBar.
inline constexpr UINTN kInputErrorIndicator = 1;
inline constexpr UINTN kSettingsChangedIndicator = 2;

// Glyph markers inside printed text: what follows is narrow, or wide (two columns).
inline constexpr CHAR16 kNarrowMarker = 0xFFF0;
inline constexpr CHAR16 kWideMarker = 0xFFF1;

// Prints at the cursor instead of a column.
inline constexpr UINTN kAtCursor = UINTN(-1);
// A width without a limit or padding.
inline constexpr UINTN kNoWidth = UINTN(-1);

struct DecorationScreen {
  EFI_SCREEN_DESCRIPTOR Screen;
  UINT64 FooterHeight;
  UINT16 PageKind;
};

// The screen, footer height and page kind of the last page frame.
const DecorationScreen &CurrentDecoration();

// Works out the screen (checking the area Form's caller allowed), the page kind and the form
// area, then draws the frame: the banner of a front page, the title and footer boxes of a
// normal form, the settings-changed indicator. A modal form only gets the screen cleared.
// EFI_INVALID_PARAMETER for NULL arguments or an impossible caller area (nothing drawn).
EFI_STATUS DrawPageFrame(FormViewData *Form, EFI_SCREEN_DESCRIPTOR *FormArea);

// The key help of Statement (NULL: none) in the footer, and the hot-key help unless Selected.
void RefreshKeyHelp(FormViewData *Form, FormViewStatement *Statement, BOOLEAN Selected);

// Shows or blanks the input-error or settings-changed indicator on the status row.
void UpdateStatusBar(UINTN Kind, BOOLEAN State);

// A modal box with Count lines centred on the screen; with Key, waits for a key and returns it.
// An empty line is a blank row; a line starting with a space is drawn as an input line.
void ShowDialogLines(EFI_INPUT_KEY *Key, const CHAR16 *const *Lines, UINTN Count);

template <typename... Texts> void ShowDialogBox(EFI_INPUT_KEY *Key, Texts... Lines) {
  const CHAR16 *All[] = {Lines...};
  ShowDialogLines(Key, All, sizeof...(Lines));
}

// Sets Attribute and blanks the columns LeftColumn..RightColumn of rows TopRow..BottomRow
// (both ends included, cut to the console's screen); the cursor ends at (LeftColumn, TopRow).
void ClearLines(UINTN LeftColumn, UINTN RightColumn, UINTN TopRow, UINTN BottomRow,
                UINTN Attribute);

// Prints String as text (never as a format) at Column, Row (kAtCursor: at the cursor), cut and
// padded with blanks to Width columns (kNoWidth: neither); returns the characters printed.
UINTN PrintStringAt(UINTN Column, UINTN Row, const CHAR16 *String, UINTN Width);
UINTN PrintAt(UINTN Column, UINTN Row, const CHAR16 *String);
UINTN PrintCharAt(UINTN Column, UINTN Row, CHAR16 Char);
// Formats Format (the renderer's own formats only) and prints it as PrintStringAt does.
UINTN EFIAPI PrintAtWithWidth(UINTN Width, UINTN Column, UINTN Row, const CHAR16 *Format, ...);

// The next display line of String from *Index at LineWidth columns, in a new pool string (*Line)
// that starts with the glyph marker in force; *GlyphWidth (1 narrow, 2 wide) and *Index move on
// past the line and one separator (a space, LF, CR, or a CR/LF or LF/CR pair). The result is the
// line's characters + 2; 0 at the end of the text (or for NULL, a zero width or glyph width).
UINT16 GetLineByWidth(const CHAR16 *String, UINT16 LineWidth, UINT16 *GlyphWidth, UINTN *Index,
                      CHAR16 **Line);

// (columns + 1) x 2 of String with wide characters counted twice; 0 for NULL.
UINTN GetStringDisplayWidth(const CHAR16 *String);

// How many display lines String takes at LineWidth columns; at least 1.
UINTN CountDisplayLines(const CHAR16 *String, UINT16 LineWidth);

// The console's current mode's size (80 x 25 when the console cannot say).
void ConsoleScreenSize(UINTN &Columns, UINTN &Rows);

// Reads a key, waiting on the console's WaitForKey while none is there.
EFI_INPUT_KEY WaitForKey();

BOOLEAN IsNotFrontPage();
UINT64 GetFormExitTimeout();

// Attribute 0x07, the screen cleared, and the next page frame repaints everything.
void ClearScreenRepaint();

// Asks whether to save before leaving: ESC gives BROWSER_ACTION_NONE, Y submit, N discard.
UINTN DecorationAskSaveChanges();

// Library constructor and destructor: the library's strings and the blank string.
EFI_STATUS EFIAPI DecorationConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DecorationDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
