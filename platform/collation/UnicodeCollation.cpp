// Unicode collation: case folding over the Latin, Greek and Cyrillic letters, comparison, the
// wildcard patterns '*', '?' and '[...]' with ranges, and FAT short-name conversion.
#include "platform/collation/CollationProtocols.h"

#include <cstddef>

namespace platform {
namespace {

// Upper case of C where a single upper-case letter exists; C otherwise.
char16_t ToUpper(char16_t C) {
  if (C >= u'a' && C <= u'z') {
    return char16_t(C - 0x20);
  }
  if (C < 0x80) {
    return C;
  }
  if ((C >= 0xe0 && C <= 0xfe && C != 0xf7)) {
    return char16_t(C - 0x20);
  }
  if (C == 0xff) {
    return 0x178;
  }
  if ((C >= 0x101 && C <= 0x12f && (C & 1)) || (C >= 0x133 && C <= 0x137 && (C & 1)) ||
      (C >= 0x14b && C <= 0x177 && (C & 1))) {
    return char16_t(C - 1);
  }
  if ((C >= 0x13a && C <= 0x148 && !(C & 1)) || (C >= 0x17a && C <= 0x17e && !(C & 1))) {
    return char16_t(C - 1);
  }
  if (C == 0x3c2) {
    return 0x3a3; // final sigma
  }
  if (C >= 0x3b1 && C <= 0x3c9) {
    return char16_t(C - 0x20);
  }
  if (C >= 0x430 && C <= 0x44f) {
    return char16_t(C - 0x20);
  }
  if (C >= 0x450 && C <= 0x45f) {
    return char16_t(C - 0x50);
  }
  return C;
}

char16_t ToLower(char16_t C) {
  if (C >= u'A' && C <= u'Z') {
    return char16_t(C + 0x20);
  }
  if (C < 0x80) {
    return C;
  }
  if (C >= 0xc0 && C <= 0xde && C != 0xd7) {
    return char16_t(C + 0x20);
  }
  if (C == 0x178) {
    return 0xff;
  }
  if ((C >= 0x100 && C <= 0x12e && !(C & 1)) || (C >= 0x132 && C <= 0x136 && !(C & 1)) ||
      (C >= 0x14a && C <= 0x176 && !(C & 1))) {
    return char16_t(C + 1);
  }
  if ((C >= 0x139 && C <= 0x147 && (C & 1)) || (C >= 0x179 && C <= 0x17d && (C & 1))) {
    return char16_t(C + 1);
  }
  if (C >= 0x391 && C <= 0x3a9 && C != 0x3a2) {
    return char16_t(C + 0x20);
  }
  if (C >= 0x410 && C <= 0x42f) {
    return char16_t(C + 0x20);
  }
  if (C >= 0x400 && C <= 0x40f) {
    return char16_t(C + 0x50);
  }
  return C;
}

// Code page 437, bytes 0x80..0xFF.
constexpr char16_t kOemHigh[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef,
    0x00ee, 0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa,
    0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, 0x03a6, 0x0398, 0x03a9, 0x03b4,
    0x221e, 0x03c6, 0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0};

// The OEM byte of C, or 0 when the code page has none.
UINT8 OemFromUnicode(char16_t C) {
  if (C > 0 && C < 0x80) {
    return UINT8(C);
  }
  for (size_t I = 0; I < 128; ++I) {
    if (kOemHigh[I] == C) {
      return UINT8(0x80 + I);
    }
  }
  return 0;
}

// Characters a short name cannot hold.
bool IllegalInShortName(UINT8 B) {
  if (B < 0x20) {
    return true;
  }
  static constexpr char kIllegal[] = "\"*+,/:;<=>?[\\]|";
  for (char Bad : kIllegal) {
    if (B == UINT8(Bad)) {
      return true;
    }
  }
  return false;
}

// StriColl's walk from a pair of characters that differ and are not both ASCII. It has the
// members' calling convention so that StriColl reaches it by a jump: a call to a host
// convention function would make every StriColl save the registers that convention clobbers,
// which costs more than comparing two short names.
__attribute__((ms_abi, noinline)) INTN CompareFoldedFrom(const CHAR16 *Str1, const CHAR16 *Str2) {
  for (;; ++Str1, ++Str2) {
    char16_t A = ToUpper(*Str1);
    char16_t B = ToUpper(*Str2);
    if (A != B || A == 0) {
      return INTN(A) - INTN(B);
    }
  }
}

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *Str1, const CHAR16 *Str2) {
  // Equal characters fold alike: only a pair that differs needs folding, and an ASCII pair (the
  // shell compares command and option names many times per line) folds inline. No character
  // folds to the terminator, so the end of either string ends the walk with the right sign.
  for (;; ++Str1, ++Str2) {
    char16_t A = *Str1;
    char16_t B = *Str2;
    if (A == B) {
      if (A == 0) {
        return 0;
      }
      continue;
    }
    if ((A | B) >= 0x80) {
      return CompareFoldedFrom(Str1, Str2);
    }
    char16_t FoldedA = char16_t(A - (unsigned(A - u'a') < 26u ? 0x20 : 0));
    char16_t FoldedB = char16_t(B - (unsigned(B - u'a') < 26u ? 0x20 : 0));
    if (FoldedA != FoldedB) {
      return INTN(FoldedA) - INTN(FoldedB);
    }
  }
}

// Whether C is in the set that starts after the '[' at Pattern; Pattern then points past the ']'.
// False (with Malformed set) when the set has no ']'.
bool InSet(const CHAR16 *&Pattern, char16_t C, bool &Malformed) {
  char16_t Folded = ToUpper(C);
  bool Found = false;
  const CHAR16 *P = Pattern;
  while (*P != 0 && *P != u']') {
    char16_t Low = *P++;
    char16_t High = Low;
    if (*P == u'-' && P[1] != 0 && P[1] != u']') {
      High = P[1];
      P += 2;
    }
    if ((C >= Low && C <= High) || (Folded >= ToUpper(Low) && Folded <= ToUpper(High))) {
      Found = true;
    }
  }
  if (*P != u']') {
    Malformed = true;
    return false;
  }
  Pattern = P + 1;
  return Found;
}

BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *String,
                          const CHAR16 *Pattern) {
  // Greedy matching with one back-track point: the last '*' and where the string stood then.
  const CHAR16 *Star = nullptr;
  const CHAR16 *StarString = nullptr;
  while (*String != 0) {
    if (*Pattern == u'*') {
      Star = ++Pattern;
      StarString = String;
      continue;
    }
    bool Matched = false;
    const CHAR16 *Next = Pattern + 1;
    if (*Pattern == u'?') {
      Matched = true;
    } else if (*Pattern == u'[') {
      bool Malformed = false;
      Next = Pattern + 1;
      Matched = InSet(Next, *String, Malformed);
      if (Malformed) {
        return FALSE;
      }
    } else if (*Pattern != 0) {
      Matched = ToUpper(*Pattern) == ToUpper(*String);
    }
    if (Matched) {
      Pattern = Next;
      ++String;
      continue;
    }
    if (Star == nullptr) {
      return FALSE;
    }
    Pattern = Star;
    String = ++StarString;
  }
  while (*Pattern == u'*') {
    ++Pattern;
  }
  return *Pattern == 0;
}

