// The hosted platform's logo placement protocol. It draws nothing: every reported area is kept
// in order and, when the environment variable kLogoLogVariable names a file, appended to it as
//   logo image=0|1 x=X y=Y width=W height=H
#pragma once

#include "platform/core/Platform.h"

#include <cstdint>
#include <vector>

namespace platform {

inline constexpr char kLogoLogVariable[] = "FWRUN_LOGO_LOG";

struct LogoArea {
  bool Image = false;
  uint64_t X = 0, Y = 0, Width = 0, Height = 0;
};

// Installs the protocol on a handle of its own and forgets earlier reports.
void InstallLogoPlacement(Platform &P);

// The areas reported since the protocol was installed, in order.
const std::vector<LogoArea> &ReportedLogoAreas();

} // namespace platform
