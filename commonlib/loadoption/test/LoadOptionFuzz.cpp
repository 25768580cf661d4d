// Fuzz target: arbitrary bytes as a Boot#### variable. Validation and reading must agree and
// stay inside the data, and an option that reads back must write back byte for byte.
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

platform::Platform *gPlatform = nullptr;

void Fail(const char *What) {
  std::fprintf(stderr, "load option fuzz: %s\n", What);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string Error;
  if (!platform::ConfigureRuntime({}, Error)) {
    Fail(Error.c_str());
  }
  gPlatform = &platform::CreatePlatform();
  CaptureServiceTables(nullptr, &gPlatform->SystemTable);
  CaptureRuntimeServices(nullptr, &gPlatform->SystemTable);
  if (FindDevicePathUtilities(nullptr, &gPlatform->SystemTable) != EFI_SUCCESS) {
    Fail("no device path utilities");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A copy of exactly Size bytes, so that a read past the end is caught.
  std::vector<uint8_t> Copy(Data, Data + Size);
  bool Valid = IsWellFormedLoadOption(Copy.data(), Copy.size());
  if (Size == 0 || Size > 60000) {
    return 0;
  }
  EFI_RUNTIME_SERVICES &Rt = gPlatform->RuntimeServices;
  if (Rt.SetVariable(u"Boot0001", &EFI_GLOBAL_VARIABLE, 7, Size, Copy.data()) != EFI_SUCCESS) {
    Fail("the store refused the variable");
  }
  LoadOptionRecord Record;
  EFI_STATUS Status = ReadGlobalLoadOption(u"Boot0001", &Record);
  if (Valid != (Status == EFI_SUCCESS)) {
    Fail("validation and reading disagree");
  }
  if (Status == EFI_SUCCESS) {
    Rt.SetVariable(u"Boot0001", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
    if (WriteLoadOption(&Record) != EFI_SUCCESS) {
      Fail("an option that reads cannot be written");
    }
    std::vector<uint8_t> Back(Size + 1);
    UINTN BackSize = Back.size();
    if (Rt.GetVariable(u"Boot0001", &EFI_GLOBAL_VARIABLE, nullptr, &BackSize, Back.data()) !=
            EFI_SUCCESS ||
        BackSize != Size || std::memcmp(Back.data(), Copy.data(), Size) != 0) {
      Fail("the option did not write back byte for byte");
    }
    ReleaseLoadOption(&Record);
  }
  return 0;
}
