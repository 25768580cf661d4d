// UCS-2 and UTF-8 conversion.
#include "platform/core/Utf.h"

namespace platform {

// Converts text between 16-bit units and UTF-8 one character at a time, putting U+FFFD in place of
// input it cannot represent instead of failing. The counted overload does the encoding and the
// NUL-terminated one only measures the text for it.
std::string Utf8FromUcs2(const char16_t *Text, size_t Count) {
  std::string Out;
  Out.reserve(Count);
  for (size_t I = 0; I < Count; ++I) {
    uint32_t C = Text[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Count && Text[I + 1] >= 0xDC00 &&
        Text[I + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
      ++I;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      // A surrogate without its partner, including a high one at the very end.
      C = 0xFFFD;
    }
    if (C < 0x80) {
      Out += char(C);
    } else if (C < 0x800) {
      Out += char(0xC0 | (C >> 6));
      Out += char(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out += char(0xE0 | (C >> 12));
      Out += char(0x80 | ((C >> 6) & 0x3F));
      Out += char(0x80 | (C & 0x3F));
    } else {
      Out += char(0xF0 | (C >> 18));
      Out += char(0x80 | ((C >> 12) & 0x3F));
      Out += char(0x80 | ((C >> 6) & 0x3F));
      Out += char(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

// A null Text counts as length zero and gives an empty string.
std::string Utf8FromUcs2(const char16_t *Text) {
  size_t N = 0;
  while (Text != nullptr && Text[N] != 0) {
    ++N;
  }
  return Utf8FromUcs2(Text, N);
}

std::u16string Ucs2FromUtf8(const std::string &Text) {
  std::u16string Out;
  size_t I = 0;
  while (I < Text.size()) {
    auto B = static_cast<unsigned char>(Text[I]);
    uint32_t C = 0xFFFD;
    size_t Extra = 0;
    if (B < 0x80) {
      C = B;
    } else if ((B & 0xE0) == 0xC0) {
      C = B & 0x1F;
      Extra = 1;
    } else if ((B & 0xF0) == 0xE0) {
      C = B & 0x0F;
      Extra = 2;
    } else if ((B & 0xF8) == 0xF0) {
      C = B & 0x07;
      Extra = 3;
    }
    ++I;
    bool Ok = true;
    for (size_t K = 0; K < Extra; ++K, ++I) {
      if (I >= Text.size() || (static_cast<unsigned char>(Text[I]) & 0xC0) != 0x80) {
        Ok = false;
        break;
      }
      // E2 82 AC builds up 0x2, 0x82, then 0x20AC.
      C = (C << 6) | (static_cast<unsigned char>(Text[I]) & 0x3F);
    }
    if (!Ok || C > 0xFFFF || (C >= 0xD800 && C <= 0xDFFF)) {
      C = 0xFFFD;
    }
    Out += char16_t(C);
  }
  return Out;
}

} // namespace platform
