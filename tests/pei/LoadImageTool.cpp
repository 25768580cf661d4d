// Loads one file's image out of a firmware volume with the PEI Foundation's loader, the way the
// Foundation does before memory (in place) or once it runs from memory (copied into pages and
// relocated), and writes the loaded image's bytes for a comparison with an independent loader.
//
//   pei_load_image VOLUME BASE FILE-GUID inplace|memory OUTPUT
//   pei_load_image --hii IMAGE
//
// The volume is mapped at BASE, the address it was built for. Prints one JSON line: the status,
// the image's address, size and entry point. With --hii, the image file is loaded into memory and
// the line gives the RVA of its "HII" resource's data (0 without one).
#include "commonlib/memory/Memory.h"
#include "pei/foundation/FirmwareVolumes.h"
#include "pei/foundation/ImageLoader.h"
#include "pei/foundation/LoadFile.h"
#include "pei/foundation/MemoryServices.h"
#include "pei/foundation/PpiDatabase.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const EFI_PEI_SERVICES **gServices = nullptr;

bool ParseGuid(const char *Text, EFI_GUID *G) {
  unsigned A, B, C, D[8];
  if (std::sscanf(Text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &A, &B, &C, &D[0], &D[1], &D[2],
                  &D[3], &D[4], &D[5], &D[6], &D[7]) != 11) {
    return false;
  }
  G->Data1 = A;
  G->Data2 = static_cast<UINT16>(B);
  G->Data3 = static_cast<UINT16>(C);
  for (int I = 0; I < 8; ++I) {
    G->Data4[I] = static_cast<UINT8>(D[I]);
  }
  return true;
}

} // namespace

const EFI_PEI_SERVICES **ReadServicesPointerBelowIdt() {
  return gServices;
}

VOID WriteServicesPointerBelowIdt(const EFI_PEI_SERVICES **PeiServices) {
  gServices = PeiServices;
}

int LoadForHii(const char *Path) {
  std::ifstream In(Path, std::ios::binary);
  std::vector<UINT8> File{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  InPlaceImage Source = {File.data(), File.size()};
  ImageLoadContext C = {};
  C.Handle = &Source;
  C.ReadImageBytes = ReadImageInPlace;
  EFI_STATUS Status = ReadImageLayout(&C);
  UINT64 Rva = 0;
  if (Status == EFI_SUCCESS) {
    const size_t Size = (C.ImageSize + 0xFFFF) & ~size_t{0xFFFF};
    auto *Memory = static_cast<UINT8 *>(std::aligned_alloc(0x10000, Size));
    C.ImageAddress = reinterpret_cast<UINT64>(Memory);
    Status = CopyImageSections(&C);
    if (Status == EFI_SUCCESS && C.HiiResourceAddress != 0) {
      Rva = C.HiiResourceAddress - C.ImageAddress;
    }
    std::free(Memory);
  }
  std::printf("{\"status\": %llu, \"hii_rva\": %llu}\n", static_cast<unsigned long long>(Status),
              static_cast<unsigned long long>(Rva));
  return Status == EFI_SUCCESS ? 0 : 1;
}

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hii") == 0) {
    return LoadForHii(argv[2]);
  }
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s VOLUME BASE FILE-GUID inplace|memory OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream In(argv[1], std::ios::binary);
  std::vector<UINT8> Volume{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  const UINT64 Base = std::strtoull(argv[2], nullptr, 0);
  EFI_GUID Name;
  if (Volume.empty() || !ParseGuid(argv[3], &Name)) {
    std::fprintf(stderr, "bad volume or GUID\n");
    return 2;
  }
  const size_t Mapped = (Volume.size() + 4095) & ~size_t{4095};
  void *At = mmap(reinterpret_cast<void *>(Base), Mapped, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (At != reinterpret_cast<void *>(Base)) {
    std::fprintf(stderr, "cannot map the volume at %#llx\n", static_cast<unsigned long long>(Base));
    return 2;
  }
  std::memcpy(At, Volume.data(), Volume.size());

  static PeiFoundationState State;
  std::memset(&State, 0, sizeof(State));
  State.Signature = PEI_FOUNDATION_SIGNATURE;
  EFI_PEI_SERVICES &T = State.ServicesTable;
  T.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  T.InstallPpi = InstallPpi;
  T.ReInstallPpi = ReInstallPpi;
  T.LocatePpi = LocatePpi;
  T.NotifyPpi = NotifyPpi;
  T.GetHobList = GetHobList;
  T.CreateHob = CreateHob;
  T.AllocatePages = AllocatePages;
  T.AllocatePool = AllocatePool;
  T.FreePages = FreePages;
  T.FindSectionData3 = FindSectionData3;
  State.Services = &State.ServicesTable;
  const size_t HeapSize = 16 << 20;
  auto *Heap = static_cast<UINT8 *>(std::aligned_alloc(4096, HeapSize));
  BuildHandoffTable(State, BOOT_WITH_FULL_CONFIGURATION, reinterpret_cast<UINT64>(Heap), HeapSize);
  gServices = ServicesOf(State);
  EFI_SEC_PEI_HAND_OFF Sec = {};
  Sec.BootFirmwareVolumeBase = At;
  Sec.BootFirmwareVolumeSize = Volume.size();
  InitializeVolumes(State, Sec);
  InstallPpi(gServices, LoadFilePpiDescriptor());
  State.RunningFromMemory = std::strcmp(argv[4], "memory") == 0;

  EFI_PEI_FILE_HANDLE File = nullptr;
  if (FfsFindFileByName(&Name, At, &File) != EFI_SUCCESS) {
    std::fprintf(stderr, "no such file\n");
    return 1;
  }
  EFI_PHYSICAL_ADDRESS Address = 0, Entry = 0;
  UINT64 Size = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status = LoadImageFile(gServices, File, &Address, &Size, &Entry, &Authentication);
  std::printf("{\"status\": %llu, \"address\": %llu, \"size\": %llu, \"entry\": %llu}\n",
              static_cast<unsigned long long>(Status), static_cast<unsigned long long>(Address),
              static_cast<unsigned long long>(Size), static_cast<unsigned long long>(Entry));
  if (Status == EFI_SUCCESS) {
    std::ofstream Out(argv[5], std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Address), static_cast<std::streamsize>(Size));
  }
  std::free(Heap);
  munmap(At, Mapped);
  return Status == EFI_SUCCESS ? 0 : 1;
}
