// File-name checks and unused file names for the editors.
#include "commonlib/pool/Pool.h"
#include "commonlib/print/Print.h"
#include "shell/core/support/lib/ShellFileLists.h"
#include "shell/debug/common/Debug1Support.h"

namespace {

constexpr UINTN kMaxFileNameChars = 255;

} // namespace

BOOLEAN IsFileNameCharAllowed(CHAR16 Char) {
  if (Char < 0x20) {
    return FALSE;
  }
  switch (Char) {
  case u'"':
  case u'*':
  case u'/':
  case u'<':
  case u'>':
  case u'?':
  case u'|':
    return FALSE;
  default:
    return TRUE;
  }
}

BOOLEAN IsFileNameAcceptable(const CHAR16 *Path) {
  const CHAR16 *Final = Path;
  for (const CHAR16 *Walk = Path; *Walk != u'\0'; ++Walk) {
    if (*Walk == u'\\' || *Walk == u':') {
      Final = Walk + 1;
    }
  }
  UINTN FinalChars = 0;
  while (Final[FinalChars] != u'\0') {
    ++FinalChars;
  }
  if (FinalChars == 0 || FinalChars > kMaxFileNameChars) {
    return FALSE;
  }
  for (const CHAR16 *Walk = Path; *Walk != u'\0'; ++Walk) {
    if (!IsFileNameCharAllowed(*Walk)) {
      return FALSE;
    }
  }
  return TRUE;
}

CHAR16 *PickUnusedFileName(const CHAR16 *Extension) {
  UINTN Number = 0;
  do {
    CHAR16 *Name = AppendFormatted(nullptr, u"NewFile%lu.%s", Number, Extension);
    if (Name == nullptr) {
      return nullptr;
    }
    EFI_STATUS Status = ProbeFilePattern(Name);
    if (Status == EFI_NOT_FOUND) {
      return Name;
    }
    ReleasePool(Name);
    // Only a name that exists sends the search on; a probe that cannot look (no shell, a
    // device error) would answer the same for every number.
    if (EFI_ERROR(Status)) {
      return nullptr;
    }
  } while (++Number != 0);
  return nullptr;
}
