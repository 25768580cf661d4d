// String packages: string information blocks decoded into a table by id, and the table encoded
// back as UCS-2 blocks.
#include "platform/hii/StringPackage.h"

#include "platform/hii/HiiBytes.h"

#include <cctype>

namespace platform::hii {
namespace {

// The fixed header fields end here: lengths and offsets in bytes 0 to 11, sixteen 2-byte windows
// from 12 to 43, the language name id at 44. The language text starts at 46.
constexpr UINTN kLanguageOffset = 46;
// Ids are 16-bit and start at 1, so a table holds at most 65535 entries.
constexpr UINTN kMaxStringId = 0xFFFF;

// Reads a NUL-terminated UCS-2 text at Data[Pos]; Pos moves past its terminator.
bool ReadUcs2(const UINT8 *Data, UINTN End, UINTN &Pos, std::u16string &Out) {
  Out.clear();
  for (;;) {
    // Pos must not be above End, or the unsigned difference would wrap. A single byte left over
    // counts as a cut text, so a missing terminator fails here.
    if (End - Pos < 2) {
      return false;
    }
    char16_t C = char16_t(Read16(Data + Pos));
    Pos += 2;
    if (C == 0) {
      return true;
    }
    Out.push_back(C);
  }
}

// Walks the blocks from Pos to End and appends to Table as it goes. The id of the next string is
// implicit: it is Table.Strings.size() + 1, so each block has to add exactly as many entries as it
// stands for, or all later ids shift.
struct Decoder {
  const UINT8 *Data;
  UINTN End;
  UINTN Pos;
  bool Windowed; // the package sets its own compression windows
  StringTable &Table;
  std::vector<FontRecord> Fonts;

  // The font is copied into the entry, so a later block that redefines the same font id does not
  // change strings already decoded.
  bool AddString(std::u16string Text, const FontRecord *Font) {
    if (Table.Strings.size() >= kMaxStringId) {
      return false;
    }
    StringEntry E;
    E.Present = true;
    E.Text = std::move(Text);
    if (Font != nullptr) {
      E.HasFont = true;
      E.Font = *Font;
    }
    Table.Strings.push_back(std::move(E));
    return true;
  }

  // Adds Count entries with Present false, which keeps the ids after the gap right. Comparing with
  // the room left avoids an overflow: with 65530 entries a Count of 5 fits and 6 fails.
  bool Skip(UINTN Count) {
    if (Count > kMaxStringId - Table.Strings.size()) {
      return false;
    }
    Table.Strings.resize(Table.Strings.size() + Count);
    return true;
  }

  // Searches from the newest record, so a redefined id gives its latest font. An unknown id gives
  // nullptr, and the string is then kept without a font. The pointer is into Fonts and holds until
  // the next font block is added.
  const FontRecord *FindFont(UINT8 Id) const {
    for (auto It = Fonts.rbegin(); It != Fonts.rend(); ++It) {
      if (It->Id == Id) {
        return &*It;
      }
    }
    return nullptr;
  }

