// Until the front page's class lookup is in the application, the main page offers no
// maintenance-class gotos.
#include "setup/app/Bmm.h"

VOID AppendMaintenanceClassGotos(EFI_HII_HANDLE, const EFI_GUID *, IfrOpStream *) {}
