// Fuzz target over the volume and section walk: an arbitrary buffer taken for the boot volume is
// searched file by file (every type, file information, sections of several types through
// compressed and GUID-defined encapsulations) and its volume images are published as volumes of
// their own, which are walked the same way. Nothing may read outside the buffers or loop.
#include "commonlib/decompress/Decompress.h"
#include "pei/foundation/FirmwareVolumes.h"
#include "pei/foundation/MemoryServices.h"
#include "pei/foundation/PpiDatabase.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Builds a small PEI foundation around each fuzz input and walks what it finds.
// LLVMFuzzerTestOneInput copies the input into page-aligned memory, fills the service table, makes
// a heap, enters the volume and only then installs the decompression PPI and calls WalkVolume. The
// services reach their state through gServices, and the decoder stores its results through
// gOutputs, so both are set before the walk. Fixed limits on files, instances and volumes bound
// the work for one input.
const EFI_PEI_SERVICES **gServices = nullptr;
std::vector<std::vector<UINT8>> *gOutputs = nullptr;

EFI_STATUS EFIAPI Decompress(const EFI_PEI_DECOMPRESS_PPI *, const VOID *Section, VOID **Output,
                             UINTN *OutputSize) {
  const auto *B = static_cast<const UINT8 *>(Section);
  const UINT32 Size = B[0] | B[1] << 8 | B[2] << 16;
  // A size of 0xFFFFFF marks a section with an extended size field, whose header is longer than
  // the nine bytes assumed here.
  if (Size < 9 || Size == 0xFFFFFF || B[8] != 1) {
    return EFI_UNSUPPORTED;
  }
  UINT32 OutSize = 0, ScratchSize = 0;
  // Both sizes come from the input, so each is held to 1 MiB; otherwise a few bytes could ask for
  // gigabytes.
  if (DecompressGetInfo(B + 9, Size - 9, &OutSize, &ScratchSize) != EFI_SUCCESS ||
      OutSize > (1 << 20) || ScratchSize > (1 << 20)) {
    return EFI_VOLUME_CORRUPTED;
  }
  std::vector<UINT8> Scratch(ScratchSize);
  // Kept in the outer list because the caller goes on reading the output after this returns; a
  // failed decode leaves its entry there, unreported.
  std::vector<UINT8> &Out = gOutputs->emplace_back(OutSize + 1);
  if (DecompressStream(B + 9, Size - 9, Out.data(), OutSize, Scratch.data(), ScratchSize) !=
      EFI_SUCCESS) {
    return EFI_VOLUME_CORRUPTED;
  }
  *Output = Out.data();
  *OutputSize = OutSize;
  return EFI_SUCCESS;
}

const EFI_PEI_DECOMPRESS_PPI kDecompress = {.Decompress = Decompress};
const EFI_PEI_PPI_DESCRIPTOR kDecompressDescriptor = {
    .Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    .Guid = &EFI_PEI_DECOMPRESS_PPI_GUID,
    .Ppi = const_cast<EFI_PEI_DECOMPRESS_PPI *>(&kDecompress)};

