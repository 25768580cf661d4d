// Path text clean-up. Every step only shortens the text, so it works in the caller's buffer.
#include "commonlib/strings/PathText.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/strings/WideString.h"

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
  // Doubled backslashes, then "\.\" runs, each merged in one pass: the same text as removing
  // one occurrence at a time, without moving the tail for every removal.
  UINTN Out = 0;
  for (UINTN In = 0; Path[In] != 0; ++In) {
    if (!(Path[In] == u'\\' && Out > 0 && Path[Out - 1] == u'\\')) {
      Path[Out++] = Path[In];
    }
  }
  Path[Out] = 0;
  Out = 0;
  for (UINTN In = 0; Path[In] != 0;) {
    if (Out > 0 && Path[Out - 1] == u'\\' && Path[In] == u'.' && Path[In + 1] == u'\\') {
      In += 2;
      continue;
    }
    Path[Out++] = Path[In++];
  }
  Path[Out] = 0;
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
