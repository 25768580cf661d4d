// What the decoration library's files share: the library strings and the console's size.
#pragma once

#include "formrender/decoration/Decoration.h"
#include "formrender/decoration/DecorationStrings.h"

namespace decoration {

// Library string Id (2..19), loaded by the constructor; "!" when it was missing.
const CHAR16 *Text(EFI_STRING_ID Id);

// The console's current mode's size; 80 x 25 when the console cannot say.
void ConsoleSize(UINTN &Columns, UINTN &Rows);

// The screen the decoration draws on (filled from the console when still empty).
EFI_SCREEN_DESCRIPTOR &LibraryScreen();

// Columns of Text as printed: wide characters (after the wide marker) count two, markers none.
UINTN DisplayWidth(const CHAR16 *Text);

} // namespace decoration
