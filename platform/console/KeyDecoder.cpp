// Decoding terminal key sequences.
#include "platform/console/KeyDecoder.h"

namespace platform {
namespace {

constexpr uint8_t kEsc = 0x1B;

EFI_KEY_DATA MakeKey(UINT16 Scan, CHAR16 Char, UINT32 Shift = 0) {
  EFI_KEY_DATA K{};
  K.Key.ScanCode = Scan;
  K.Key.UnicodeChar = Char;
  K.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | Shift;
  return K;
}

// The xterm modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl).
UINT32 ShiftFromParameter(unsigned P) {
  if (P < 2) {
    return 0;
  }
  unsigned Bits = P - 1;
  UINT32 S = 0;
  if (Bits & 1) {
    S |= EFI_LEFT_SHIFT_PRESSED;
  }
  if (Bits & 2) {
    S |= EFI_LEFT_ALT_PRESSED;
  }
  if (Bits & 4) {
    S |= EFI_LEFT_CONTROL_PRESSED;
  }
  return S;
}

UINT16 ScanOfFinal(uint8_t Final) {
  switch (Final) {
  case 'A':
    return SCAN_UP;
  case 'B':
    return SCAN_DOWN;
  case 'C':
    return SCAN_RIGHT;
  case 'D':
    return SCAN_LEFT;
  case 'H':
    return SCAN_HOME;
  case 'F':
    return SCAN_END;
  case 'P':
    return SCAN_F1;
  case 'Q':
    return SCAN_F2;
  case 'R':
    return SCAN_F3;
  case 'S':
    return SCAN_F4;
  default:
    return SCAN_NULL;
  }
}

UINT16 ScanOfTilde(unsigned N) {
  switch (N) {
  case 1:
  case 7:
    return SCAN_HOME;
  case 2:
    return SCAN_INSERT;
  case 3:
    return SCAN_DELETE;
  case 4:
  case 8:
    return SCAN_END;
  case 5:
    return SCAN_PAGE_UP;
  case 6:
    return SCAN_PAGE_DOWN;
  case 11:
  case 12:
  case 13:
  case 14:
  case 15:
    return UINT16(SCAN_F1 + (N - 11));
  case 17:
  case 18:
  case 19:
  case 20:
  case 21:
    return UINT16(SCAN_F6 + (N - 17));
  case 23:
    return SCAN_F11;
  case 24:
    return SCAN_F12;
  default:
    return SCAN_NULL;
  }
}

// A single byte or UTF-8 character (no ESC).
size_t DecodePlain(const uint8_t *B, size_t Count, bool Final, EFI_KEY_DATA &Key) {
  uint8_t C = B[0];
  if (C == '\r' || C == '\n') {
    Key = MakeKey(SCAN_NULL, CHAR_CARRIAGE_RETURN); // Enter, whether the line ends in CR or LF
    return 1;
  }
  if (C == '\t') {
    Key = MakeKey(SCAN_NULL, CHAR_TAB);
    return 1;
  }
  if (C == 0x7F || C == 0x08) {
    Key = MakeKey(SCAN_NULL, CHAR_BACKSPACE);
    return 1;
  }
  if (C == 0x00) {
    Key = MakeKey(SCAN_NULL, u' ', EFI_LEFT_CONTROL_PRESSED);
    return 1;
  }
  if (C < 0x1B) {
    Key = MakeKey(SCAN_NULL, CHAR16('a' + C - 1), EFI_LEFT_CONTROL_PRESSED);
    return 1;
  }
  if (C < 0x20) {
    Key = MakeKey(SCAN_NULL, CHAR16("\\]^_"[C - 0x1C]), EFI_LEFT_CONTROL_PRESSED);
    return 1;
  }
  if (C < 0x80) {
    Key = MakeKey(SCAN_NULL, CHAR16(C));
    return 1;
  }
  size_t Length = (C & 0xE0) == 0xC0 ? 2 : (C & 0xF0) == 0xE0 ? 3 : (C & 0xF8) == 0xF0 ? 4 : 1;
  uint32_t V = Length == 2 ? (C & 0x1F) : Length == 3 ? (C & 0x0F) : (C & 0x07);
  for (size_t I = 1; I < Length; ++I) {
    if (I >= Count) {
      if (!Final) {
        return 0;
      }
      Length = I;
      V = 0xFFFD;
      break;
    }
    if ((B[I] & 0xC0) != 0x80) {
      Length = I;
      V = 0xFFFD;
      break;
    }
    V = (V << 6) | (B[I] & 0x3F);
  }
  if (Length == 1 || V > 0xFFFF || (V >= 0xD800 && V <= 0xDFFF)) {
    V = 0xFFFD; // outside what UCS-2 can carry
  }
  Key = MakeKey(SCAN_NULL, CHAR16(V));
  return Length;
}

// ESC [ params final, or ESC O final; B points at the ESC.
size_t DecodeSequence(const uint8_t *B, size_t Count, EFI_KEY_DATA &Key) {
  bool Ss3 = B[1] == 'O';
  size_t I = 2;
  if (!Ss3 && I < Count && B[I] == '[') {
    // The Linux console's F1-F5: ESC [ [ A..E.
    if (I + 1 >= Count) {
      return 0;
    }
    uint8_t F = B[I + 1];
    if (F >= 'A' && F <= 'E') {
      Key = MakeKey(UINT16(SCAN_F1 + (F - 'A')), 0);
      return I + 2;
    }
  }
  unsigned Params[4] = {0, 0, 0, 0};
  unsigned N = 0;
  for (; I < Count; ++I) {
    uint8_t C = B[I];
    if (C >= '0' && C <= '9') {
      Params[N < 4 ? N : 3] = Params[N < 4 ? N : 3] * 10 + unsigned(C - '0');
      continue;
    }
    if (C == ';') {
      ++N;
      continue;
    }
    break;
  }
  if (I >= Count) {
    return 0; // the final byte has not come yet
  }
  uint8_t FinalByte = B[I];
  size_t Used = I + 1;
  if (FinalByte == '~') {
    // An unknown number gives scan and character 0, which readers drop.
    Key = MakeKey(ScanOfTilde(Params[0]), 0, ShiftFromParameter(Params[1]));
    return Used;
  }
  if (FinalByte == 'Z') {
    Key = MakeKey(SCAN_NULL, CHAR_TAB, EFI_LEFT_SHIFT_PRESSED);
    return Used;
  }
  UINT16 Scan = ScanOfFinal(FinalByte);
  // ESC [ 1 ; m X and ESC O m X both carry the modifier in the last parameter.
  unsigned Modifier = N > 0 ? Params[N < 4 ? N : 3] : (Ss3 ? Params[0] : 0);
  Key = MakeKey(Scan, 0, ShiftFromParameter(Modifier));
  return Used;
}

} // namespace

size_t DecodeTerminalKey(const uint8_t *B, size_t Count, bool Final, EFI_KEY_DATA &Key) {
  if (Count == 0) {
    return 0;
  }
  if (B[0] != kEsc) {
    return DecodePlain(B, Count, Final, Key);
  }
  if (Count == 1) {
    if (!Final) {
      return 0;
    }
    Key = MakeKey(SCAN_ESC, 0);
    return 1;
  }
  if (B[1] == '[' || B[1] == 'O') {
    size_t Used = DecodeSequence(B, Count, Key);
    if (Used != 0 || !Final) {
      return Used;
    }
    // An unfinished sequence at the end of input: Alt + '[' or Alt + 'O'.
    Key = MakeKey(SCAN_NULL, CHAR16(B[1]), EFI_LEFT_ALT_PRESSED);
    return 2;
  }
  if (B[1] == kEsc) {
    Key = MakeKey(SCAN_ESC, 0);
    return 1;
  }
  // ESC before a key is how terminals send Alt + that key.
  size_t Used = DecodePlain(B + 1, Count - 1, Final, Key);
  if (Used == 0) {
    return 0;
  }
  Key.KeyState.KeyShiftState |= EFI_LEFT_ALT_PRESSED;
  return Used + 1;
}

EFI_INPUT_KEY SimpleKeyOf(const EFI_KEY_DATA &Key) {
  EFI_INPUT_KEY K = Key.Key;
  UINT32 Shift = Key.KeyState.KeyShiftState;
  bool Ctrl = (Shift & EFI_SHIFT_STATE_VALID) &&
              (Shift & (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED));
  if (Ctrl && K.ScanCode == SCAN_NULL) {
    CHAR16 C = K.UnicodeChar;
    if (C >= u'a' && C <= u'z') {
      K.UnicodeChar = CHAR16(C - u'a' + 1);
    } else if (C >= u'A' && C <= u'Z') {
      K.UnicodeChar = CHAR16(C - u'A' + 1);
    } else if (C >= u'[' && C <= u'_') {
      K.UnicodeChar = CHAR16(C - u'[' + 0x1B);
    }
  }
  return K;
}

} // namespace platform
