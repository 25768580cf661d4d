// Test image: sets a non-volatile shell variable and alias through the shell protocol members,
// has a refused write leave the old value, and reads a variable that efivar wrote.
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/LineStringPool.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/registry/CommandRegistry.h"
#include "tests/shell-vars-and-args/images/Shown.h"

namespace {

// A value far above any variable size the store allows.
CHAR16 gTooLong[40000];

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  LoadEnvironmentList();
  PrintToConsole(u"fromefivar=%s\r\n", Shown(ShellGetEnv(u"fromefivar")));
  PrintToConsole(u"set %r\r\n", ShellSetEnv(u"shell1test", u"fs0:\\efi\\tools", FALSE));
  PrintToConsole(u"alias %r\r\n", ShellSetAlias(u"echo hello", u"Greet", FALSE, FALSE));
  for (CHAR16 &Char : gTooLong) {
    Char = u'x';
  }
  gTooLong[sizeof(gTooLong) / sizeof(CHAR16) - 1] = 0;
  EFI_STATUS Refused = ShellSetEnv(u"shell1test", gTooLong, TRUE);
  PrintToConsole(u"refused %a, kept %s\r\n", EFI_ERROR(Refused) ? "yes" : "no",
                 Shown(ShellGetEnv(u"shell1test")));
  FreeLineStringPool();
  FreeEnvironmentList();
  return EFI_SUCCESS;
}
