// The path search: every candidate is opened for reading through the shell and closed again.
#include "shell/core/support/lib/PathSearch.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/lib/StringEdits.h"

namespace {

// A new pool string of the pieces concatenated (First of FirstChars characters); NULL out of
// memory.
CHAR16 *Join(const CHAR16 *First, UINTN FirstChars, const CHAR16 *Separator, const CHAR16 *Last) {
  UINTN SeparatorChars = CountWideChars(Separator);
  UINTN LastChars = CountWideChars(Last);
  // The extra character is the terminating NUL, which the zeroed pool supplies because the three
  // copies below never write it. With "fs0:", "\" and "a.efi" that is 4 + 1 + 5 + 1 = 11
  // characters, or 22 bytes.
  auto *Out =
      static_cast<CHAR16 *>(ObtainZeroedPool((FirstChars + SeparatorChars + LastChars + 1) * 2));
  if (Out != nullptr) {
    MoveBytes(Out, First, FirstChars * 2);
    MoveBytes(Out + FirstChars, Separator, SeparatorChars * 2);
    MoveBytes(Out + FirstChars + SeparatorChars, Last, LastChars * 2);
  }
  return Out;
}

// Candidate when it is a regular file, else NULL (the candidate is then freed).
CHAR16 *KeepIfFile(CHAR16 *Candidate) {
  // Takes ownership of the candidate. A NULL from a failed Join passes straight through, so
  // running out of memory counts as a miss and the search moves on.
  if (Candidate != nullptr && EFI_ERROR(IsExistingFile(Candidate))) {
    ReleasePool(Candidate);
    return nullptr;
  }
  return Candidate;
}

} // namespace

CHAR16 *FindFileOnPath(const CHAR16 *Name) {
  if (Name == nullptr) {
    return nullptr;
  }
  if (!EFI_ERROR(IsExistingFile(Name))) {
    return CopyTextIntoPool(Name);
  }
  if (const CHAR16 *Cwd = GetShellVariable(u"cwd"); Cwd != nullptr) {
    if (CHAR16 *Found = KeepIfFile(Join(Cwd, CountWideChars(Cwd), u"\\", Name))) {
      return Found;
    }
  }
  const CHAR16 *Path = GetShellVariable(u"path");
  if (Path == nullptr) {
    return nullptr;
  }
  // One leading backslash is dropped because the separator chosen below already supplies it.
  const CHAR16 *Bare = Name[0] == u'\\' ? Name + 1 : Name;
  for (const CHAR16 *Element = Path;;) {
    const CHAR16 *End = Element;
    while (*End != 0 && *End != u';') {
      ++End;
    }
    UINTN Chars = UINTN(End - Element);
    // For the path "fs0:\efi\;fs1:\tools" and the name "ls.efi", the first element brings its own
    // backslash and gives "fs0:\efi\ls.efi"; the second needs one and gives "fs1:\tools\ls.efi".
    // An empty element gives "\ls.efi".
    const CHAR16 *Separator = Chars > 0 && Element[Chars - 1] == u'\\' ? u"" : u"\\";
    if (CHAR16 *Found = KeepIfFile(Join(Element, Chars, Separator, Bare))) {
      return Found;
    }
    // Tested only after the element was tried, so the last one, which has no ";" behind it, is
    // still searched.
    if (*End == 0) {
      return nullptr;
    }
    Element = End + 1;
  }
}

CHAR16 *FindFileOnPathWithExtensions(const CHAR16 *Name, const CHAR16 *Extensions) {
  if (Name == nullptr) {
    return nullptr;
  }
  if (CHAR16 *Found = FindFileOnPath(Name)) {
    return Found;
  }
  if (Extensions == nullptr) {
    return nullptr;
  }
  UINTN NameChars = CountWideChars(Name);
  for (const CHAR16 *Extension = Extensions; *Extension != 0;) {
    const CHAR16 *End = Extension;
    while (*End != 0 && *End != u';') {
      ++End;
    }
    UINTN Chars = UINTN(End - Extension);
    PoolPointer<CHAR16> Candidate(
        static_cast<CHAR16 *>(ObtainZeroedPool((NameChars + Chars + 1) * 2)));
    if (!Candidate) {
      return nullptr;
    }
    MoveBytes(Candidate.Get(), Name, NameChars * 2);
    MoveBytes(Candidate.Get() + NameChars, Extension, Chars * 2);
    // An empty extension, as in ".efi;;.nsh", would only repeat the search for the plain name that
    // has already failed.
    if (Chars > 0) {
      if (CHAR16 *Found = FindFileOnPath(Candidate.Get())) {
        return Found;
      }
    }
    // At the end of the list this stays on the NUL, which stops the loop; stepping past it would
    // read beyond the string.
    Extension = *End == 0 ? End : End + 1;
  }
  return nullptr;
}

EFI_STATUS IsFileAvailable(const CHAR16 *Name) {
  if (!EFI_ERROR(IsExistingFile(Name))) {
    return EFI_SUCCESS;
  }
  // Only whether a name was found matters here; the guard frees the string on return.
  PoolPointer<CHAR16> Found(FindFileOnPath(Name));
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