VOID WalkVolume(PeiFoundationState &State, UINT64 Index) {
  const EFI_PEI_SERVICES **Services = ServicesOf(State);
  EFI_PEI_FV_HANDLE Volume = State.Volumes[Index].FvHandle;
  EFI_PEI_FILE_HANDLE File = nullptr;
  // File carries the position from one call to the next, starting from null for the first file.
  for (int Files = 0; Files < 256 && FfsFindNextFile(Services, 0, Volume, &File) == EFI_SUCCESS;
       ++Files) {
    EFI_FV_FILE_INFO2 Info;
    FfsGetFileInfo2(File, &Info);
    const EFI_SECTION_TYPE Types[] = {EFI_SECTION_RAW, EFI_SECTION_PEI_DEPEX, EFI_SECTION_TE,
                                      EFI_SECTION_USER_INTERFACE};
    for (EFI_SECTION_TYPE Type : Types) {
      // Instances are asked for in rising order, so the first failure ends the search for that
      // type.
      for (UINTN Instance = 0; Instance < 3; ++Instance) {
        VOID *Data = nullptr;
        UINT32 Authentication = 0;
        if (FindSectionData3(Services, Type, Instance, File, &Data, &Authentication) !=
            EFI_SUCCESS) {
          break;
        }
        // The volatile read cannot be optimised away, so a pointer outside mapped or instrumented
        // memory shows up here.
        volatile UINT8 Touch = *static_cast<UINT8 *>(Data);
        (void)Touch;
      }
    }
    // A published image joins State.Volumes, where the loop in LLVMFuzzerTestOneInput reaches it
    // later; nothing recurses here.
    if (static_cast<EFI_FFS_FILE_HEADER *>(File)->Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
      PublishEmbeddedVolume(State, Index, File);
    }
  }
  EFI_FV_INFO Info;
  FfsGetVolumeInfo(Volume, &Info);
}

} // namespace

const EFI_PEI_SERVICES **ReadServicesPointerBelowIdt() {
  return gServices;
}

VOID WriteServicesPointerBelowIdt(const EFI_PEI_SERVICES **PeiServices) {
  gServices = PeiServices;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Too short to hold the fixed header, whose FvLength is read and perhaps rewritten below.
  if (Size < sizeof(EFI_FIRMWARE_VOLUME_HEADER) + 8) {
    return 0;
  }
  // The volume in page-aligned memory; a length past the buffer is the buffer's.
  const size_t Room = (Size + 4095) & ~size_t{4095};
  auto *Volume = static_cast<UINT8 *>(std::aligned_alloc(4096, Room));
  std::memcpy(Volume, Data, Size);
  auto *Fv = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Volume);
  // Only lowered, never raised: a 4096-byte input claiming 1 MiB is set to 4096, while one
  // claiming 100 bytes keeps its claim.
  if (Fv->FvLength > Size) {
    Fv->FvLength = Size;
  }
  std::vector<std::vector<UINT8>> Outputs;
  gOutputs = &Outputs;
  // Static, so it is zeroed on each run to keep volumes and PPIs of the last input out of this
  // one.
  static PeiFoundationState State;
  std::memset(&State, 0, sizeof(State));
  State.Signature = PEI_FOUNDATION_SIGNATURE;
  EFI_PEI_SERVICES &T = State.ServicesTable;
  T.InstallPpi = InstallPpi;
  T.ReInstallPpi = ReInstallPpi;
  T.LocatePpi = LocatePpi;
  T.NotifyPpi = NotifyPpi;
  T.GetHobList = GetHobList;
  T.CreateHob = CreateHob;
  T.AllocatePages = AllocatePages;
  T.AllocatePool = AllocatePool;
  T.FreePages = FreePages;
  State.Services = &State.ServicesTable;
  const size_t HeapSize = 8 << 20;
  auto *Heap = static_cast<UINT8 *>(std::aligned_alloc(4096, HeapSize));
  BuildHandoffTable(State, BOOT_WITH_FULL_CONFIGURATION, reinterpret_cast<UINT64>(Heap), HeapSize);
  gServices = ServicesOf(State);
  EFI_SEC_PEI_HAND_OFF Sec = {};
  Sec.BootFirmwareVolumeBase = Volume;
  InitializeVolumes(State, Sec);
  InstallPpi(gServices, &kDecompressDescriptor);
  // VolumeCount is read anew on each pass, so volumes published during the walk are walked too;
  // the limit of 32 ends long chains of nested images.
  for (UINT64 I = 0; I < State.VolumeCount && I < 32; ++I) {
    WalkVolume(State, I);
  }
  gServices = nullptr;
  std::free(Heap);
  std::free(Volume);
  return 0;
}
