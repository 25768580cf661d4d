// Growing pool strings and pattern replacement.
#include "shell/core/support/lib/StringEdits.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"

// Builds strings in two ways: GrowString and CopyTextIntoPool hand out pool memory the caller
// releases, while ReplaceInString fills a buffer the caller supplies. GrowString keeps *String and
// *Size in step, so the same pair must be passed to each append and *Size must be the true
// allocation. ReplaceInString scans Source once, left to right, so replacement text is not
// searched again.
CHAR16 *GrowString(CHAR16 **String, UINTN *Size, const CHAR16 *Source, UINTN Count) {
  if (String == nullptr || Source == nullptr) {
    return String == nullptr ? nullptr : *String;
  }
  if (Size != nullptr && *Size == 0) {
    *String = nullptr;
  }
  UINTN SourceChars = CountWideChars(Source);
  if (Count == 0 || Count > SourceChars) {
    Count = SourceChars;
  }
  if (Size == nullptr) {
    auto *Fresh = static_cast<CHAR16 *>(ObtainZeroedPool((Count + 1) * 2));
    if (Fresh != nullptr) {
      MoveBytes(Fresh, Source, Count * 2);
    }
    *String = Fresh;
    return Fresh;
  }
  UINTN Used = *String == nullptr ? 2 : MeasureWideString(*String);
  UINTN NewSize = *Size;
  // Used counts bytes with the NUL. "hello" into a new string needs 2 + 10 = 12, so the size goes
  // from 0 to 20; three more characters need 18 and fit. The step of 4 for an empty Source keeps
  // the loop from running forever.
  while (Used + Count * 2 > NewSize) {
    NewSize += Count * 4 > 0 ? Count * 4 : 4;
  }
  if (NewSize != *Size || *String == nullptr) {
    auto *Grown =
        static_cast<CHAR16 *>(ResizePool(*String == nullptr ? 0 : *Size, NewSize, *String));
    if (Grown == nullptr) {
      if (*String != nullptr) {
        ReleasePool(*String);
      }
      *String = nullptr;
      *Size = 0;
      return nullptr;
    }
    *String = Grown;
    *Size = NewSize;
  }
  // The copy starts on the old NUL, which is why a new one is written after it.
  UINTN Length = (Used - 2) / 2;
  MoveBytes(*String + Length, Source, Count * 2);
  (*String)[Length + Count] = 0;
  return *String;
}

EFI_STATUS ReplaceInString(const CHAR16 *Source, CHAR16 *Destination, UINTN DestinationSize,
                           const CHAR16 *Pattern, const CHAR16 *Replacement, BOOLEAN SkipAfterCaret,
                           BOOLEAN QuoteWhenBlank) {
  if (Source == nullptr || Destination == nullptr || Pattern == nullptr || Replacement == nullptr ||
      Pattern[0] == 0 || Source[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN ReplacementChars = CountWideChars(Replacement);
  bool Quote = false;
  if (QuoteWhenBlank) {
    for (UINTN I = 0; I < ReplacementChars && !Quote; ++I) {
      Quote = Replacement[I] == u' ';
    }
  }
  UINTN PatternChars = CountWideChars(Pattern);
  UINTN Capacity = DestinationSize / 2; // characters, the NUL included
  // Clearing comes before Source is read, so the two must not overlap. It also supplies the NUL,
  // which Append leaves room for but does not write.
  ZeroBytes(Destination, DestinationSize);
  UINTN Length = 0;
  auto Append = [&](const CHAR16 *Piece, UINTN Chars) {
    if (Length + Chars + 1 > Capacity) {
      return false;
    }
    MoveBytes(Destination + Length, Piece, Chars * 2);
    Length += Chars;
    return true;
  };
  auto MatchesAt = [&](UINTN I) {
    return Source[I] == Pattern[0] && CompareWideCount(Source + I, Pattern, PatternChars) == 0 &&
           !(SkipAfterCaret && I > 0 && Source[I - 1] == u'^');
  };
  for (UINTN I = 0; Source[I] != 0;) {
    // The characters up to the next occurrence go over in one step; when they do not fit, as
    // many as fit do.
    UINTN End = I;
    while (Source[End] != 0 && !MatchesAt(End)) {
      ++End;
    }
    if (End != I) {
      if (!Append(Source + I, End - I)) {
        // With 8 bytes, "abcdef" leaves "abc": Capacity is 4 and one character stays for the NUL.
        if (Capacity > Length + 1) {
          Append(Source + I, Capacity - 1 - Length);
        }
        return EFI_BUFFER_TOO_SMALL;
      }
      I = End;
      continue;
    }
    static constexpr CHAR16 QuoteChar = u'"';
    if (!(Quote ? Append(&QuoteChar, 1) && Append(Replacement, ReplacementChars) &&
                      Append(&QuoteChar, 1)
                : Append(Replacement, ReplacementChars))) {
      return EFI_BUFFER_TOO_SMALL;
    }
    I += PatternChars;
  }
  return EFI_SUCCESS;
}

CHAR16 *CopyTextIntoPool(const CHAR16 *Text) {
  // The measured size includes the NUL, so the copy is terminated.
  return Text == nullptr ? nullptr
                         : static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Text), Text));
}
