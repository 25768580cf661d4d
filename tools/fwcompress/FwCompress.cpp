// fwcompress IN OUT: compresses a file with the shell's encoder into the standard's compressed
// data format, for compressed sections of the firmware volumes the build makes. The encoder
// takes its working storage from the pool, so a hosted platform is started for it.
#include "commonlib/pool/ServiceTables.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"
#include "shell/debug/compress/UefiCompress.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int Argc, char **Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: fwcompress IN OUT\n");
    return 2;
  }
  std::ifstream In(Argv[1], std::ios::binary);
  if (!In) {
    std::fprintf(stderr, "fwcompress: cannot read %s\n", Argv[1]);
    return 1;
  }
  std::vector<unsigned char> Input((std::istreambuf_iterator<char>(In)),
                                   std::istreambuf_iterator<char>());
  std::string Error;
  if (!platform::ConfigureRuntime({}, Error)) {
    std::fprintf(stderr, "fwcompress: %s\n", Error.c_str());
    return 1;
  }
  platform::Platform &P = platform::CreatePlatform();
  CaptureServiceTables(nullptr, &P.SystemTable);
  UINT64 Size = 0;
  EFI_STATUS Status = CompressWithUefiAlgorithm(Input.data(), Input.size(), nullptr, &Size);
  std::vector<unsigned char> Output(Size);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Status = CompressWithUefiAlgorithm(Input.data(), Input.size(), Output.data(), &Size);
  }
  if (Status != EFI_SUCCESS) {
    std::fprintf(stderr, "fwcompress: compression failed (status 0x%llx)\n",
                 static_cast<unsigned long long>(Status));
    return 1;
  }
  std::ofstream Out(Argv[2], std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Output.data()), static_cast<std::streamsize>(Size));
  if (!Out) {
    std::fprintf(stderr, "fwcompress: cannot write %s\n", Argv[2]);
    return 1;
  }
  return 0;
}
