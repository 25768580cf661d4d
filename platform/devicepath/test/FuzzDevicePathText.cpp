// Fuzz target: arbitrary UCS-2 text through the from-text protocol, and every path it accepts
// back through the to-text and utilities protocols; arbitrary bytes as a binary path through the
// bounded walk and the to-text protocol.
#include "platform/devicepath/DevicePathProtocols.h"
#include "platform/devicepath/DevicePathWalk.h"
#include "platform/startup/Startup.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

using namespace platform;

namespace {

void Check(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

void FuzzText(const uint8_t *Data, size_t Size) {
  std::vector<CHAR16> Text(Size / 2 + 1, 0);
  std::memcpy(Text.data(), Data, Size / 2 * 2);
  EFI_BOOT_SERVICES &Bs = Current().BootServices;
  if (EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathFromText().ConvertTextToDeviceNode(Text.data())) {
    Check(DevicePathNodeLength(Node) >= 4);
    Bs.FreePool(Node);
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromText().ConvertTextToDevicePath(Text.data());
  if (Path == nullptr) {
    return;
  }
  size_t PathSize = MeasureDevicePath(Path);
  Check(PathSize != 0);
  // Printing is allowed to lose what its text form has no room for, but text it prints and
  // reads back must print the same again.
  CHAR16 *Back = DevicePathToText().ConvertDevicePathToText(Path, FALSE, TRUE);
  Check(Back != nullptr);
  if (EFI_DEVICE_PATH_PROTOCOL *Again = DevicePathFromText().ConvertTextToDevicePath(Back)) {
    CHAR16 *Twice = DevicePathToText().ConvertDevicePathToText(Again, FALSE, TRUE);
    Check(Twice != nullptr && std::u16string_view(Twice) == std::u16string_view(Back));
    Bs.FreePool(Twice);
    Bs.FreePool(Again);
  }
  Bs.FreePool(Back);
  EFI_DEVICE_PATH_PROTOCOL *Joined = DevicePathUtilities().AppendDevicePath(Path, Path);
  Check(Joined == nullptr || MeasureDevicePath(Joined) == 2 * PathSize - 4);
  if (Joined != nullptr) {
    Bs.FreePool(Joined);
  }
  Bs.FreePool(Path);
}

void FuzzBinary(const uint8_t *Data, size_t Size) {
  // An exact copy, so that any read past the walk's bound is seen by the sanitizer.
  std::vector<uint8_t> Copy(Data, Data + Size);
  auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Copy.data());
  if (Size == 0 || MeasureDevicePath(Path, Size) == 0) {
    return;
  }
  for (BOOLEAN Display : {FALSE, TRUE}) {
    CHAR16 *Text = DevicePathToText().ConvertDevicePathToText(Path, Display, !Display);
    Check(Text != nullptr);
    Current().BootServices.FreePool(Text);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  CreatePlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  if (Data[0] & 1) {
    FuzzBinary(Data + 1, Size - 1);
  } else {
    FuzzText(Data + 1, Size - 1);
  }
  return 0;
}
