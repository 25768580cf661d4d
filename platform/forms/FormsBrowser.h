// The hosted platform's forms browser: EFI_FORM_BROWSER2_PROTOCOL and the browser control
// protocol on a handle of their own. SendForm shows forms through the form rendering protocol
// that a renderer driver installs; without one it fails with EFI_UNSUPPORTED.
#pragma once

#include "uefi/SystemTable.h"

namespace platform {

struct Platform;

// Resets the browser (the previous platform's sessions and hot keys are gone) and installs its
// two protocols; needs the handle database and the HII protocols in place. Fails with the
// status of InstallProtocolInterface.
EFI_STATUS InstallFormsBrowser(Platform &P);

} // namespace platform
