// The members that report the shell's own state: script activity, root shell, page break.
#include "shell/core/ShellState.h"
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/registry/CommandState.h"

BOOLEAN EFIAPI BatchIsActive() {
  return PeekScriptStack() != nullptr;
}

BOOLEAN EFIAPI IsRootShell() {
  return CurrentShellState.RootShell;
}

VOID EFIAPI EnablePageBreak() {
  CurrentShellState.PageBreak = TRUE;
}

VOID EFIAPI DisablePageBreak() {
  CurrentShellState.PageBreak = FALSE;
}

BOOLEAN EFIAPI GetPageBreak() {
  return CurrentShellState.PageBreak;
}
