// The text console's glyphs on the frame buffer: 5x7 dot-matrix shapes of the printable ASCII
// characters, drawn doubled in height inside 8x16 cells.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int kGlyphColumns = 5;

// The columns of Char's glyph, left to right, bit 0 the top dot of each (7 dots), or null for a
// character without a glyph here.
const uint8_t *GlyphColumns(char16_t Char);

} // namespace platform