  // One or Count texts, UCS-2 or compressed, each in the font Font (or none).
  EFI_STATUS Texts(bool Compressed, UINTN Count, const FontRecord *Font) {
    for (UINTN I = 0; I < Count; ++I) {
      std::u16string Text;
      if (Compressed) {
        // DecodeScsu has no parameter for windows, so text that depends on the package's own
        // windows is refused rather than decoded to wrong characters.
        if (Windowed) {
          return EFI_UNSUPPORTED;
        }
        UINTN Used = 0;
        if (!DecodeScsu(Data + Pos, End - Pos, Text, Used)) {
          return EFI_INVALID_PARAMETER;
        }
        // Used includes the terminator, so Pos lands on the next text or the next block.
        Pos += Used;
      } else if (!ReadUcs2(Data, End, Pos, Text)) {
        return EFI_INVALID_PARAMETER;
      }
      if (!AddString(std::move(Text), Font)) {
        return EFI_INVALID_PARAMETER;
      }
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS Extended(UINT8 Type) {
    // The header is the type byte, the second type byte and a length of 1, 2 or 4 bytes, hence 3,
    // 4 or 6.
    UINTN HeaderSize = Type == EFI_HII_SIBT_EXT1 ? 3 : Type == EFI_HII_SIBT_EXT2 ? 4 : 6;
    // Run has already stepped over the type byte, but the block's length counts from it.
    UINTN Start = Pos - 1;
    if (End - Start < HeaderSize) {
      return EFI_INVALID_PARAMETER;
    }
    UINT8 Type2 = Data[Pos];
    UINTN Length = Type == EFI_HII_SIBT_EXT1   ? Data[Pos + 1]
                   : Type == EFI_HII_SIBT_EXT2 ? Read16(Data + Pos + 1)
                                               : Read32(Data + Pos + 1);
    // A length below the header size would leave Pos inside this block's own header, and a length
    // of 0 would put it back on the type byte and loop forever.
    if (Length < HeaderSize || Length > End - Start) {
      return EFI_INVALID_PARAMETER;
    }
    // Pos moves past the whole block before its content is read; the font fields below are read
    // through B and leave Pos alone.
    Pos = Start + Length;
    if (Type2 != EFI_HII_SIBT_FONT) {
      return EFI_SUCCESS; // other extensions carry nothing a string lookup needs
    }
    // Offset 11 is the 4-byte header, the id (1), the size (2) and the style (4). The smallest
    // font block is therefore 13 bytes, with just the terminator as its name.
    constexpr UINTN kNameOffset = 11;
    if (Type != EFI_HII_SIBT_EXT2 || Length < kNameOffset + 2) {
      return EFI_INVALID_PARAMETER;
    }
    const UINT8 *B = Data + Start;
    FontRecord F;
    F.Id = B[4];
    F.Size = Read16(B + 5);
    F.Style = Read32(B + 7);
    UINTN NamePos = kNameOffset;
    // The limit is the block's Length, not the package's end, so an unterminated name cannot run
    // into the next block.
    if (!ReadUcs2(B, Length, NamePos, F.Name)) {
      return EFI_INVALID_PARAMETER;
    }
    Fonts.push_back(std::move(F));
    return EFI_SUCCESS;
  }

  EFI_STATUS Run() {
    for (;;) {
      if (Pos >= End) {
        return EFI_INVALID_PARAMETER; // no end block
      }
      UINT8 Type = Data[Pos++];
      // Left is what remains after the type byte; each case checks it before it reads operands.
      UINTN Left = End - Pos;
      EFI_STATUS S = EFI_SUCCESS;
      switch (Type) {
      case EFI_HII_SIBT_END:
        return EFI_SUCCESS;
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_UCS2:
        S = Texts(Type == EFI_HII_SIBT_STRING_SCSU, 1, nullptr);
        break;
      case EFI_HII_SIBT_STRING_SCSU_FONT:
      case EFI_HII_SIBT_STRING_UCS2_FONT: {
        if (Left < 1) {
          return EFI_INVALID_PARAMETER;
        }
        const FontRecord *Font = FindFont(Data[Pos++]);
        S = Texts(Type == EFI_HII_SIBT_STRING_SCSU_FONT, 1, Font);
        break;
      }
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_UCS2: {
        if (Left < 2) {
          return EFI_INVALID_PARAMETER;
        }
        UINTN Count = Read16(Data + Pos);
        Pos += 2;
        S = Texts(Type == EFI_HII_SIBT_STRINGS_SCSU, Count, nullptr);
        break;
      }
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT: {
        if (Left < 3) {
          return EFI_INVALID_PARAMETER;
        }
        // The operands are the font id in one byte and then the count in two, which is why three
        // bytes are required.
        const FontRecord *Font = FindFont(Data[Pos]);
        UINTN Count = Read16(Data + Pos + 1);
        Pos += 3;
        S = Texts(Type == EFI_HII_SIBT_STRINGS_SCSU_FONT, Count, Font);
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        if (Left < 2) {
          return EFI_INVALID_PARAMETER;
        }
        UINTN Id = Read16(Data + Pos);
        Pos += 2;
        // Only an earlier, present string can be duplicated; anything else leaves this id
        // without a text rather than refusing a package that is otherwise sound.
        StringEntry E;
        // The new string's own id is out of range too: with 3 entries this block becomes id 4, and
        // an Id of 4 gives an empty entry. A valid Id copies text and font together.
        if (Id >= 1 && Id <= Table.Strings.size()) {
          E = Table.Strings[Id - 1];
        }
        if (Table.Strings.size() >= kMaxStringId) {
          return EFI_INVALID_PARAMETER;
        }
        Table.Strings.push_back(std::move(E));
        break;
      }
      case EFI_HII_SIBT_SKIP1:
        // Left is tested first, so the count byte is read only when it exists.
        if (Left < 1 || !Skip(Data[Pos])) {
          return EFI_INVALID_PARAMETER;
        }
        Pos += 1;
        break;
      case EFI_HII_SIBT_SKIP2:
        if (Left < 2 || !Skip(Read16(Data + Pos))) {
          return EFI_INVALID_PARAMETER;
        }
        Pos += 2;
        break;
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4:
        S = Extended(Type);
        break;
      default:
        return EFI_INVALID_PARAMETER; // an unknown block's length cannot be known
      }
      if (EFI_ERROR(S)) {
        return S;
      }
    }
  }
};

} // namespace

std::string PrimaryLanguage(const std::string &Field) {
  // Without a ';' find gives npos and the whole field is returned; "en-US;fr" gives "en-US".
  return Field.substr(0, Field.find(';'));
}

bool SameLanguage(const std::string &A, const char *B) {
  size_t I = 0;
  for (; I < A.size(); ++I) {
    // The test for B's terminator stops the loop before it reads past B. The UINT8 casts keep
    // bytes above 0x7F from reaching tolower as negative values.
    if (B[I] == '\0' || std::tolower(UINT8(A[I])) != std::tolower(UINT8(B[I]))) {
      return false;
    }
  }
  // A has ended, so B must end too: "en" does not match "en-US".
  return B[I] == '\0';
}

EFI_STATUS DecodeStringPackage(const UINT8 *Data, UINTN Size, StringTable &Out) {
  Out = StringTable{};
  // The size is tested before PackageLength reads the header; 47 bytes is the fixed part plus the
  // terminator of an empty language.
  if (Size < kLanguageOffset + 1 || PackageLength(Data) != Size) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 HdrSize = Read32(Data + 4);
  UINT32 InfoOffset = Read32(Data + 8);
  // HdrSize within Size bounds the language scan below, and InfoOffset at or above HdrSize keeps
  // blocks out of the header. An InfoOffset equal to Size passes here, and Run then fails for want
  // of an end block.
  if (HdrSize < kLanguageOffset + 1 || HdrSize > Size || InfoOffset < HdrSize ||
      InfoOffset > Size) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN LanguageEnd = kLanguageOffset;
  while (LanguageEnd < HdrSize && Data[LanguageEnd] != 0) {
    ++LanguageEnd;
  }
  if (LanguageEnd == HdrSize) {
    return EFI_INVALID_PARAMETER; // the language runs past the header
  }
  Out.Language.assign(reinterpret_cast<const char *>(Data + kLanguageOffset),
                      LanguageEnd - kLanguageOffset);
  bool Windowed = false;
  for (int I = 0; I < 16; ++I) {
    Out.LanguageWindow[I] = char16_t(Read16(Data + 12 + 2 * I));
    Windowed |= Out.LanguageWindow[I] != 0;
  }
  Out.LanguageName = Read16(Data + 44);
  // The decoder fills Out directly, so after a failure Out holds what was read up to that point.
  Decoder D{Data, Size, InfoOffset, Windowed, Out, {}};
  return D.Run();
}

EFI_STATUS EncodeStringPackage(const StringTable &Table, std::vector<UINT8> &Out) {
  // The first four bytes stay zero until WritePackageHeader fills them at the end, when the length
  // is known.
  Out.assign(kLanguageOffset, 0);
  Out.insert(Out.end(), Table.Language.begin(), Table.Language.end());
  Out.push_back(0);
  UINT32 HdrSize = UINT32(Out.size());
  // Both fields get the same value because the blocks follow the language directly: "en-US" gives
  // 46 + 5 + 1 = 52.
  Write32(Out.data() + 4, HdrSize);
  Write32(Out.data() + 8, HdrSize);
  for (int I = 0; I < 16; ++I) {
    Out[12 + 2 * I] = UINT8(Table.LanguageWindow[I]);
    Out[13 + 2 * I] = UINT8(Table.LanguageWindow[I] >> 8);
  }
  Out[44] = UINT8(Table.LanguageName);
  Out[45] = UINT8(Table.LanguageName >> 8);

  // Fonts are renumbered: a package may redefine an id midway, the encoded one never does.
  std::vector<const FontRecord *> Fonts;
  // Gives the index of an equal font, adding it when new; that index is the encoded id. F.Id takes
  // no part in the comparison, so one font decoded under two ids is written once. The pointers are
  // into Table, which does not change here.
  auto FontId = [&](const FontRecord &F) {
    for (size_t I = 0; I < Fonts.size(); ++I) {
      if (Fonts[I]->Size == F.Size && Fonts[I]->Style == F.Style && Fonts[I]->Name == F.Name) {
        return I;
      }
    }
    Fonts.push_back(&F);
    return Fonts.size() - 1;
  };
  // All fonts are collected first, so that their blocks come before the strings that name them and
  // the loop over the strings finds each one already numbered.
  for (const StringEntry &E : Table.Strings) {
    if (E.Present && E.HasFont) {
      FontId(E.Font);
    }
  }
  if (Fonts.size() > 256) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t I = 0; I < Fonts.size(); ++I) {
    const FontRecord &F = *Fonts[I];
    // The name needs two bytes per character and a terminator: "Arial" gives 11 + 12 = 23. The
    // block's length field has 16 bits.
    UINTN Length = 11 + 2 * (F.Name.size() + 1);
    if (Length > 0xFFFF) {
      return EFI_OUT_OF_RESOURCES;
    }
    Out.push_back(EFI_HII_SIBT_EXT2);
    Out.push_back(EFI_HII_SIBT_FONT);
    Append16(Out, UINT16(Length));
    Out.push_back(UINT8(I));
    Append16(Out, F.Size);
    Append32(Out, F.Style);
    for (char16_t C : F.Name) {
      Append16(Out, C);
    }
    Append16(Out, 0);
  }
  UINTN Skipped = 0;
  // Writes the pending gap as skip blocks: 255 ids fit SKIP1, 256 need SKIP2, and a gap above
  // 65535 is split.
  auto FlushSkips = [&] {
    while (Skipped > 0) {
      UINTN N = Skipped > 0xFFFF ? 0xFFFF : Skipped;
      if (N <= 0xFF) {
        Out.push_back(EFI_HII_SIBT_SKIP1);
        Out.push_back(UINT8(N));
      } else {
        Out.push_back(EFI_HII_SIBT_SKIP2);
        Append16(Out, UINT16(N));
      }
      Skipped -= N;
    }
  };
  for (const StringEntry &E : Table.Strings) {
    if (!E.Present) {
      ++Skipped;
      continue;
    }
    // The gap must be written before the string, or the string would take the first skipped id.
    // Present, absent, absent, present becomes a string, a skip of 2 and a string with id 4.
    FlushSkips();
    if (E.HasFont) {
      Out.push_back(EFI_HII_SIBT_STRING_UCS2_FONT);
      // The lookup finds a font collected above, and with at most 256 of them the index fits the
      // byte.
      Out.push_back(UINT8(FontId(E.Font)));
    } else {
      Out.push_back(EFI_HII_SIBT_STRING_UCS2);
    }
    for (char16_t C : E.Text) {
      Append16(Out, C);
    }
    Append16(Out, 0);
  }
  FlushSkips(); // reserved ids at the end stay reserved
  Out.push_back(EFI_HII_SIBT_END);
  if (Out.size() > 0xFFFFFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  WritePackageHeader(Out.data(), UINT32(Out.size()), EFI_HII_PACKAGE_STRINGS);
  return EFI_SUCCESS;
}

// Id stays 0, which does no harm because encoding compares fonts by size, style and name.
FontRecord FontFromInfo(const EFI_FONT_INFO &Font) {
  FontRecord F;
  F.Size = Font.FontSize;
  F.Style = Font.FontStyle;
  F.Name = Font.FontName;
  return F;
}

} // namespace platform::hii
