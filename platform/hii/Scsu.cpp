// Decoder of the standard compression scheme for Unicode (UTS #6), the compressed form of HII
// string blocks.
#include "platform/hii/StringPackage.h"

namespace platform::hii {
namespace {

constexpr UINT32 kStaticWindows[8] = {0x0000, 0x0080, 0x0100, 0x0300,
                                      0x2000, 0x2080, 0x2100, 0x3000};
constexpr UINT32 kDefaultDynamic[8] = {0x0080, 0x00C0, 0x0400, 0x0600,
                                       0x0900, 0x3040, 0x30A0, 0xFF00};

// The window offset a window-define byte selects; 0 for the reserved values.
UINT32 WindowOffset(UINT8 X) {
  if (X >= 0x01 && X <= 0x67) {
    return UINT32(X) * 0x80;
  }
  if (X >= 0x68 && X <= 0xA7) {
    return UINT32(X) * 0x80 + 0xAC00;
  }
  switch (X) {
  case 0xF9:
    return 0x00C0;
  case 0xFA:
    return 0x0250;
  case 0xFB:
    return 0x0370;
  case 0xFC:
    return 0x0530;
  case 0xFD:
    return 0x3040;
  case 0xFE:
    return 0x30A0;
  case 0xFF:
    return 0xFF60;
  default:
    return 0;
  }
}

} // namespace

bool DecodeScsu(const UINT8 *Data, UINTN Limit, std::u16string &Out, UINTN &Used) {
  UINT32 Dynamic[8];
  for (int I = 0; I < 8; ++I) {
    Dynamic[I] = kDefaultDynamic[I];
  }
  unsigned Active = 0;
  bool Unicode = false;
  UINTN Pos = 0;
  Out.clear();
  auto Next = [&](UINT8 &B) {
    if (Pos >= Limit) {
      return false;
    }
    B = Data[Pos++];
    return true;
  };
  // Emits one code point; false for what UCS-2 cannot hold.
  auto Emit = [&](UINT32 C) {
    if (C > 0xFFFF) {
      return false;
    }
    Out.push_back(char16_t(C));
    return true;
  };
  for (;;) {
    UINT8 B;
    if (!Next(B)) {
      return false;
    }
    if (Unicode) {
      UINT8 Lo;
      if (B >= 0xE0 && B <= 0xE7) {
        Active = B - 0xE0;
        Unicode = false;
      } else if (B >= 0xE8 && B <= 0xEF) {
        if (!Next(Lo) || WindowOffset(Lo) == 0) {
          return false;
        }
        Active = B - 0xE8;
        Dynamic[Active] = WindowOffset(Lo);
        Unicode = false;
      } else if (B == 0xF0) {
        UINT8 Hi;
        if (!Next(Hi) || !Next(Lo)) {
          return false;
        }
        Out.push_back(char16_t((Hi << 8) | Lo));
      } else if (B == 0xF1 || B == 0xF2) {
        return false; // extended windows lie outside the basic plane; 0xF2 is reserved
      } else {
        if (!Next(Lo)) {
          return false;
        }
        char16_t C = char16_t((B << 8) | Lo);
        if (C == 0) {
          break;
        }
        Out.push_back(C);
      }
      continue;
    }
    if (B == 0x00) {
      break;
    }
    if (B == 0x09 || B == 0x0A || B == 0x0D || (B >= 0x20 && B <= 0x7F)) {
      Out.push_back(char16_t(B));
    } else if (B >= 0x80) {
      if (!Emit(Dynamic[Active] + (B - 0x80))) {
        return false;
      }
    } else if (B >= 0x01 && B <= 0x08) { // quote one character from a window
      UINT8 Q;
      if (!Next(Q)) {
        return false;
      }
      UINT32 C = Q < 0x80 ? kStaticWindows[B - 1] + Q : Dynamic[B - 1] + (Q - 0x80);
      if (!Emit(C)) {
        return false;
      }
    } else if (B == 0x0E) { // quote one UTF-16 unit
      UINT8 Hi, Lo;
      if (!Next(Hi) || !Next(Lo)) {
        return false;
      }
      Out.push_back(char16_t((Hi << 8) | Lo));
    } else if (B == 0x0F) {
      Unicode = true;
    } else if (B >= 0x10 && B <= 0x17) {
      Active = B - 0x10;
    } else if (B >= 0x18 && B <= 0x1F) {
      UINT8 X;
      if (!Next(X) || WindowOffset(X) == 0) {
        return false;
      }
      Active = B - 0x18;
      Dynamic[Active] = WindowOffset(X);
    } else {
      return false; // 0x0B (extended window) leaves the basic plane; 0x0C is reserved
    }
  }
  Used = Pos;
  return true;
}

} // namespace platform::hii
