// Blanking a screen row in chunks, never writing the last cell of the screen (which would
// scroll the console).
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/debug/common/Debug1Support.h"

namespace {

constexpr UINTN kBlankChunk = 199;

} // namespace

VOID BlankScreenRow(UINTN Row, UINTN Width, UINTN LastRow) {
  if (Row == 0) {
    Row = 1;
  }
  CHAR16 Blanks[kBlankChunk + 1];
  for (UINTN Start = 0; Start < Width; Start += kBlankChunk) {
    UINTN Count = Width - Start;
    if (Count > kBlankChunk) {
      Count = kBlankChunk;
    } else if (Row == LastRow) {
      // The chunk that reaches the final column stops one short of it on the last row.
      --Count;
    }
    for (UINTN Index = 0; Index < Count; ++Index) {
      Blanks[Index] = u' ';
    }
    Blanks[Count] = u'\0';
    PrintFormattedAt(static_cast<INTN>(Start), static_cast<INTN>(Row - 1), u"%s", Blanks);
  }
}
