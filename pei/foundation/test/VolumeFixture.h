// Volumes for host tests: a builder-made volume read into page-aligned memory and entered as the
// boot volume, and the decompression and extraction PPIs a section search calls.
#pragma once

#include "commonlib/decompress/Decompress.h"
#include "commonlib/memory/Memory.h"
#include "pei/foundation/test/FoundationFixture.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Loads a prebuilt volume from the build tree and enters it as the boot volume, so that host tests
// can search real files and sections. ReadTestVolume returns the bytes (none when the file does
// not open), and VolumeFixture copies them into page-aligned memory before handing them to
// InitializeVolumes. File and Raw then search that copy by file name. The decoder can be found as
// a PPI only after InstallDecompressor has run, so a test of compressed sections calls that first.
inline std::vector<UINT8> ReadTestVolume(const std::string &Name) {
  std::ifstream In(std::string(FW_BINARY_DIR) + "/pei/foundation/volumes/" + Name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The decompression PPI over the common decoder; it keeps its outputs until it goes.
struct TestDecompressor {
  // Has to stay the first member: Decompress casts the PPI pointer it receives straight back to
  // the TestDecompressor.
  EFI_PEI_DECOMPRESS_PPI Ppi = {.Decompress = Decompress};
  UINTN Calls = 0;
  // One vector per output: when the outer vector grows, the inner ones move without moving their
  // bytes, so pointers handed out earlier stay valid.
  std::vector<std::vector<UINT8>> Outputs;

  static EFI_STATUS EFIAPI Decompress(const EFI_PEI_DECOMPRESS_PPI *This, const VOID *Section,
                                      VOID **Output, UINTN *OutputSize) {
    auto *Self = reinterpret_cast<TestDecompressor *>(const_cast<EFI_PEI_DECOMPRESS_PPI *>(This));
    ++Self->Calls;
    const auto *Bytes = static_cast<const UINT8 *>(Section);
    // A 24-bit little-endian size: bytes 34 12 00 give 0x1234.
    const UINT32 Size = (Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16);
    // Nine bytes are the section header, the uncompressed length and the compression type; type 1
    // is the standard compression.
    if (Size < 9 || Bytes[8] != 1) {
      return EFI_UNSUPPORTED;
    }
    UINT32 OutSize = 0, ScratchSize = 0;
    if (DecompressGetInfo(Bytes + 9, Size - 9, &OutSize, &ScratchSize) != EFI_SUCCESS) {
      return EFI_VOLUME_CORRUPTED;
    }
    std::vector<UINT8> Scratch(ScratchSize);
    // The extra byte keeps the buffer, and so its pointer, from being empty when OutSize is 0.
    std::vector<UINT8> &Out = Self->Outputs.emplace_back(OutSize + 1);
    if (DecompressStream(Bytes + 9, Size - 9, Out.data(), OutSize, Scratch.data(), ScratchSize) !=
        EFI_SUCCESS) {
      return EFI_VOLUME_CORRUPTED;
    }
    *Output = Out.data();
    *OutputSize = OutSize;
    return EFI_SUCCESS;
  }
};

class VolumeFixture : public FoundationFixture {
public:
  explicit VolumeFixture(const std::vector<UINT8> &Volume) : FoundationFixture(4 << 20) {
    Size = Volume.size();
    // aligned_alloc wants a size that is a multiple of the alignment, so 5000 bytes become 8192.
    Bytes = static_cast<UINT8 *>(std::aligned_alloc(4096, (Size + 4095) & ~size_t{4095}));
    std::memcpy(Bytes, Volume.data(), Size);
    EFI_SEC_PEI_HAND_OFF Sec = {};
    Sec.BootFirmwareVolumeBase = Bytes;
    Sec.BootFirmwareVolumeSize = Size;
    InitializeVolumes(State, Sec);
  }
  ~VolumeFixture() { std::free(Bytes); }

  EFI_FIRMWARE_VOLUME_HEADER *Fv() { return reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Bytes); }

  VOID InstallDecompressor() {
    Descriptor = {.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                  .Guid = &EFI_PEI_DECOMPRESS_PPI_GUID,
                  .Ppi = &Decompressor.Ppi};
    InstallPpi(Services(), &Descriptor);
  }

  EFI_PEI_FILE_HANDLE File(const EFI_GUID &Name) {
    EFI_PEI_FILE_HANDLE Handle = nullptr;
    return FfsFindFileByName(&Name, Bytes, &Handle) == EFI_SUCCESS ? Handle : nullptr;
  }

  // The text of the Instance-th RAW section of a file, or "" when the search fails.
  std::string Raw(const EFI_GUID &Name, UINTN Instance = 0, UINT32 *Authentication = nullptr) {
    EFI_PEI_FILE_HANDLE Handle = File(Name);
    VOID *Data = nullptr;
    UINT32 Status = 0;
    if (Handle == nullptr || FindSectionData3(Services(), EFI_SECTION_RAW, Instance, Handle, &Data,
                                              &Status) != EFI_SUCCESS) {
      return "";
    }
    if (Authentication != nullptr) {
      *Authentication = Status;
    }
    // The length comes from the section, not from a terminator, so NUL bytes in the data are kept.
    return std::string(static_cast<const char *>(Data), SectionDataSize(Data, EFI_SECTION_RAW));
  }

  UINT8 *Bytes;
  size_t Size;
  TestDecompressor Decompressor;
  EFI_PEI_PPI_DESCRIPTOR Descriptor;
};

// Puts the low 48 bits of N, high byte first, into the last six bytes: 0x102 ends the GUID in 01
// 02. Higher bits are dropped.
inline EFI_GUID TestGuid(UINT64 N) {
  EFI_GUID G = {0x5f0f3b4a, 0x0000, 0x4000, {0x80, 0x00}};
  for (int I = 0; I < 6; ++I) {
    G.Data4[7 - I] = static_cast<UINT8>(N >> (8 * I));
  }
  return G;
}
