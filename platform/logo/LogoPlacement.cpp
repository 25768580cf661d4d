// The logo placement protocol of the hosted platform: ReportLogoArea checks that an image and its
// area come together, keeps the report and logs it when a log is named.
#include "platform/logo/LogoPlacement.h"

#include "pi/LogoPlacement.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

LOGO_PLACEMENT_PROTOCOL gProtocol;

std::vector<LogoArea> &Areas() {
  static std::vector<LogoArea> List;
  return List;
}

EFI_STATUS EFIAPI ReportLogoArea(LOGO_PLACEMENT_PROTOCOL *, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Image,
                                 UINTN X, UINTN Y, UINTN Width, UINTN Height) {
  const bool HasArea = Width != 0 && Height != 0;
  if ((Image != nullptr) != HasArea) {
    return EFI_INVALID_PARAMETER;
  }
  LogoArea Area{Image != nullptr, X, Y, Width, Height};
  Areas().push_back(Area);
  if (const char *Path = std::getenv(kLogoLogVariable); Path != nullptr && *Path != 0) {
    if (std::FILE *Log = std::fopen(Path, "a")) {
      std::fprintf(Log, "logo image=%d x=%llu y=%llu width=%llu height=%llu\n", Area.Image ? 1 : 0,
                   static_cast<unsigned long long>(X), static_cast<unsigned long long>(Y),
                   static_cast<unsigned long long>(Width), static_cast<unsigned long long>(Height));
      std::fclose(Log);
    }
  }
  return EFI_SUCCESS;
}

} // namespace

void InstallLogoPlacement(Platform &P) {
  Areas().clear();
  gProtocol.ReportLogoArea = ReportLogoArea;
  EFI_HANDLE Handle = nullptr;
  P.BootServices.InstallProtocolInterface(&Handle, &LOGO_PLACEMENT_PROTOCOL_GUID,
                                          EFI_NATIVE_INTERFACE, &gProtocol);
}

const std::vector<LogoArea> &ReportedLogoAreas() {
  return Areas();
}

} // namespace platform
