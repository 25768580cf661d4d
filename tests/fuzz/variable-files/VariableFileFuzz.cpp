// Fuzz target: arbitrary bytes as one file of the variable folder, under a variable's name. The
// store must load it or leave it out, then read, enumerate, rewrite and delete it within what
// the file held.
#include "platform/runtime/VariableStore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const EFI_GUID kVendor = {
    0x3f0ad1b2, 0x55c4, 0x4e8a, {0x9d, 0x01, 0x6b, 0x2e, 0x7a, 0x10, 0xc3, 0x5f}};

const std::string &Folder() {
  static const std::string Path = [] {
    char Template[] = "/tmp/fwvarfuzz-XXXXXX";
    return std::string(mkdtemp(Template));
  }();
  return Path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string File = Folder() + "/Fuzzed-3f0ad1b2-55c4-4e8a-9d01-6b2e7a10c35f";
  FILE *Out = std::fopen(File.c_str(), "wb");
  if (Out == nullptr) {
    return 0;
  }
  std::fwrite(Data, 1, Size, Out);
  std::fclose(Out);

  platform::VariableStore Store;
  std::string Error;
  if (!Store.Open(Folder(), {}, Error)) {
    return 0;
  }
  UINT8 Buffer[512];
  UINTN BufferSize = sizeof(Buffer);
  UINT32 Attributes = 0;
  Store.Get(u"Fuzzed", &kVendor, &Attributes, &BufferSize, Buffer);
  CHAR16 Name[128] = {0};
  EFI_GUID Guid{};
  for (int Guard = 0; Guard < 16; ++Guard) {
    UINTN NameSize = sizeof(Name);
    if (Store.GetNextName(&NameSize, Name, &Guid) != EFI_SUCCESS) {
      break;
    }
  }
  UINT64 Maximum = 0;
  UINT64 Remaining = 0;
  UINT64 Largest = 0;
  Store.QueryInfo(0x07, &Maximum, &Remaining, &Largest);
  Store.Set(u"Fuzzed", &kVendor, 0x07, 3, "new");
  Store.Set(u"Fuzzed", &kVendor, 0, 0, nullptr);
  unlink(File.c_str());
  return 0;
}
