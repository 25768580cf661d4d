// The main page's gotos to every formset of the boot-maintenance class that a package list
// holds, collected as the front page collects its class: the titles, helps and the driver's
// device path text copied into this formset's strings, one goto (question 0) per package list.
#include "setup/app/Bmm.h"
#include "setup/app/BmmStrings.h"
#include "setup/app/FrontPage.h"

namespace {

ClassGotoEntry *gFormSetGotos = nullptr;

} // namespace

VOID AppendMaintenanceClassGotos(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid,
                                 IfrOpStream *Ops) {
  AppendFormSetGotos(&gFormSetGotos, {HiiHandle, HiiHandle, STR_MISSING_STRING}, ClassGuid, 0, Ops);
}
