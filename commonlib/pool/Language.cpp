// Language choice over RFC 4646 lists and ISO 639-2 code runs.
#include "commonlib/pool/Language.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/strings/NarrowString.h"

namespace {

constexpr UINTN kIsoCodeLength = 3;

UINTN TagLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0 && Text[Length] != ';') {
    ++Length;
  }
  return Length;
}

// The first entry of Supported that is at least Length long and begins with Candidate's first
// Length characters; NULL when none does. *EntryLength receives its length.
const CHAR8 *FindRfcEntry(const CHAR8 *Supported, const CHAR8 *Candidate, UINTN Length,
                          UINTN *EntryLength) {
  const CHAR8 *Entry = Supported;
  while (*Entry != 0) {
    UINTN Here = TagLength(Entry);
    if (Here != 0 && Here >= Length && CompareNarrowCount(Entry, Candidate, Length) == 0) {
      *EntryLength = Here;
      return Entry;
    }
    Entry += Here;
    if (*Entry == ';') {
      ++Entry;
    }
  }
  return nullptr;
}

const CHAR8 *MatchRfc(const CHAR8 *Supported, const CHAR8 *Candidate, UINTN *EntryLength) {
  UINTN Length = TagLength(Candidate);
  while (Length > 0) {
    const CHAR8 *Entry = FindRfcEntry(Supported, Candidate, Length, EntryLength);
    if (Entry != nullptr) {
      return Entry;
    }
    // Drop the last subtag and try the shorter tag.
    while (Length > 0 && Candidate[Length - 1] != '-') {
      --Length;
    }
    if (Length > 0) {
      --Length;
    }
  }
  return nullptr;
}

// Codes are taken only while three characters remain, so a list whose length is not a multiple
// of three is never read past its end.
const CHAR8 *MatchIso(const CHAR8 *Supported, const CHAR8 *Candidate, UINTN *EntryLength) {
  UINTN Length = CountNarrowCharsBounded(Candidate, kIsoCodeLength);
  if (Length == 0) {
    return nullptr;
  }
  for (const CHAR8 *Code = Supported;
       CountNarrowCharsBounded(Code, kIsoCodeLength) == kIsoCodeLength; Code += kIsoCodeLength) {
    if (CompareNarrowCount(Code, Candidate, Length) == 0) {
      *EntryLength = kIsoCodeLength;
      return Code;
    }
  }
  return nullptr;
}

} // namespace

CHAR8 *EFIAPI PickBestLanguage(const CHAR8 *SupportedLanguages8, BOOLEAN Iso639Mode, ...) {
  VA_LIST Args;
  // Every argument of the Microsoft convention has its own 8-byte slot, so the list starts right
  // after the BOOLEAN's slot whatever its promotion.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
  VA_START(Args, Iso639Mode);
#pragma clang diagnostic pop
  const CHAR8 *Match = nullptr;
  UINTN MatchLength = 0;
  while (Match == nullptr) {
    const CHAR8 *Candidate = VA_ARG(Args, const CHAR8 *);
    if (Candidate == nullptr) {
      break;
    }
    Match = Iso639Mode ? MatchIso(SupportedLanguages8, Candidate, &MatchLength)
                       : MatchRfc(SupportedLanguages8, Candidate, &MatchLength);
  }
  VA_END(Args);
  if (Match == nullptr) {
    return nullptr;
  }
  auto *Result = static_cast<CHAR8 *>(ObtainZeroedPool(MatchLength + 1));
  if (Result != nullptr) {
    MoveBytes(Result, Match, MatchLength);
  }
  return Result;
}
