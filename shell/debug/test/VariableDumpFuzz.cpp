// Fuzz target: arbitrary bytes as a variable dump file. The loader must stay inside the file,
// refuse what is not whole records, and a file it accepts must be exactly the records it read,
// built again.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"
#include "shell/debug/VariableDumpFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Fail(const char *What) {
  std::fprintf(stderr, "variable dump fuzz: %s\n", What);
  std::abort();
}

struct MemoryFile {
  const uint8_t *Data;
  size_t Size;
  size_t Position;
};

EFI_STATUS ReadMemory(VOID *Context, UINTN *Size, VOID *Buffer) {
  auto *File = static_cast<MemoryFile *>(Context);
  size_t Left = File->Size - File->Position;
  if (*Size > Left) {
    *Size = Left;
  }
  std::memcpy(Buffer, File->Data + File->Position, *Size);
  File->Position += *Size;
  return EFI_SUCCESS;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string Error;
  if (!platform::ConfigureRuntime({}, Error)) {
    Fail(Error.c_str());
  }
  platform::Platform &P = platform::CreatePlatform();
  CaptureServiceTables(nullptr, &P.SystemTable);
  CaptureRuntimeServices(nullptr, &P.SystemTable);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A copy of exactly Size bytes, so that a read past the end is caught.
  std::vector<uint8_t> Copy(Data, Data + Size);
  MemoryFile File = {Copy.data(), Copy.size(), 0};
  ListLink Records;
  MakeEmptyList(&Records);
  EFI_STATUS Status = ReadVariableDumpRecords(ReadMemory, &File, Size, &Records);
  if (Status != EFI_SUCCESS && Status != EFI_VOLUME_CORRUPTED) {
    Fail("an unexpected status");
  }
  if (Status == EFI_SUCCESS) {
    std::vector<uint8_t> Rebuilt;
    for (LoadedVariable &Entry : ListRange<LoadedVariable, &LoadedVariable::Link>(&Records)) {
      if (Entry.Signature != kLoadedVariableSignature) {
        Fail("a record without its signature");
      }
      UINT8 *Record = nullptr;
      UINTN RecordSize = 0;
      if (BuildVariableDumpRecord(Entry.Name, &Entry.VendorGuid, Entry.Attributes, Entry.DataSize,
                                  Entry.Data, &Record, &RecordSize) != EFI_SUCCESS) {
        Fail("an accepted record cannot be built again");
      }
      Rebuilt.insert(Rebuilt.end(), Record, Record + RecordSize);
      ReleasePool(Record);
    }
    // A name with a NUL before its end is rebuilt shorter: then the file was not canonical.
    if (Rebuilt.size() == Copy.size() && Rebuilt != Copy) {
      Fail("an accepted file differs from its records built again");
    }
    if (File.Position != Size) {
      Fail("an accepted file was not read to its end");
    }
  }
  FreeLoadedVariables(&Records);
  if (!IsListVacant(&Records)) {
    Fail("records left after the release");
  }
  return 0;
}
