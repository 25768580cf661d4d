// fwrun: starts a UEFI image (PE32+ file or host shared object) in the hosted platform and
// exits with the image's status.
#include "platform/core/Platform.h"
#include "platform/loader/ImageFile.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Usage(FILE *To) {
  std::fprintf(To, "usage: fwrun [--] IMAGE\n"
                   "Starts IMAGE (a PE32+ .efi file or a host .so image) in the hosted platform.\n"
                   "The exit status is the image's: 0 for success, the warning's number, or\n"
                   "128 + the error's number.\n");
}

} // namespace

int main(int argc, char **argv) {
  int Arg = 1;
  for (; Arg < argc && argv[Arg][0] == '-'; ++Arg) {
    if (std::strcmp(argv[Arg], "--") == 0) {
      ++Arg;
      break;
    }
    if (std::strcmp(argv[Arg], "-h") == 0 || std::strcmp(argv[Arg], "--help") == 0) {
      Usage(stdout);
      return 0;
    }
    std::fprintf(stderr, "fwrun: unknown option '%s'\n", argv[Arg]);
    Usage(stderr);
    return 2;
  }
  if (Arg >= argc) {
    std::fprintf(stderr, "fwrun: no image given\n");
    Usage(stderr);
    return 2;
  }
  platform::ImageFile Image;
  std::string Error;
  if (!platform::LoadImageFromPath(argv[Arg], Image, Error)) {
    std::fprintf(stderr, "fwrun: %s\n", Error.c_str());
    return 2;
  }
  platform::Platform &P = platform::CreatePlatform();
  EFI_STATUS Status = Image.Entry(&Image, &P.SystemTable);
  platform::UnloadImageFile(Image);
  return platform::ExitCodeFromStatus(Status);
}
