// Line breaking for the form renderer: prompts, values and help texts cut into display lines of
// a width, at the last space where there is one, honouring the glyph markers (wide characters
// take two columns, the markers none) and the CR/LF pairs that end a line.
#include "commonlib/pool/Pool.h"
#include "formrender/decoration/Decoration.h"

namespace {

bool IsMarker(CHAR16 C) {
  return C == kNarrowMarker || C == kWideMarker;
}

} // namespace

UINT16 GetLineByWidth(const CHAR16 *String, UINT16 LineWidth, UINT16 *GlyphWidth, UINTN *Index,
                      CHAR16 **Line) {
  *Line = nullptr;
  if (String == nullptr || LineWidth == 0 || *GlyphWidth == 0) {
    return 0;
  }
  if (String[*Index] == kNarrowMarker && String[*Index + 1] == CHAR_CARRIAGE_RETURN) {
    *Index += 2;
  }
  const UINTN Start = *Index;
  const UINT16 StartGlyph = *GlyphWidth;
  UINTN Columns = 0, At = Start;
  UINTN Space = 0;
  UINT16 SpaceGlyph = 0;
  bool Overflow = false;
  for (;; ++At) {
    const CHAR16 C = String[At];
    if (IsMarker(C)) {
      *GlyphWidth = C == kNarrowMarker ? 1 : 2;
      continue;
    }
    if (C == 0 || C == CHAR_LINEFEED || C == CHAR_CARRIAGE_RETURN) {
      break;
    }
    if (C == u' ' && At > Start) {
      Space = At;
      SpaceGlyph = *GlyphWidth;
    }
    Columns += *GlyphWidth;
    if (Columns > LineWidth) {
      Overflow = true;
      break;
    }
  }
  UINTN End = At;
  if (Overflow) {
    if (Space != 0 && String[At] != u' ') {
      End = Space;
      *GlyphWidth = SpaceGlyph;
    } else if (End == Start) {
      ++End; // a character wider than the line still takes a line of its own
    }
  }
  const UINTN Characters = End - Start;
  if (Characters == 0 && String[End] == 0) {
    return 0;
  }
  auto *Out = static_cast<CHAR16 *>(ObtainZeroedPool((Characters + 2) * sizeof(CHAR16)));
  if (Out == nullptr) {
    return 0;
  }
  Out[0] = StartGlyph == 1 ? kNarrowMarker : kWideMarker;
  for (UINTN I = 0; I < Characters; ++I) {
    Out[1 + I] = String[Start + I];
  }
  *Line = Out;
  UINTN Next = End;
  const CHAR16 Separator = String[Next];
  if (Separator == u' ') {
    ++Next;
  } else if (Separator == CHAR_LINEFEED || Separator == CHAR_CARRIAGE_RETURN) {
    ++Next;
    const CHAR16 Pair = Separator == CHAR_LINEFEED ? CHAR_CARRIAGE_RETURN : CHAR_LINEFEED;
    if (String[Next] == Pair) {
      ++Next;
    }
  }
  *Index = Next;
  return UINT16(Characters + 2);
}

UINTN GetStringDisplayWidth(const CHAR16 *String) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Columns = 0;
  UINTN Glyph = 1;
  for (; *String != 0; ++String) {
    if (IsMarker(*String)) {
      Glyph = *String == kNarrowMarker ? 1 : 2;
      continue;
    }
    Columns += Glyph;
  }
  return (Columns + 1) * 2;
}

UINTN CountDisplayLines(const CHAR16 *String, UINT16 LineWidth) {
  UINTN Lines = 0, Index = 0;
  UINT16 Glyph = 1;
  CHAR16 *Line = nullptr;
  while (GetLineByWidth(String, LineWidth, &Glyph, &Index, &Line) != 0) {
    ReleasePool(Line);
    ++Lines;
  }
  return Lines == 0 ? 1 : Lines;
}
