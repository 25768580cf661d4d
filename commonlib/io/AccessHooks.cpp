// The hardware access hooks of this build: every access is approved and nothing is traced.
#include "commonlib/io/AccessHooks.h"

BOOLEAN ApprovePortRead(AccessWidth, UINTN, VOID *) {
  return TRUE;
}
BOOLEAN ApprovePortWrite(AccessWidth, UINTN, VOID *) {
  return TRUE;
}
BOOLEAN ApproveMappedRead(AccessWidth, UINTN, VOID *) {
  return TRUE;
}
BOOLEAN ApproveMappedWrite(AccessWidth, UINTN, VOID *) {
  return TRUE;
}

VOID NotePortRead(AccessWidth, UINTN, VOID *) {}
VOID NotePortWrite(AccessWidth, UINTN, VOID *) {}
VOID NoteMappedRead(AccessWidth, UINTN, VOID *) {}
VOID NoteMappedWrite(AccessWidth, UINTN, VOID *) {}
