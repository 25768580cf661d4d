// Small routines several level 2 commands share.
#include "shell/commands/level2/Level2Helpers.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/PathText.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/ShellBinding.h"

// Builds, trims and compares pool strings for paths, and checks the shape of numeric text. The
// copying and joining routines allocate zeroed memory with one character to spare, which supplies
// the terminator, and the other path routines are built on them. Returned strings belong to the
// caller, while intermediate ones sit in a PoolPointer until released. A prefix copy does not look
// for the end of its source, so Count must not exceed the text's length.
CHAR16 *CopyWidePrefix(const CHAR16 *Text, UINTN Count) {
  auto *Copy = static_cast<CHAR16 *>(ObtainZeroedPool((Count + 1) * sizeof(CHAR16)));
  if (Copy != nullptr && Count != 0) {
    MoveBytes(Copy, Text, Count * sizeof(CHAR16));
  }
  return Copy;
}

CHAR16 *JoinWide(const CHAR16 *A, const CHAR16 *B, const CHAR16 *C) {
  const CHAR16 *Parts[] = {A, B, C};
  UINTN Total = 0;
  for (const CHAR16 *Part : Parts) {
    Total += Part == nullptr ? 0 : CountWideChars(Part);
  }
  auto *Joined = static_cast<CHAR16 *>(ObtainZeroedPool((Total + 1) * sizeof(CHAR16)));
  if (Joined == nullptr) {
    return nullptr;
  }
  UINTN At = 0;
  for (const CHAR16 *Part : Parts) {
    UINTN Length = Part == nullptr ? 0 : CountWideChars(Part);
    if (Length != 0) {
      MoveBytes(Joined + At, Part, Length * sizeof(CHAR16));
    }
    At += Length;
  }
  return Joined;
}

CHAR16 *BuildAbsolutePath(const CHAR16 *Path) {
  PoolPointer<CHAR16> Full;
  bool HasMapping = false;
  // A ':' at any position counts as a mapping, and the path is then not joined to the current
  // directory.
  for (const CHAR16 *P = Path; *P != 0; ++P) {
    HasMapping = HasMapping || *P == u':';
  }
  if (HasMapping) {
    Full.Reset(JoinWide(Path, nullptr));
  } else {
    const CHAR16 *Cwd =
        BoundShellProtocol != nullptr ? BoundShellProtocol->GetCurDir(nullptr) : nullptr;
    // With "fs0:\efi" as current directory, both "boot" and "\boot" give "fs0:\efi\boot". A NULL
    // current directory joins as empty text, leaving a path that starts with '\'.
    Full.Reset(JoinWide(Cwd, u"\\", Path[0] == u'\\' ? Path + 1 : Path));
  }
  if (!Full) {
    return nullptr;
  }
  NormalizePath(Full.Get());
  UINTN Length = CountWideChars(Full.Get());
  // Wildcards go after normalising, and the separator before them stays: "fs0:\dir\*" ends as
  // "fs0:\dir\".
  while (Length > 0 && Full.Get()[Length - 1] == u'*') {
    Full.Get()[--Length] = 0;
  }
  return Full.Release();
}

INTN CompareFirstChars(const CHAR16 *StringA, const CHAR16 *StringB, UINTN Count) {
  if (Count == 0) {
    return 0;
  }
  UINTN LengthA = CountWideChars(StringA);
  UINTN LengthB = CountWideChars(StringB);
  // Each length is capped at its own string's end, so "ab" against "abc" with Count 3 compares the
  // two whole strings and finds them different.
  PoolPointer<CHAR16> A(CopyWidePrefix(StringA, LengthA < Count ? LengthA : Count));
  PoolPointer<CHAR16> B(CopyWidePrefix(StringB, LengthB < Count ? LengthB : Count));
  if (!A || !B) {
    // Callers cannot tell this from a real "less than"; IsPathInside, for one, then answers FALSE.
    return -1;
  }
  return StriColl(A.Get(), B.Get());
}

EFI_STATUS CopyWithoutQuotes(const CHAR16 *Source, CHAR16 **Copy) {
  if (Source == nullptr || Copy == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Copy = JoinWide(Source, nullptr);
  if (*Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *To = *Copy;
  // Compacts the copy in place: To never runs ahead of From, so no character is overwritten before
  // it has been read.
  for (const CHAR16 *From = *Copy; *From != 0; ++From) {
    if (*From != u'"') {
      *To++ = *From;
    }
  }
  *To = 0;
  return EFI_SUCCESS;
}

BOOLEAN IsNumericField(const CHAR16 *Text, CHAR16 Separator, UINTN MinSeparators,
                       UINTN MaxSeparators, BOOLEAN AllowLeadingMinus) {
  if (AllowLeadingMinus && *Text == u'-') {
    ++Text;
  }
  // Needing a digit here also refuses empty text, a lone '-' and text that starts with a
  // separator.
  if (*Text < u'0' || *Text > u'9') {
    return FALSE;
  }
  UINTN Separators = 0;
  for (; *Text != 0; ++Text) {
    if (*Text == Separator) {
      if (++Separators > MaxSeparators) {
        return FALSE;
      }
    } else if (*Text < u'0' || *Text > u'9') {
      return FALSE;
    }
  }
  return Separators >= MinSeparators;
}

BOOLEAN IsPathInside(const CHAR16 *Path, const CHAR16 *Prefix) {
  UINTN Length = CountWideChars(Prefix);
  // The length test must come before the last line, which reads Path[Length]; an empty Prefix
  // contains nothing.
  if (Length == 0 || CountWideChars(Path) < Length ||
      CompareFirstChars(Path, Prefix, Length) != 0) {
    return FALSE;
  }
  // Prefix "fs0:\a" has length 6, so "fs0:\ab" fails on the 'b' at index 6, while "fs0:\a\b" and
  // "fs0:\a" itself pass.
  return Prefix[Length - 1] == u'\\' || Path[Length] == u'\\' || Path[Length] == 0;
}

CHAR16 *MappingRoot(const CHAR16 *Directory) {
  UINTN Length = 0;
  while (Directory[Length] != 0 && Directory[Length] != u':') {
    ++Length;
  }
  // For "fs0:\efi" Length is 3 and four characters are copied, giving "fs0:\" after the join.
  // Without a ':' the whole text is taken.
  PoolPointer<CHAR16> Name(CopyWidePrefix(Directory, Length + (Directory[Length] != 0 ? 1 : 0)));
  return Name ? JoinWide(Name.Get(), u"\\") : nullptr;
}

CHAR16 *NormalizeArgumentPath(CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  const CHAR16 *Colon = Path;
  while (*Colon != 0 && *Colon != u':') {
    ++Colon;
  }
  if (*Colon == u':') {
    return NormalizePath(Path);
  }
  for (CHAR16 *C = Path; *C != 0; ++C) {
    *C = *C == u'/' ? u'\\' : *C;
  }
  return Path;
}
