// Path text clean-up. Every step only shortens the text, so it works in the caller's buffer.
#include "commonlib/strings/PathText.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/strings/WideString.h"

namespace {

// Removes Count characters at Path[At], moving the rest (and its NUL) down.
void RemoveChars(CHAR16 *Path, UINTN At, UINTN Count) {
  MoveBytes(Path + At, Path + At + Count, MeasureWideString(Path + At + Count));
}

} // namespace

BOOLEAN TrimLastPathElement(CHAR16 *Path) {
  if (Path == nullptr) {
    return FALSE;
  }
  CHAR16 *Cut = nullptr;
  for (CHAR16 *Cursor = Path; *Cursor != 0; ++Cursor) {
    CHAR16 Next = Cursor[1];
    if ((*Cursor == u'\\' && Next != 0) || (*Cursor == u':' && Next != u'\\' && Next != 0)) {
      Cut = Cursor + 1;
    }
  }
  if (Cut == nullptr) {
    return FALSE;
  }
  *Cut = 0;
  return TRUE;
}

CHAR16 *NormalizePath(CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  for (CHAR16 *Cursor = Path; *Cursor != 0; ++Cursor) {
    if (*Cursor == u'/') {
      *Cursor = u'\\';
    }
  }
  for (UINTN At = 0; Path[At] != 0;) {
    if (Path[At] == u'\\' && Path[At + 1] == u'\\') {
      RemoveChars(Path, At, 1);
    } else {
      ++At;
    }
  }
  // Removing ".\" after a backslash can bring another ".\" next to it, so the same position is
  // looked at again.
  for (UINTN At = 0; Path[At] != 0;) {
    if (Path[At] == u'\\' && Path[At + 1] == u'.' && Path[At + 2] == u'\\') {
      RemoveChars(Path, At + 1, 2);
    } else {
      ++At;
    }
  }
  UINTN Length = CountWideChars(Path);
  if (Length > 1 && Path[Length - 2] == u'\\' && Path[Length - 1] == u'.') {
    Path[Length - 1] = 0;
  }
  for (CHAR16 *Dots; (Dots = FindWideSubstring(Path, u"\\..")) != nullptr;) {
    CHAR16 After = Dots[3];
    if (After != u'\\' && After != 0) {
      break;
    }
    CHAR16 *Rest = Dots + 3 + (After == u'\\' ? 1 : 0);
    Dots[1] = 0;
    TrimLastPathElement(Path);
    // Everything kept lies before Rest, so the move goes downwards.
    MoveBytes(Path + CountWideChars(Path), Rest, MeasureWideString(Rest));
  }
  return Path;
}
