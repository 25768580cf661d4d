// Fuzz target: arbitrary bytes as a 2.x structure table, a 3.0 structure table and a system
// event log. Each sits at the end of memory below 4 GiB whose next page is inaccessible, so a
// walk, a string lookup, a field or a counted array that reads past its table faults. The event
// logs that type-15 structures point at are not followed (the byte that selects reading one
// through memory is cleared); the log records are fuzzed on their own.
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/smbios/Decoders.h"
#include "shell/debug/smbios/SmbiosView.h"
#include "uefi/Smbios.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kMaxInput = 8 * kPage;

uint8_t *gArea = nullptr; // kMaxInput bytes, then an inaccessible page

void Fail(const char *What) {
  std::fprintf(stderr, "structure printer fuzz: %s\n", What);
  std::abort();
}

EFI_STATUS EFIAPI Discard(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *) {
  return EFI_SUCCESS;
}

// The messages of the string package as one short text: what is fuzzed is the table, and the
// database's decoding of the whole package for every message would take most of each run.
template <typename Char> EFI_STATUS Answer(const Char *Text, UINTN Count, Char *Out, UINTN *Size) {
  if (*Size < Count * sizeof(Char)) {
    *Size = Count * sizeof(Char);
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Out, Text, Count * sizeof(Char));
  *Size = Count * sizeof(Char);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Languages(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, CHAR8 *Out,
                            UINTN *Size) {
  return Answer("en-US", 6, Out, Size);
}

EFI_STATUS EFIAPI Message(const EFI_HII_STRING_PROTOCOL *, const CHAR8 *, EFI_HII_HANDLE,
                          EFI_STRING_ID, EFI_STRING Out, UINTN *Size, EFI_FONT_INFO **) {
  return Answer(u"-%x\r\n", 6, Out, Size);
}

EFI_HII_STRING_PROTOCOL gStrings;

// Data at the end of the guarded area.
uint8_t *Place(const uint8_t *Data, size_t Size) {
  uint8_t *At = gArea + kMaxInput - Size;
  if (Size != 0) { // an empty table may come with no buffer at all
    std::memcpy(At, Data, Size);
  }
  return At;
}

void Put32(uint8_t *B, uint64_t V) {
  for (int I = 0; I < 4; ++I) {
    B[I] = uint8_t(V >> (8 * I));
  }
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
  FindHiiProtocols(nullptr, &P.SystemTable);
  gStrings = *ModuleHiiString;
  gStrings.GetLanguages = Languages;
  gStrings.GetString = Message;
  ModuleHiiString = &gStrings;
  gDebug1HiiHandle = &gStrings;
  P.SystemTable.ConOut->OutputString = Discard;
  void *Map = mmap(nullptr, kMaxInput + kPage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (Map == MAP_FAILED) {
    Fail("no memory below 4 GiB");
  }
  gArea = static_cast<uint8_t *>(Map);
  mprotect(gArea + kMaxInput, kPage, PROT_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1 || Size > kMaxInput) {
    return 0;
  }
  std::vector<uint8_t> Table(Data + 1, Data + Size);
  // Type-15 access methods are cleared wherever a structure may start.
  for (size_t I = 0; I + 0x0A < Table.size(); ++I) {
    if (Table[I] == 15) {
      Table[I + 0x0A] = 0;
    }
  }
  SmbiosViewState &S = SmbiosView();
  S.ShowLevel = Data[0] % 5;
  uint8_t Versions[][2] = {{2, 3}, {2, 8}, {3, 0}, {3, 9}};
  const uint8_t *Version = Versions[(Data[0] >> 3) % 4];

  uint8_t *At = Place(Table.data(), Table.size());
  uint8_t Entry[0x1F] = {'_', 'S', 'M', '_'};
  Entry[6] = Version[0];
  Entry[7] = Version[1];
  Entry[0x16] = uint8_t(Table.size());
  Entry[0x17] = uint8_t(Table.size() >> 8);
  Put32(Entry + 0x18, reinterpret_cast<uintptr_t>(At));
  Entry[0x1C] = 0xFF;
  Entry[0x1D] = 0x00;
  ModuleBootServices->InstallConfigurationTable(&SMBIOS_TABLE_GUID, Entry);
  if (Table.size() <= 0xFFFF && LocateSmbiosEntryPoint() == EFI_SUCCESS &&
      BuildSmbiosStatistics() == EFI_SUCCESS) {
    UINT16 First = kNoHandle;
    GetSmbiosStructure(&First, nullptr, nullptr);
    ViewSmbiosStructures(kAnyType, First, S.ShowLevel, TRUE);
    ShowSmbiosStatistics(SHOW_DETAIL);
  }
  if (S.Statistics != nullptr) {
    ReleasePool(S.Statistics);
    S.Statistics = nullptr;
  }
  ForgetSmbiosEntryPoint();

  uint8_t Entry3[0x18] = {'_', 'S', 'M', '3', '_'};
  Entry3[7] = Version[0];
  Entry3[8] = Version[1];
  Put32(Entry3 + 0x0C, Table.size());
  uint64_t Address = reinterpret_cast<uintptr_t>(At);
  Put32(Entry3 + 0x10, Address);
  Put32(Entry3 + 0x14, Address >> 32);
  ModuleBootServices->InstallConfigurationTable(&SMBIOS3_TABLE_GUID, Entry3);
  if (LocateSmbios3EntryPoint() == EFI_SUCCESS && BuildSmbios3Statistics() == EFI_SUCCESS) {
    if (S.Table3Size > Table.size()) {
      Fail("a 3.0 table measured beyond its maximum size");
    }
    UINT16 First = kNoHandle;
    GetSmbios3Structure(&First, nullptr, nullptr);
    ViewSmbios3Structures(kAnyType, First, S.ShowLevel, TRUE);
  }
  if (S.Statistics3 != nullptr) {
    ReleasePool(S.Statistics3);
    S.Statistics3 = nullptr;
  }
  ForgetSmbios3EntryPoint();
  ModuleBootServices->InstallConfigurationTable(&SMBIOS_TABLE_GUID, nullptr);
  ModuleBootServices->InstallConfigurationTable(&SMBIOS3_TABLE_GUID, nullptr);

  // The same bytes as the records of an event log.
  uint8_t *Log = Place(Data, Size);
  DisplayEventLogRecords(Log, UINT16(Size > 0xFFFF ? 0xFFFF : Size));
  return 0;
}