VOID EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; Str != nullptr && *Str != 0; ++Str) {
    *Str = ToLower(*Str);
  }
}

VOID EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; Str != nullptr && *Str != 0; ++Str) {
    *Str = ToUpper(*Str);
  }
}

VOID EFIAPI FatToStr(EFI_UNICODE_COLLATION_PROTOCOL *, UINTN FatSize, const CHAR8 *Fat,
                     CHAR16 *String) {
  UINTN I = 0;
  for (; I < FatSize && Fat[I] != 0; ++I) {
    UINT8 B = UINT8(Fat[I]);
    String[I] = B < 0x80 ? char16_t(B) : kOemHigh[B - 0x80];
  }
  String[I] = 0;
}

BOOLEAN EFIAPI StrToFat(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *String, UINTN FatSize,
                        CHAR8 *Fat) {
  BOOLEAN Substituted = FALSE;
  UINTN Out = 0;
  for (; *String != 0 && Out < FatSize; ++String) {
    // Short names hold neither the dot nor spaces; they are dropped, not substituted.
    if (*String == u'.' || *String == u' ') {
      continue;
    }
    UINT8 B = OemFromUnicode(ToUpper(*String));
    if (B == 0) {
      B = OemFromUnicode(*String);
    }
    if (B == 0 || IllegalInShortName(B)) {
      B = '_';
      Substituted = TRUE;
    }
    Fat[Out++] = CHAR8(B);
  }
  return Substituted;
}

// Both protocols share the members; they differ in the form of their language codes.
constexpr EFI_UNICODE_COLLATION_PROTOCOL CollationFor(const CHAR8 *Languages) {
  return {
      .StriColl = StriColl,
      .MetaiMatch = MetaiMatch,
      .StrLwr = StrLwr,
      .StrUpr = StrUpr,
      .FatToStr = FatToStr,
      .StrToFat = StrToFat,
      .SupportedLanguages = Languages,
  };
}

EFI_UNICODE_COLLATION_PROTOCOL gCollation = CollationFor("eng");
EFI_UNICODE_COLLATION2_PROTOCOL gCollation2 = CollationFor("en");

} // namespace

EFI_UNICODE_COLLATION_PROTOCOL &UnicodeCollation() {
  return gCollation;
}
EFI_UNICODE_COLLATION2_PROTOCOL &UnicodeCollation2() {
  return gCollation2;
}

EFI_STATUS InstallCollationProtocols(EFI_BOOT_SERVICES *BootServices) {
  if (BootServices == nullptr || BootServices->InstallProtocolInterface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BootServices->InstallProtocolInterface(
      &Handle, &EFI_UNICODE_COLLATION_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gCollation);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BootServices->InstallProtocolInterface(&Handle, &EFI_UNICODE_COLLATION_PROTOCOL2_GUID,
                                                EFI_NATIVE_INTERFACE, &gCollation2);
}

} // namespace platform
