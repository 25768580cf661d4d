// Test helper: builds a load option with the peer library's efi_loadopt_create and writes its
// bytes to a file. Usage: loadoption_peer OUT DESCRIPTION OPTIONAL-DATA FILE [FILE2]
// Each FILE becomes one device path of the file path list: the first behind a GPT hard drive
// node, the second (when given) on its own; OPTIONAL-DATA is taken as bytes ("" for none).
// The peer's headers are C without linkage blocks of their own.
extern "C" {
#include <efivar/efiboot.h>
#include <efivar/efivar.h>
}

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kActive = 0x00000001; // kActive of the UEFI specification

uint8_t kSignature[16] = {0x4e, 0x3d, 0x2c, 0x1b, 0x60, 0x5f, 0x71, 0x4a,
                          0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9};

// Appends one node made by Make(buffer, size) (called once to size it, once to fill it).
template <typename MakeFn> bool Append(std::vector<uint8_t> &Path, MakeFn Make) {
  ssize_t Size = Make(nullptr, 0);
  if (Size <= 0) {
    return false;
  }
  size_t At = Path.size();
  Path.resize(At + size_t(Size));
  return Make(Path.data() + At, Size) == Size;
}

bool AppendFilePath(std::vector<uint8_t> &List, const char *File, bool WithDisk, bool Last) {
  if (WithDisk && !Append(List, [](uint8_t *B, ssize_t S) {
        return efidp_make_hd(B, S, 1, 0x800, 0x2000, kSignature, EFIDP_HD_FORMAT_GPT,
                             EFIDP_HD_SIGNATURE_GUID);
      })) {
    return false;
  }
  return Append(List,
                [File](uint8_t *B, ssize_t S) {
                  return efidp_make_file(B, S, const_cast<char *>(File));
                }) &&
         Append(List, [Last](uint8_t *B, ssize_t S) {
           return efidp_make_generic(B, S, EFIDP_END_TYPE,
                                     Last ? EFIDP_END_ENTIRE : EFIDP_END_INSTANCE,
                                     sizeof(efidp_header));
         });
}

} // namespace

int main(int Argc, char **Argv) {
  if (Argc < 5 || Argc > 6) {
    std::fprintf(stderr, "usage: %s OUT DESCRIPTION OPTIONAL-DATA FILE [FILE2]\n", Argv[0]);
    return 2;
  }
  std::vector<uint8_t> List;
  for (int I = 4; I < Argc; ++I) {
    if (!AppendFilePath(List, Argv[I], I == 4, I == Argc - 1)) {
      std::perror("device path");
      return 1;
    }
  }
  auto *Description = reinterpret_cast<unsigned char *>(Argv[2]);
  std::vector<uint8_t> Optional(Argv[3], Argv[3] + std::strlen(Argv[3]));
  auto *Path = reinterpret_cast<efidp>(List.data());
  uint8_t *OptionalData = Optional.empty() ? nullptr : Optional.data();
  ssize_t Size = efi_loadopt_create(nullptr, 0, kActive, Path, ssize_t(List.size()), Description,
                                    OptionalData, Optional.size());
  if (Size <= 0) {
    std::perror("efi_loadopt_create");
    return 1;
  }
  std::vector<uint8_t> Option(static_cast<size_t>(Size));
  if (efi_loadopt_create(Option.data(), Size, kActive, Path, ssize_t(List.size()), Description,
                         OptionalData, Optional.size()) != Size) {
    std::perror("efi_loadopt_create");
    return 1;
  }
  FILE *Out = std::fopen(Argv[1], "wb");
  if (Out == nullptr || std::fwrite(Option.data(), 1, Option.size(), Out) != Option.size() ||
      std::fclose(Out) != 0) {
    std::perror(Argv[1]);
    return 1;
  }
  return 0;
}
